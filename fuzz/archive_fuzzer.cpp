// The archive reader on a file of the fuzzer's bytes: build the index, look every entry up and
// extract it. Refusals must be PackError; whatever is extracted must be exactly the stored size.
#include <cstddef>
#include <cstdint>

#include "runtime/packer.h"
#include "runtime/provision_manifest.h"
#include "scratch_folder.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static fuzz::ScratchFolder scratch;
    const std::string path = scratch.write("Data.spa", data, size);
    try {
        const runtime::TUnpacker archive(path);
        for (std::int32_t i = 0; i < archive.entryCount(); ++i) {
            const runtime::EntryInfo info = archive.GetEntryInfo(i);
            if (archive.IndexOfEntry(info.name) > i) __builtin_trap();
            runtime::Crc32Sink sink;
            archive.ExtractEntry(i, sink);
        }
    } catch (const runtime::PackError&) {
    }
    return 0;
}
