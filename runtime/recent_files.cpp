/*
 * Keeps a list of recently used files, newest first, and stores it as text with one path per line.
 * loadRecentFiles() reads the start of that text and hands it to parse(); add() and remove()
 * change only the list in memory, and saveRecentFiles() writes what format() returns. parse() and
 * add() hold the same rule: a path starts with '/', contains no line break and stands in the list
 * once, and the list never exceeds kMaxRecentFiles.
 */
#include "runtime/recent_files.h"

#include <cerrno>

#include "fileio/atomic_writer.h"
#include "fileio/file_error.h"
#include "fileio/posix_file.h"
#include "runtime/settings.h"

namespace runtime {

std::string recentFilesPathBeside(const std::string& settingsPath) {
    const std::size_t slash = settingsPath.find_last_of('/');
    if (slash == std::string::npos) return "./recent.txt";
    return settingsPath.substr(0, slash) + "/recent.txt";
}

RecentFiles RecentFiles::parse(std::string_view text) {
    constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";
    if (text.substr(0, kUtf8Bom.size()) == kUtf8Bom) text.remove_prefix(kUtf8Bom.size());
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        // A last line without '\n' still counts; end + 1 then lies past the text and ends the
        // loop.
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.emplace_back(line);
        start = end + 1;
    }
    // Added oldest first, so that each add() puts the newer one before it and a later duplicate
    // never moves a path ahead of its first place.
    RecentFiles files;
    std::vector<std::string> kept;
    // Lines are taken in file order, so the first place of a repeated path wins: "/a", "/b", "/a"
    // gives "/a", "/b".
    for (const std::string& line : lines) {
        // The '\r' of a CR LF ending is already gone, so one found here lies inside the path.
        if (line.empty() || line.front() != '/' || line.find('\r') != std::string::npos) continue;
        bool seen = false;
        for (const std::string& earlier : kept) seen = seen || earlier == line;
        if (seen) continue;
        kept.push_back(line);
        if (kept.size() == kMaxRecentFiles) break;
    }
    files.m_paths = std::move(kept);
    return files;
}

bool RecentFiles::add(const std::string& path) {
    // A line break inside a path would make format() write it as two lines.
    if (path.empty() || path.front() != '/' || path.find_first_of("\r\n") != std::string::npos) return false;
    if (!m_paths.empty() && m_paths.front() == path) return false;
    // Taking out the older place first keeps the path unique, and moving it up in a full list
    // drops no other entry.
    remove(path);
    m_paths.insert(m_paths.begin(), path);
    if (m_paths.size() > kMaxRecentFiles) m_paths.resize(kMaxRecentFiles);
    return true;
}

bool RecentFiles::remove(const std::string& path) {
    for (auto entry = m_paths.begin(); entry != m_paths.end(); ++entry) {
        if (*entry != path) continue;
        m_paths.erase(entry);
        return true;
    }
    return false;
}

std::string RecentFiles::format() const {
    std::string text;
    for (const std::string& path : m_paths) {
        text += path;
        text += '\n';
    }
    return text;
}

RecentFiles loadRecentFiles(const std::string& path, std::string* error) noexcept {
    try {
        // When the text fills the limit without any '\n', npos + 1 wraps to 0 and the list comes
        // out empty.
        std::string text = fileio::readFileStart(path, kMaxRecentFileBytes);
        // A file cut at the limit may end inside a path: only whole lines count.
        if (text.size() == kMaxRecentFileBytes) text.resize(text.find_last_of('\n') + 1);
        return RecentFiles::parse(text);
    } catch (const fileio::FileError& failure) {
        // A missing list is a first start; one that cannot be read is the user's to know about.
        if (error && failure.code() != ENOENT && failure.code() != ENOTDIR) *error = failure.what();
    } catch (...) {
        if (error) *error = path;
    }
    return {};
}

bool saveRecentFiles(const std::string& path, const RecentFiles& files, std::string* error) noexcept {
    try {
        makeParentFolders(path);
        const std::string text = files.format();
        fileio::writeFileAtomically(path, text.data(), text.size());
        return true;
    } catch (const std::exception& failure) {
        if (error) *error = failure.what();
    } catch (...) {
        if (error) *error = path;
    }
    return false;
}

}  // namespace runtime
