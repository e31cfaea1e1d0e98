#include "ui/notice_strip.h"

#include <QImage>
#include <QTimer>

#include "ui/compare_preview.h"
#include "ui/error_report.h"
#include "ui/small_controls.h"
#include "ui/time_left_display.h"

namespace ui {
namespace {

constexpr int kNoticeMilliseconds = 7000;

}  // namespace

NoticeStrip::NoticeStrip(QWidget* parent, QObject* timerOwner, const ComparePreview* preview)
    : m_preview(preview) {
    panel = new NoticePanel(parent);
    panel->setObjectName(QStringLiteral("InfoPanel"));
    panel->setText(QStringLiteral("InfoPanel"));
    panel->setIcon(QImage(QStringLiteral(":/notice.png")));
    panel->setGeometry(224, 136, 474, 50);
    panel->hide();
    timer = new QTimer(timerOwner);
    timer->setObjectName(QStringLiteral("Timer1"));
    timer->setInterval(kNoticeMilliseconds);
    connectGuarded(timer, &QTimer::timeout, timerOwner, [this] { Timer1Timer(); });
}

void NoticeStrip::ShowNotice(const QString& text) {
    panel->setText(text);
    panel->show();
    panel->raise();
    panel->resize(m_preview->width() - 22, panel->height());
    // Enabling a running timer does not restart it: the strip hides 7 s after the first call.
    if (!timer->isActive()) timer->start();
}

void NoticeStrip::ShowBatchProgress(const workflows::WorkflowWindow::BatchProgress& progress) {
    if (progress.total == 0) return;
    ShowNotice(BatchProgressText(progress));
    // The strip names the first picture that failed; the log keeps them all, like the walks' notes.
    if (progress.finished)
        for (const QString& failure : progress.failures) qWarning("%s", qPrintable(failure));
    // Kept while the batch runs; the last report hides 7 seconds after it like any notice.
    timer->stop();
    if (progress.finished) timer->start();
}

void NoticeStrip::Timer1Timer() {
    panel->hide();
    timer->stop();
}

}  // namespace ui
