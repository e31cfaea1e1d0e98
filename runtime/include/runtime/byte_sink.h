// Where extracted archive data goes: a file being written under a temporary name, a stream, memory.
#pragma once

#include <cstddef>
#include <ostream>

namespace runtime {

// A destination for bytes. write() either takes all `size` bytes or throws PackError.
class ByteSink {
  public:
    virtual ~ByteSink() = default;
    virtual void write(const char* data, std::size_t size) = 0;
};

// Adapts a std::ostream; a failed stream raises PackError("Stream write error").
class OstreamSink : public ByteSink {
  public:
    explicit OstreamSink(std::ostream& stream) : m_stream(stream) {}
    void write(const char* data, std::size_t size) override;

  private:
    std::ostream& m_stream;
};

}  // namespace runtime
