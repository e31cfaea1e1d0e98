/*
 * Turns progress reports into text: a label with the estimated time left for a single run, and a
 * status line for a batch. The label is fed with percentages and ticks and hides itself while
 * there is nothing to show, and the batch text is worked out from one report alone.
 */
#include "ui/time_left_display.h"

#include "i18n/translator.h"

namespace ui {
namespace {

QString duration(double seconds) { return QString::fromStdString(workflows::formatDuration(seconds)); }

}  // namespace

TimeLeftLabel::TimeLeftLabel(QWidget* parent) : QLabel(parent) {
    setObjectName(QStringLiteral("TimeLeftLabel"));
    setAlignment(Qt::AlignCenter);
    hide();
}

// The first report of 0 percent or less starts a run and 100 ends it, and both hide the label.
// With an origin of 4294967000 and a tick of 704, the wrapped difference is 1000 ms, so 1 second
// has passed.
void TimeLeftLabel::progress(int percent, std::uint32_t tickMs) {
    // Unsigned arithmetic: the difference is right across the 32-bit tick's wrap.
    const double seconds = double(std::uint32_t(tickMs - m_origin)) / 1000.0;
    if (percent <= 0 && !m_running) {
        m_origin = tickMs;
        m_estimate.start(0.0);
        m_running = true;
        hide();
        return;
    }
    if (percent >= 100) {
        m_running = false;
        hide();
        return;
    }
    m_estimate.update(percent, seconds);
    const std::optional<double> left = m_estimate.secondsLeft(seconds);
    if (!left) {
        hide();
        return;
    }
    setText(i18n::TranslateText(i18n::Message::TimeLeft).arg(duration(*left)));
    show();
}

// The order of the tests matters: a stopped batch comes first, then skipped together with failed,
// then each alone, as an earlier single test would hide the combined one. The failure goes in as
// the last argument, so a "%1" inside it is not filled by a later one.
QString BatchProgressText(const workflows::WorkflowWindow::BatchProgress& progress) {
    if (progress.finished && progress.stopped)
        return i18n::TranslateText(i18n::Message::BatchStopped).arg(progress.done).arg(progress.total);
    // The last report names the first picture that could not be done; the window's log has all.
    if (progress.finished && !progress.failures.isEmpty() && progress.skipped > 0)
        return i18n::TranslateText(i18n::Message::BatchDoneSkippedFailed)
            .arg(progress.done)
            .arg(progress.total)
            .arg(progress.skipped)
            .arg(progress.failures.size())
            .arg(progress.failures.first());
    if (progress.finished && !progress.failures.isEmpty())
        return i18n::TranslateText(i18n::Message::BatchDoneFailed)
            .arg(progress.done)
            .arg(progress.total)
            .arg(progress.failures.size())
            .arg(progress.failures.first());
    if (progress.finished && progress.skipped > 0)
        return i18n::TranslateText(i18n::Message::BatchDoneSkipped)
            .arg(progress.done)
            .arg(progress.total)
            .arg(progress.skipped);
    if (progress.finished || !progress.secondsLeft)
        return i18n::TranslateText(i18n::Message::BatchDone).arg(progress.done).arg(progress.total);
    return i18n::TranslateText(i18n::Message::BatchDoneTimeLeft)
        .arg(progress.done)
        .arg(progress.total)
        .arg(duration(*progress.secondsLeft));
}

}  // namespace ui
