// The engine's model loader: the input is a .param text, a zero byte, then the .bin. Anything the
// loader refuses must be refused with QiroError; what it accepts must hold every weight it needs.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "qiro/error.h"
#include "qiro/model_loader.h"
#include "model_input.h"
#include "scratch_folder.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static fuzz::ScratchFolder scratch;
    const fuzz::ModelInput input = fuzz::splitModelInput(data, size);
    try {
        qiro::Model model = qiro::parseParam(input.param, "fuzz.param");
        const std::string binPath = scratch.write("fuzz.bin", input.bin.data(), input.bin.size());
        qiro::loadWeights(model, binPath);
        if (model.weights.size() != qiro::requiredWeightCount(model)) __builtin_trap();
    } catch (const qiro::QiroError&) {
    }
    return 0;
}
