// Prints what a model costs per input pixel: multiply-adds of its convs (a conv on a tensor s times
// the input size counts s*s times), the receptive radius and the halo tiles get, and the working
// memory of the CPU executor. Used by engine_throughput.sh to turn run times into GFLOP/s.
//
//   qiro_model_cost MODELS_FOLDER NAME...
#include <cstdio>
#include <exception>

#include "qiro/cpu/cpu_executor.h"
#include "qiro/model_loader.h"
#include "qiro/receptive_field.h"

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: qiro_model_cost MODELS_FOLDER NAME...\n");
        return 2;
    }
    std::printf("%-8s %6s %14s %8s %6s %16s\n", "model", "scale", "MACs/input px", "radius", "halo",
                "arena B/input px");
    for (int i = 2; i < argc; ++i) {
        try {
            const qiro::Model model = qiro::loadModel(argv[1], argv[i]);
            double macs = 0;
            for (const qiro::Layer& l : model.layers) {
                if (l.op != qiro::OpKind::Conv) continue;
                const double s = model.tensors[l.inputs[0]].scale;
                macs += double(l.kernel) * l.kernel * l.cin * l.cout * s * s;
            }
            qiro::cpu::CpuExecutor executor(model);
            const double arena = double(executor.arenaBytes(128, 128)) / (128.0 * 128.0);
            std::printf("%-8s %6d %14.0f %8d %6d %16.0f\n", argv[i], model.scale, macs,
                        qiro::receptiveRadius(model), qiro::tileHalo(model), arena);
        } catch (const std::exception& e) {
            std::printf("%-8s failed: %s\n", argv[i], e.what());
        }
    }
    return 0;
}
