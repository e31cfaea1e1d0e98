#include "workflows/batch.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QUrl>
#include <algorithm>
#include <cerrno>
#include <cstring>

#include "engine/batch_files.h"
#include "engine/batch_results.h"
#include "engine/batch_step.h"
#include "engine/file_names.h"
#include "engine/method_catalogue.h"
#include "workflows/time_left.h"

namespace workflows {

OutputFolderRefused::OutputFolderRefused(QString folder, QString reason)
    : WorkflowError(reason.isEmpty()
                        ? QStringLiteral("No output folder was chosen")
                        : QStringLiteral("The output folder %1 cannot be used: %2").arg(folder, reason)),
      m_folder(std::move(folder)),
      m_reason(std::move(reason)) {}

BatchWorkflow::BatchWorkflow(WorkflowWindow& window, BusyState& busy, BatchSharedControls shared,
                             BatchUpscaleControls upscale, BatchNoiseControls noise)
    : m_window(window), m_busy(busy), m_shared(shared), m_upscale(upscale), m_noise(noise) {}

namespace {

QString systemReason(int error) { return QString::fromLocal8Bit(std::strerror(error)); }

// Refuses, before the batch starts, an output folder that cannot take its results: an empty
// field would put them wherever the program was started from, and a missing or read-only
// folder would fail every picture after its engine run.
void checkOutputFolder(const QString& directory) {
    if (directory.isEmpty()) throw OutputFolderRefused(directory, QString());
    const QByteArray path = engine::encodeFileName(directory);
    struct stat info {};
    if (::stat(path.constData(), &info) != 0) throw OutputFolderRefused(directory, systemReason(errno));
    if (!S_ISDIR(info.st_mode)) throw OutputFolderRefused(directory, systemReason(ENOTDIR));
    // With the effective user's rights, as the writer will use them; a read-only mount says so too.
    if (::faccessat(AT_FDCWD, path.constData(), W_OK | X_OK, AT_EACCESS) != 0)
        throw OutputFolderRefused(directory, systemReason(errno));
}

}  // namespace

void FillBatchFormats(QComboBox* combo) {
    combo->clear();
    for (const imaging::Format format : engine::kBatchFormats)
        combo->addItem(engine::batchFormatSuffix(format).mid(1).toUpper(), int(format));
    combo->setCurrentIndex(0);
}

imaging::Format ChosenBatchFormat(const QComboBox* combo) {
    if (!combo || combo->currentIndex() < 0) return imaging::Format::Png;
    return imaging::Format(combo->currentData(kBatchFormatRole).toInt());
}

void BatchWorkflow::Button8Click() {
    const QString directory = m_upscale.outputEdit->text();
    if (m_shared.list->count() > 0) checkOutputFolder(directory);
    BusyScope busy(m_busy);
    m_window.setActiveProgressBar(m_shared.runBar);
    runBatch(busy, directory,
             {.work = engine::BatchWork::Upscale,
              .entry = m_upscale.metCombo->currentText(),
              .zoom = engine::zoomFactorFromText(m_upscale.zoomCombo->currentText()),
              .soft = m_upscale.softCheck->isChecked(),
              .skipExisting = m_upscale.skipCheck && m_upscale.skipCheck->isChecked(),
              .keepMetadata = m_window.keepsMetadata(),
              .format = ChosenBatchFormat(m_upscale.formatCombo),
              .jpegQuality = m_window.lossyQuality().jpegQuality,
              .webpLossless = m_window.lossyQuality().webpLossless});
}

void BatchWorkflow::Button13Click() {
    const QString directory = m_noise.outputEdit->text();
    if (m_shared.list->count() > 0) checkOutputFolder(directory);
    BusyScope busy(m_busy);
    m_window.setActiveProgressBar(m_shared.runBar);
    runBatch(busy, directory,
             {.work = engine::BatchWork::Noise,
              .entry = m_noise.metCombo->currentText(),
              .soft = m_noise.softCheck->isChecked(),
              .skipExisting = m_noise.skipCheck && m_noise.skipCheck->isChecked(),
              .keepMetadata = m_window.keepsMetadata(),
              .format = ChosenBatchFormat(m_noise.formatCombo),
              .jpegQuality = m_window.lossyQuality().jpegQuality,
              .webpLossless = m_window.lossyQuality().webpLossless});
}

namespace {

// The list entry at `row` as a picture of the batch.
engine::BatchEntry entryAt(const QListWidget& list, int row, const QString& directory,
                           imaging::Format format) {
    const QListWidgetItem* item = list.item(row);
    const QString source = item->text();
    return {source,
            engine::mirroredOutputName(source, directory, item->data(kRelativeFolderRole).toString(), format),
            item->data(kPictureOriginRole).value<engine::PictureOrigin>(),
            {}};
}

}  // namespace

void BatchWorkflow::runBatch(BusyScope& busy, const QString& directory, const engine::BatchJob& job) {
    QListWidget* list = m_shared.list;
    // The length is read once: files dropped during the run are left for the next one.
    const int count = list->count();
    // The counter's maximum is n - 1; an empty list would make it -1, shown here as 0 of 0.
    SetBarProperty(m_shared.fileBar, "value", 0);
    SetBarProperty(m_shared.fileBar, "maximum", std::max(count - 1, 0));
    // The rules for the results see the whole batch as it starts.
    QList<engine::BatchEntry> planned;
    for (int i = 0; i < count; ++i) planned.append(entryAt(*list, i, directory, job.format));
    engine::EngineHost& host = m_window.engineHost();
    engine::BatchStep step(host, job, planned);
    BatchTimeLeft timeLeft(count);
    int skipped = 0;
    QStringList failures;
    const auto report = [&](bool finished) {
        m_window.showBatchProgress({timeLeft.done() - int(failures.size()), count, skipped,
                                    timeLeft.secondsLeft(), finished, failures, finished && busy.stopped()});
    };
    // However the batch ends (Stop, an error), its last report says so.
    struct FinalReport {
        const decltype(report)& send;
        ~FinalReport() {
            // Only a display: an error of its own must not replace the batch's.
            try {
                send(true);
            } catch (...) {
            }
        }
    } finalReport{report};
    for (int i = 0; i < count; ++i) {
        SetBarProperty(m_shared.fileBar, "value", i);
        if (host.stopRequested()) break;
        // Entries deleted while an earlier file ran can leave position i past the list's end.
        if (i >= list->count())
            throw WorkflowError(
                QStringLiteral(
                    "The file list has no entry %1 any more: entries were removed during the batch")
                    .arg(i + 1));
        const engine::BatchEntry entry = entryAt(*list, i, directory, job.format);
        const engine::BatchStepResult result = step.process(entry);
        if (result.outcome == engine::BatchOutcome::Stopped) break;
        // A result that cannot be written ends the batch: the next ones would go the same way.
        if (result.outcome == engine::BatchOutcome::NotWritten) throw PictureNotSaved(result.reason);
        // A picture that cannot be done is named, and the batch goes on with the next.
        if (result.failed()) failures.append(result.failure(entry));
        if (result.outcome == engine::BatchOutcome::SkippedExisting) ++skipped;
        if (result.outcome == engine::BatchOutcome::Written)
            timeLeft.pictureProcessed(result.seconds);
        else
            timeLeft.pictureSkipped();
        report(false);
    }
    if (busy.stopped() && !busy.newerRunBegun()) {
        // The run ring ends at 100 % and the file ring stands at the picture that was running:
        // both would say more was done than was. They show what was finished.
        SetBarProperty(m_shared.runBar, "value", 0);
        SetBarProperty(m_shared.fileBar, "maximum", count);
        SetBarProperty(m_shared.fileBar, "value", timeLeft.done());
    }
    busy.EndBusy();
}

QStringList BatchWorkflow::AddToList(const QStringList& paths, const QString& outputFolder) {
    QStringList notes;
    for (const QString& path : paths) {
        struct stat info {};
        if (::stat(engine::encodeFileName(path).constData(), &info) != 0 || !S_ISDIR(info.st_mode)) {
            m_shared.list->addItem(path);
            continue;
        }
        const engine::FolderScan scan = engine::scanFolder(path, outputFolder);
        QList<engine::BatchTarget> targets;
        for (const engine::FolderPicture& picture : scan.pictures)
            targets.append({picture.path,
                            engine::mirroredOutputName(picture.path, outputFolder, picture.relativeFolder),
                            true});
        engine::BatchResultRules rules(targets);
        for (qsizetype i = 0; i < scan.pictures.size(); ++i) {
            // An earlier batch's result beside its picture is no picture of the next one.
            if (!outputFolder.isEmpty() &&
                rules.check(targets[i]).check == engine::ResultCheck::ResultOfOther)
                continue;
            const engine::FolderPicture& picture = scan.pictures[i];
            auto* item = new QListWidgetItem(picture.path);
            item->setData(kRelativeFolderRole, picture.relativeFolder);
            item->setData(kPictureOriginRole, QVariant::fromValue(picture.origin));
            m_shared.list->addItem(item);
        }
        notes += scan.notes;
    }
    return notes;
}

void BatchWorkflow::Button9Click() { chooseDirectory(m_upscale.outputEdit); }
void BatchWorkflow::Button11Click() { chooseDirectory(m_noise.outputEdit); }
void BatchWorkflow::Button10Click() { openDirectory(m_upscale.outputEdit); }
void BatchWorkflow::Button12Click() { openDirectory(m_noise.outputEdit); }

void BatchWorkflow::chooseDirectory(QLineEdit* edit) {
    const QString folder = QFileDialog::getExistingDirectory(edit->window(), QString(), edit->text());
    if (!folder.isEmpty()) edit->setText(folder);
}

void BatchWorkflow::openDirectory(const QLineEdit* edit) {
    // The folder goes to the desktop as a file URL, never through a shell, so no text typed into
    // the field can become a command.
    const QString folder = edit->text().isEmpty() ? QDir::currentPath() : edit->text();
    if (!QDesktopServices::openUrl(QUrl::fromLocalFile(QDir(folder).absolutePath())))
        throw WorkflowError(QStringLiteral("Cannot open the folder %1 in the file manager").arg(folder));
}

bool BatchWorkflow::ListBox1KeyDown(int key) {
    if (key != Qt::Key_Delete) return false;
    const QList<QListWidgetItem*> selected = m_shared.list->selectedItems();
    if (selected.isEmpty()) return false;
    delete m_shared.list->takeItem(m_shared.list->row(selected.first()));
    return true;
}

}  // namespace workflows
