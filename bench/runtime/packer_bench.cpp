// How long opening an archive (the index scan) and moving data in and out of one take.
// The archives are written once into a private temporary folder and removed at the end.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "runtime/atomic_file.h"
#include "runtime/packer.h"

namespace {

namespace fs = std::filesystem;

// Four benchmarks time runtime::TPacker and runtime::TUnpacker on generated files kept in one
// temporary folder per process. The folder is made on first use, and archives in it are named by
// entry count and entry size, so when the benchmark library calls a function again with the same
// arguments, the archive is already there. Inputs are built before each timed loop, which leaves
// opening, extracting or packing inside it. Loops that write files reuse one fixed name, and the
// folder's destructor deletes everything at normal exit.
class BenchFolder {
  public:
    BenchFolder() {
        std::string pattern = (fs::temp_directory_path() / "norvale-bench-XXXXXX").string();
        // mkdtemp replaces the six X's in place, so it needs a writable string; afterwards the
        // string holds the real path.
        if (::mkdtemp(pattern.data()) == nullptr) std::abort();
        m_path = pattern;
    }
    ~BenchFolder() {
        // The error_code overload reports a failed removal instead of throwing out of the
        // destructor, which would terminate the program.
        std::error_code ignored;
        fs::remove_all(m_path, ignored);
    }
    std::string file(const std::string& name) const { return (m_path / name).string(); }

  private:
    fs::path m_path;
};

BenchFolder& folder() {
    // Built on the first call and destroyed after main returns, when no benchmark still uses its
    // files.
    static BenchFolder instance;
    return instance;
}

void writeBytes(const std::string& path, std::size_t size) {
    std::string bytes(size, '\0');
    // i * 131 alone would repeat every 256 bytes; the shifted term adds one per 512-byte block, so
    // byte 0 is 0 but byte 512 is 1.
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(i * 131 + (i >> 9));
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // a packer reads it.
    std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(size));
}

// An archive of `count` entries of `entrySize` bytes each, made once per shape.
std::string archiveOf(int count, std::size_t entrySize) {
    const std::string path =
        folder().file("a" + std::to_string(count) + "x" + std::to_string(entrySize) + ".spa");
    if (fs::exists(path)) return path;
    const std::string source = folder().file("source" + std::to_string(entrySize));
    writeBytes(source, entrySize);
    runtime::TPacker packer(path);
    for (int i = 0; i < count; ++i) packer.AddFile(source, "entry" + std::to_string(i) + ".bin");
    packer.Close();
    return path;
}

// Opening = reading every 104-byte header while skipping the data between them.
void BM_OpenArchive(benchmark::State& state) {
    const std::string path =
        archiveOf(static_cast<int>(state.range(0)), static_cast<std::size_t>(state.range(1)));
    for (auto _ : state) {
        runtime::TUnpacker archive(path);
        benchmark::DoNotOptimize(archive.entryCount());
    }
    // kIsRate divides the total by the elapsed time: 50 iterations over 10,000 entries give
    // 500,000 entries divided by the seconds taken.
    state.counters["entries/s"] =
        benchmark::Counter(double(state.range(0)) * double(state.iterations()), benchmark::Counter::kIsRate);
}
// 25 entries of 4 MiB (Data.spa's shape), 10,000 small entries, 10,000 entries of 10 KiB.
BENCHMARK(BM_OpenArchive)
    ->Args({25, 4 << 20})
    ->Args({10000, 0})
    ->Args({10000, 10240})
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();

class NullSink : public runtime::ByteSink {
  public:
    void write(const char* data, std::size_t size) override {
        benchmark::DoNotOptimize(data);
        m_total += size;
    }
    std::size_t m_total = 0;
};

void BM_ExtractToMemory(benchmark::State& state) {
    const auto size = static_cast<std::size_t>(state.range(0));
    const std::string path = archiveOf(1, size);
    // Opened outside the loop, so the index scan is not part of the extraction time.
    runtime::TUnpacker archive(path);
    for (auto _ : state) {
        NullSink sink;
        archive.ExtractEntry(0, sink);
        benchmark::DoNotOptimize(sink.m_total);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(size));
}
BENCHMARK(BM_ExtractToMemory)->Arg(64 << 20)->Unit(benchmark::kMillisecond)->UseRealTime();

// Extraction as provisioning does it: into a temporary file, flushed to disk, renamed.
void BM_ExtractToFile(benchmark::State& state) {
    const auto size = static_cast<std::size_t>(state.range(0));
    const std::string path = archiveOf(1, size);
    runtime::TUnpacker archive(path);
    const std::string target = folder().file("extracted.bin");
    for (auto _ : state) {
        runtime::AtomicFile file(target, 0644);
        archive.ExtractEntry(0, file);
        file.commit();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(size));
}
// Wall time counts here because waiting for the disk uses hardly any CPU time.
BENCHMARK(BM_ExtractToFile)->Arg(64 << 20)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PackFile(benchmark::State& state) {
    const auto size = static_cast<std::size_t>(state.range(0));
    const std::string source = folder().file("pack-source");
    writeBytes(source, size);
    const std::string target = folder().file("packed.spa");
    for (auto _ : state) {
        runtime::TPacker packer(target);
        packer.AddFile(source, "gen.bin");
        // Closing inside the loop makes finishing the archive part of the measured time.
        packer.Close();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(size));
}
BENCHMARK(BM_PackFile)->Arg(64 << 20)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
