// config.txt: the choices kept between runs (tile size, graphics device, language, whether saved
// pictures keep the source's metadata, the best-quality mode, the JPEG quality and whether WebP
// files are lossless).
//
// The file is plain text, one value per line, each line ended by CR LF, no byte-order mark:
//   line 1  tile size, decimal integer                    default 128
//   line 2  zero-based device index, decimal integer      default -1 (no device checked)
//   line 3  language code, the line taken whole           default "EN"
//   line 4  keep metadata: 0 = no, any other number = yes default yes
//   line 5  best quality: 1 = yes, anything else = no      default no
//   line 6  JPEG quality (also lossy WebP's), 1..100       default 90; a number outside is invalid
//   line 7  lossless WebP: 0 = lossy, any other number = lossless  default lossless
// The lines after the third are written only up to the last one that is not its default: with the
// defaults the file keeps the three lines every earlier version wrote, and earlier versions, which
// ignore the lines they do not know, still read any file; a file without a line reads as its
// default. When read, CR, LF and CR LF all end a line, a UTF-8 byte-order mark is skipped, lines
// after the seventh are ignored and missing lines count as empty. A number
// line is valid when it holds optional blanks or tabs, an optional sign and digits, nothing else, within
// 32-bit signed range; an invalid or empty line gives that line's default.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace runtime {

inline constexpr int kDefaultTileSize = 128;
inline constexpr int kDefaultDeviceIndex = -1;
inline constexpr std::string_view kDefaultLanguageCode = "EN";
inline constexpr int kMinTileSize = 0;
inline constexpr int kMaxTileSize = 1024;
inline constexpr int kDefaultJpegQuality = 90;
inline constexpr int kMinJpegQuality = 1;
inline constexpr int kMaxJpegQuality = 100;
inline constexpr int kSettingsLineCount = 7;
// Only the start of a larger file is read: three short lines never come near it.
inline constexpr std::size_t kMaxSettingsFileBytes = 64 * 1024;

struct Settings {
    int tileSize = kDefaultTileSize;  // as read; clampTileSize() when it is used
    int deviceIndex = kDefaultDeviceIndex;
    std::string languageCode{kDefaultLanguageCode};
    bool keepMetadata = true;
    bool bestQuality = false;               // the engine averages its runs on eight orientations
    int jpegQuality = kDefaultJpegQuality;  // every JPEG the window writes, and lossy WebP
    bool webpLossless = true;
};

// Creates the folders leading to `path` that are missing, each with mode 0700; failures show
// when the file is written.
void makeParentFolders(const std::string& path);

// Where config.txt lives: "$XDG_CONFIG_HOME/norvale/config.txt" when XDG_CONFIG_HOME is an
// absolute path, else "<home>/.config/norvale/config.txt" (HOME, or the user's home folder from
// the password database when HOME is empty). The folder may not exist yet.
std::string userSettingsPath();

// Why the settings could not be written to `path` now, naming the folder ("<folder>: <reason>"),
// or an empty text when they can: the nearest folder on the way to the file that exists must be
// a folder the user may write. Looks only; creates nothing.
std::string settingsWriteProblem(const std::string& path);

// The value of a number line, or nothing when the line is not valid by the rule above.
std::optional<std::int32_t> parseNumberLine(std::string_view line);
// The same with a default for invalid lines.
std::int32_t parseNumberLine(std::string_view line, std::int32_t defaultValue);
// Brings a tile size into 0..1024.
int clampTileSize(std::int64_t tileSize);

// The first seven lines of `text` (byte-order mark skipped, CR / LF / CR LF), missing ones empty.
std::vector<std::string> settingsLines(std::string_view text);
// The settings held by the text of config.txt; defaults for what is missing or invalid.
Settings parseSettings(std::string_view text);
// Reads the file at `path`; a missing or unreadable file gives the defaults. Never throws.
Settings loadSettingsFile(const std::string& path) noexcept;
// The same; when the file is there but cannot be read (no rights, a folder in its place), also
// sets `*error` to the reason naming the file ("<path>: Permission denied"). A missing file is no
// error. Never throws.
Settings loadSettingsFile(const std::string& path, std::string* error) noexcept;

// The lines of the file, each ended by CR LF: tile size, device index, language code, and the
// later lines up to the last that is not its default. A language code holding a line break
// is cut before it, so the lines always keep their places.
std::string formatSettings(const Settings& settings);
// Replaces the file at `path` through a temporary file and a rename, creating its folder (mode
// 0700) when missing. Returns false, leaving any old file unchanged, when that fails (read-only
// folder, full disk), with the reason naming the file in `*error` when given. Never throws.
bool saveSettingsFile(const std::string& path, const Settings& settings,
                      std::string* error = nullptr) noexcept;

}  // namespace runtime
