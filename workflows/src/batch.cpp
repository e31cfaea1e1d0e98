#include "workflows/batch.h"

#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QUrl>
#include <algorithm>
#include <chrono>

#include "engine/batch_files.h"
#include "engine/method_catalogue.h"
#include "imaging/metadata.h"
#include "workflows/time_left.h"

namespace workflows {

BatchWorkflow::BatchWorkflow(WorkflowWindow& window, BusyState& busy, BatchSharedControls shared,
                             BatchUpscaleControls upscale, BatchNoiseControls noise)
    : m_window(window), m_busy(busy), m_shared(shared), m_upscale(upscale), m_noise(noise) {}

void BatchWorkflow::Button8Click() {
    BusyScope busy(m_busy);
    m_window.setActiveProgressBar(m_shared.runBar);
    const QString method = m_upscale.metCombo->currentText();
    const bool soft = m_upscale.softCheck->isChecked();
    const int zoom = engine::ZoomFactorFromText(m_upscale.zoomCombo->currentText());
    runBatch(busy, m_upscale.outputEdit->text(), m_upscale.skipCheck, [&](const QString& source) {
        return engine::RunUpscaleMethod(m_window.engineHost(), method, zoom, soft, source);
    });
}

void BatchWorkflow::Button13Click() {
    BusyScope busy(m_busy);
    m_window.setActiveProgressBar(m_shared.runBar);
    const QString method = m_noise.metCombo->currentText();
    const bool soft = m_noise.softCheck->isChecked();
    runBatch(busy, m_noise.outputEdit->text(), m_noise.skipCheck, [&](const QString& source) {
        return engine::RunNoiseMethod(m_window.engineHost(), method, soft, source);
    });
}

namespace {

double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

void BatchWorkflow::runBatch(BusyScope& busy, const QString& directory, const QCheckBox* skipCheck,
                             const Runner& run) {
    QListWidget* list = m_shared.list;
    // The length is read once: files dropped during the run are left for the next one.
    const int count = list->count();
    const bool keepMetadata = m_window.keepsMetadata();
    const bool skipExisting = skipCheck && skipCheck->isChecked();
    // The counter's maximum is n - 1; an empty list would make it -1, shown here as 0 of 0.
    SetBarProperty(m_shared.fileBar, "value", 0);
    SetBarProperty(m_shared.fileBar, "maximum", std::max(count - 1, 0));
    BatchTimeLeft timeLeft(count);
    int skipped = 0;
    const auto report = [&](bool finished) {
        m_window.showBatchProgress(
            {timeLeft.done(), count, skipped, timeLeft.secondsLeft(), finished, finished && busy.stopped()});
    };
    // However the batch ends (Stop, a failed run, an error), its last report says so.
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
        if (m_window.engineHost().stopRequested()) break;
        // Entries deleted while an earlier file ran can leave position i past the list's end.
        if (i >= list->count())
            throw WorkflowError(
                QStringLiteral(
                    "The file list has no entry %1 any more: entries were removed during the batch")
                    .arg(i + 1));
        const QString source = list->item(i)->text();
        const QString relativeFolder = list->item(i)->data(kRelativeFolderRole).toString();
        const QString output = engine::MirroredOutputName(source, directory, relativeFolder);
        if (skipExisting && engine::OutputExists(output)) {
            ++skipped;
            timeLeft.pictureSkipped();
            report(false);
            continue;
        }
        const auto started = std::chrono::steady_clock::now();
        const engine::MaybeImage image = run(source);
        if (!image) break;
        // A picture from a sub-folder of a dropped folder goes to the same sub-folder of the
        // output directory, made here; the output directory itself is the user's to make, as for
        // single files. A folder that cannot be made shows as the write's error.
        const QDir outputFolder(directory.isEmpty() ? QStringLiteral(".") : directory);
        if (!relativeFolder.isEmpty() && outputFolder.exists()) outputFolder.mkpath(relativeFolder);
        // The writer replaces an existing file only once the new one is complete.
        imaging::Metadata metadata;
        if (keepMetadata) metadata = imaging::readMetadataFile(QFile::encodeName(source).toStdString());
        try {
            imaging::writePng(*image, QFile::encodeName(output).toStdString(), {}, metadata);
        } catch (const imaging::ImageError& error) {
            throw PictureNotSaved(QString::fromUtf8(error.what()));
        }
        timeLeft.pictureProcessed(secondsSince(started));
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

QStringList BatchWorkflow::AddToList(const QStringList& paths) {
    QStringList notes;
    for (const QString& path : paths) {
        if (!QFileInfo(path).isDir()) {
            m_shared.list->addItem(path);
            continue;
        }
        const engine::FolderScan scan = engine::ScanFolder(path);
        for (const engine::FolderPicture& picture : scan.pictures) {
            auto* item = new QListWidgetItem(picture.path);
            item->setData(kRelativeFolderRole, picture.relativeFolder);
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
