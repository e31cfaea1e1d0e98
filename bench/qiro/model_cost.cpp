// Prints what a model costs per input pixel: its multiply-adds on a large input (qiro/multiply_adds.h:
// a conv on a tensor s times the input size counts about s*s times), the receptive radius and the halo tiles
// get, and the working memory of the CPU executor (radius -1: not derivable from the graph). Used by
// engine_throughput.sh to turn run times into GFLOP/s.
//
//   qiro_model_cost MODELS_FOLDER NAME...
#include <cstdio>
#include <exception>
#include <vector>

#include "qiro/cpu/choose_executor.h"
#include "qiro/environment_options.h"
#include "qiro/model_loader.h"
#include "qiro/multiply_adds.h"
#include "qiro/receptive_field.h"

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: qiro_model_cost MODELS_FOLDER NAME...\n");
        return 2;
    }
    const qiro::EnvironmentOptions environment = qiro::readEnvironmentOptions();
    qiro::applyCpuLevelCap(environment);
    std::printf("%-8s %6s %14s %8s %6s %16s\n", "model", "scale", "MACs/input px", "radius", "halo",
                "work B/input px");
    for (int i = 2; i < argc; ++i) {
        try {
            const qiro::Model model = qiro::loadModel(argv[1], argv[i]);
            if (model.kind == qiro::ModelKind::Inpaint) {
                std::printf("%-8s no network (kind=inpaint)\n", argv[i]);
                continue;
            }
            // Shapes of a large input, so the margins valid convs eat weigh as little as on a photo.
            constexpr int kSide = 512;
            const double macs = qiro::modelMultiplyAdds(model, kSide, kSide) / (double(kSide) * kSide);
            const double working =
                double(qiro::cpu::chooseCpuExecutor(model, qiro::cpu::preferredConvPrecision(environment))
                           .workingBytes(kSide, kSide)) /
                (double(kSide) * kSide);
            std::printf("%-8s %6d %14.0f %8d %6d %16.0f\n", argv[i], model.scale, macs,
                        qiro::receptiveRadius(model).value_or(-1), qiro::tileHalo(model), working);
        } catch (const std::exception& e) {
            std::printf("%-8s failed: %s\n", argv[i], e.what());
        }
    }
    return 0;
}
