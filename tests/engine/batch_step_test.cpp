// One picture's turn in a batch (engine::BatchStep), the step of the batch pages and of
// norvale-batch alike, against the real engine and models: every outcome with its reason, what it
// leaves in the output folder, and the source's metadata in the result.
#include "engine/batch_step.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QSize>
#include <cstdlib>
#include <functional>
#include <memory>

#include "engine/provision.h"
#include "engine_test_support.h"
#include "imaging/image.h"
#include "imaging/metadata.h"
#include "test_support/metadata_samples.h"
#include "test_support/test_pictures.h"

namespace engine {
namespace {

// Gives an empty string when the NORVALE_BIN variable is not set. No file exists at an empty path,
// so an unset variable ends the same way as a missing archive: the suite is not set up and each
// test fails with a message.
QString builtArchive() {
    const char* bin = std::getenv("NORVALE_BIN");
    return bin ? QString::fromLocal8Bit(bin) + QStringLiteral("/Data.spa") : QString();
}

// Qt paths become bytes in the file system's encoding here, for the imaging functions and
// symlink() as well as for the test messages.
std::string local(const QString& path) { return QFile::encodeName(path).toStdString(); }

// The folder one case works in, with what it makes there.
class CaseFolder {
  public:
    // mkpath also succeeds on a folder that is already there and keeps its content, so two cases
    // with the same root would see each other's files.
    explicit CaseFolder(QString root) : m_root(std::move(root)) { QDir().mkpath(m_root); }

    const QString& root() const { return m_root; }
    QString path(const QString& relative) const { return m_root + QLatin1Char('/') + relative; }

    // The ending alone chooses the format: ".jpg" gives a JPEG of quality 90, any other name a
    // PNG. Missing parent folders are made first, so "out/a-out.png/kept.png" also leaves a folder
    // called a-out.png.
    QString picture(const QString& relative, int width = 16, int height = 16,
                    const imaging::Metadata& metadata = {}) const {
        const QString file = path(relative);
        QDir().mkpath(QFileInfo(file).path());
        const imaging::Image image = test_support::testPicture(width, height);
        if (relative.endsWith(QLatin1String(".jpg")))
            imaging::writeJpeg(image, local(file), 90, metadata);
        else
            imaging::writePng(image, local(file), {}, metadata);
        return file;
    }
    // The content is written as it is, whatever the name says, which is how a case gets a file
    // called notes.png that holds plain text.
    QString bytes(const QString& relative, const QByteArray& content) const {
        const QString file = path(relative);
        QDir().mkpath(QFileInfo(file).path());
        engine_test::writeAll(file, content);
        return file;
    }
    QString folder(const QString& relative) const {
        QDir().mkpath(path(relative));
        return path(relative);
    }

    // A picture named by itself, its result in `out` (below the case's folder).
    BatchEntry named(const QString& source, const QString& out = QStringLiteral("out")) const {
        // The origin stays empty, unlike in walked(): the step can tell a picture the user named
        // from one found in a folder.
        return {source, batchOutputName(source, path(out)), {}, {}};
    }
    // The pictures of a walked folder, their results mirrored below `out`.
    QList<BatchEntry> walked(const QString& relative, const QString& out) const {
        QList<BatchEntry> entries;
        // The loop may run over a member of the returned temporary because binding to the member
        // keeps the whole result alive. An accessor function in its place would not give that
        // guarantee before C++23.
        for (const FolderPicture& found : scanFolder(path(relative)).pictures)
            entries.append({found.path,
                            mirroredOutputName(found.path, path(out), found.relativeFolder),
                            found.origin,
                            {}});
        return entries;
    }

    // Every file and link under `relative`, hidden ones included, relative to it and sorted.
    QStringList filesUnder(const QString& relative) const {
        const QString top = path(relative);
        QStringList files;
        // QDir::System is what makes a broken link show up in the listing. Folders are not listed,
        // so an empty folder left behind needs a check of its own.
        QDirIterator it(top, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
        while (it.hasNext()) files << QDir(top).relativeFilePath(it.next());
        files.sort();
        return files;
    }
    // Decodes the file, so a matching size also shows that the result is a readable picture and
    // not just a file by that name.
    QSize sizeOf(const QString& relative) const {
        const imaging::Image image = imaging::readImage(local(path(relative)));
        return {image.width, image.height};
    }

  private:
    QString m_root;
};

// Zoom 2 sets the sizes in the table below: a 16 x 16 source must give a 32 x 32 result.
BatchJob photo3() { return {.work = BatchWork::Upscale, .entry = QStringLiteral("8) Photo 3"), .zoom = 2}; }
// A shrink-first method, which reads the picture itself before the engine runs.
BatchJob cartoon() { return {.work = BatchWork::Noise, .entry = QStringLiteral("1) Cartoon / Anime")}; }

// Outcomes are compared by these names so that a failure prints a word instead of a bare number. A
// new outcome needs its case here, since all values without one come out as "?" and would compare
// as equal.
const char* nameOf(BatchOutcome outcome) {
    switch (outcome) {
        case BatchOutcome::Written:
            return "Written";
        case BatchOutcome::SkippedExisting:
            return "SkippedExisting";
        case BatchOutcome::Refused:
            return "Refused";
        case BatchOutcome::NotOpened:
            return "NotOpened";
        case BatchOutcome::RunFailed:
            return "RunFailed";
        case BatchOutcome::NotWritten:
            return "NotWritten";
        case BatchOutcome::Stopped:
            return "Stopped";
    }
    return "?";
}

// What one picture's turn must come to. In the texts "%R" stands for the case's folder.
struct Expected {
    BatchOutcome outcome;
    // An empty reason also says that failed() must be false, as it is for Written, SkippedExisting
    // and Stopped.
    QString reason;           // the whole reason; "*" at its end: its start only
    // Used together with "*", it fixes both ends of a reason and leaves the middle open, as for
    // the damaged JPEG.
    QString reasonEnds = {};  // also, how it ends ("" for no check)
};

struct Case {
    const char* name;
    BatchJob job;
    // Makes the case's files and answers the batch, planned at once, in its order.
    std::function<QList<BatchEntry>(const CaseFolder&)> batch;
    // In the order of the batch, because the entries are processed and compared by index.
    QList<Expected> expected;                   // one per picture of the batch
    // An empty size asks only that the file is there. It is then not decoded, which suits text
    // files and broken links.
    QHash<QString, QSize> results;              // every file under "out" afterwards, with its size
    // Each name here must be in `results` too, since the files found are compared with the names
    // listed there.
    QHash<QString, QByteArray> untouched = {};  // files under "out" that must keep these bytes
    // Makes the host ask for a stop from inside the run, and also requires that "out" does not
    // exist afterwards.
    bool stopDuringRun = false;
};

// All tests share one temporary folder, provisioned once from the built archive. A null `temp` is
// the sign that there was no archive, and both SetUp and TearDown look at it.
class BatchStepTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        // Returning here fails nothing by itself. The tests still start, and SetUp reports the
        // missing archive for each of them.
        if (!QFile::exists(builtArchive())) return;
        temp = std::make_unique<engine_test::ScopedTempFolder>();
        ProvisionWorkFolder(builtArchive());
    }
    static void TearDownTestSuite() { temp.reset(); }

    void SetUp() override {
        // A fatal failure in SetUp keeps the test body from running, but TearDown is still called,
        // hence the null check there.
        if (!temp) GTEST_FAIL() << "no built Data.spa at " << builtArchive().toStdString();
    }
    // Runs once after the whole test, not after each picture. QDir::System also lists links whose
    // target is gone, and only links count as left over: an ordinary file by such a name is
    // accepted.
    void TearDown() override {
        if (!temp) return;
        // Every picture was read through a link of its own, which goes with its turn.
        for (const QFileInfo& left :
             QDir(temp->path()).entryInfoList({QStringLiteral("sysimg.*")}, QDir::Files | QDir::System))
            EXPECT_FALSE(left.isSymLink()) << local(left.fileName());
    }

    // Spaces become hyphens, so "a missing picture" works in cases/a-missing-picture. Case names
    // must differ, because the folders stay until the suite ends.
    CaseFolder caseFolder(const char* name) const {
        return CaseFolder(temp->path() + QStringLiteral("/cases/") +
                          QString::fromUtf8(name).replace(' ', '-'));
    }

    static std::unique_ptr<engine_test::ScopedTempFolder> temp;
};
std::unique_ptr<engine_test::ScopedTempFolder> BatchStepTest::temp;

// Each row first makes its files and its batch, then one BatchStep takes the entries in turn, and
// only after the last one is the "out" folder compared with the row. The rows therefore state the
// final state of the folder, not the state after each picture.
TEST_F(BatchStepTest, EveryOutcomeWithItsReasonAndWhatItLeaves) {
    // Not a picture, so a result written over it is noticed both by its bytes and by decoding. The
    // lambdas hold it by reference and must run while it is in scope.
    const QByteArray mine("the user's own file");
    const QList<Case> cases{
        {"written",
         photo3(),
         [](const CaseFolder& f) { return QList<BatchEntry>{f.named(f.picture("a.png"))}; },
         {{BatchOutcome::Written, ""}},
         {{"a-out.png", {32, 32}}}},
        {"written into the mirrored folder it makes",
         photo3(),
         [](const CaseFolder& f) {
             // Width and height differ, so swapped sides would show: 16 x 12 becomes 32 x 24. Only
             // the part below "in" is mirrored, giving out/sub/deeper/c-out.png.
             f.picture("in/sub/deeper/c.png", 16, 12);
             return f.walked("in", "out");
         },
         {{BatchOutcome::Written, ""}},
         {{"sub/deeper/c-out.png", {32, 24}}}},
        {"an existing result replaced",
         photo3(),
         [&](const CaseFolder& f) {
             // The old content cannot be decoded, so finding a 32 x 32 picture afterwards proves
             // the replacement.
             f.bytes("out/a-out.png", mine);
             return QList<BatchEntry>{f.named(f.picture("a.png"))};
         },
         {{BatchOutcome::Written, ""}},
         {{"a-out.png", {32, 32}}}},
        {"skipped as existing",
         [] {
             BatchJob job = photo3();
             job.skipExisting = true;
             return job;
         }(),
         [&](const CaseFolder& f) {
             f.bytes("out/a-out.png", mine);
             // Even a broken link at the result's name is something there.
             f.folder("out");
             // A test that follows the link would find nothing at this name, so the step has to
             // look at the link itself. The row gives no size and no bytes for b-out.png, as there
             // is nothing to read behind it.
             EXPECT_EQ(::symlink("nowhere", local(f.path("out/b-out.png")).c_str()), 0);
             return QList<BatchEntry>{f.named(f.picture("a.png")), f.named(f.picture("b.png"))};
         },
         {{BatchOutcome::SkippedExisting, ""}, {BatchOutcome::SkippedExisting, ""}},
         {{"a-out.png", {}}, {"b-out.png", {}}},
         {{"a-out.png", mine}}},
        {"a duplicate result name",
         photo3(),
         [](const CaseFolder& f) {
             // Both would be out/cat-out.png, and the first in the batch wins. The sizes tell
             // which one was written: 8 x 6 gives 16 x 12, while 6 x 6 would give 12 x 12.
             return QList<BatchEntry>{f.named(f.picture("a/cat.png", 8, 6)),
                                      f.named(f.picture("b/cat.png", 6, 6))};
         },
         {{BatchOutcome::Written, ""},
          {BatchOutcome::Refused, "its result %R/out/cat-out.png is also the result of %R/a/cat.png"}},
         {{"cat-out.png", {16, 12}}}},
        {"a result over a picture of the batch",
         photo3(),
         [](const CaseFolder& f) {
             // The result of the first entry is the source of the second, which has not had its
             // turn yet. The refusal therefore depends on the step knowing the whole batch from
             // the start. The second entry is unaffected and gives 16 x 16 from 8 x 8.
             return QList<BatchEntry>{f.named(f.picture("pics/a.png"), "pics"),
                                      f.named(f.picture("pics/a-out.png", 8, 8), "out")};
         },
         {{BatchOutcome::Refused,
           "its result %R/pics/a-out.png would replace %R/pics/a-out.png, a picture of this batch"},
          {BatchOutcome::Written, ""}},
         {{"a-out-out.png", {16, 16}}}},
        {"a walked earlier result",
         photo3(),
         [](const CaseFolder& f) {
             f.picture("out/a.png", 8, 8);
             f.picture("out/a-out.png", 4, 4);
             // Source and result folder are the same, so a-out.png is both a picture found and the
             // result of a.png. Unlike the named picture in the case above, it is the one refused,
             // and a.png may replace it: the 4 x 4 file ends as 16 x 16.
             return f.walked("out", "out");
         },
         // "a-out" comes before "a." in natural order.
         {{BatchOutcome::Refused, "it is the result of %R/out/a.png in this batch"},
          {BatchOutcome::Written, ""}},
         {{"a.png", {8, 8}}, {"a-out.png", {16, 16}}}},
        {"a problem of the plan",
         photo3(),
         [](const CaseFolder& f) {
             // The source is missing as well, yet the reason must be the plan's own text and not
             // the system's "No such file or directory" of the next case. So a planned problem is
             // answered before the source is opened.
             BatchEntry entry = f.named(f.path("gone.png"));
             entry.problem = QStringLiteral("no such file or folder");
             return QList<BatchEntry>{entry};
         },
         {{BatchOutcome::Refused, "no such file or folder"}},
         {}},
        {"a missing picture",
         photo3(),
         [](const CaseFolder& f) { return QList<BatchEntry>{f.named(f.path("gone.png"))}; },
         {{BatchOutcome::NotOpened, "No such file or directory"}},
         {}},
        {"a folder by a picture's name",
         photo3(),
         [](const CaseFolder& f) { return QList<BatchEntry>{f.named(f.folder("folder.png"))}; },
         {{BatchOutcome::NotOpened, "Is a directory"}},
         {}},
        {"no picture: the engine fails",
         photo3(),
         [](const CaseFolder& f) {
             // The file itself opens without trouble, which is why this is RunFailed and not
             // NotOpened.
             return QList<BatchEntry>{f.named(f.bytes("notes.png", "this is text, not a picture"))};
         },
         // Named as the user knows it, not by the link the engine read it through.
         {{BatchOutcome::RunFailed, "the engine reported: failed: %R/notes.png*"}},
         {}},
        {"a damaged picture",
         photo3(),
         [](const CaseFolder& f) {
             // A JPEG cut off after its first half, as an interrupted copy leaves it.
             const QString cut = f.picture("cut.jpg", 32, 32);
             EXPECT_TRUE(QFile::resize(cut, QFileInfo(cut).size() / 2));
             return QList<BatchEntry>{f.named(cut)};
         },
         {{BatchOutcome::RunFailed, "the engine reported: *",
           "%R/cut.jpg: damaged JPEG data (file is truncated)"}},
         {}},
        {"no picture: the method reads it first",
         cartoon(),
         [](const CaseFolder& f) {
             // The same bytes as in the engine case, but here the reason starts with the path,
             // without "the engine reported", because the failure comes before the engine's run.
             return QList<BatchEntry>{f.named(f.bytes("notes.png", "this is text, not a picture"))};
         },
         {{BatchOutcome::RunFailed, "%R/notes.png: *"}},
         {}},
        {"too small for the method",
         cartoon(),
         [](const CaseFolder& f) { return QList<BatchEntry>{f.named(f.picture("tiny.png", 3, 3))}; },
         {{BatchOutcome::RunFailed,
           "%R/tiny.png: the picture is 3 x 3 pixels; this method needs at least 4 x 4"}},
         {}},
        {"a method the catalogue does not have",
         [] {
             BatchJob job = photo3();
             job.entry = QStringLiteral("no such method");
             return job;
         }(),
         [](const CaseFolder& f) { return QList<BatchEntry>{f.named(f.picture("a.png"))}; },
         {{BatchOutcome::RunFailed, "the method gave no picture"}},
         {}},
        {"a result folder that cannot be made",
         photo3(),
         [&](const CaseFolder& f) {
             // A plain file stands where the result's folder is needed. It must survive with its
             // bytes, and the reason carries the system's text for it.
             f.bytes("out/sub", mine);
             return QList<BatchEntry>{f.named(f.picture("a.png"), "out/sub")};
         },
         {{BatchOutcome::NotWritten, "cannot create the folder %R/out/sub: Not a directory"}},
         {{"sub", {}}},
         {{"sub", mine}}},
        {"a result that cannot be written",
         photo3(),
         [](const CaseFolder& f) {
             // A folder at the result's name: the writer cannot put the result in its place.
             f.picture("out/a-out.png/kept.png", 4, 4);
             return QList<BatchEntry>{f.named(f.picture("a.png"))};
         },
         {{BatchOutcome::NotWritten, "%R/out/a-out.png: *"}},
         {{"a-out.png/kept.png", {4, 4}}}},
        {"stopped during the run",
         photo3(),
         [](const CaseFolder& f) {
             // The result would need out/sub, and neither folder exists yet, so the check for a
             // missing "out" covers everything the step could have made too early.
             f.picture("in/sub/a.png", 64, 64);
             return f.walked("in", "out");
         },
         {{BatchOutcome::Stopped, ""}},
         {},
         {},
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const CaseFolder folder = caseFolder(c.name);
        const auto withRoot = [&](const QString& text) {
            // replace() changes the string in place, so it works on a copy and the table keeps its
            // "%R".
            return QString(text).replace(QStringLiteral("%R"), folder.root());
        };
        // Makes the files on disk, so it has to come before the step is built and is called just
        // once per case.
        const QList<BatchEntry> batch = c.batch(folder);
        // Guards the access to c.expected[i] below. As an ASSERT it ends the whole test, so later
        // cases are not run either.
        ASSERT_EQ(batch.size(), c.expected.size());
        // A new host for each case, since a stop request set in one would otherwise carry over to
        // the next. It is declared before the step that uses it and so outlives it.
        BasicEngineHost host;
        host.tile = 0;
        // The request is made only when the host is asked to process events, so the stop falls
        // within the turn and is not already set when it begins.
        if (c.stopDuringRun) host.onProcessEvents = [&host] { host.stop = true; };
        // One step serves the whole batch and gets all entries up front, because some refusals
        // come from comparing an entry with the others.
        BatchStep step(host, c.job, batch);
        for (qsizetype i = 0; i < batch.size(); ++i) {
            const BatchStepResult result = step.process(batch[i]);
            const Expected& expected = c.expected[i];
            EXPECT_STREQ(nameOf(result.outcome), nameOf(expected.outcome)) << local(batch[i].source);
            const QString reason = withRoot(expected.reason);
            if (reason.endsWith(QLatin1Char('*'))) {
                // chopped(1) takes off the "*", so "%R/notes.png: *" asks for a reason that starts
                // with the path, a colon and a space.
                EXPECT_TRUE(result.reason.startsWith(reason.chopped(1))) << local(result.reason);
            } else {
                EXPECT_EQ(result.reason, reason);
            }
            if (!expected.reasonEnds.isEmpty()) {
                EXPECT_TRUE(result.reason.endsWith(withRoot(expected.reasonEnds))) << local(result.reason);
            }
            // Holds for every outcome: the name of the link is internal and must not reach the
            // user.
            EXPECT_FALSE(result.reason.contains(QLatin1String("sysimg."))) << local(result.reason);
            EXPECT_EQ(result.failed(), !expected.reason.isEmpty());
            if (result.failed()) {
                EXPECT_EQ(result.failure(batch[i]), batch[i].source + QStringLiteral(": ") + result.reason);
            }
            if (result.outcome == BatchOutcome::Written) {
                EXPECT_GT(result.seconds, 0.0);
            }
        }
        QStringList files = c.results.keys();
        // A QHash gives its keys in no fixed order, so they are sorted like the list from
        // filesUnder.
        files.sort();
        // The lists must be equal, hidden files included, so a temporary file left by the writer
        // would fail the case just as a missing result would.
        EXPECT_EQ(folder.filesUnder(QStringLiteral("out")), files);
        for (auto file = c.results.cbegin(); file != c.results.cend(); ++file) {
            // A default QSize counts as empty. Files listed as untouched are compared by bytes
            // below instead.
            if (file.value().isEmpty() || c.untouched.contains(file.key())) continue;
            EXPECT_EQ(folder.sizeOf("out/" + file.key()), file.value()) << local(file.key());
        }
        for (auto file = c.untouched.cbegin(); file != c.untouched.cend(); ++file) {
            EXPECT_EQ(engine_test::readAll(folder.path("out/" + file.key())), file.value())
                << local(file.key());
        }
        // A picture that was not written leaves not even the folder of its result.
        if (c.stopDuringRun) {
            // The comparison of files above cannot see an empty folder, so its absence is checked
            // directly.
            EXPECT_FALSE(QFileInfo::exists(folder.path("out")));
        }
    }
}

// The source's colour profile and Exif block go into the result when the job keeps them, and a
// profile PNG cannot hold (libpng embeds no abstract profile) is left out and said.
TEST_F(BatchStepTest, TheResultKeepsTheSourcesMetadataUnlessToldOrUnableTo) {
    const CaseFolder f = caseFolder("metadata");
    // Only the colour profile is given and the second part of the metadata stays empty.
    const QString srgb = f.picture("srgb.jpg", 16, 16, {test_support::srgbLikeIccProfile(), {}});
    const QString abstract = f.picture("abstract.jpg", 16, 16, {test_support::abstractIccProfile(), {}});
    const QString plain = f.picture("plain.png");
    struct MetadataCase {
        QString source;
        bool keep;
        // Empty means that the result must carry no profile at all.
        std::vector<std::uint8_t> profile;  // the result's
        // True only when a profile should have been kept and could not be. A profile dropped on
        // request, or a source without one, does not count.
        bool leftOut;
    };
    const QList<MetadataCase> cases{
        {srgb, true, test_support::srgbLikeIccProfile(), false},
        {srgb, false, {}, false},
        {abstract, true, {}, true},
        {plain, true, {}, false},
    };
    int n = 0;
    for (const MetadataCase& c : cases) {
        SCOPED_TRACE(local(c.source) + (c.keep ? " kept" : " not kept"));
        BatchJob job = photo3();
        job.keepMetadata = c.keep;
        // The counter gives each run its own folder, out0 to out3. srgb.jpg is used twice, and its
        // second result would otherwise replace the first.
        const QList<BatchEntry> batch{f.named(c.source, QStringLiteral("out%1").arg(n++))};
        BasicEngineHost host;
        BatchStep step(host, job, batch);
        const BatchStepResult result = step.process(batch.front());
        // A profile that cannot be kept does not fail the picture: the abstract one must be
        // Written too. The checks below read the result file, so the test ends here if there is
        // none.
        ASSERT_EQ(result.outcome, BatchOutcome::Written) << local(result.reason);
        EXPECT_EQ(result.iccProfileLeftOut, c.leftOut);
        // Read back from the file on disk and compared byte for byte, so a changed or substituted
        // profile fails as well.
        EXPECT_EQ(imaging::readMetadataFile(local(batch.front().output)).iccProfile, c.profile);
    }
}

}  // namespace
}  // namespace engine
