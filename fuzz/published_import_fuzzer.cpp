// The importer of published networks (text-param graph plus binary weights): the input is the
// .param text, a zero byte, then the .bin. Refusals must be ModelcError; an accepted network must
// give a graph the engine's own loader can read or refuse cleanly.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "model_builder.h"
#include "modelc_error.h"
#include "network_import.h"
#include "qiro/error.h"
#include "qiro/model_loader.h"
#include "scratch_folder.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static fuzz::ScratchFolder scratch;
    const char* bytes = reinterpret_cast<const char*>(data);
    const char* zero = static_cast<const char*>(std::memchr(bytes, 0, size));
    const std::size_t paramSize = zero ? std::size_t(zero - bytes) : size;
    const std::size_t binOffset = zero ? paramSize + 1 : size;
    scratch.write("net.param", data, paramSize);
    const std::string binPath = scratch.write("net.bin", data + binOffset, size - binOffset);
    const std::string base = binPath.substr(0, binPath.size() - 4);
    try {
        modelc::ModelBuilder builder(1, 1, 8);
        builder.input("x");
        const modelc::ImportedNet net =
            modelc::importPublishedNetwork(base, builder, "x", "n_", modelc::PublishedFeed{2, 4, true});
        builder.output(net.output);
        (void)qiro::parseParam(builder.paramText(), "imported.param");
    } catch (const modelc::ModelcError&) {
    } catch (const qiro::QiroError&) {
    }
    return 0;
}
