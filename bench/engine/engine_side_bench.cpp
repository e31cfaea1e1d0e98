/*
 * Times the engine side's own work, apart from any real model: parsing progress output and device
 * lists, reserving temporary image names, shrinking a picture, and starting an engine process. The
 * parsing and shrinking inputs are built before the timed loops, so only the calls themselves are
 * measured. The process benchmark puts a small shell script in the engine's place, inside the
 * temporary folder that main sets up before any benchmark runs.
 */
#include <benchmark/benchmark.h>
#include <sys/stat.h>

#include <QByteArray>
#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>
#include <cstdlib>

#include "engine/engine_host.h"
#include "engine/engine_run.h"
#include "engine/folders.h"
#include "engine/gpu_discovery.h"
#include "engine/model_runners.h"
#include "engine/temp_names.h"

namespace {

// An engine output of `lines` progress lines, as scanned again after every chunk.
QByteArray progressOutput(int lines) {
    QByteArray output;
    // With 100 lines, i = 50 gives "50.00%"; the last line is 99.00%, so the output never reaches
    // 100%.
    for (int i = 0; i < lines; ++i) output += QByteArray::number(100.0 * i / lines, 'f', 2) + "%\n";
    return output;
}

void BM_ParseEngineOutput(benchmark::State& state) {
    const QByteArray output = progressOutput(int(state.range(0)));
    engine::BasicEngineHost host;
    for (auto _ : state) benchmark::DoNotOptimize(engine::ParseEngineOutput(host, output));
    state.SetBytesProcessed(state.iterations() * output.size());
}
BENCHMARK(BM_ParseEngineOutput)->Arg(100)->Arg(10000);

void BM_ParseDeviceNames(benchmark::State& state) {
    QByteArray output;
    // Eight entries share four names: numbers 0 and 4 are both "Device 0".
    for (int i = 0; i < 8; ++i)
        output += "[" + QByteArray::number(i) + " Device " + QByteArray::number(i % 4) + "]  details\n";
    for (auto _ : state) benchmark::DoNotOptimize(engine::parseDeviceNames(output));
}
BENCHMARK(BM_ParseDeviceNames);

void BM_TempImageNameReserveAndRelease(benchmark::State& state) {
    // Each name is released in the iteration that reserved it, so reservations don't pile up as
    // the count grows.
    for (auto _ : state) engine::releaseTempImageName(engine::TempImageName());
}
BENCHMARK(BM_TempImageNameReserveAndRelease);

void BM_ShrinkImage(benchmark::State& state) {
    // The width leaves a remainder of 1 for both factors, and the height one of 2 for factor 4, so
    // uneven edges are part of the work.
    imaging::Image image(1001, 750);
    for (std::size_t i = 0; i < image.pixels.size(); ++i) image.pixels[i] = std::uint8_t(i * 31);
    const int factor = int(state.range(0));
    for (auto _ : state) benchmark::DoNotOptimize(engine::ShrinkImage(image, factor));
    state.SetItemsProcessed(state.iterations() * 1001 * 750);
}
BENCHMARK(BM_ShrinkImage)->Arg(2)->Arg(4)->Unit(benchmark::kMillisecond);

// One RunEngine with an engine that prints one line and exits: the cost the engine side adds to
// every model run.
void BM_RunEngineOverhead(benchmark::State& state) {
    const QString work = engine::WorkFolder();
    ::mkdir(QFile::encodeName(work + "/models").constData(), 0700);
    QFile script(work + "/qiro");
    script.open(QIODevice::WriteOnly | QIODevice::Truncate);
    // The shell's printf turns the doubled percent sign into one, so the script prints "100%" and
    // a newline.
    script.write("#!/bin/sh\nprintf '100%%\\n'\n");
    // Closed before the loop because Linux refuses to execute a file that is still open for
    // writing.
    script.close();
    script.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    engine::BasicEngineHost host;
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            engine::RunEngine(host, "in.png", engine::tempFolder() + "/bench.ngg", "gen"));
    }
}
BENCHMARK(BM_RunEngineOverhead)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    // Everything this benchmark writes goes into a private folder of its own.
    QTemporaryDir folder;
    ::setenv("TEMP", QFile::encodeName(folder.path()).constData(), 1);
    // TEMP has to be set by now, since the benchmarks ask for the engine's folders only while they
    // run. The temporary folder is deleted when main returns.
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
