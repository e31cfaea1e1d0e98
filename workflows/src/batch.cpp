#include "workflows/batch.h"

#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QUrl>
#include <algorithm>

#include "engine/method_catalogue.h"
#include "imaging/metadata.h"

namespace workflows {

QString BatchOutputName(const QString& source, const QString& directory) {
    const QString base = directory.isEmpty() ? QString() : directory + QLatin1Char('/');
    const QString name = source.mid(source.lastIndexOf(QLatin1Char('/')) + 1);
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    // A leading dot marks a hidden file, not an extension: ".hidden" keeps its whole name.
    const QString stem = dot > 0 ? name.left(dot) : name;
    return base + stem + QStringLiteral("-out.png");
}

BatchWorkflow::BatchWorkflow(WorkflowWindow& window, BusyState& busy, BatchSharedControls shared,
                             BatchUpscaleControls upscale, BatchNoiseControls noise)
    : m_window(window), m_busy(busy), m_shared(shared), m_upscale(upscale), m_noise(noise) {}

void BatchWorkflow::Button8Click() {
    BusyScope busy(m_busy);
    m_window.setActiveProgressBar(m_shared.runBar);
    const QString method = m_upscale.metCombo->currentText();
    const bool soft = m_upscale.softCheck->isChecked();
    const int zoom = engine::ZoomFactorFromText(m_upscale.zoomCombo->currentText());
    runBatch(busy, m_upscale.outputEdit->text(), [&](const QString& source) {
        return engine::RunUpscaleMethod(m_window.engineHost(), method, zoom, soft, source);
    });
}

void BatchWorkflow::Button13Click() {
    BusyScope busy(m_busy);
    m_window.setActiveProgressBar(m_shared.runBar);
    const QString method = m_noise.metCombo->currentText();
    const bool soft = m_noise.softCheck->isChecked();
    runBatch(busy, m_noise.outputEdit->text(), [&](const QString& source) {
        return engine::RunNoiseMethod(m_window.engineHost(), method, soft, source);
    });
}

void BatchWorkflow::runBatch(BusyScope& busy, const QString& directory, const Runner& run) {
    QListWidget* list = m_shared.list;
    // The length is read once: files dropped during the run are left for the next one.
    const int count = list->count();
    const bool keepMetadata = m_window.keepsMetadata();
    // The counter's maximum is n - 1; an empty list would make it -1, shown here as 0 of 0.
    SetBarProperty(m_shared.fileBar, "value", 0);
    SetBarProperty(m_shared.fileBar, "maximum", std::max(count - 1, 0));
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
        const QString output = BatchOutputName(source, directory);
        const engine::MaybeImage image = run(source);
        if (!image) break;
        // The writer replaces an existing file only once the new one is complete.
        imaging::Metadata metadata;
        if (keepMetadata) metadata = imaging::readMetadataFile(QFile::encodeName(source).toStdString());
        try {
            imaging::writePng(*image, QFile::encodeName(output).toStdString(), {}, metadata);
        } catch (const imaging::ImageError& error) {
            throw PictureNotSaved(QString::fromUtf8(error.what()));
        }
    }
    busy.EndBusy();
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
