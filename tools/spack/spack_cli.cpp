/*
 * Packs files into an archive, lists one and extracts single entries, each command taking the
 * argument list with the command word at index 0. The entry point picks the command and turns what
 * it throws into one message on the error stream and a failure code, while usage mistakes are
 * returned as a code without throwing. Commands that write go through an atomic file that is
 * committed as their last step, so an exception on the way skips the commit. Pack errors are
 * reworded on the way up to name the archive the user typed.
 */
#include "spack_cli.h"

#include <exception>
#include <optional>

#include "runtime/atomic_file.h"
#include "runtime/packer.h"

namespace spack {

namespace {

constexpr std::string_view kUsage =
    "usage: spack create OUT.spa FILE[=NAME]...\n"
    "       spack list ARCHIVE\n"
    "       spack extract ARCHIVE NAME OUTFILE\n"
    "\n"
    "create   packs the files into a new archive; NAME is the entry name (default: the file's\n"
    "         base name). The archive is written under a temporary name and appears only when\n"
    "         every file was packed.\n"
    "list     prints one line per entry: its name (control characters as \\xNN), a tab and\n"
    "         its size in bytes.\n"
    "extract  writes the first entry called NAME (letter case ignored) to OUTFILE.\n";

// Messages with a fixed text ("Corrupted file") do not name the archive; add it for the user.
std::string withArchiveName(const std::string& archivePath, const std::string& message) {
    // Calling rfind with position 0 is a prefix test: for "a.spa", the message "Corrupted file"
    // becomes "a.spa: Corrupted file", while one already starting with "a.spa:" is returned
    // unchanged.
    if (message.rfind(archivePath + ":", 0) == 0) return message;
    return archivePath + ": " + message;
}

int usageError(std::ostream& err, std::string_view message) {
    err << "spack: " << message << "\n\n" << kUsage;
    return kExitUsage;
}

int create(const std::vector<std::string>& arguments, std::ostream& err) {
    // Three counts the command word, the archive and one file.
    if (arguments.size() < 3) return usageError(err, "create needs an archive and at least one file");
    std::vector<PackItem> items;
    for (std::size_t i = 2; i < arguments.size(); ++i) items.push_back(parsePackItem(arguments[i]));

    // Declared outside the try block because the handler still needs its temporary path.
    runtime::AtomicFile output(arguments[1]);
    try {
        runtime::TPacker packer(output.temporaryPath());
        for (const PackItem& item : items) packer.AddFile(item.sourcePath, item.entryName);
        // The archive must be closed before the commit below, and an error from closing gets the
        // same rewording as one from adding a file.
        packer.Close();
    } catch (const runtime::PackError& error) {
        // The packer writes the temporary file and names it; the user knows the archive's name.
        const std::string what = error.what();
        const std::string& temporary = output.temporaryPath();
        // Swaps only the leading temporary path for the typed name and keeps the rest from the
        // colon on. Other messages, such as one that starts with a source file's path, are
        // rethrown as they are.
        if (what.rfind(temporary + ":", 0) == 0) throw runtime::PackError(arguments[1] + what.substr(temporary.size()));
        throw;
    }
    output.commit();
    return kExitOk;
}

// The try covers the whole function body; its handler can still use the parameters, but not the
// locals.
int list(const std::vector<std::string>& arguments, std::ostream& out) try {
    runtime::TUnpacker archive(arguments[1]);
    for (std::int32_t i = 0; i < archive.entryCount(); ++i) {
        const runtime::EntryInfo info = archive.GetEntryInfo(i);
        out << printableName(info.name) << '\t' << info.size << '\n';
    }
    return kExitOk;
} catch (const runtime::PackError& error) {
    throw runtime::PackError(withArchiveName(arguments[1], error.what()));
}

int extract(const std::vector<std::string>& arguments, std::ostream& err) {
    // Optional, so that opening has its own handler while the archive stays alive for the steps
    // after it.
    std::optional<runtime::TUnpacker> archive;
    try {
        archive.emplace(arguments[1]);
    } catch (const runtime::PackError& error) {
        throw runtime::PackError(withArchiveName(arguments[1], error.what()));
    }
    const std::int32_t index = archive->IndexOfEntry(arguments[2]);
    if (index < 0) {
        err << "spack: " << arguments[1] << ": no entry named \"" << arguments[2] << "\"\n";
        return kExitFailure;
    }
    // Checks the entry before the output file is created.
    archive->GetEntryInfo(index);
    runtime::AtomicFile output(arguments[3]);
    try {
        archive->ExtractEntry(index, output);
    } catch (const runtime::FileWriteError&) {
        throw;  // a refused write is the output file's, and its message names it
    } catch (const runtime::PackError& error) {
        // A short entry is the archive's fault.
        throw runtime::PackError(withArchiveName(arguments[1], error.what()));
    }
    output.commit();
    return kExitOk;
}

}  // namespace

std::string printableName(std::string_view name) {
    static const char kHex[] = "0123456789abcdef";
    std::string out;
    for (const char c : name) {
        // Where char is signed, bytes from 0x80 up are negative and would pass the test for values
        // below 0x20; the cast keeps UTF-8 text from being escaped.
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F || c == '\\') {
            // A tab (9) becomes \x09. Doubling the backslash keeps a name that literally contains
            // \x09 distinct from it.
            out += c == '\\' ? "\\\\" : std::string{'\\', 'x', kHex[byte >> 4], kHex[byte & 15]};
        } else {
            out += c;
        }
    }
    return out;
}

PackItem parsePackItem(std::string_view argument) {
    const std::size_t equals = argument.rfind('=');
    if (equals != std::string_view::npos) {
        // "a=b=c" gives the source "a=b" and the entry name "c".
        return {std::string(argument.substr(0, equals)), std::string(argument.substr(equals + 1))};
    }
    const std::size_t slash = argument.rfind('/');
    const std::string_view baseName = slash == std::string_view::npos ? argument : argument.substr(slash + 1);
    return {std::string(argument), std::string(baseName)};
}

int run(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err) {
    if (arguments.empty()) return usageError(err, "no command given");
    const std::string& command = arguments[0];
    if (command == "-h" || command == "--help" || command == "help") {
        out << kUsage;
        return kExitOk;
    }
    try {
        if (command == "create") return create(arguments, err);
        if (command == "list") {
            // Checked before the call, since the command indexes its arguments without looking at
            // their number.
            if (arguments.size() != 2) return usageError(err, "list takes one archive");
            return list(arguments, out);
        }
        if (command == "extract") {
            if (arguments.size() != 4)
                return usageError(err, "extract takes an archive, a name and an output file");
            return extract(arguments, err);
        }
        return usageError(err, "unknown command \"" + command + "\"");
    } catch (const std::exception& error) {
        err << "spack: " << error.what() << '\n';
        return kExitFailure;
    }
}

}  // namespace spack
