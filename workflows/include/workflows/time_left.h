// Estimates of the time a run or a batch still needs, from what has been measured so far. Plain
// arithmetic on times in seconds handed in by the caller, so any sequence can be checked without
// a clock.
#pragma once

#include <deque>
#include <optional>
#include <string>

namespace workflows {

// The time left of one engine run from its percentages.
//
// The speed is measured over the last kWindowSeconds (from the newest percentage at least that
// old, else from the pass's start) up to the moment asked, so a run that speeds up is followed
// within the window and a stall makes the estimate grow. A percentage below the previous one
// starts a new pass (a chained model's second network, a run after a failed one): what was
// measured before says nothing about it. No estimate until a pass has lasted kMinSeconds and its
// percentage has moved; none while the whole window saw no progress.
class RunTimeLeft {
  public:
    static constexpr double kMinSeconds = 3.0;
    static constexpr double kWindowSeconds = 10.0;

    // A new run starting at `seconds` from 0 %.
    void start(double seconds);
    // The run reached `percent` (0..100) at `seconds`.
    void update(double percent, double seconds);
    // The seconds still needed, as seen at `now` (not before the last update); none when there is
    // not enough data yet.
    std::optional<double> secondsLeft(double now) const;

  private:
    struct Sample {
        double seconds;
        double percent;
    };
    std::deque<Sample> m_samples;  // the current pass, oldest first; the front is its start
};

// The time left of a batch from the pictures finished so far: the mean time of a processed
// picture times the pictures still to go. Skipped pictures take no time and say nothing about
// the speed; no estimate before the first picture was processed.
class BatchTimeLeft {
  public:
    explicit BatchTimeLeft(int total) : m_total(total) {}
    // One more picture is finished: processed in `seconds`, or skipped.
    void pictureProcessed(double seconds);
    void pictureSkipped();

    int done() const { return m_done; }
    int total() const { return m_total; }
    std::optional<double> secondsLeft() const;

  private:
    int m_total;
    int m_done = 0;
    int m_processed = 0;
    double m_processingSeconds = 0;
};

// "m:ss" below an hour, "h:mm:ss" from one on; seconds rounded up, so the last second still
// shows "0:01".
std::string formatDuration(double seconds);

}  // namespace workflows
