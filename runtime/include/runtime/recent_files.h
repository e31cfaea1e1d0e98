// recent.txt: the pictures opened last, newest first, kept beside config.txt in its own file so
// that config.txt keeps the lines every version reads.
//
// The file is UTF-8 text, one absolute path per line, each line ended by LF, newest first, at
// most kMaxRecentFiles lines. When read, CR LF also ends a line, a UTF-8 byte-order mark is
// skipped, empty and relative lines are dropped, a path met twice keeps its first (newest) place,
// and lines past the limit are ignored. A path holding a line break cannot be written as one
// line and is never kept.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace runtime {

inline constexpr std::size_t kMaxRecentFiles = 8;
// Eight paths of the longest length Linux allows fit well inside it; only the start of a larger
// file is read.
inline constexpr std::size_t kMaxRecentFileBytes = 64 * 1024;

// "recent.txt" in the folder of `settingsPath` (config.txt's path).
std::string recentFilesPathBeside(const std::string& settingsPath);

class RecentFiles {
  public:
    RecentFiles() = default;
    // The list held by the text of recent.txt, by the reading rules above.
    static RecentFiles parse(std::string_view text);

    // Puts `path` first, removing an older place of the same path and the oldest entry beyond
    // the limit. A relative path or one holding a line break is ignored; answers whether the list
    // changed.
    bool add(const std::string& path);
    // Takes `path` off the list; answers whether it was there.
    bool remove(const std::string& path);
    void clear() { m_paths.clear(); }

    const std::vector<std::string>& paths() const { return m_paths; }
    bool empty() const { return m_paths.empty(); }
    // The file's text by the rules above.
    std::string format() const;

  private:
    std::vector<std::string> m_paths;  // newest first, no duplicates, at most kMaxRecentFiles
};

// Reads the list at `path`; a missing file is an empty list. Sets `*error` to the reason naming
// the file when it is there but cannot be read, and answers an empty list. Never throws.
RecentFiles loadRecentFiles(const std::string& path, std::string* error = nullptr) noexcept;
// Replaces the file at `path` through the file layer's atomic writer, creating its folder (mode
// 0700) when missing; an old file stays whole when that fails. Returns false with the reason
// naming the file in `*error`. Never throws.
bool saveRecentFiles(const std::string& path, const RecentFiles& files, std::string* error = nullptr) noexcept;

}  // namespace runtime
