// One run of the engine "qiro": command line, progress, stop and failure handling.
//
// Engine contract (what is passed and what is relied on):
//   qiro -i <input>  -t <tile> -o <output.png> -g <device> -m <models folder> -n <model> [-s <n>]
//        [--ensemble]
//   - prints its progress as "<number>%" alone on a line ("." or "," as decimal separator);
//   - the lowercase word "failed" anywhere in its output means the run failed;
//   - exit code 0 means success; the result is a PNG at the -o path.
// Standard error is read merged into standard output.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include "engine/engine_host.h"

namespace engine {

// Largest tile size passed to the engine; 0 means no tiling.
inline constexpr int kMaxTileSize = 1024;
// Bytes read from the engine per pass of the read loop.
inline constexpr int kReadChunkBytes = 2048;

// The text appended after the model name on the command line: " -s 8" for "type", " -s 4" for
// "gif4", "gen" and "cartoon", " -s 1" for "jpg1" and "inp", nothing for every other name.
// Names are compared exactly, letter case included ("Gen" gets nothing).
QString modelOption(const QString& model);

// The engine output name: `output` with the extension of its last path component replaced by
// ".png" (".png" appended when it has none).
QString engineOutputName(const QString& output);

// Everything one engine run needs, gathered before the command line is built.
struct EngineInvocation {
    QString program;        // WorkFolder() + "/qiro"
    QString input;          // -i
    int tileSize = 0;       // -t, already limited to 0..1024
    QString engineOutput;   // -o, ends in ".png"
    QString device;         // -g
    QString modelsFolder;   // -m
    QString model;          // -n, the bare name
    bool ensemble = false;  // --ensemble, the best-quality mode, last on the line
};

// The command line as one string, exactly as shown to the user in messages: one blank between
// tokens, two before "-t", only the three paths in double quotes, e.g.
//   /tmp/QIRO/qiro -i "a.png"  -t 128 -o "b.png" -g 0 -m "/tmp/QIRO/models" -n gen -s 4
QString engineCommandLine(const EngineInvocation& run);

// The same run as an argument list for starting the process without a shell (paths unquoted).
QStringList engineArguments(const EngineInvocation& run);

// The tile size control's rule: the integer in `text` limited to 0..1024; text that is not an
// integer leaves `previous` in force.
int tileSizeFromText(const QString& text, int previous);

// The device number to pass after "-g": the zero-based position of the first checked entry of
// the device list, in decimal; "0" when none is checked or the list is empty.
QString GpuArgument(const EngineHost& host);

// Rounds to the nearest integer, halves to the even neighbour (12.5 -> 12, 13.5 -> 14).
double roundHalfEven(double value);

// Shows `percent` on the active progress bar: rounded half to even, limited to 0..100.
void SetProgress(EngineHost& host, double percent);

// Scans the whole engine output so far. False when it holds "failed" (the bar is not touched);
// otherwise shows the number before the last "%" (0 when there is no "%") and answers true.
// Text before the "%" that is not a number leaves the bar as it was.
bool ParseEngineOutput(EngineHost& host, const QByteArray& text);

// Runs the engine once: input picture path, the path the caller wants the result under, and the
// model name. Shows progress 0, starts the engine from the work folder, follows its percentages
// while processing window events, stops it on "failed" or at once on a stop request (also while
// the engine prints nothing; terminate, then kill), waits for its end, renames its ".png" output
// to `output` (never replacing an existing file; a failed rename is ignored) after a success or,
// after a stop or a failure, deletes that unfinished output and the hidden temporaries a killed
// engine left beside it instead, and shows progress 100. True when the engine ended with exit code 0
// and neither a stop request nor "failed" ended it. On a failure other than a stop request it passes the
// engine's last output line to host.engineRunFailed, or the signal to host.engineEndedBySignal when a
// signal it did not ask for ended the engine, before showing progress 100. Throws EngineError when the
// engine cannot be started ("Failed to execute <command line> : <errno>") or when the work folder or the
// engine file is not safe to run (owned by someone else or writable by others); the progress bar then stays
// at 0 and nothing is renamed.
bool RunEngine(EngineHost& host, const QString& input, const QString& output, const QString& model);

// The last line of `output` that holds more than blanks and control characters, trimmed; empty
// when there is none.
QString lastOutputLine(const QByteArray& output);

// Renames `from` to `to` unless `to` exists; never replaces a file. True when renamed.
bool renameNoReplace(const QString& from, const QString& to);

}  // namespace engine
