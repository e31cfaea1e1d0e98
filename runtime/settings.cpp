#include "runtime/settings.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <iterator>
#include <limits>

#include "fileio/posix_file.h"
#include "runtime/atomic_file.h"
#include "runtime/pack_error.h"

namespace runtime {

// Accepts leading blanks, one sign and then digits to the end of the line. An empty line, a lone
// sign or anything after the digits, even a blank, gives nullopt: " -12" is -12, "12 " is no
// number.
std::optional<std::int32_t> parseNumberLine(std::string_view line) {
    std::size_t i = 0;
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    bool negative = false;
    if (i < line.size() && (line[i] == '+' || line[i] == '-')) {
        negative = line[i] == '-';
        ++i;
    }
    if (i == line.size()) return std::nullopt;
    // Accumulate the magnitude in 64 bits and stop as soon as it leaves the 32-bit range, so a
    // line of a thousand digits cannot overflow.
    const std::int64_t limit = negative ? -std::int64_t(std::numeric_limits<std::int32_t>::min())
                                        : std::int64_t(std::numeric_limits<std::int32_t>::max());
    std::int64_t magnitude = 0;
    for (; i < line.size(); ++i) {
        const char c = line[i];
        if (c < '0' || c > '9') return std::nullopt;
        magnitude = magnitude * 10 + (c - '0');
        // The negative limit is one larger, so "-2147483648" passes while "2147483648" is refused.
        if (magnitude > limit) return std::nullopt;
    }
    return static_cast<std::int32_t>(negative ? -magnitude : magnitude);
}

std::int32_t parseNumberLine(std::string_view line, std::int32_t defaultValue) {
    return parseNumberLine(line).value_or(defaultValue);
}

int clampTileSize(std::int64_t tileSize) {
    if (tileSize < kMinTileSize) return kMinTileSize;
    if (tileSize > kMaxTileSize) return kMaxTileSize;
    return static_cast<int>(tileSize);
}

std::vector<std::string> settingsLines(std::string_view text) {
    constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";
    if (text.substr(0, kUtf8Bom.size()) == kUtf8Bom) text.remove_prefix(kUtf8Bom.size());
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (lines.size() < kSettingsLineCount && start < text.size()) {
        std::size_t end = start;
        while (end < text.size() && text[end] != '\r' && text[end] != '\n') ++end;
        lines.emplace_back(text.substr(start, end - start));
        if (end < text.size() && text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n') ++end;
        start = end + 1;
    }
    lines.resize(kSettingsLineCount);
    return lines;
}

Settings parseSettings(std::string_view text) {
    const std::vector<std::string> lines = settingsLines(text);
    Settings settings;
    settings.tileSize = parseNumberLine(lines[0], kDefaultTileSize);
    settings.deviceIndex = parseNumberLine(lines[1], kDefaultDeviceIndex);
    settings.languageCode = lines[2].empty() ? std::string(kDefaultLanguageCode) : lines[2];
    settings.keepMetadata = parseNumberLine(lines[3], 1) != 0;
    settings.bestQuality = parseNumberLine(lines[4], 0) == 1;
    const std::int32_t quality = parseNumberLine(lines[5], kDefaultJpegQuality);
    settings.jpegQuality =
        quality >= kMinJpegQuality && quality <= kMaxJpegQuality ? quality : kDefaultJpegQuality;
    settings.webpLossless = parseNumberLine(lines[6], 1) != 0;
    return settings;
}

Settings loadSettingsFile(const std::string& path) noexcept { return loadSettingsFile(path, nullptr); }

Settings loadSettingsFile(const std::string& path, std::string* error) noexcept {
    try {
        return parseSettings(fileio::readFileStart(path, kMaxSettingsFileBytes));
    } catch (const fileio::FileError& failure) {
        // A missing file is the first start, nothing to tell; one that is there but cannot be
        // read (no rights, a folder in its place) is the user's to know about.
        if (error && failure.code() != ENOENT && failure.code() != ENOTDIR) *error = failure.what();
    } catch (...) {
        // Memory running out: the defaults, as for a missing file.
        if (error) *error = path;
    }
    return {};
}

std::string formatSettings(const Settings& settings) {
    const std::string_view language = settings.languageCode;
    std::string text;
    text += std::to_string(settings.tileSize);
    text += "\r\n";
    text += std::to_string(settings.deviceIndex);
    text += "\r\n";
    text += language.substr(0, language.find_first_of("\r\n"));
    text += "\r\n";
    // The later lines, each at its place; those at their default after the last one that is not
    // are left out.
    const std::string later[] = {
        settings.keepMetadata ? "1" : "0",
        settings.bestQuality ? "1" : "0",
        std::to_string(settings.jpegQuality),
        settings.webpLossless ? "1" : "0",
    };
    const bool notDefault[] = {
        !settings.keepMetadata,
        settings.bestQuality,
        settings.jpegQuality != kDefaultJpegQuality,
        !settings.webpLossless,
    };
    std::size_t count = std::size(later);
    while (count > 0 && !notDefault[count - 1]) --count;
    for (std::size_t i = 0; i < count; ++i) text += later[i] + "\r\n";
    return text;
}

void makeParentFolders(const std::string& path) {
    // Starting at index 1 skips the root. "/a/b/c.txt" makes "/a", then "/a/b", each parent before
    // its child. Results of mkdir are ignored: existing folders fail harmlessly with EEXIST, and a
    // real failure shows when the file is opened.
    for (std::size_t slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1))
        ::mkdir(path.substr(0, slash).c_str(), 0700);
}

namespace {

std::string homeFolder() {
    // An empty HOME counts as unset, and the account's entry in the user database is asked next.
    if (const char* home = std::getenv("HOME"); home && *home) return home;
    if (const passwd* user = ::getpwuid(::geteuid()); user && user->pw_dir) return user->pw_dir;
    return "/";
}

}  // namespace

std::string userSettingsPath() {
    const char* configHome = std::getenv("XDG_CONFIG_HOME");
    // XDG says a relative XDG_CONFIG_HOME is invalid and must be ignored.
    const std::string base =
        configHome && configHome[0] == '/' ? std::string(configHome) : homeFolder() + "/.config";
    return base + "/norvale/config.txt";
}

// Returns an empty string when the nearest existing folder above the path is a directory that can
// take new entries, otherwise the message to show. For "/a/b/c.txt" with only "/a" present, "/a"
// is the one tested.
std::string settingsWriteProblem(const std::string& path) {
    const auto parentOf = [](const std::string& p) -> std::string {
        const std::size_t slash = p.find_last_of('/');
        if (slash == std::string::npos) return ".";
        return slash == 0 ? "/" : p.substr(0, slash);
    };
    for (std::string folder = parentOf(path);; folder = parentOf(folder)) {
        struct stat info {};
        if (::stat(folder.c_str(), &info) == 0) {
            if (!S_ISDIR(info.st_mode)) return systemErrorMessage(folder, ENOTDIR);
            // Creating an entry in a folder needs both write and search permission.
            if (::access(folder.c_str(), W_OK | X_OK) != 0) return systemErrorMessage(folder, errno);
            return {};
        }
        // Not there, or a file stands in its path: the nearest folder that exists tells why.
        if ((errno != ENOENT && errno != ENOTDIR) || folder == "/" || folder == ".")
            return systemErrorMessage(folder, errno);
    }
}

bool saveSettingsFile(const std::string& path, const Settings& settings, std::string* error) noexcept {
    try {
        makeParentFolders(path);
        AtomicFile file(path);
        const std::string text = formatSettings(settings);
        file.write(text.data(), text.size());
        file.commit();
        return true;
    } catch (const std::exception& failure) {
        // The old file, if any, stays; the caller decides how to tell the user.
        if (error) *error = failure.what();
        return false;
    } catch (...) {
        if (error) *error = path;
        return false;
    }
}

}  // namespace runtime
