#include "workflows/time_left.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace workflows {

void RunTimeLeft::start(double seconds) { m_samples.assign(1, Sample{seconds, 0.0}); }

void RunTimeLeft::update(double percent, double seconds) {
    percent = std::clamp(percent, 0.0, 100.0);
    if (m_samples.empty() || percent < m_samples.back().percent) {
        m_samples.assign(1, Sample{seconds, percent});
        return;
    }
    if (percent == m_samples.back().percent) return;  // the older sample tells when it was reached
    m_samples.push_back(Sample{seconds, percent});
    // The speed needs one sample at least a window old; older ones are never used again. The
    // pass's start stays as the reference for passes shorter than a window.
    while (m_samples.size() > 2 && m_samples[1].seconds <= seconds - kWindowSeconds &&
           m_samples[2].seconds <= seconds - kWindowSeconds)
        m_samples.erase(m_samples.begin() + 1);
}

std::optional<double> RunTimeLeft::secondsLeft(double now) const {
    if (m_samples.size() < 2) return std::nullopt;
    const Sample& first = m_samples.front();
    const Sample& last = m_samples.back();
    if (last.percent >= 100.0) return 0.0;
    if (now - first.seconds < kMinSeconds) return std::nullopt;
    // The reference: the newest sample at least a window before `now`, else the pass's start.
    Sample reference = first;
    for (const Sample& sample : m_samples)
        if (sample.seconds <= now - kWindowSeconds) reference = sample;
    const double progress = last.percent - reference.percent;
    const double elapsed = now - reference.seconds;
    if (progress <= 0.0 || elapsed <= 0.0) return std::nullopt;
    // Measured up to `now`, not to the last sample: time without progress lowers the speed.
    return (100.0 - last.percent) * elapsed / progress;
}

void BatchTimeLeft::pictureProcessed(double seconds) {
    ++m_done;
    ++m_processed;
    m_processingSeconds += std::max(seconds, 0.0);
}

void BatchTimeLeft::pictureSkipped() { ++m_done; }

std::optional<double> BatchTimeLeft::secondsLeft() const {
    if (m_processed == 0) return std::nullopt;
    const int left = std::max(m_total - m_done, 0);
    return m_processingSeconds / m_processed * left;
}

std::string formatDuration(double seconds) {
    const long long whole = seconds <= 0 ? 0 : static_cast<long long>(std::ceil(seconds));
    char text[32];
    if (whole >= 3600)
        std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", whole / 3600, whole / 60 % 60, whole % 60);
    else
        std::snprintf(text, sizeof text, "%lld:%02lld", whole / 60, whole % 60);
    return text;
}

}  // namespace workflows
