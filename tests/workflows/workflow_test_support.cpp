/*
 * Stands in for the main window in the workflow tests: plain widgets to click and read, and a
 * window object that records what the workflows tell it. Progress from the engine enters
 * TestWindow::setProgressValue and goes on to whichever bar the workflow made active, where a
 * RecordingBar keeps its history. The picture helpers turn Qt paths into the byte strings that the
 * imaging functions take.
 */
#include "workflow_test_support.h"

#include <QFile>
#include <cstdlib>

#include "engine/method_catalogue.h"

namespace workflow_test {

void TestWindow::setProgressValue(int value) {
    // The base class gets the value first, then the active bar gets it by property name, which is
    // why RecordingBar declares `value` as a Q_PROPERTY.
    engine::BasicEngineHost::setProgressValue(value);
    workflows::SetBarProperty(activeBar, "value", value);
}

// Every widget made here is a child of `root`, which owns it: the raw pointers in the struct are
// valid only as long as `root` is.
Controls::Controls() : root(std::make_unique<QWidget>()) {
    QWidget* r = root.get();
    auto button = [r](const char* name, const char* caption) {
        auto* b = new QPushButton(QString::fromLatin1(caption), r);
        b->setObjectName(QString::fromLatin1(name));
        return b;
    };
    auto combo = [r](const QStringList& entries, int selected) {
        auto* c = new QComboBox(r);
        c->addItems(entries);
        // Must follow addItems, since an empty combo box has no entry to select.
        c->setCurrentIndex(selected);
        return c;
    };
    button4 = button("Button4", "Start");
    button7 = button("Button7", "Start");
    button8 = button("Button8", "Start");
    button13 = button("Button13", "Start");
    stopButton = button("StopButton", "Stop");
    // Buttons start out enabled, so disabling Stop makes idle() true from the beginning.
    stopButton->setEnabled(false);
    metCombo = combo(engine::upscaleMethodEntries(), engine::kDefaultUpscaleMethod);
    zoomCombo = combo(engine::zoomEntries(), engine::kDefaultZoomSingle);
    metCombo3 = combo(engine::noiseMethodEntries(), engine::kDefaultNoiseMethod);
    metCombo1 = combo(engine::upscaleMethodEntries(), engine::kDefaultUpscaleMethod);
    zoomCombo1 = combo(engine::zoomEntries(), engine::kDefaultZoomBatch);
    metCombo4 = combo(engine::noiseMethodEntries(), engine::kDefaultNoiseMethod);
    checkBox1 = new QCheckBox(QStringLiteral("soft"), r);
    checkBox3 = new QCheckBox(QStringLiteral("soft"), r);
    checkBox2 = new QCheckBox(QStringLiteral("soft"), r);
    checkBox4 = new QCheckBox(QStringLiteral("soft"), r);
    edit4 = new QLineEdit(r);
    edit5 = new QLineEdit(r);
    listBox1 = new QListWidget(r);
    bar1 = new RecordingBar;
    bar1->setParent(r);
    bar2 = new RecordingBar;
    bar2->setParent(r);
    bar3 = new RecordingBar;
    bar3->setParent(r);
    bar4 = new RecordingBar;
    bar4->setParent(r);
    paintBox1 = new QWidget(r);
    scrollBar1 = new QScrollBar(Qt::Horizontal, r);
    scrollBar2 = new QScrollBar(Qt::Vertical, r);
    scrollBar1->setMinimum(0);
    scrollBar2->setMinimum(0);
}

// Not the opposite of busy(): with only some of the buttons switched, both are false.
bool Controls::idle() const {
    return button4->isEnabled() && button7->isEnabled() && button8->isEnabled() && button13->isEnabled() &&
           !stopButton->isEnabled();
}

bool Controls::busy() const {
    return !button4->isEnabled() && !button7->isEnabled() && !button8->isEnabled() &&
           !button13->isEnabled() && stopButton->isEnabled();
}

void writePicture(const imaging::Image& image, const QString& path) {
    imaging::writePng(image, QFile::encodeName(path).toStdString());
}

imaging::Image readPicture(const QString& path) {
    return imaging::readImage(QFile::encodeName(path).toStdString());
}

QByteArray fileBytes(const QString& path) {
    QFile file(path);
    // A file that can't be opened gives the same empty array as an empty file, so a caller that
    // indexes the bytes relies on the file being there.
    if (!file.open(QIODevice::ReadOnly)) return {};
    return file.readAll();
}

}  // namespace workflow_test
