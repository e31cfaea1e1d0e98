/*
 * Fills the work folder with the required files that are absent, taking them from the archive.
 * ProvisionWorkFolder makes the two folders, calls the engine check, lists the absent names and
 * opens the archive only when that list is not empty. Each file is extracted and committed on its
 * own, so after a failure the files already committed stay and the next run fetches the rest.
 * WriteDeveloperArchive goes the other way and packs a fixed table of sources.
 */
#include "runtime/provision.h"

#include <sys/stat.h>

#include <QFile>
#include <cerrno>

#include "engine/folders.h"
#include "runtime/atomic_file.h"
#include "runtime/pack_error.h"
#include "runtime/packer.h"

namespace runtime {
namespace {

bool isEngine(const char* name) { return std::string_view(name) == kEngineEntry; }

// lstat does not follow links, so even a dangling link counts as present. The contents are not
// looked at.
bool pathPresent(const QString& path) {
    struct stat info {};
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0;
}

void makeFolder(const QString& path) {
    // mkdir makes one level only, so the parent must exist. A folder left by an earlier run gives
    // EEXIST and passes.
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

void extract(const TUnpacker& archive, const char* name, const QString& folder) {
    const std::int32_t index = archive.IndexOfEntry(name);
    if (index < 0) throw PackError(archive.path() + ": has no entry \"" + name + "\"");
    const EntryInfo info = archive.GetEntryInfo(index);
    // The stored name becomes a file name: it must be the required name up to letter case, so
    // that an archive can never place a file anywhere else.
    if (!sameIgnoringAsciiCase(info.name, name)) {
        throw PackError(archive.path() + ": entry \"" + info.name + "\" does not match \"" + name + "\"");
    }
    const mode_t mode = isEngine(name) ? 0755 : 0644;
    AtomicFile target(QFile::encodeName(folder).toStdString() + "/" + info.name, mode);
    // The creation mode passed the umask; the engine must be executable and nothing writable by
    // others, whatever the umask says.
    if (::chmod(target.temporaryPath().c_str(), mode) != 0) {
        throw PackError(systemErrorMessage(target.targetPath(), errno));
    }
    // ExtractEntry throws when the entry's data is cut short, which skips commit().
    archive.ExtractEntry(index, target);
    target.commit();
}

}  // namespace

void ProvisionWorkFolder(const QString& archivePath) {
    const QString work = engine::WorkFolder();
    const QString models = engine::ModelsFolder();
    makeFolder(work);
    makeFolder(models);
    engine::CheckEngineFilesSafe();

    std::vector<const char*> missing;
    for (const char* name : kRequiredFiles) {
        const QString folder = isEngine(name) ? work : models;
        if (!pathPresent(folder + QLatin1Char('/') + QLatin1String(name))) missing.push_back(name);
    }
    if (missing.empty()) return;

    const TUnpacker archive(QFile::encodeName(archivePath).toStdString());
    for (const char* name : missing) extract(archive, name, isEngine(name) ? work : models);
}

void ProvisionWorkFolder() { ProvisionWorkFolder(engine::AppFolder() + QStringLiteral("/Data.spa")); }

void WriteDeveloperArchive() {
    TPacker packer(kDeveloperArchive);
    for (const auto& [source, entry] : kDeveloperPackEntries) packer.AddFile(source, entry);
    // Closed here because Close() throws when closing fails, whereas the destructor would stay
    // silent.
    packer.Close();
}

}  // namespace runtime
