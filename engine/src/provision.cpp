#include "engine/provision.h"

#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <algorithm>
#include <cerrno>
#include <optional>
#include <vector>

#include "engine/errors.h"
#include "engine/folders.h"
#include "runtime/atomic_file.h"
#include "runtime/pack_error.h"
#include "runtime/packer.h"
#include "runtime/provision_manifest.h"

namespace engine {

using runtime::ArchiveStamp;
using runtime::archiveStamp;
using runtime::AtomicFile;
using runtime::Crc32Sink;
using runtime::EntryInfo;
using runtime::ExtractedFile;
using runtime::FileWriteError;
using runtime::kManifestName;
using runtime::PackError;
using runtime::ProvisionManifest;
using runtime::readManifest;
using runtime::systemErrorMessage;
using runtime::TPacker;
using runtime::TUnpacker;
using runtime::writeManifest;

namespace {

bool isEngine(const char* name) { return std::string_view(name) == kEngineEntry; }

void makeFolder(const QString& path) {
    if (::mkdir(QFile::encodeName(path).constData(), 0700) != 0 && errno != EEXIST) {
        throw PackError(systemErrorMessage(path.toStdString(), errno));
    }
}

bool sameIgnoringAsciiCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

std::string local(const QString& path) { return QFile::encodeName(path).toStdString(); }

// Where a required file lives, under its own (lower-case) name whatever case the archive stores.
QString targetOf(const char* name, const QString& work, const QString& models) {
    return (isEngine(name) ? work : models) + QLatin1Char('/') + QLatin1String(name);
}

// What one stat call tells of a file in the work folder.
struct PresentFile {
    std::uint64_t size = 0;
    std::int64_t mtimeSeconds = 0;
    std::int64_t mtimeNanoseconds = 0;
};

// The file at `path`, or nothing when there is none (a link counts as present, so that the safety
// check refuses it rather than extraction following it).
std::optional<PresentFile> presentFile(const QString& path) {
    struct stat info {};
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0) return std::nullopt;
    return PresentFile{std::uint64_t(info.st_size), std::int64_t(info.st_mtim.tv_sec),
                       std::int64_t(info.st_mtim.tv_nsec)};
}

// Whether the file is as it was when extracted: same size and untouched since. A model file
// damaged in place keeps its size but not its modification time.
bool matchesRecord(const std::optional<PresentFile>& present, const ExtractedFile& record) {
    return present && present->size == record.size && present->mtimeSeconds == record.mtimeSeconds &&
           present->mtimeNanoseconds == record.mtimeNanoseconds;
}

// A file of another user in the work folder is someone else's doing: it is refused, never
// silently replaced.
void checkOwnFile(const QString& path) {
    struct stat info {};
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0 || info.st_uid == ::geteuid()) return;
    throw EngineError(QStringLiteral("%1: refusing to replace it: it belongs to user %2, not to the "
                                     "current user %3")
                          .arg(path)
                          .arg(info.st_uid)
                          .arg(::geteuid()));
}

std::int32_t entryIndex(const TUnpacker& archive, const char* name) {
    const std::int32_t index = archive.IndexOfEntry(name);
    if (index < 0) return index;
    // The stored name must be the required name up to letter case.
    const EntryInfo info = archive.GetEntryInfo(index);
    if (!sameIgnoringAsciiCase(info.name, name)) {
        throw PackError(archive.path() + ": entry \"" + info.name + "\" does not match \"" + name + "\"");
    }
    return index;
}

std::uint32_t entryCrc(const TUnpacker& archive, std::int32_t index) {
    Crc32Sink crc;
    archive.ExtractEntry(index, crc);
    return crc.crc();
}

// Writes the entry to `target` under a temporary name and renames it into place, replacing any
// file there. Answers what the manifest records of it.
ExtractedFile extract(const TUnpacker& archive, std::int32_t index, const char* name, const QString& target) {
    const mode_t mode = isEngine(name) ? 0755 : 0644;
    AtomicFile file(local(target), mode);
    // The creation mode passed the umask; the engine must be executable and nothing writable by
    // others, whatever the umask says.
    if (::chmod(file.temporaryPath().c_str(), mode) != 0) {
        throw FileWriteError(systemErrorMessage(file.targetPath(), errno));
    }
    Crc32Sink crc(&file);
    archive.ExtractEntry(index, crc);
    file.commit();
    const std::optional<PresentFile> written = presentFile(target);
    if (!written) throw PackError(systemErrorMessage(file.targetPath(), errno));
    return {std::uint32_t(archive.GetEntryInfo(index).size), crc.crc(), written->mtimeSeconds,
            written->mtimeNanoseconds};
}

// Whether every required file is there as it was extracted from the archive whose stamp is
// `stamp`: then nothing needs opening.
bool allCurrent(const ProvisionManifest& manifest, const std::optional<ArchiveStamp>& stamp,
                const QString& work, const QString& models) {
    if (!stamp || manifest.archive != stamp) return false;
    for (const char* name : kRequiredFiles) {
        const auto record = manifest.files.find(name);
        if (record == manifest.files.end() || !matchesRecord(presentFile(targetOf(name, work, models)), record->second))
            return false;
    }
    return true;
}

// The archive format's own messages ("Corrupted file", "Stream read error") do not say which
// file they are about; at start-up the user must learn that it is the archive.
[[noreturn]] void rethrowNamingArchive(const std::string& archive) {
    try {
        throw;
    } catch (const PackError& error) {
        const std::string_view message = error.what();
        if (message == "Corrupted file" || message == "Stream read error")
            throw PackError(archive + ": " + std::string(message));
        throw;
    }
}

// The provisioning itself; ProvisionWorkFolder names the archive in the format's messages.
void provisionFrom(const QString& archivePath) {
    const QString work = WorkFolder();
    const QString models = ModelsFolder();
    makeFolder(work);
    makeFolder(models);
    checkEngineFilesSafe();

    const std::string manifestPath = local(work) + "/" + kManifestName;
    const ProvisionManifest recorded = readManifest(manifestPath);
    const std::optional<ArchiveStamp> stamp = archiveStamp(local(archivePath));
    if (allCurrent(recorded, stamp, work, models)) return;
    const bool anyMissing = std::any_of(kRequiredFiles.begin(), kRequiredFiles.end(), [&](const char* name) {
        return !presentFile(targetOf(name, work, models));
    });
    // Without an archive, a complete folder is used as it is; a missing file is an error below.
    if (!stamp && !anyMissing) return;

    const TUnpacker archive(local(archivePath));
    // A different archive (an update) may hold other bytes of the same size: then each file is
    // compared with its entry by checksum.
    const bool archiveChanged = recorded.archive != stamp;
    ProvisionManifest updated = recorded;
    updated.archive.reset();  // until every file has been checked against this archive
    std::vector<const char*> extractedNow;
    try {
        for (const char* name : kRequiredFiles) {
            const QString target = targetOf(name, work, models);
            const std::optional<PresentFile> present = presentFile(target);
            const std::int32_t index = entryIndex(archive, name);
            if (index < 0) {
                if (!present) throw PackError(archive.path() + ": has no entry \"" + name + "\"");
                continue;  // nothing to compare with: the file stays as it is
            }
            const auto record = recorded.files.find(name);
            const std::uint32_t entrySize = std::uint32_t(archive.GetEntryInfo(index).size);
            bool stale = record == recorded.files.end() || record->second.size != entrySize ||
                         !matchesRecord(present, record->second);
            if (!stale && archiveChanged) stale = entryCrc(archive, index) != record->second.crc;
            if (!stale) continue;
            if (present) checkOwnFile(target);
            updated.files[name] = extract(archive, index, name, target);
            extractedNow.push_back(name);
        }
    } catch (const FileWriteError&) {
        // The work folder's disk is full or refuses files: what this start extracted is of no use
        // without the rest and would only keep that disk full, so it goes again. The next start
        // extracts it anew.
        for (const char* name : extractedNow) {
            ::unlink(local(targetOf(name, work, models)).c_str());
            updated.files.erase(name);
        }
        writeManifest(manifestPath, updated);
        throw;
    } catch (...) {
        writeManifest(manifestPath, updated);
        throw;
    }
    updated.archive = stamp;
    writeManifest(manifestPath, updated);
}

}  // namespace

void ProvisionWorkFolder(const QString& archivePath) {
    try {
        provisionFrom(archivePath);
    } catch (...) {
        rethrowNamingArchive(local(archivePath));
    }
}

void ProvisionWorkFolder() { ProvisionWorkFolder(dataFolder() + QStringLiteral("/Data.spa")); }

void writeDeveloperArchive() {
    TPacker packer(kDeveloperArchive);
    for (const auto& [source, entry] : kDeveloperPackEntries) packer.AddFile(source, entry);
    packer.Close();
}

}  // namespace engine
