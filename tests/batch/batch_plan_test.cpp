// Where norvale-batch puts each result: the batch pages' names, folder trees mirrored, files
// placed below a base folder, and the pictures that cannot run named before anything runs (by the
// plan, or by the check each picture's turn starts with, engine::BatchAdmission).
#include "batch/batch_plan.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include "test_support/temp_folder.h"
#include "test_support/test_pictures.h"

namespace {

class BatchPlanTest : public ::testing::Test {
  protected:
    void SetUp() override {
        root = QFile::decodeName(folder.path().c_str());
        for (const char* path : {"in/b.png", "in/a.png", "in/sub/deeper/c.png", "in/sub/img10.png",
                                 "in/sub/img2.png", "in/twin.png", "in/twin.jpg"})
            picture(QString::fromUtf8(path));
        QFile text(root + QStringLiteral("/in/notes.txt"));
        ASSERT_TRUE(text.open(QIODevice::WriteOnly));
        text.write("not a picture");
    }

    void picture(const QString& relative) {
        const QString path = root + QLatin1Char('/') + relative;
        ASSERT_TRUE(QDir().mkpath(QFileInfo(path).path()));
        imaging::writePng(test_support::testPicture(4, 4), QFile::encodeName(path).toStdString());
    }

    // "source -> output [why it is refused]" with the root folder left out, as the plan's pictures
    // come to their turns.
    QStringList describe(const batch::BatchPlan& plan) const {
        QStringList lines;
        engine::BatchAdmission admission(plan.pictures);
        for (const batch::PlannedPicture& p : plan.pictures) {
            QString line = QString(p.source).remove(root + QLatin1Char('/')) + QStringLiteral(" -> ") +
                           QString(p.output).remove(root + QLatin1Char('/'));
            if (const QString refusal = admission.refusal(p); !refusal.isEmpty())
                line += QStringLiteral(" [") + QString(refusal).remove(root + QLatin1Char('/')) +
                        QLatin1Char(']');
            lines << line;
        }
        return lines;
    }

    test_support::TempFolder folder;
    QString root;
};

TEST_F(BatchPlanTest, AFolderIsWalkedInNaturalOrderWithItsTreeMirrored) {
    const batch::BatchPlan plan =
        batch::PlanBatch({root + QStringLiteral("/in")}, root + QStringLiteral("/out"));
    EXPECT_EQ(
        describe(plan),
        (QStringList{
            "in/a.png -> out/a-out.png",
            "in/b.png -> out/b-out.png",
            "in/sub/deeper/c.png -> out/sub/deeper/c-out.png",
            "in/sub/img2.png -> out/sub/img2-out.png",
            "in/sub/img10.png -> out/sub/img10-out.png",
            "in/twin.jpg -> out/twin-out.png",
            "in/twin.png -> out/twin-out.png [its result out/twin-out.png is also the result of in/twin.jpg]",
        }));
    EXPECT_TRUE(plan.notes.isEmpty()) << plan.notes.join('\n').toStdString();
}

TEST_F(BatchPlanTest, FilesGoToTheTopOfTheOutputOrBelowTheBaseFolder) {
    const QStringList files{root + QStringLiteral("/in/sub/deeper/c.png"), root + QStringLiteral("/in/a.png"),
                            root + QStringLiteral("/in/notes.txt"), root + QStringLiteral("/in/gone.png")};
    EXPECT_EQ(describe(batch::PlanBatch(files, root + QStringLiteral("/out"))),
              (QStringList{"in/sub/deeper/c.png -> out/c-out.png", "in/a.png -> out/a-out.png",
                           "in/notes.txt -> out/notes-out.png",
                           "in/gone.png -> out/gone-out.png [no such file or folder]"}));
    EXPECT_EQ(describe(batch::PlanBatch(files, root + QStringLiteral("/out"), root + QStringLiteral("/in"))),
              (QStringList{"in/sub/deeper/c.png -> out/sub/deeper/c-out.png", "in/a.png -> out/a-out.png",
                           "in/notes.txt -> out/notes-out.png",
                           "in/gone.png -> out/gone-out.png [no such file or folder]"}));
}

TEST_F(BatchPlanTest, RelativePathsStayRelativeAndAFileOutsideTheBaseIsRefused) {
    const QString before = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(root));
    EXPECT_EQ(describe(batch::PlanBatch({QStringLiteral("in/sub/img2.png"), QStringLiteral("in/a.png")},
                                        QStringLiteral("out"), QStringLiteral("in/sub"))),
              (QStringList{"in/sub/img2.png -> out/img2-out.png",
                           "in/a.png -> out/a-out.png [it is not inside the base folder in/sub]"}));
    EXPECT_EQ(describe(batch::PlanBatch({QStringLiteral("in/sub")}, QStringLiteral("out"))),
              (QStringList{"in/sub/deeper/c.png -> out/deeper/c-out.png",
                           "in/sub/img2.png -> out/img2-out.png", "in/sub/img10.png -> out/img10-out.png"}));
    QDir::setCurrent(before);
}

TEST_F(BatchPlanTest, TheSamePictureNamedTwiceRunsOnce) {
    const QString a = root + QStringLiteral("/in/a.png");
    const batch::BatchPlan plan =
        batch::PlanBatch({a, root + QStringLiteral("/in"), a}, root + QStringLiteral("/out"));
    engine::BatchAdmission admission(plan.pictures);
    QList<bool> refused;
    for (const batch::PlannedPicture& p : plan.pictures) refused << !admission.refusal(p).isEmpty();
    // a.png from the folder and the second a.png, and the twin: three results claimed twice.
    EXPECT_EQ(refused.count(true), 3);
    EXPECT_FALSE(refused.first());
}

TEST_F(BatchPlanTest, TheRunsOwnResultsAreNeverItsPictures) {
    picture(QStringLiteral("in/sub/out/a-out.png"));
    picture(QStringLiteral("in/a-out.png"));
    // The output folder inside the walked one is not walked.
    const QStringList insideOutput =
        describe(batch::PlanBatch({root + QStringLiteral("/in/sub")}, root + QStringLiteral("/in/sub/out")));
    EXPECT_EQ(insideOutput, (QStringList{"in/sub/deeper/c.png -> in/sub/out/deeper/c-out.png",
                                         "in/sub/img2.png -> in/sub/out/img2-out.png",
                                         "in/sub/img10.png -> in/sub/out/img10-out.png"}));
    // Results beside their pictures: an earlier result found by the walk is not a picture.
    const batch::BatchPlan beside =
        batch::PlanBatch({root + QStringLiteral("/in")}, root + QStringLiteral("/in"));
    EXPECT_FALSE(describe(beside).join('\n').contains("in/a-out.png ->"))
        << describe(beside).join('\n').toStdString();
    EXPECT_TRUE(describe(beside).contains("in/a.png -> in/a-out.png"));
    // Named itself, it is one, and the result that would replace it is refused.
    EXPECT_EQ(describe(batch::PlanBatch(
                  {root + QStringLiteral("/in/a.png"), root + QStringLiteral("/in/a-out.png")},
                  root + QStringLiteral("/in"))),
              (QStringList{
                  "in/a.png -> in/a-out.png [its result in/a-out.png would replace in/a-out.png, a picture "
                  "of this batch]",
                  "in/a-out.png -> in/a-out-out.png"}));
}

}  // namespace
