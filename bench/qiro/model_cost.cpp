// Prints what a model costs per input pixel: multiply-adds of its convs (a conv on a tensor s times
// the input size counts s*s times), the receptive radius and the halo tiles get, and the working
// memory of the CPU executor (radius -1: not derivable from the graph). Used by engine_throughput.sh to turn
// run times into GFLOP/s.
//
//   qiro_model_cost MODELS_FOLDER NAME...
#include <cstdio>
#include <exception>
#include <vector>

#include "qiro/cpu/choose_executor.h"
#include "qiro/model_loader.h"
#include "qiro/op_registry.h"
#include "qiro/receptive_field.h"

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: qiro_model_cost MODELS_FOLDER NAME...\n");
        return 2;
    }
    std::printf("%-8s %6s %14s %8s %6s %16s\n", "model", "scale", "MACs/input px", "radius", "halo",
                "work B/input px");
    for (int i = 2; i < argc; ++i) {
        try {
            const qiro::Model model = qiro::loadModel(argv[1], argv[i]);
            // Shapes of a large input, so the margins valid convs eat weigh as little as on a photo.
            constexpr int kSide = 512;
            std::vector<qiro::Shape> shapes(model.tensors.size());
            shapes[model.input] = {3, kSide, kSide};
            double macs = 0;
            for (const qiro::Layer& l : model.layers) {
                std::vector<qiro::Shape> in;
                for (int t : l.inputs) in.push_back(shapes[t]);
                const qiro::Shape out = qiro::outputShape(model, l, in);
                shapes[l.output] = out;
                if (l.op != qiro::OpKind::Conv && l.op != qiro::OpKind::Deconv && l.op != qiro::OpKind::Dense)
                    continue;
                const qiro::ConvParams& conv = l.conv();
                const double taps = double(conv.kernel) * conv.kernel * conv.cin * conv.cout;
                if (l.op == qiro::OpKind::Conv) macs += taps * out.height * out.width;
                if (l.op == qiro::OpKind::Deconv) macs += taps * in[0].height * in[0].width;
                if (l.op == qiro::OpKind::Dense) macs += double(conv.cin) * conv.cout;
            }
            macs /= double(kSide) * kSide;
            const double working = double(qiro::cpu::chooseCpuExecutor(model).workingBytes(kSide, kSide)) /
                                   (double(kSide) * kSide);
            std::printf("%-8s %6d %14.0f %8d %6d %16.0f\n", argv[i], model.scale, macs,
                        qiro::receptiveRadius(model).value_or(-1), qiro::tileHalo(model), working);
        } catch (const std::exception& e) {
            std::printf("%-8s failed: %s\n", argv[i], e.what());
        }
    }
    return 0;
}
