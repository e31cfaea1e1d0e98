// The time-left estimates: a single run from its percentages, a batch from its finished pictures,
// and how durations are written.
#include <QTest>
#include <optional>
#include <vector>

#include "workflows/time_left.h"

using workflows::BatchTimeLeft;
using workflows::RunTimeLeft;

struct Step {
    double seconds;
    double percent;
};
using Steps = std::vector<Step>;
Q_DECLARE_METATYPE(Steps)
Q_DECLARE_METATYPE(std::optional<double>)

class TimeLeftTest : public QObject {
    Q_OBJECT
  private slots:
    void runEstimate_data();
    void runEstimate();
    void aStallMakesTheEstimateGrowThenVanish();
    void batchEstimate();
    void durationText_data();
    void durationText();
};

void TimeLeftTest::runEstimate_data() {
    QTest::addColumn<Steps>("steps");
    QTest::addColumn<double>("now");
    QTest::addColumn<std::optional<double>>("expected");
    // Each run starts at 0 s with 0 %.
    QTest::newRow("steady 5 %/s") << Steps{{2, 10}, {4, 20}, {6, 30}, {8, 40}, {10, 50}} << 10.0
                                  << std::optional<double>(10.0);
    // 0.5 %/s for 20 s, then 4 %/s: the window follows the new speed (the whole run's mean,
    // 50 % in 30 s, would say 30 s).
    QTest::newRow("accelerating") << Steps{{10, 5}, {20, 10}, {25, 30}, {30, 50}} << 30.0
                                  << std::optional<double>(12.5);
    // 4 %/s, then slower: the last 10 s counted 10 %, so 60 % take 60 s.
    QTest::newRow("slowing down") << Steps{{5, 20}, {10, 30}, {20, 40}} << 20.0 << std::optional<double>(60.0);
    // A second pass drops to 0 %: only its own 4 s count (20 % in 4 s).
    QTest::newRow("restarted") << Steps{{2, 40}, {5, 90}, {6, 0}, {8, 10}, {10, 20}} << 10.0
                               << std::optional<double>(16.0);
    QTest::newRow("restarted, too early") << Steps{{2, 40}, {5, 90}, {6, 0}, {8, 10}} << 8.0
                                          << std::optional<double>();
    QTest::newRow("fast but too early") << Steps{{1, 10}, {2, 20}} << 2.0 << std::optional<double>();
    QTest::newRow("no percentage yet") << Steps{} << 30.0 << std::optional<double>();
    QTest::newRow("stuck at 0 %") << Steps{{5, 0}, {10, 0}} << 10.0 << std::optional<double>();
    QTest::newRow("finished") << Steps{{4, 100}} << 4.0 << std::optional<double>(0.0);
    // Percentages repeated by the engine do not reset when a level was reached.
    QTest::newRow("repeated percentages") << Steps{{2, 10}, {3, 10}, {4, 20}} << 4.0
                                          << std::optional<double>(16.0);
}

void TimeLeftTest::runEstimate() {
    QFETCH(Steps, steps);
    QFETCH(double, now);
    QFETCH(std::optional<double>, expected);
    RunTimeLeft estimate;
    estimate.start(0);
    for (const Step& step : steps) estimate.update(step.percent, step.seconds);
    const std::optional<double> left = estimate.secondsLeft(now);
    QCOMPARE(left.has_value(), expected.has_value());
    if (expected) QVERIFY2(qAbs(*left - *expected) < 1e-9, qPrintable(QString::number(*left)));
}

void TimeLeftTest::aStallMakesTheEstimateGrowThenVanish() {
    RunTimeLeft estimate;
    estimate.start(0);
    estimate.update(25, 5);
    estimate.update(50, 10);
    QCOMPARE(*estimate.secondsLeft(10), 10.0);
    // Five seconds without news: the last 10 s brought 25 %, so 50 % need 20 s.
    QCOMPARE(*estimate.secondsLeft(15), 20.0);
    // A whole window without progress: no number is better than a made-up one.
    QVERIFY(!estimate.secondsLeft(21));
    // Progress again brings the estimate back.
    estimate.update(60, 22);
    QVERIFY(estimate.secondsLeft(22).has_value());
}

void TimeLeftTest::batchEstimate() {
    BatchTimeLeft batch(6);
    QVERIFY(!batch.secondsLeft());
    // A skipped picture takes no time and tells nothing about the speed.
    batch.pictureSkipped();
    QVERIFY(!batch.secondsLeft());
    QCOMPARE(batch.done(), 1);
    batch.pictureProcessed(10);
    QCOMPARE(*batch.secondsLeft(), 40.0);  // 4 to go at 10 s each
    batch.pictureProcessed(20);
    QCOMPARE(*batch.secondsLeft(), 45.0);  // 3 to go at 15 s each
    batch.pictureSkipped();
    QCOMPARE(*batch.secondsLeft(), 30.0);
    batch.pictureProcessed(15);
    batch.pictureProcessed(15);
    QCOMPARE(batch.done(), 6);
    QCOMPARE(*batch.secondsLeft(), 0.0);
}

void TimeLeftTest::durationText_data() {
    QTest::addColumn<double>("seconds");
    QTest::addColumn<QString>("text");
    QTest::newRow("nothing") << 0.0 << "0:00";
    QTest::newRow("a fraction shows as a second") << 0.2 << "0:01";
    QTest::newRow("seconds") << 59.0 << "0:59";
    QTest::newRow("minutes") << 125.0 << "2:05";
    QTest::newRow("just below an hour") << 3599.5 << "1:00:00";
    QTest::newRow("hours") << 3723.0 << "1:02:03";
    QTest::newRow("many hours") << 100.0 * 3600 << "100:00:00";
    QTest::newRow("negative") << -5.0 << "0:00";
}

void TimeLeftTest::durationText() {
    QFETCH(double, seconds);
    QFETCH(QString, text);
    QCOMPARE(QString::fromStdString(workflows::formatDuration(seconds)), text);
}

QTEST_APPLESS_MAIN(TimeLeftTest)
#include "time_left_test.moc"
