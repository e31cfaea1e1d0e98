// What one engine run costs before its pixels do: the parts of a run on a tiny picture, in one fresh
// process per model (every cache oneDNN keeps is per process, as in the real engine):
//   load   reading and checking the model files;
//   setup  making the executor the engine would choose and planning its working memory;
//   first  the first run on a 16x16 input: primitive creation, weight reorders, the arena plan;
//   again  the same run once more: what the pixels themselves cost at this size.
// Each as wall and CPU milliseconds. engine_throughput.sh adds the process start and the whole
// process on the same picture.
//
//   qiro_fixed_cost MODELS_FOLDER NAME
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <exception>
#include <functional>
#include <memory>

#include "qiro/cpu/choose_executor.h"
#include "qiro/environment_options.h"
#include "qiro/heap_setup.h"
#include "qiro/model_loader.h"

namespace {

struct Cost {
    double wallMs = 0;
    double cpuMs = 0;
};

double cpuMs() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    const auto ms = [](const timeval& t) { return t.tv_sec * 1e3 + t.tv_usec * 1e-3; };
    return ms(usage.ru_utime) + ms(usage.ru_stime);
}

Cost measure(const std::function<void()>& part) {
    const auto start = std::chrono::steady_clock::now();
    const double cpuStart = cpuMs();
    part();
    const std::chrono::duration<double, std::milli> wall = std::chrono::steady_clock::now() - start;
    return {wall.count(), cpuMs() - cpuStart};
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: qiro_fixed_cost MODELS_FOLDER NAME\n");
        return 2;
    }
    // As the engine starts: its environment read once, its heap, its instruction-set cap.
    const qiro::EnvironmentOptions environment = qiro::readEnvironmentOptions();
    qiro::prepareHeap(argv, environment.glibcTunables);  // its settings decide what page faults cost
    qiro::applyCpuLevelCap(environment);
    try {
        std::unique_ptr<qiro::Model> model;
        const Cost load =
            measure([&] { model = std::make_unique<qiro::Model>(qiro::loadModel(argv[1], argv[2])); });
        std::unique_ptr<qiro::Executor> executor;
        const Cost setup = measure([&] {
            // As the engine chooses, including its working-memory estimate at 128x128.
            auto chosen =
                qiro::cpu::chooseCpuExecutor(*model, qiro::cpu::preferredConvPrecision(environment));
            chosen.workingBytes(128, 128);
            executor = std::move(chosen.executor);
        });
        qiro::Tensor input(model->tensors[model->input].channels, 16, 16);
        for (std::size_t i = 0; i < input.data.size(); ++i)
            input.data[i] = float(i % 97) / 97.0f * model->range;
        const Cost first = measure([&] { executor->run(input); });
        const Cost again = measure([&] { executor->run(input); });
        std::printf("%-8s", argv[2]);
        for (const Cost& c : {load, setup, first, again}) std::printf(" %7.1f %7.1f", c.wallMs, c.cpuMs);
        std::printf("\n");
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s: %s\n", argv[2], e.what());
        return 1;
    }
    return 0;
}
