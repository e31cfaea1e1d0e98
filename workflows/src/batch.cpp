#include "workflows/batch.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QUrl>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <optional>

#include "engine/batch_files.h"
#include "engine/batch_picture.h"
#include "engine/batch_results.h"
#include "engine/file_names.h"
#include "engine/method_catalogue.h"
#include "engine/run_failure.h"
#include "imaging/metadata.h"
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

double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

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

void BatchWorkflow::Button8Click() {
    const QString directory = m_upscale.outputEdit->text();
    if (m_shared.list->count() > 0) checkOutputFolder(directory);
    BusyScope busy(m_busy);
    m_window.setActiveProgressBar(m_shared.runBar);
    const QString method = m_upscale.metCombo->currentText();
    const bool soft = m_upscale.softCheck->isChecked();
    const int zoom = engine::zoomFactorFromText(m_upscale.zoomCombo->currentText());
    runBatch(busy, directory, m_upscale.skipCheck, [&](engine::EngineHost& host, const QString& source) {
        return engine::RunUpscaleMethod(host, method, zoom, soft, source);
    });
}

void BatchWorkflow::Button13Click() {
    const QString directory = m_noise.outputEdit->text();
    if (m_shared.list->count() > 0) checkOutputFolder(directory);
    BusyScope busy(m_busy);
    m_window.setActiveProgressBar(m_shared.runBar);
    const QString method = m_noise.metCombo->currentText();
    const bool soft = m_noise.softCheck->isChecked();
    runBatch(busy, directory, m_noise.skipCheck, [&](engine::EngineHost& host, const QString& source) {
        return engine::RunNoiseMethod(host, method, soft, source);
    });
}

namespace {

// What the loop needs of the list entry at `row`.
struct ListEntry {
    QString source;
    QString relativeFolder;
    engine::PictureOrigin origin;
};

ListEntry entryAt(const QListWidget& list, int row) {
    const QListWidgetItem* item = list.item(row);
    return {item->text(), item->data(kRelativeFolderRole).toString(),
            item->data(kPictureOriginRole).value<engine::PictureOrigin>()};
}

engine::BatchTarget targetOf(const ListEntry& entry, const QString& directory) {
    return {entry.source, engine::mirroredOutputName(entry.source, directory, entry.relativeFolder),
            !entry.origin.root.isEmpty()};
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
    // The rules for the results see the whole batch as it starts.
    QList<engine::BatchTarget> planned;
    for (int i = 0; i < count; ++i) planned.append(targetOf(entryAt(*list, i), directory));
    engine::BatchResultRules rules(planned);
    engine::RunFailureRecorder host(m_window.engineHost());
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
        const ListEntry entry = entryAt(*list, i);
        const engine::BatchTarget target = targetOf(entry, directory);
        const QString& output = target.output;
        // What a batch killed outright left under the writer's hidden name beside an older result
        // would stay there for good once that result is skipped.
        engine::removeStaleResultTemporaries({output});
        // A picture that cannot be done is named, and the batch goes on with the next.
        const auto failed = [&](const QString& reason) {
            failures.append(entry.source + QStringLiteral(": ") + reason);
            timeLeft.pictureSkipped();
            report(false);
        };
        if (const engine::ResultVerdict verdict = rules.check(target);
            verdict.check != engine::ResultCheck::Run) {
            failed(verdict.reason);
            continue;
        }
        if (skipExisting && engine::outputExists(output)) {
            ++skipped;
            timeLeft.pictureSkipped();
            report(false);
            continue;
        }
        const auto started = std::chrono::steady_clock::now();
        std::optional<engine::OpenedPicture> opened;
        try {
            opened.emplace(engine::openBatchPicture(entry.source, entry.origin));
        } catch (const engine::PictureNotOpened& error) {
            failed(QString::fromStdString(error.what()));
            continue;
        }
        // The engine and the readers name the picture by its temporary link; the user knows it by
        // its path.
        const auto named = [&](const QString& text) { return opened->naming(text, entry.source); };
        host.clear();
        engine::MaybeImage image;
        try {
            image = run(host, opened->readPath());
        } catch (const imaging::ImageError& error) {
            failed(named(QString::fromLocal8Bit(error.what())));
            continue;
        }
        if (!image) {
            if (host.stopRequested()) break;
            failed(named(host.reason()));
            continue;
        }
        // A picture from a sub-folder of a dropped folder goes to the same sub-folder of the
        // output directory, made here; the output directory itself is the user's to make, as for
        // single files. A folder that cannot be made shows as the write's error.
        if (!entry.relativeFolder.isEmpty())
            engine::makeFolders(directory + QLatin1Char('/') + entry.relativeFolder);
        // The writer replaces an existing file only once the new one is complete.
        imaging::Metadata metadata;
        if (keepMetadata) metadata = imaging::readMetadataFile(engine::localFileName(opened->readPath()));
        try {
            imaging::writePng(*image, engine::localFileName(output), {}, metadata);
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
