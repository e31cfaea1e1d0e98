// The six pages of the main window. Each lays out and names its own controls; the workflows wire
// the handlers. The controls are public, as in a designer-generated form: the main window, the
// workflows and the tests reach them through the page. The preview panel, Bar1, the time left and
// StopButton (upscale and noise pages) and ListBox1, Bar2, Bar3 and StopButton (batch pages) are
// shared: the main window makes them once, hands them to both pages of a kind, and the page being
// shown takes them.
#pragma once

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QSpinBox>

#include "ui/preview_widgets.h"
#include "ui/radial_progress_bar.h"
#include "ui/small_controls.h"
#include "ui/tab_page.h"
#include "ui/zoom_controls.h"

class QListWidget;

namespace ui {

class ComparePreview;
class TimeLeftLabel;

// A page that runs the engine once on the opened picture: "Upscale image" and "Remove noise".
class SingleImagePage : public TabPage {
    Q_OBJECT
  public:
    using TabPage::TabPage;
    QComboBox* metCombo;   // the method
    QCheckBox* softCheck;  // "soft"
    QPushButton* start;    // "Start"
    QLabel* resLabel;      // the picture's size (and the result's) above the preview

    // Shared by both pages (Stop by the batch pages too); null until the window hands them over.
    ComparePreview* preview = nullptr;       // Panel1 with Image1, Image2 and the divider
    RadialProgressBar* bar1 = nullptr;       // Bar1, the run's progress
    TimeLeftLabel* timeLeftLabel = nullptr;  // the run's time left, under Bar1
    QPushButton* stopButton = nullptr;       // StopButton

    // TabSheet1Show, TabSheet2Show: the shared controls move onto this page and show; Stop moves
    // level with its Start.
    void takeSharedControls();
};

// A page that runs the engine on every picture of the list: "Batch upscaling", "Batch noise
// removal".
class BatchPage : public TabPage {
    Q_OBJECT
  public:
    using TabPage::TabPage;
    QComboBox* metCombo;        // the method
    QCheckBox* softCheck;       // "soft"
    QGroupBox* outputGroup;     // "Output directory"
    QLineEdit* outputEdit;      // the output folder
    QPushButton* chooseButton;  // "Choose"
    QPushButton* openButton;    // "Open"
    QPushButton* start;         // "Start"
    QCheckBox* skipCheck;       // leave out pictures whose output exists
    QPushButton* addFolder;     // adds a folder's pictures to the list
    QLabel* formatLabel;        // "Result format"
    QComboBox* formatCombo;     // the results' format: PNG (at start), JPG, WEBP

    // Shared by both pages (Stop by the single-picture pages too); null until the window hands
    // them over.
    QListWidget* batchList = nullptr;   // ListBox1, one full path per entry
    RadialProgressBar* bar2 = nullptr;  // Bar2, the file counter
    RadialProgressBar* bar3 = nullptr;  // Bar3, the current engine run
    QPushButton* stopButton = nullptr;  // StopButton

    // TabSheet8Show, TabSheet3Show: the shared controls move onto this page and show; Stop moves
    // level with its Start.
    void takeSharedControls();
};

// "Upscale image" (TabSheet1): MetCombo, CheckBox1, Button4 "Start", ResLabel.
class UpscalePage : public SingleImagePage {
    Q_OBJECT
  public:
    explicit UpscalePage(QWidget* parent = nullptr);
    QComboBox* zoomCombo;  // ZoomCombo: "x2", "x4"
    QPushButton* packer;   // Button2 "Packer", never visible (developer pack command)
};

// "Remove noise" (TabSheet2): MetCombo3, CheckBox3, Button7 "Start", ResLabel2.
class NoisePage : public SingleImagePage {
    Q_OBJECT
  public:
    explicit NoisePage(QWidget* parent = nullptr);
    QLabel* softHint;  // Label4
};

// "Batch upscaling" (TabSheet8): MetCombo1, CheckBox2, GroupBox2 with Edit4, Button9 "Choose" and
// Button10 "Open", Button8 "Start", SkipCheck1, AddFolderButton1, FormatLabel1, FormatCombo1.
class BatchUpscalePage : public BatchPage {
    Q_OBJECT
  public:
    explicit BatchUpscalePage(QWidget* parent = nullptr);
    QComboBox* zoomCombo;  // ZoomCombo1: "x2", "x4"
};

// "Batch noise removal" (TabSheet3): MetCombo4, CheckBox4, GroupBox3 with Edit5, Button11
// "Choose" and Button12 "Open", Button13 "Start", SkipCheck2, AddFolderButton2, FormatLabel2,
// FormatCombo2.
class BatchNoisePage : public BatchPage {
    Q_OBJECT
  public:
    explicit BatchNoisePage(QWidget* parent = nullptr);
};

// "Repaint" (TabSheet5).
class RepaintPage : public TabPage {
    Q_OBJECT
  public:
    explicit RepaintPage(QWidget* parent = nullptr);
    QWidget* toolPanel;       // Panel3, the left column
    QLabel* markHint;         // Label9
    QLabel* eraseHint;        // Label10
    QPushButton* start;       // Button1 "Start"
    RadialProgressBar* bar;   // Bar4
    CaptionPanel* viewPanel;  // Panel4 "drag & drop image here"
    QScrollBar* vScroll;      // ScrollBar2
    QScrollBar* hScroll;      // ScrollBar1
    PaintBox* paintBox;       // PaintBox1
    // Editing comforts, under the progress ring and in the view's corner (RepaintComforts).
    QLabel* brushLabel;        // "Brush size"
    QSpinBox* brushSize;       // brush width in picture pixels
    QPushButton* undoButton;   // "Undo"
    QPushButton* redoButton;   // "Redo"
    QPushButton* clearButton;  // "Clear marks"
    ZoomIndicator* zoomLabel;  // the view's zoom level

  protected:
    void resizeEvent(QResizeEvent* event) override;

  private:
    void addComforts();
    void layoutView();
};

// "Settings" (TabSheet6).
class SettingsPage : public TabPage {
    Q_OBJECT
  public:
    explicit SettingsPage(QWidget* parent = nullptr);
    QGroupBox* gpuCheck;        // GpuCheck "Graphic cards to use"; one check box per device
    QLabel* gpuHint;            // Label1
    QGroupBox* tileGroup;       // GroupBox1 "Tile size"
    QLineEdit* tileEdit;        // Edit3
    UpDownControl* tileUpDown;  // UpDown1, 0..1024 step 8, 128
    QLabel* tileZeroHint;       // Label3 "Set to 0 to disable tiling"
    QLabel* tileHint;           // Label2
    QPushButton* saveButton;    // Button3 "Save"
    // Saved pictures keep the opened file's colour profile and camera data; on by default.
    QCheckBox* metadataCheck;
    // Every engine run averages the network over the picture's eight orientations; off by default.
    QCheckBox* bestQualityCheck;
    // The quality of every JPEG the window writes (and of lossy WebP), 1..100; 90 by default.
    QLabel* jpegQualityLabel;  // "JPEG quality"
    QSpinBox* jpegQuality;
    // WebP files are written lossless; off, lossy at the JPEG quality. On by default.
    QCheckBox* webpLosslessCheck;

    // Replaces the device entries by `names`, none checked. User clicks raise deviceClicked.
    void setDevices(const QStringList& names);
    QList<QCheckBox*> deviceEntries() const;
    int deviceCount() const { return int(m_devices.size()); }
    // False for an index without an entry.
    bool isDeviceChecked(int index) const;
    // A programmatic change (no deviceClicked); an index without an entry changes nothing.
    void setDeviceChecked(int index, bool checked);
    // The tile size the engine runs with: Edit3's number brought into 0..1024, else UpDown1's value.
    int tileSize() const;
    // Whether saved pictures carry the source's ICC profile and Exif block.
    bool keepsMetadata() const { return metadataCheck->isChecked(); }
    // TabSheet6Resize: keeps "Save" 30 px from the right edge and 50 px above the bottom.
    void TabSheet6Resize();

  signals:
    // A device entry was clicked by the user (never raised by programmatic changes).
    void deviceClicked(int index);

  private:
    QList<QCheckBox*> m_devices;
};

}  // namespace ui
