// Shared pieces of the workflow tests: a progress bar that records its values, a window that
// implements the workflow interface with plain members, the page controls, and picture helpers.
#pragma once

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QScrollBar>
#include <QString>
#include <QTemporaryDir>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "engine/engine_host.h"
#include "imaging/image.h"
#include "test_support/temp_environment.h"
#include "test_support/test_pictures.h"
#include "workflows/batch.h"
#include "workflows/busy_state.h"
#include "workflows/repaint_editor.h"
#include "workflows/single_image.h"
#include "workflows/workflow_window.h"

namespace workflow_test {

// The Data.spa the build made beside the application (the engine tests provision from it).
inline QString builtArchive() { return qEnvironmentVariable("NORVALE_BIN") + QStringLiteral("/Data.spa"); }

// A progress bar with the two properties the workflows set; remembers every value it was given.
class RecordingBar : public QWidget {
    Q_OBJECT
    Q_PROPERTY(int value READ value WRITE setValue)
    Q_PROPERTY(int maximum READ maximum WRITE setMaximum)
  public:
    int value() const { return m_value; }
    void setValue(int value) {
        m_value = value;
        history.push_back(value);
    }
    int maximum() const { return m_maximum; }
    void setMaximum(int maximum) { m_maximum = maximum; }
    std::vector<int> history;

  private:
    int m_value = 0;
    int m_maximum = 100;
};

// The window seen by the workflows: stop request, active bar and document in members; `result`
// records the last picture handed to showResult.
class TestWindow : public engine::BasicEngineHost, public workflows::WorkflowWindow {
  public:
    engine::EngineHost& engineHost() override { return *this; }
    void setStopRequest(bool value) override { stop = value; }
    void setActiveProgressBar(QWidget* bar) override { activeBar = bar; }
    workflows::Document& document() override { return doc; }
    void showResult(const imaging::Image& image) override {
        result = image;
        doc.resultImage = std::make_shared<const imaging::Image>(image);
        ++showResultCalls;
    }
    void showImage() override { ++showImageCalls; }
    void setProgressValue(int value) override;
    void showBatchProgress(const BatchProgress& progress) override { batchReports.push_back(progress); }

    QWidget* activeBar = nullptr;
    workflows::Document doc;
    imaging::Image result;
    int showResultCalls = 0;
    int showImageCalls = 0;
    std::vector<BatchProgress> batchReports;  // every report of a batch's progress, in order
};

// Every control the workflows touch, with the window's captions and lists, parented to one widget.
struct Controls {
    Controls();
    std::unique_ptr<QWidget> root;
    QPushButton *button4, *button7, *button8, *button13, *stopButton;
    QComboBox *metCombo, *zoomCombo, *metCombo3, *metCombo1, *zoomCombo1, *metCombo4;
    QCheckBox *checkBox1, *checkBox3, *checkBox2, *checkBox4;
    QLineEdit *edit4, *edit5;
    QListWidget* listBox1;
    RecordingBar *bar1, *bar2, *bar3, *bar4;
    QWidget* paintBox1;
    QScrollBar *scrollBar1, *scrollBar2;

    workflows::StartButtons startButtons() const { return {button13, button8, button7, button4}; }
    // True when the four Start buttons are enabled and Stop is disabled.
    bool idle() const;
    // True when the four Start buttons are disabled and Stop is enabled.
    bool busy() const;
};

// The suites' temporary folder as TEMP (test_support/temp_environment.h).
using test_support::ScopedTempFolder;

// The suites' test picture (test_support/test_pictures.h).
inline imaging::Image pattern(int width, int height) { return test_support::testPicture(width, height); }
// Writes `image` as PNG to `path` (default options).
void writePicture(const imaging::Image& image, const QString& path);
imaging::Image readPicture(const QString& path);
QByteArray fileBytes(const QString& path);

}  // namespace workflow_test
