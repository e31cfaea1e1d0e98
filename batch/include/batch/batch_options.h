// The command line of norvale-batch: which method, which pictures, where the results go.
//
//   norvale-batch --method NAME [--zoom 2|4] [--soft] --output DIR [options] FILES-OR-FOLDERS...
//   norvale-batch --noise NAME [--soft] --output DIR [options] FILES-OR-FOLDERS...
//
// NAME is a method of the upscale or noise list: the entry's text, its text after the number, or
// its model's name (engine::findUpscaleMethodByName). Everything a run needs is checked here,
// before any engine starts, so a mistyped option never costs a half-done batch.
#pragma once

#include <QString>
#include <QStringList>
#include <optional>

#include "engine/batch_step.h"

namespace batch {

// Exit statuses of the program.
inline constexpr int kExitAllDone = 0;        // every picture done or skipped, nothing left out
inline constexpr int kExitPictureFailed = 1;  // at least one picture failed, or the engine could not run
inline constexpr int kExitUsage = 2;          // the command line is wrong; nothing was run
// Every picture found was done or skipped, but the walk of a folder left entries out (unreadable,
// links not followed, too deep), each named on standard error: the folder was not done whole.
inline constexpr int kExitLeftOut = 3;
inline constexpr int kExitSignalBase = 128;  // + the signal that stopped the batch (130 SIGINT, 143 SIGTERM)

// The tile size used unless --tile says otherwise: the application's own initial value.
inline constexpr int kDefaultTileSize = 128;
// The JPEG (and lossy WebP) quality unless --quality says otherwise: the window's default.
inline constexpr int kDefaultQuality = 90;

using BatchWork = engine::BatchWork;

struct BatchOptions {
    BatchWork work = BatchWork::Upscale;
    QString entry;  // the list entry's whole text, as the runners take it
    int zoom = 2;   // upscaling only: 2 or 4, as on the batch page ("x2" at start)
    bool soft = false;
    QString outputFolder;  // created when missing
    QString base;          // empty, or the folder whose tree the given files' folders mirror
    QStringList inputs;    // files and folders, in the order given
    int tileSize = kDefaultTileSize;
    std::optional<int> device;  // the engine's device number; unset: the engine's first (0)
    bool overwrite = false;     // false: a picture whose output exists is skipped
    bool keepMetadata = true;   // the source's ICC profile and Exif block go into the result
    imaging::Format format = imaging::Format::Png;  // --format: the results' format
    int quality = kDefaultQuality;                  // --quality: JPEG and lossy WebP results, 1..100
    bool lossy = false;                             // --lossy: WebP results lossy at `quality`
    bool dryRun = false;  // print "source<TAB>output" of what would run (and the notes), run nothing
};

enum class BatchCommand { Run, Help, Version, ListDevices };

struct BatchCommandLine {
    BatchCommand command = BatchCommand::Run;
    BatchOptions options;
    QString error;  // not empty: the command line is wrong, and this says how
};

// Parses `arguments` (the program's name first, as QCoreApplication::arguments gives them).
// Never throws; a wrong command line comes back with `error` set and names the option at fault.
BatchCommandLine ParseBatchCommandLine(const QStringList& arguments);

// The text --help prints: usage, every option, the method names of both lists, exit statuses.
QString BatchHelpText();

}  // namespace batch
