// The two batch pages: every file of the shared list ListBox1 goes through one engine run and its
// result is written as "<name>-out.png" (or "-out.jpg", "-out.webp": the page's format choice)
// into the page's output directory, with the source file's ICC profile and Exif block when the
// window keeps metadata, JPEG and WebP as the window's LossyQuality says. Results go to disk only; the
// preview and the window's result are not touched.
#pragma once

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QListWidget>
#include <QWidget>

#include "engine/batch_step.h"
#include "workflows/busy_state.h"
#include "workflows/workflow_window.h"

namespace workflows {

// The list entries added from a dropped folder carry, under this item data role, the folder that
// holds the picture relative to the dropped one; their outputs go to that folder under the output
// directory (engine::mirroredOutputName). Entries without it are written straight into the directory.
inline constexpr int kRelativeFolderRole = Qt::UserRole;
// And under this one how the walk reached the picture (engine::PictureOrigin), so that it is
// opened from there when its turn comes. Entries without it were named themselves.
inline constexpr int kPictureOriginRole = Qt::UserRole + 1;

// The format choice of a batch page holds, under this item data role, the imaging::Format (as an
// int) of each entry, one per engine::kBatchFormats in that order.
inline constexpr int kBatchFormatRole = Qt::UserRole;
// Fills `combo` with the batch formats, named by their suffix without the dot in capitals ("PNG",
// "JPG", "WEBP", as norvale-batch's --format takes them), PNG chosen.
void FillBatchFormats(QComboBox* combo);
// The format chosen in `combo`; PNG for a null combo or one without a choice.
imaging::Format ChosenBatchFormat(const QComboBox* combo);

// A batch not started because its output folder cannot take the results: none was chosen (bare
// names would land wherever the program was started from), or the folder is missing, not a folder
// or not writable (`reason`, the system's words).
class OutputFolderRefused : public WorkflowError {
  public:
    OutputFolderRefused(QString folder, QString reason);
    const QString& folder() const { return m_folder; }
    // Empty when no folder was chosen.
    const QString& reason() const { return m_reason; }

  private:
    QString m_folder;
    QString m_reason;
};

struct BatchSharedControls {
    QListWidget* list = nullptr;  // ListBox1, one full path per entry
    QWidget* fileBar = nullptr;   // Bar2, the file counter
    QWidget* runBar = nullptr;    // Bar3, progress of the current engine run
};

struct BatchUpscaleControls {
    QComboBox* metCombo = nullptr;     // MetCombo1
    QCheckBox* softCheck = nullptr;    // CheckBox2 "soft"
    QComboBox* zoomCombo = nullptr;    // ZoomCombo1
    QLineEdit* outputEdit = nullptr;   // Edit4, output directory
    QCheckBox* skipCheck = nullptr;    // "skip existing outputs"; null: never skip
    QComboBox* formatCombo = nullptr;  // the results' format (FillBatchFormats); null: PNG
};

struct BatchNoiseControls {
    QComboBox* metCombo = nullptr;     // MetCombo4
    QCheckBox* softCheck = nullptr;    // CheckBox4 "soft"
    QLineEdit* outputEdit = nullptr;   // Edit5, output directory
    QCheckBox* skipCheck = nullptr;    // "skip existing outputs"; null: never skip
    QComboBox* formatCombo = nullptr;  // the results' format (FillBatchFormats); null: PNG
};

class BatchWorkflow {
  public:
    BatchWorkflow(WorkflowWindow& window, BusyState& busy, BatchSharedControls shared,
                  BatchUpscaleControls upscale, BatchNoiseControls noise);

    // Batch upscaling of the whole list. Method, zoom, soft flag, skip box, format, output
    // directory, the window's LossyQuality and the list's length are read once; entries are read by position
    // as the loop reaches them. Bar2 counts the files: maximum n - 1 (0 for an empty list, so it shows "0%"),
    // value i while file i runs. A list with entries needs an output folder that exists and can be written:
    // otherwise OutputFolderRefused is thrown before anything starts.
    // Each entry's turn is the step norvale-batch takes too (engine::BatchStep): the rules for the
    // results, the skip box, opening the picture as it was found, the engine run, the result
    // written, with the source's metadata when the window keeps it, to the entry's folder under
    // the output directory (made when missing) for an entry from a dropped folder. An existing
    // output file is replaced.
    // A picture that cannot be done (refused by the rules, unreadable or damaged, engine failure)
    // is counted as failed with its reason and the batch goes on. The loop ends before a file
    // when Stop was pressed, and during a run when Stop is pressed then; results already written
    // stay. A result that cannot be written ends the batch with PictureNotSaved; other errors (an
    // engine that cannot be started, an entry removed during the run so that position i no
    // longer exists) end it too, and propagate after the busy state has ended.
    // After each picture the window gets the pictures done, the failures and the time left
    // (WorkflowWindow::showBatchProgress), and once more when the batch ends however it ends.
    // After Stop, Bar3 goes back to 0 and Bar2 shows the pictures finished out of all of them.
    void Button8Click();
    // The same for batch noise removal with MetCombo4, CheckBox4 and Edit5.
    void Button13Click();

    // Choose: a folder dialog; a confirmed folder goes into Edit4 / Edit5, cancelling changes nothing.
    void Button9Click();
    void Button11Click();
    // Open: shows the output directory in the desktop's file manager without blocking the window;
    // an empty text opens the current directory, where bare output names are written. Throws
    // WorkflowError when no file manager could be asked to open it.
    void Button10Click();
    void Button12Click();

    // Appends dropped or added paths to the list: a folder by the pictures under it (engine::scanFolder,
    // each entry with its relative folder and origin), anything else as it is. With the page's
    // `outputFolder` (may be empty), the folder's walk leaves it out, and also the pictures that
    // are other pictures' results there (an earlier batch's results beside their pictures, in any
    // of the batch formats).
    // Answers the notes of the folders' walks (entries left out, with the reason).
    QStringList AddToList(const QStringList& paths, const QString& outputFolder = {});

    // The Delete key removes the selected entry; other keys and no selection do nothing. Answers
    // whether an entry was removed.
    bool ListBox1KeyDown(int key);

  private:
    void runBatch(BusyScope& busy, const QString& directory, const engine::BatchJob& job);
    void chooseDirectory(QLineEdit* edit);
    void openDirectory(const QLineEdit* edit);

    WorkflowWindow& m_window;
    BusyState& m_busy;
    BatchSharedControls m_shared;
    BatchUpscaleControls m_upscale;
    BatchNoiseControls m_noise;
};

}  // namespace workflows
