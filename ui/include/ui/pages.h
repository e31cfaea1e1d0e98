// The six pages of the main window. Each lays out and names its own controls; the workflows wire
// the handlers. The controls are public, as in a designer-generated form: the main window and the
// workflows reach them by name. The preview panel, Bar1 and StopButton (upscale and noise pages)
// and ListBox1, Bar2, Bar3 and StopButton (batch pages) are shared: the main window owns them and
// moves them onto the page being shown.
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

namespace ui {

// "Upscale image" (TabSheet1).
class UpscalePage : public TabPage {
    Q_OBJECT
  public:
    explicit UpscalePage(QWidget* parent = nullptr);
    QComboBox* metCombo;   // MetCombo
    QCheckBox* softCheck;  // CheckBox1 "soft"
    QComboBox* zoomCombo;  // ZoomCombo: "x2", "x4"
    QPushButton* start;    // Button4 "Start"
    QPushButton* packer;   // Button2 "Packer", never visible (developer pack command)
    QLabel* resLabel;      // ResLabel
};

// "Remove noise" (TabSheet2).
class NoisePage : public TabPage {
    Q_OBJECT
  public:
    explicit NoisePage(QWidget* parent = nullptr);
    QComboBox* metCombo;   // MetCombo3
    QCheckBox* softCheck;  // CheckBox3 "soft"
    QLabel* softHint;      // Label4
    QPushButton* start;    // Button7 "Start"
    QLabel* resLabel;      // ResLabel2
};

// "Batch upscaling" (TabSheet8).
class BatchUpscalePage : public TabPage {
    Q_OBJECT
  public:
    explicit BatchUpscalePage(QWidget* parent = nullptr);
    QComboBox* metCombo;        // MetCombo1
    QCheckBox* softCheck;       // CheckBox2 "soft"
    QComboBox* zoomCombo;       // ZoomCombo1: "x2", "x4"
    QGroupBox* outputGroup;     // GroupBox2 "Output directory"
    QLineEdit* outputEdit;      // Edit4
    QPushButton* chooseButton;  // Button9 "Choose"
    QPushButton* openButton;    // Button10 "Open"
    QPushButton* start;         // Button8 "Start"
    QCheckBox* skipCheck;       // SkipCheck1: leave out pictures whose output exists
    QPushButton* addFolder;     // AddFolderButton1: adds a folder's pictures to the list
};

// "Batch noise removal" (TabSheet3).
class BatchNoisePage : public TabPage {
    Q_OBJECT
  public:
    explicit BatchNoisePage(QWidget* parent = nullptr);
    QComboBox* metCombo;        // MetCombo4
    QCheckBox* softCheck;       // CheckBox4 "soft"
    QGroupBox* outputGroup;     // GroupBox3 "Output directory"
    QLineEdit* outputEdit;      // Edit5
    QPushButton* chooseButton;  // Button11 "Choose"
    QPushButton* openButton;    // Button12 "Open"
    QPushButton* start;         // Button13 "Start"
    QCheckBox* skipCheck;       // SkipCheck2: leave out pictures whose output exists
    QPushButton* addFolder;     // AddFolderButton2: adds a folder's pictures to the list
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

    // Replaces the device entries by `names`, none checked. User clicks raise deviceClicked.
    void setDevices(const QStringList& names);
    QList<QCheckBox*> deviceEntries() const;
    // TabSheet6Resize: keeps "Save" 30 px from the right edge and 50 px above the bottom.
    void TabSheet6Resize();

  signals:
    // A device entry was clicked by the user (never raised by programmatic changes).
    void deviceClicked(int index);

  private:
    QList<QCheckBox*> m_devices;
};

}  // namespace ui
