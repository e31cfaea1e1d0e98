/*
 * Builds error texts that name the path, and turns failed stream writes into exceptions.
 */
#include "runtime/pack_error.h"

#include <cstring>

#include "runtime/byte_sink.h"

namespace runtime {

std::string systemErrorMessage(const std::string& path, int errorNumber) {
    // Tested first because kNotRegularFile is no errno value that strerror could describe.
    if (errorNumber == kNotRegularFile) return path + ": not a regular file";
    return path + ": " + std::strerror(errorNumber);
}

void OstreamSink::write(const char* data, std::size_t size) {
    m_stream.write(data, static_cast<std::streamsize>(size));
    if (!m_stream) throw PackError("Stream write error");
}

}  // namespace runtime
