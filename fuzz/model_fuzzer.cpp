// The engine's model loader: the input is a .param text, a zero byte, then the .bin. Anything the
// loader refuses must be refused with QiroError; what it accepts must hold every weight it needs.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "qiro/error.h"
#include "qiro/model_loader.h"
#include "scratch_folder.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static fuzz::ScratchFolder scratch;
    const char* bytes = reinterpret_cast<const char*>(data);
    const char* zero = static_cast<const char*>(std::memchr(bytes, 0, size));
    const std::size_t paramSize = zero ? std::size_t(zero - bytes) : size;
    const std::size_t binOffset = zero ? paramSize + 1 : size;
    try {
        qiro::Model model = qiro::parseParam(std::string_view(bytes, paramSize), "fuzz.param");
        const std::string binPath = scratch.write("fuzz.bin", data + binOffset, size - binOffset);
        qiro::loadWeights(model, binPath);
        if (model.weights.size() != qiro::requiredWeightCount(model)) __builtin_trap();
    } catch (const qiro::QiroError&) {
    }
    return 0;
}
