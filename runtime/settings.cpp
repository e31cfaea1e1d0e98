#include "runtime/settings.h"

#include <limits>

#include "posix_file.h"
#include "runtime/atomic_file.h"

namespace runtime {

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
    while (lines.size() < 3 && start < text.size()) {
        std::size_t end = start;
        while (end < text.size() && text[end] != '\r' && text[end] != '\n') ++end;
        lines.emplace_back(text.substr(start, end - start));
        if (end < text.size() && text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n') ++end;
        start = end + 1;
    }
    lines.resize(3);
    return lines;
}

Settings parseSettings(std::string_view text) {
    const std::vector<std::string> lines = settingsLines(text);
    Settings settings;
    settings.tileSize = parseNumberLine(lines[0], kDefaultTileSize);
    settings.deviceIndex = parseNumberLine(lines[1], kDefaultDeviceIndex);
    settings.languageCode = lines[2].empty() ? std::string(kDefaultLanguageCode) : lines[2];
    return settings;
}

Settings loadSettingsFile(const std::string& path) noexcept {
    try {
        int error = 0;
        detail::UniqueFd fd = detail::openRegularFile(path, error);
        if (!fd.valid()) return {};
        std::string text(kMaxSettingsFileBytes, '\0');
        const long long got = detail::readAt(fd.get(), text.data(), text.size(), 0);
        if (got < 0) return {};
        text.resize(static_cast<std::size_t>(got));
        return parseSettings(text);
    } catch (...) {
        // Only allocation can fail here; the settings fall back to their defaults as for a
        // missing file.
        return {};
    }
}

std::string formatSettings(int tileSize, int deviceIndex, std::string_view languageCode) {
    languageCode = languageCode.substr(0, languageCode.find_first_of("\r\n"));
    std::string text;
    text += std::to_string(tileSize);
    text += "\r\n";
    text += std::to_string(deviceIndex);
    text += "\r\n";
    text += languageCode;
    text += "\r\n";
    return text;
}

bool saveSettingsFile(const std::string& path, int tileSize, int deviceIndex,
                      std::string_view languageCode) noexcept {
    try {
        AtomicFile file(path);
        const std::string text = formatSettings(tileSize, deviceIndex, languageCode);
        file.write(text.data(), text.size());
        file.commit();
        return true;
    } catch (...) {
        // The settings file fails silently by design; the old file, if any, stays.
        return false;
    }
}

}  // namespace runtime
