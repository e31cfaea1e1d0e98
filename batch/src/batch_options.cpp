/*
 * Turns the argument list into BatchOptions, or into one error text, and builds the --help text.
 * One option table feeds both the parser and the help. The checks run in a fixed order and the
 * first fault ends them: help and version come first, the device before the device listing, the
 * method before its zoom, the format before the options that depend on it, the folders and inputs
 * last. Method names, formats and zoom factors are looked up in the engine's lists, and the error
 * texts for methods and formats are built from those same lists.
 */
#include "batch/batch_options.h"

#include <QCommandLineParser>

#include "engine/batch_files.h"
#include "engine/engine_run.h"
#include "engine/method_catalogue.h"

namespace batch {
namespace {

// One table for the parser and the help text.
struct OptionEntry {
    // Written without dashes, which the help text adds by length: one for a single letter, two for
    // a longer name.
    QStringList names;
    const char* valueName;  // nullptr: a flag
    const char* description;
};

// Built on the first call and then shared; its order is the order of the options in --help. The
// parsing below asks for options by these names as plain strings, so a renamed option must be
// renamed there too, or it reads as not set. The defaults 128 and 90 are typed into the
// descriptions and do not follow kDefaultTileSize and kDefaultQuality by themselves.
const QList<OptionEntry>& optionTable() {
    static const QList<OptionEntry> table{
        {{QStringLiteral("method")}, "NAME", "upscale with this method of the upscale list"},
        {{QStringLiteral("noise")}, "NAME", "remove noise with this method of the noise list"},
        {{QStringLiteral("zoom")}, "2|4", "upscaling: enlarge 2x (the default) or 4x"},
        {{QStringLiteral("soft")}, nullptr, "the soft variant of the method"},
        {{QStringLiteral("o"), QStringLiteral("output")},
         "DIR",
         "write the results into DIR (created when missing), folders mirrored"},
        {{QStringLiteral("base")},
         "DIR",
         "place each result in the folder its picture has below DIR (for lists of files)"},
        {{QStringLiteral("device")}, "N", "the engine's device N (see --list-devices); default 0"},
        {{QStringLiteral("tile")}, "N", "tile size 0..1024, 0 for none; default 128"},
        {{QStringLiteral("overwrite")}, nullptr, "process pictures whose result exists (default: skip them)"},
        {{QStringLiteral("strip-metadata")}, nullptr, "do not copy the ICC profile and Exif block"},
        {{QStringLiteral("format")},
         "png|jpg|webp",
         "the results' format (default png): DIR/<name>-out.<format>"},
        {{QStringLiteral("quality")}, "N", "JPEG and lossy WebP quality 1..100; default 90"},
        {{QStringLiteral("lossy")}, nullptr, "WebP results lossy at --quality (default: lossless)"},
        {{QStringLiteral("dry-run")},
         nullptr,
         "print \"SOURCE<TAB>RESULT\" for each picture that would be processed, run nothing"},
        {{QStringLiteral("list-devices")}, nullptr, "print the engine's devices and end"},
        {{QStringLiteral("h"), QStringLiteral("help")}, nullptr, "show this help and end"},
        {{QStringLiteral("version")}, nullptr, "show the version and end"},
    };
    return table;
}

// The separator closes one quote and opens the next, so the names a and b come out as "a", "b".
QString listOfNames(const QStringList& names) {
    return QStringLiteral("\"") + names.join(QStringLiteral("\", \"")) + QStringLiteral("\"");
}

// A template because the upscale and noise lists hold different method types; all it needs of a
// method is `entry` and `model`.
template <typename Method, std::size_t N>
QStringList namesOf(const std::array<Method, N>& methods) {
    QStringList names;
    for (const Method& method : methods)
        names << engine::methodNameOf(method.entry) + QStringLiteral(" (") + QLatin1String(method.model) +
                     QLatin1Char(')');
    return names;
}

// A whole number in `text` between `low` and `high`, or none.
std::optional<int> numberIn(const QString& text, int low, int high) {
    bool ok = false;
    // Read as 64 bits so that a number too large for int still meets the range check instead of
    // wrapping: "5000000000" converts and is then above `high`. Empty text, "4.5" or a number
    // beyond 64 bits clears `ok`. The cast at the end therefore loses nothing.
    const qlonglong value = text.toLongLong(&ok);
    if (!ok || value < low || value > high) return std::nullopt;
    return int(value);
}

// The name --format takes for each batch format: its suffix without the dot ("png", "jpg", "webp").
QString formatName(imaging::Format format) { return engine::batchFormatSuffix(format).mid(1); }

// The comparison is exact, case included: "jpg" is found, "JPG" and "jpeg" are not.
std::optional<imaging::Format> formatNamed(const QString& name) {
    for (const imaging::Format format : engine::kBatchFormats)
        if (name == formatName(format)) return format;
    return std::nullopt;
}

// "png, jpg or webp".
QString formatNames() {
    QStringList names;
    for (const imaging::Format format : engine::kBatchFormats) names << formatName(format);
    // The last name is taken off so that " or " can stand before it; this needs kBatchFormats to
    // hold at least one format.
    const QString last = names.takeLast();
    return names.join(QStringLiteral(", ")) + QStringLiteral(" or ") + last;
}

}  // namespace

BatchCommandLine ParseBatchCommandLine(const QStringList& arguments) {
    BatchCommandLine result;
    QCommandLineParser parser;
    // With this mode "-method NAME" means the same as "--method NAME" instead of a row of
    // one-letter options. In return "-oDIR" is read as one long name, so the folder has to follow
    // "-o" as a separate word.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    for (const OptionEntry& entry : optionTable()) {
        QCommandLineOption option(entry.names, QLatin1String(entry.description));
        // The value name is also what makes the parser expect a value; an option without one is a
        // flag.
        if (entry.valueName) option.setValueName(QLatin1String(entry.valueName));
        parser.addOption(option);
    }
    // parse() only reports, where process() would print and end the program itself. Unknown
    // options and missing values end here, even when --help is given as well.
    if (!parser.parse(arguments)) {
        result.error = parser.errorText();
        return result;
    }
    // Tested before the values are looked at, so that help is shown even with a bad number or no
    // method on the line.
    if (parser.isSet(QStringLiteral("help"))) {
        result.command = BatchCommand::Help;
        return result;
    }
    if (parser.isSet(QStringLiteral("version"))) {
        result.command = BatchCommand::Version;
        return result;
    }
    BatchOptions& options = result.options;
    // Returns a copy of `result` with the error set. The options read so far stay in it, so a
    // caller has to look at `error` before anything else.
    const auto fail = [&result](const QString& message) {
        result.error = message;
        return result;
    };

    if (parser.isSet(QStringLiteral("device"))) {
        // Only the form and range are checked here. How many devices there are is known only after
        // the engine has been asked, so main compares the number with the host's count later.
        options.device = numberIn(parser.value(QStringLiteral("device")), 0, 998);
        if (!options.device)
            return fail(QStringLiteral("--device \"%1\": not a device number (0, 1, ...; see --list-devices)")
                            .arg(parser.value(QStringLiteral("device"))));
    }
    // Ends before the method, output and input checks, so that listing the devices needs none of
    // them. A bad --device has already been refused above.
    if (parser.isSet(QStringLiteral("list-devices"))) {
        result.command = BatchCommand::ListDevices;
        return result;
    }
    if (parser.isSet(QStringLiteral("tile"))) {
        const std::optional<int> tile =
            numberIn(parser.value(QStringLiteral("tile")), 0, engine::kMaxTileSize);
        if (!tile)
            return fail(QStringLiteral("--tile \"%1\": not a tile size from 0 to %2")
                            .arg(parser.value(QStringLiteral("tile")))
                            .arg(engine::kMaxTileSize));
        options.tileSize = *tile;
    }

    const bool upscale = parser.isSet(QStringLiteral("method"));
    const bool noise = parser.isSet(QStringLiteral("noise"));
    // Equal means both or neither were given, and `upscale` then tells the two apart: true is
    // both, false is neither. An option given twice is not refused; the parser's value() returns
    // the last one.
    if (upscale == noise)
        return fail(upscale
                        ? QStringLiteral("--method and --noise exclude each other: choose one")
                        : QStringLiteral(
                              "choose a method: --method NAME to upscale or --noise NAME to remove noise"));
    if (upscale) {
        const QString name = parser.value(QStringLiteral("method"));
        const engine::UpscaleMethod* method = engine::findUpscaleMethodByName(name);
        if (!method)
            return fail(QStringLiteral("--method \"%1\": no such upscale method; the methods are %2")
                            .arg(name, listOfNames(namesOf(engine::kUpscaleMethods))));
        options.work = BatchWork::Upscale;
        // The user may have typed a short form or the model's name; what is stored is the list
        // entry's text, which the runners take.
        options.entry = QLatin1String(method->entry);
        if (parser.isSet(QStringLiteral("zoom"))) {
            const QString zoom = parser.value(QStringLiteral("zoom"));
            // The zoom list's entries ("x2", "x4"), without their "x".
            options.zoom = 0;
            // Zero stands for "no entry matched". "4" equals "x4" without its first letter and
            // sets the factor of that entry; "3", and also "x4" typed in full, match nothing and
            // are refused below. Without --zoom the default 2 stays.
            for (const QString& entry : engine::zoomEntries())
                if (entry.mid(1) == zoom) options.zoom = engine::zoomFactorFromText(entry);
            if (options.zoom == 0) return fail(QStringLiteral("--zoom \"%1\": the zoom is 2 or 4").arg(zoom));
        }
    } else {
        const QString name = parser.value(QStringLiteral("noise"));
        const engine::NoiseMethod* method = engine::findNoiseMethodByName(name);
        if (!method)
            return fail(QStringLiteral("--noise \"%1\": no such noise removal method; the methods are %2")
                            .arg(name, listOfNames(namesOf(engine::kNoiseMethods))));
        // Refused rather than ignored, so that nobody expects enlarged pictures from a noise run.
        if (parser.isSet(QStringLiteral("zoom")))
            return fail(QStringLiteral("--zoom is for upscaling (--method); noise removal keeps the size"));
        options.work = BatchWork::Noise;
        options.entry = QLatin1String(method->entry);
    }
    options.soft = parser.isSet(QStringLiteral("soft"));
    options.overwrite = parser.isSet(QStringLiteral("overwrite"));
    options.keepMetadata = !parser.isSet(QStringLiteral("strip-metadata"));
    options.dryRun = parser.isSet(QStringLiteral("dry-run"));

    // Has to come before --lossy and --quality, whose checks read options.format.
    if (parser.isSet(QStringLiteral("format"))) {
        const QString name = parser.value(QStringLiteral("format"));
        const std::optional<imaging::Format> format = formatNamed(name);
        if (!format)
            return fail(QStringLiteral("--format \"%1\": the format is %2").arg(name, formatNames()));
        options.format = *format;
    }
    options.lossy = parser.isSet(QStringLiteral("lossy"));
    // Without --format the results are PNG, so --lossy alone is refused too.
    if (options.lossy && options.format != imaging::Format::WebP)
        return fail(QStringLiteral("--lossy is for WebP results (--format webp)"));
    if (parser.isSet(QStringLiteral("quality"))) {
        const std::optional<int> quality = numberIn(parser.value(QStringLiteral("quality")), 1, 100);
        if (!quality)
            return fail(QStringLiteral("--quality \"%1\": not a quality from 1 to 100")
                            .arg(parser.value(QStringLiteral("quality"))));
        // --lossy has passed only for WebP, so this lets through JPEG and lossy WebP: "--format
        // webp --quality 80" is refused, and with --lossy added it is taken. The number is checked
        // first, so a bad one is reported whatever the format.
        if (options.format != imaging::Format::Jpeg && !options.lossy)
            return fail(QStringLiteral(
                "--quality is for JPEG results (--format jpg) and lossy WebP ones (--format webp --lossy)"));
        options.quality = *quality;
    }

    options.outputFolder = parser.value(QStringLiteral("output"));
    // value() is empty both when the option is missing and when it was given an empty text, so one
    // test covers the two.
    if (options.outputFolder.isEmpty())
        return fail(QStringLiteral("--output DIR is needed: the folder the results go to"));
    options.base = parser.value(QStringLiteral("base"));
    // Leaving --base out is fine, but an empty one, such as a script's unset variable in quotes,
    // would look the same by value alone; isSet tells them apart.
    if (parser.isSet(QStringLiteral("base")) && options.base.isEmpty())
        return fail(QStringLiteral("--base needs a folder"));
    // Whether these exist is not checked here; a missing source becomes a failed picture of the
    // plan.
    options.inputs = parser.positionalArguments();
    if (options.inputs.isEmpty())
        return fail(QStringLiteral("no pictures given: name files or folders after the options"));
    return result;
}

QString BatchHelpText() {
    QString text = QStringLiteral(
        "Usage: norvale-batch --method NAME [--zoom 2|4] [--soft] --output DIR [options] "
        "FILES-OR-FOLDERS...\n"
        "       norvale-batch --noise NAME [--soft] --output DIR [options] FILES-OR-FOLDERS...\n"
        "\n"
        "Upscales pictures or removes their noise with the methods of Norvale's batch pages, without a\n"
        "window. Each result is DIR/<name>-out.png (-out.jpg, -out.webp with --format); the pictures of\n"
        "a folder are found in its whole tree and their results keep its sub-folders. Pictures whose\n"
        "result exists are skipped, so a run that was stopped goes on where it ended. One line per\n"
        "picture; a stopped run (Ctrl+C, SIGTERM) stops the engine and leaves no unfinished result\n"
        "behind.\n"
        "\nOptions:\n");
    for (const OptionEntry& entry : optionTable()) {
        QStringList forms;
        for (const QString& name : entry.names)
            forms << (name.size() == 1 ? QStringLiteral("-") : QStringLiteral("--")) + name;
        QString left = forms.join(QStringLiteral(", "));
        if (entry.valueName) left += QLatin1Char(' ') + QLatin1String(entry.valueName);
        // The width -22 pads on the right, so "-o, --output DIR" with its 16 characters gets 6
        // spaces and the descriptions line up. A longer form is not cut; it pushes its description
        // to the right.
        text += QStringLiteral("  %1  %2\n").arg(left, -22).arg(QLatin1String(entry.description));
    }
    text += QStringLiteral("\nUpscale methods (--method): the name, or the model in brackets:\n  ");
    // Taken from the lists themselves, so a method added to the catalogue shows up here without a
    // change to this text.
    text += namesOf(engine::kUpscaleMethods).join(QStringLiteral("\n  "));
    text += QStringLiteral("\nNoise removal methods (--noise):\n  ");
    text += namesOf(engine::kNoiseMethods).join(QStringLiteral("\n  "));
    // The statuses are written out by hand and have to be kept in step with the kExit constants
    // and BatchExitStatus.
    text += QStringLiteral(
        "\n\nExit status: 0 when every picture was done or skipped, 1 when any failed (each is named),\n"
        "2 for a wrong command line, 3 when all pictures found were done or skipped but a folder's\n"
        "walk left entries out (each is named: unreadable, a link not followed, too deep; --dry-run\n"
        "too), 128 + the signal's number when a signal stopped the run. Pictures inside DIR are never\n"
        "taken as pictures of the run, nor is an earlier result beside its picture, in any format.\n");
    return text;
}

}  // namespace batch
