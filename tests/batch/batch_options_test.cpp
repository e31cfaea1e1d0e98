// The command line of norvale-batch: what each accepted form means, and that every wrong one is
// refused with a message naming the option at fault, before anything runs.
#include "batch/batch_options.h"

#include <gtest/gtest.h>

#include "engine/method_catalogue.h"

using batch::BatchCommand;
using batch::BatchWork;

namespace {

// Puts a program name in front because the first element of a real argument list is the program
// and not an option. The list is taken by value, so prepending leaves the const rows of the tables
// below as they were, and the same row can still be printed in a trace.
batch::BatchCommandLine parse(QStringList arguments) {
    arguments.prepend(QStringLiteral("norvale-batch"));
    return batch::ParseBatchCommandLine(arguments);
}

// One command line that must be accepted, with the values it must give. Rows without --zoom expect
// 2, and noise rows expect 2 as well although --zoom is refused for them.
struct AcceptedCase {
    QStringList arguments;
    BatchWork work;
    // The whole catalogue entry with its number, whichever form the command line used: "pho3" and
    // "8) Photo 3" must both give "8) Photo 3".
    const char* entry;
    int zoom;
    bool soft;
};

// A method can be given by its numbered entry, by the name without the number, or by its model.
// The option decides which list is searched: "Cartoon / Anime" is accepted after --method and
// after --noise, and the two rows differ in the work they expect. In the last row "--" ends the
// options, so "--odd-name.png" counts as a picture.
TEST(BatchOptions, MethodsByEntryNameOrModelWithTheirOptions) {
    const QList<AcceptedCase> cases{
        {{"--method", "Cartoon / Anime", "--zoom", "4", "-o", "out", "a.png"},
         BatchWork::Upscale,
         "1) Cartoon / Anime",
         4,
         false},
        {{"--method", "8) Photo 3", "--output", "out", "a.png"}, BatchWork::Upscale, "8) Photo 3", 2, false},
        {{"--method", "pho3", "--soft", "-o", "out", "a.png"}, BatchWork::Upscale, "8) Photo 3", 2, true},
        {{"--method", "type", "--zoom", "2", "-o", "out", "a.png"}, BatchWork::Upscale, "3) Text", 2, false},
        {{"--noise", "JPEG Artifacts", "-o", "out", "a.png"},
         BatchWork::Noise,
         "3) JPEG Artifacts",
         2,
         false},
        {{"--noise", "gif4", "-o", "out", "a.png"}, BatchWork::Noise, "4) Dithered Colors", 2, false},
        {{"--noise", "Cartoon / Anime", "--soft", "-o", "out", "a.png"},
         BatchWork::Noise,
         "1) Cartoon / Anime",
         2,
         true},
        {{"--noise", "pho2", "-o", "out", "--", "--odd-name.png"}, BatchWork::Noise, "6) Photo 2", 2, false},
    };
    for (const AcceptedCase& c : cases) {
        SCOPED_TRACE(c.arguments.join(' ').toStdString());
        const batch::BatchCommandLine line = parse(c.arguments);
        // A fatal check leaves the whole test, so the rows after the first refused one are not
        // tried. The options of a refused line would say nothing useful anyway.
        ASSERT_TRUE(line.error.isEmpty()) << line.error.toStdString();
        EXPECT_EQ(line.command, BatchCommand::Run);
        EXPECT_EQ(line.options.work, c.work);
        EXPECT_EQ(line.options.entry, QString::fromUtf8(c.entry));
        EXPECT_EQ(line.options.zoom, c.zoom);
        EXPECT_EQ(line.options.soft, c.soft);
        EXPECT_EQ(line.options.outputFolder, QStringLiteral("out"));
        // Each row names one picture. In the row with "--" a count of 1 shows that the separator
        // itself was not taken as an input.
        EXPECT_EQ(line.options.inputs.size(), 1);
    }
}

// The defaults are written as plain numbers instead of the constants of settings.h, so changing a
// default such as tile size 128 or quality 90 on the command line makes this test fail.
TEST(BatchOptions, RunSettingsHaveTheApplicationsDefaultsAndCanBeChanged) {
    const batch::BatchCommandLine plain = parse({"--method", "pho3", "-o", "out", "a", "b/"});
    ASSERT_TRUE(plain.error.isEmpty());
    EXPECT_EQ(plain.options.tileSize, 128);
    // Without --device the option holds no value at all, which stays distinct from device 0.
    EXPECT_FALSE(plain.options.device.has_value());
    EXPECT_FALSE(plain.options.overwrite);
    EXPECT_TRUE(plain.options.keepMetadata);
    EXPECT_FALSE(plain.options.dryRun);
    EXPECT_TRUE(plain.options.base.isEmpty());
    // The extra parentheses are needed: the preprocessor would otherwise split the braced list at
    // its comma and pass the macro too many arguments. The comparison also pins the order of the
    // inputs and the slash kept at the end of "b/".
    EXPECT_EQ(plain.options.inputs, (QStringList{"a", "b/"}));
    EXPECT_EQ(plain.options.format, imaging::Format::Png);
    EXPECT_EQ(plain.options.quality, 90);
    EXPECT_FALSE(plain.options.lossy);

    // Every setting here differs from its default, so an option that was read but not stored would
    // show. Tile size 0 is the lowest accepted value.
    const batch::BatchCommandLine changed =
        parse({"--method", "pho3", "-o", "out", "--tile", "0", "--device", "1", "--overwrite",
               "--strip-metadata", "--dry-run", "--base", "pics", "a"});
    ASSERT_TRUE(changed.error.isEmpty()) << changed.error.toStdString();
    EXPECT_EQ(changed.options.tileSize, 0);
    // An optional compared with a number is equal only when it holds that number, so this fails
    // for a missing device too.
    EXPECT_EQ(changed.options.device, 1);
    EXPECT_TRUE(changed.options.overwrite);
    EXPECT_FALSE(changed.options.keepMetadata);
    EXPECT_TRUE(changed.options.dryRun);
    EXPECT_EQ(changed.options.base, QStringLiteral("pics"));
}

// Quality stays 90 when it is not given, even for PNG and lossless WebP. The last row puts --lossy
// and --quality before --format, so whether they fit the format can be judged only once the whole
// line is read.
TEST(BatchOptions, FormatQualityAndLossyChooseTheResultsEncoding) {
    struct Case {
        QStringList options;
        imaging::Format format;
        int quality;
        bool lossy;
    };
    const QList<Case> cases{
        {{"--format", "png"}, imaging::Format::Png, 90, false},
        {{"--format", "jpg"}, imaging::Format::Jpeg, 90, false},
        {{"--format", "jpg", "--quality", "75"}, imaging::Format::Jpeg, 75, false},
        {{"--format", "jpg", "--quality", "1"}, imaging::Format::Jpeg, 1, false},
        {{"--format", "webp"}, imaging::Format::WebP, 90, false},
        {{"--format", "webp", "--lossy"}, imaging::Format::WebP, 90, true},
        {{"--lossy", "--quality", "100", "--format", "webp"}, imaging::Format::WebP, 100, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options.join(' ').toStdString());
        // The row's options go between arguments that are valid by themselves, so a refusal can
        // come only from the options under test.
        const batch::BatchCommandLine line =
            parse(QStringList{"--method", "pho3", "-o", "out"} + c.options + QStringList{"a.png"});
        ASSERT_TRUE(line.error.isEmpty()) << line.error.toStdString();
        EXPECT_EQ(line.options.format, c.format);
        EXPECT_EQ(line.options.quality, c.quality);
        EXPECT_EQ(line.options.lossy, c.lossy);
    }
}

// Names are matched with their case: "Pho3" and "PNG" are refused where "pho3" and "png" pass. A
// method of the other list is refused too, as with "jpg1" after --method. The range rows sit just
// outside the limits: 1025 and -1 for tiles, 0 and 101 for quality.
TEST(BatchOptions, WrongCommandLinesAreRefusedNamingTheFault) {
    const QList<std::pair<QStringList, const char*>> cases{
        {{"-o", "out", "a.png"}, "choose a method"},
        {{"--method", "pho3", "--noise", "jpg1", "-o", "out", "a.png"}, "exclude each other"},
        {{"--method", "Photo 9", "-o", "out", "a.png"}, "--method \"Photo 9\": no such upscale method"},
        {{"--method", "Pho3", "-o", "out", "a.png"}, "--method \"Pho3\": no such upscale method"},
        {{"--method", "jpg1", "-o", "out", "a.png"}, "no such upscale method"},
        {{"--noise", "Photo 3", "-o", "out", "a.png"}, "--noise \"Photo 3\": no such noise removal method"},
        {{"--method", "pho3", "--zoom", "3", "-o", "out", "a.png"}, "--zoom \"3\": the zoom is 2 or 4"},
        {{"--method", "pho3", "--zoom", "x4", "-o", "out", "a.png"}, "--zoom \"x4\""},
        {{"--noise", "jpg1", "--zoom", "2", "-o", "out", "a.png"}, "--zoom is for upscaling"},
        {{"--method", "pho3", "a.png"}, "--output DIR is needed"},
        {{"--method", "pho3", "-o", "", "a.png"}, "--output DIR is needed"},
        {{"--method", "pho3", "-o", "out"}, "no pictures given"},
        {{"--method", "pho3", "-o", "out", "--tile", "1025", "a.png"},
         "--tile \"1025\": not a tile size from 0 to 1024"},
        {{"--method", "pho3", "-o", "out", "--tile", "-1", "a.png"}, "--tile \"-1\""},
        {{"--method", "pho3", "-o", "out", "--tile", "big", "a.png"}, "--tile \"big\""},
        {{"--method", "pho3", "-o", "out", "--device", "gpu", "a.png"},
         "--device \"gpu\": not a device number"},
        {{"--method", "pho3", "-o", "out", "--base", "", "a.png"}, "--base needs a folder"},
        {{"--method", "pho3", "-o", "out", "--frobnicate", "a.png"}, "frobnicate"},
        {{"--method"}, "method"},
        {{"--method", "pho3", "-o", "out", "--format", "gif", "a.png"},
         "--format \"gif\": the format is png, jpg or webp"},
        {{"--method", "pho3", "-o", "out", "--format", "PNG", "a.png"}, "--format \"PNG\""},
        {{"--method", "pho3", "-o", "out", "--format", "jpeg", "a.png"}, "--format \"jpeg\""},
        {{"--method", "pho3", "-o", "out", "--format", "", "a.png"}, "--format \"\""},
        {{"--method", "pho3", "-o", "out", "--lossy", "a.png"}, "--lossy is for WebP results"},
        {{"--method", "pho3", "-o", "out", "--format", "jpg", "--lossy", "a.png"}, "--lossy is for WebP"},
        {{"--method", "pho3", "-o", "out", "--format", "jpg", "--quality", "0", "a.png"},
         "--quality \"0\": not a quality from 1 to 100"},
        {{"--method", "pho3", "-o", "out", "--format", "jpg", "--quality", "101", "a.png"},
         "--quality \"101\""},
        {{"--method", "pho3", "-o", "out", "--format", "jpg", "--quality", "high", "a.png"},
         "--quality \"high\""},
        {{"--method", "pho3", "-o", "out", "--quality", "80", "a.png"}, "--quality is for JPEG results"},
        {{"--method", "pho3", "-o", "out", "--format", "webp", "--quality", "80", "a.png"},
         "--quality is for JPEG results (--format jpg) and lossy WebP ones"},
    };
    for (const auto& [arguments, expected] : cases) {
        SCOPED_TRACE(arguments.join(' ').toStdString());
        const batch::BatchCommandLine line = parse(arguments);
        // Only a part of the message is compared, so its remaining words may change. A line
        // accepted by mistake has an empty error, which contains none of these texts, and fails
        // here.
        EXPECT_TRUE(line.error.contains(QString::fromUtf8(expected))) << line.error.toStdString();
    }
}

TEST(BatchOptions, HelpVersionAndDeviceListNeedNothingElse) {
    EXPECT_EQ(parse({"--help"}).command, BatchCommand::Help);
    // Help wins over the rest of the line: "nonsense" names no method, yet the command is still
    // Help.
    EXPECT_EQ(parse({"-h", "--method", "nonsense"}).command, BatchCommand::Help);
    EXPECT_EQ(parse({"--version"}).command, BatchCommand::Version);
    const batch::BatchCommandLine devices = parse({"--list-devices"});
    // No method, output folder or picture is given, and their absence must not count as an error
    // for this command.
    EXPECT_TRUE(devices.error.isEmpty());
    EXPECT_EQ(devices.command, BatchCommand::ListDevices);
}

// The methods come from the engine's catalogue, so one added there without a place in the help
// text fails here.
TEST(BatchOptions, HelpNamesEveryMethodOfBothListsAndEveryOption) {
    const QString help = batch::BatchHelpText();
    for (const engine::UpscaleMethod& method : engine::kUpscaleMethods) {
        // Name and model are looked for separately, which lets the help put other text between
        // them; the noise methods below need both side by side.
        EXPECT_TRUE(help.contains(engine::methodNameOf(method.entry))) << method.entry;
        EXPECT_TRUE(help.contains(QStringLiteral("(%1)").arg(QLatin1String(method.model)))) << method.model;
    }
    for (const engine::NoiseMethod& method : engine::kNoiseMethods)
        EXPECT_TRUE(help.contains(
            QStringLiteral("%1 (%2)").arg(engine::methodNameOf(method.entry), QLatin1String(method.model))))
            << method.entry;
    // This list is kept by hand, so a new option has to be added here to be covered. The --format
    // text includes its values, which ties the help to the three formats.
    for (const char* option : {"--method", "--noise", "--zoom", "--soft", "--output", "--base", "--device",
                               "--tile", "--overwrite", "--strip-metadata", "--format png|jpg|webp",
                               "--quality", "--lossy", "--dry-run", "--list-devices", "--help", "--version"})
        EXPECT_TRUE(help.contains(QLatin1String(option))) << option;
}

}  // namespace
