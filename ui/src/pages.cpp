/*
 * Builds the tab pages of the window in code: each constructor creates its page's controls as
 * children of the page, places them and keeps their pointers in fields that other code reads and
 * connects. Small helpers create one control or a group of them, so that the two batch pages get
 * matching columns. Some controls are shared between pages: takeSharedControls moves them onto the
 * page it is called on, so a shared control sits on one page at a time and keeps its state. The
 * repaint page places its view again on every resize, and the settings page rebuilds its device
 * check boxes whenever it gets a new list of names.
 */
#include "ui/pages.h"

#include <QListWidget>
#include <QVBoxLayout>
#include <initializer_list>

#include "engine/engine_run.h"
#include "runtime/settings.h"
#include "ui/compare_preview.h"
#include "ui/time_left_display.h"
#include "workflows/batch.h"
#include "workflows/repaint_editor.h"

// Controls sit at fixed design positions, as on the original forms; the main window's resize
// handlers stretch the preview and list areas.
namespace ui {
namespace {

// The parent owns the new control and deletes it with itself, so the pages can keep plain
// pointers. The geometry is relative to that parent, not to the window.
template <typename Control>
Control* make(QWidget* parent, const char* name, QRect geometry) {
    auto* control = new Control(parent);
    control->setObjectName(QString::fromLatin1(name));
    control->setGeometry(geometry);
    return control;
}

QPushButton* makeButton(QWidget* parent, const char* name, const QString& caption, QRect geometry) {
    auto* button = make<QPushButton>(parent, name, geometry);
    button->setText(caption);
    return button;
}

QCheckBox* makeCheck(QWidget* parent, const char* name, const QString& caption, QRect geometry) {
    auto* check = make<QCheckBox>(parent, name, geometry);
    check->setText(caption);
    return check;
}

// Top alignment replaces QLabel's vertical centring, so a wrapped text starts at the top of its
// rectangle. A text that needs more height than the rectangle has is cut off at the bottom.
QLabel* makeLabel(QWidget* parent, const char* name, const QString& caption, QRect geometry, bool wrap) {
    auto* label = make<QLabel>(parent, name, geometry);
    label->setText(caption);
    label->setWordWrap(wrap);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    return label;
}

// `selected` is an index and not a factor: 0 picks x2 and 1 picks x4.
QComboBox* makeZoomCombo(QWidget* parent, const char* name, QRect geometry, int selected) {
    auto* combo = make<QComboBox>(parent, name, geometry);
    combo->addItems({QStringLiteral("x2"), QStringLiteral("x4")});
    combo->setCurrentIndex(selected);
    return combo;
}

// The output folder group of a batch page: the field, "Choose" and "Open".
QGroupBox* makeOutputGroup(QWidget* parent, const char* groupName, const char* editName,
                           const char* chooseName, const char* openName, QLineEdit*& edit,
                           QPushButton*& choose, QPushButton*& open) {
    // The children's rectangles count from the group's corner. "Choose" covers x 8 to 86 and
    // "Open" 91 to 169, which is also where the field ends (8 + 161). The group itself ends at y
    // 220, above the Start buttons at 232. Besides the returned group, the three controls inside
    // it are handed back through the reference parameters.
    auto* group = make<QGroupBox>(parent, groupName, QRect(16, 128, 177, 92));
    group->setTitle(QStringLiteral("Output directory"));
    edit = make<QLineEdit>(group, editName, QRect(8, 24, 161, 24));
    choose = makeButton(group, chooseName, QStringLiteral("Choose"), QRect(8, 56, 78, 27));
    open = makeButton(group, openName, QStringLiteral("Open"), QRect(91, 56, 78, 27));
    return group;
}

// The folder controls of a batch page: the skip box between the method rows and the output group,
// and "Add folder" below the progress rings, left of the list the folder's pictures go to.
void makeFolderControls(QWidget* page, const char* skipName, const char* addName, QCheckBox*& skip,
                        QPushButton*& add) {
    // The box covers y 98 to 122 and so fits above the output group, which starts at 128.
    skip = makeCheck(page, skipName, QStringLiteral("Skip existing results"), QRect(16, 98, 185, 24));
    add = makeButton(page, addName, QStringLiteral("Add folder"), QRect(16, 376, 177, 30));
}

// The results' format of a batch page, under "Add folder": the caption above, the list below, so
// that a long translation has the column's whole width.
void makeFormatControls(QWidget* page, const char* labelName, const char* comboName, QLabel*& label,
                        QComboBox*& combo) {
    label = makeLabel(page, labelName, QStringLiteral("Result format"), QRect(16, 414, 177, 20), false);
    combo = make<QComboBox>(page, comboName, QRect(16, 434, 177, 26));
    // Both batch pages fill their list through this call, so they offer the same formats in the
    // same order.
    workflows::FillBatchFormats(combo);
    // Ties the caption to the list: a shortcut letter in the label's text moves the focus to the
    // combo box.
    label->setBuddy(combo);
}

// The controls two pages share move onto `page` and show; Stop moves level with the page's `start`
// (the pages place their Start buttons at different heights).
void moveSharedControls(QWidget* page, const QPushButton* start, QPushButton* stop,
                        std::initializer_list<QWidget*> controls) {
    // Qt hides a widget when its parent changes, so without the show() the controls would vanish
    // after the first change of page.
    for (QWidget* shared : controls) {
        shared->setParent(page);
        shared->show();
    }
    // Only the height follows the Start button, and Stop keeps its own x. Going from the upscale
    // page to the noise page, for example, takes it from y 104 to y 140.
    stop->move(stop->x(), start->y());
}

}  // namespace

// Start and the four shared pointers must be set before this runs, as each is dereferenced. The
// page constructors set `start` in their own bodies, so a call from the base class constructor
// would come too early.
void SingleImagePage::takeSharedControls() {
    moveSharedControls(this, start, stopButton, {preview, bar1, timeLeftLabel, stopButton});
}

// The list and both rings are moved, not copied, so the entries and the progress stay as they are
// when the user changes between the batch pages.
void BatchPage::takeSharedControls() {
    moveSharedControls(this, start, stopButton, {batchList, bar2, bar3, stopButton});
}

UpscalePage::UpscalePage(QWidget* parent) : SingleImagePage(QStringLiteral("Upscale image"), parent) {
    setObjectName(QStringLiteral("TabSheet1"));
    metCombo = make<QComboBox>(this, "MetCombo", QRect(16, 32, 177, 26));
    softCheck = makeCheck(this, "CheckBox1", QStringLiteral("soft"), QRect(16, 68, 90, 22));
    // Shares the row with "soft", which ends at x 106, and ends at 193 like the method list above.
    // Index 1 makes x4 the first choice here, while the batch page starts with x2.
    zoomCombo = makeZoomCombo(this, "ZoomCombo", QRect(113, 66, 80, 26), 1);
    start = makeButton(this, "Button4", QStringLiteral("Start"), QRect(16, 104, 84, 30));
    packer = makeButton(this, "Button2", QStringLiteral("Packer"), QRect(16, 420, 84, 30));
    // A child that is hidden explicitly stays hidden when its page is shown, so the button does
    // not appear until some code makes it visible.
    packer->setVisible(false);
    resLabel = make<QLabel>(this, "ResLabel", QRect(208, 6, 496, 22));
    resLabel->setAlignment(Qt::AlignCenter);
}

// There is no zoom list here, so "soft" has the whole width of the column. The hint below it ends
// at y 136 and pushes Start down to 140, lower than on the upscale page.
NoisePage::NoisePage(QWidget* parent) : SingleImagePage(QStringLiteral("Remove noise"), parent) {
    setObjectName(QStringLiteral("TabSheet2"));
    metCombo = make<QComboBox>(this, "MetCombo3", QRect(16, 32, 177, 26));
    softCheck = makeCheck(this, "CheckBox3", QStringLiteral("soft"), QRect(16, 68, 177, 22));
    softHint = makeLabel(this, "Label4", QStringLiteral("Option \"soft\" only works with first 2 methods."),
                         QRect(16, 92, 177, 44), true);
    start = makeButton(this, "Button7", QStringLiteral("Start"), QRect(16, 140, 84, 30));
    resLabel = make<QLabel>(this, "ResLabel2", QRect(208, 6, 496, 22));
    resLabel->setAlignment(Qt::AlignCenter);
}

BatchUpscalePage::BatchUpscalePage(QWidget* parent) : BatchPage(QStringLiteral("Batch upscaling"), parent) {
    setObjectName(QStringLiteral("TabSheet8"));
    metCombo = make<QComboBox>(this, "MetCombo1", QRect(16, 32, 177, 26));
    softCheck = makeCheck(this, "CheckBox2", QStringLiteral("soft"), QRect(16, 68, 90, 22));
    zoomCombo = makeZoomCombo(this, "ZoomCombo1", QRect(113, 66, 80, 26), 0);
    // The call sets outputEdit, chooseButton and openButton as well as returning the group, so
    // none of the three may be used before it.
    outputGroup = makeOutputGroup(this, "GroupBox2", "Edit4", "Button9", "Button10", outputEdit, chooseButton,
                                  openButton);
    start = makeButton(this, "Button8", QStringLiteral("Start"), QRect(16, 232, 84, 30));
    makeFolderControls(this, "SkipCheck1", "AddFolderButton1", skipCheck, addFolder);
    makeFormatControls(this, "FormatLabel1", "FormatCombo1", formatLabel, formatCombo);
}

// The same column as batch upscaling without the zoom list. Start stands at y 232 on both pages,
// so Stop keeps its place when the user changes between them. The object names differ from the
// other page's, so a search by name from the window finds just one control.
BatchNoisePage::BatchNoisePage(QWidget* parent) : BatchPage(QStringLiteral("Batch noise removal"), parent) {
    setObjectName(QStringLiteral("TabSheet3"));
    metCombo = make<QComboBox>(this, "MetCombo4", QRect(16, 32, 177, 26));
    softCheck = makeCheck(this, "CheckBox4", QStringLiteral("soft"), QRect(16, 68, 177, 22));
    outputGroup = makeOutputGroup(this, "GroupBox3", "Edit5", "Button11", "Button12", outputEdit,
                                  chooseButton, openButton);
    start = makeButton(this, "Button13", QStringLiteral("Start"), QRect(16, 232, 84, 30));
    makeFolderControls(this, "SkipCheck2", "AddFolderButton2", skipCheck, addFolder);
    makeFormatControls(this, "FormatLabel2", "FormatCombo2", formatLabel, formatCombo);
}

// The order matters: the panels come first because the other controls are their children, and
// addComforts comes before layoutView because layoutView moves the zoom label that addComforts
// creates.
RepaintPage::RepaintPage(QWidget* parent) : TabPage(QStringLiteral("Repaint"), parent) {
    setObjectName(QStringLiteral("TabSheet5"));
    toolPanel = make<QWidget>(this, "Panel3", QRect(0, 0, 170, 400));
    markHint =
        makeLabel(toolPanel, "Label9",
                  QStringLiteral("Press Left Mouse Button and mark what should be removed from the picture"),
                  QRect(16, 16, 136, 64), true);
    eraseHint =
        makeLabel(toolPanel, "Label10", QStringLiteral("Press Right Mouse Button to erase what you marked."),
                  QRect(16, 88, 136, 64), true);
    start = makeButton(toolPanel, "Button1", QStringLiteral("Start"), QRect(48, 160, 75, 25));
    bar = make<RadialProgressBar>(toolPanel, "Bar4", QRect(0, 200, 168, 128));
    viewPanel = make<CaptionPanel>(this, "Panel4", QRect(170, 0, 400, 400));
    viewPanel->setText(QStringLiteral("drag & drop image here"));
    // The scroll bars and the paint box start with empty rectangles, and layoutView gives them
    // their real ones.
    vScroll = make<QScrollBar>(viewPanel, "ScrollBar2", QRect());
    vScroll->setOrientation(Qt::Vertical);
    hScroll = make<QScrollBar>(viewPanel, "ScrollBar1", QRect());
    hScroll->setOrientation(Qt::Horizontal);
    // With a range from 0 to 0 the bars have nowhere to scroll to until other code sets a range.
    // Inside this loop `bar` is a scroll bar and hides the page's field of the same name, the
    // progress ring.
    for (QScrollBar* bar : {vScroll, hScroll}) {
        bar->setRange(0, 0);
        bar->setPageStep(0);
    }
    paintBox = make<PaintBox>(viewPanel, "PaintBox1", QRect());
    addComforts();
    layoutView();
}

// The rows run from y 334 down to 466, where "Clear marks" ends. The panel is created 400 high,
// but layoutView gives it the height of the page, so a page of at least 466 shows them all.
void RepaintPage::addComforts() {
    // Below the progress ring, where the column has room; the design controls keep their places.
    // One control a row, the column's width each, so that longer captions fit in every language.
    brushLabel =
        makeLabel(toolPanel, "BrushLabel", QStringLiteral("Brush size"), QRect(16, 334, 140, 20), false);
    brushSize = make<QSpinBox>(toolPanel, "BrushSize", QRect(16, 354, 70, 24));
    // The range has to come before the value: a spin box clamps a value to the range it has at
    // that moment, which is 0 to 99 by default.
    brushSize->setRange(workflows::kMinimumBrushWidth, workflows::kMaximumBrushWidth);
    brushSize->setValue(workflows::kBrushWidth);
    brushLabel->setBuddy(brushSize);
    undoButton = makeButton(toolPanel, "UndoButton", QStringLiteral("Undo"), QRect(16, 384, 140, 26));
    redoButton = makeButton(toolPanel, "RedoButton", QStringLiteral("Redo"), QRect(16, 412, 140, 26));
    clearButton =
        makeButton(toolPanel, "ClearButton", QStringLiteral("Clear marks"), QRect(16, 440, 140, 26));
    // The parent is the view panel and not the paint box, so the label and the paint box are
    // siblings and their stacking order decides which one is seen.
    zoomLabel = new ZoomIndicator(viewPanel);  // sizes itself to its text
    zoomLabel->setObjectName(QStringLiteral("RepaintZoomLabel"));
    zoomLabel->hide();
}

void RepaintPage::resizeEvent(QResizeEvent* event) {
    // The children are placed before the base class handles the event, so whatever reacts to it
    // there finds them at their new size.
    layoutView();
    TabPage::resizeEvent(event);
}

// Splits the page into the fixed tool column and the view, with the scroll bars along the view's
// right and bottom edges. A page of 900 by 600 gives a view panel of 730 by 600 and a paint box of
// 713 by 583. The bars lie at x 713 and y 583, and the 17 by 17 corner between them stays free.
void RepaintPage::layoutView() {
    const int scrollThickness = 17;
    toolPanel->setGeometry(0, 0, 170, height());
    // Below a width of 170 the difference would be negative, so it is held at 0. The subtractions
    // that follow are guarded in the same way.
    viewPanel->setGeometry(170, 0, std::max(0, width() - 170), height());
    const int viewWidth = std::max(0, viewPanel->width() - scrollThickness);
    const int viewHeight = std::max(0, viewPanel->height() - scrollThickness);
    vScroll->setGeometry(viewWidth, 0, scrollThickness, viewHeight);
    hScroll->setGeometry(0, viewHeight, viewWidth, scrollThickness);
    paintBox->setGeometry(0, 0, viewWidth, viewHeight);
    // Keeps the label 6 pixels from the left and bottom edges of the paint box. A label 20 high in
    // a view 583 high goes to y 557. The height is read now, so a label that grows later keeps
    // this top edge until the next layout.
    zoomLabel->move(6, std::max(0, viewHeight - zoomLabel->height() - 6));
    // The paint box covers the same area and would hide the label if it were stacked above it.
    zoomLabel->raise();
}

SettingsPage::SettingsPage(QWidget* parent) : TabPage(QStringLiteral("Settings"), parent) {
    setObjectName(QStringLiteral("TabSheet6"));
    gpuCheck = make<QGroupBox>(this, "GpuCheck", QRect(16, 16, 265, 153));
    gpuCheck->setTitle(QStringLiteral("Graphic cards to use"));
    // setDevices adds its check boxes through gpuCheck->layout(), so the group must have this
    // layout before the first call. The top alignment keeps a short list together instead of
    // spreading it over the group.
    auto* deviceColumn = new QVBoxLayout(gpuCheck);
    deviceColumn->setAlignment(Qt::AlignTop);

    gpuHint = makeLabel(
        this, "Label1",
        QStringLiteral("Set which graphics card should be used, if you have more than 1 in your "
                       "system.\r\n\r\nDedicated graphics card (eg. NVidia Geforce) are generally a "
                       "lot faster than integrated graphics cards (eg. Intel UHD) but sometimes have "
                       "less Video RAM and might not be able to process huge images. In such case "
                       "you should either set graphics card to your integrated graphics card or use "
                       "tiling."),
        QRect(296, 24, 433, 145), true);

    tileGroup = make<QGroupBox>(this, "GroupBox1", QRect(16, 184, 265, 105));
    tileGroup->setTitle(QStringLiteral("Tile size"));
    tileEdit = make<QLineEdit>(tileGroup, "Edit3", QRect(16, 30, 80, 26));
    tileUpDown = make<UpDownControl>(tileGroup, "UpDown1", QRect(96, 30, 18, 26));
    // The range includes 0 because that value switches tiling off, as the hint below tells the
    // user.
    tileUpDown->setRange(0, 1024);
    tileUpDown->setIncrement(8);
    tileUpDown->associate(tileEdit);
    tileUpDown->setPosition(128);
    tileZeroHint = makeLabel(tileGroup, "Label3", QStringLiteral("Set to 0 to disable tiling"),
                             QRect(16, 66, 240, 24), false);

    tileHint = makeLabel(
        this, "Label2",
        QStringLiteral("Tiling splits images into parts, processes each part individually and then "
                       "combines all parts to get the whole image.\r\n\r\nTiling requires more time "
                       "and sometimes creates a bit worse results but can help when your graphics "
                       "card does't have enough Video RAM.\r\n\r\nValues you might want to try: 256, "
                       "128, 64, 32, 16. "),
        QRect(296, 192, 433, 170), true);

    // Below both groups and left of "Save", where the page has room for a long translation.
    metadataCheck =
        makeCheck(this, "MetadataCheck",
                  QStringLiteral("Keep the colour profile and camera data (EXIF) in saved pictures"),
                  QRect(16, 376, 600, 24));
    metadataCheck->setChecked(true);
    bestQualityCheck = makeCheck(this, "BestQualityCheck", QStringLiteral("Best quality (8× slower)"),
                                 QRect(16, 404, 600, 24));
    // Under the tile size group, in the column's free rows; the WebP choice that uses it joins the
    // check boxes, whose row has the width for its caption.
    jpegQualityLabel =
        makeLabel(this, "JpegQualityLabel", QStringLiteral("JPEG quality"), QRect(16, 302, 180, 22), false);
    // makeLabel aligns to the top. Centred, the caption lines up with the spin box beside it, as
    // both rectangles have their middle at y 313.
    jpegQualityLabel->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    jpegQuality = make<QSpinBox>(this, "JpegQuality", QRect(200, 300, 70, 26));
    jpegQuality->setRange(runtime::kMinJpegQuality, runtime::kMaxJpegQuality);
    jpegQuality->setValue(runtime::kDefaultJpegQuality);
    jpegQualityLabel->setBuddy(jpegQuality);
    webpLosslessCheck = makeCheck(this, "WebpLosslessCheck",
                                  QStringLiteral("Save WebP lossless (otherwise lossy at the JPEG quality)"),
                                  QRect(16, 432, 600, 24));
    webpLosslessCheck->setChecked(true);

    // The position is a placeholder: TabSheet6Resize moves the button to its corner each time the
    // page reports a new size.
    saveButton = makeButton(this, "Button3", QStringLiteral("Save"), QRect(0, 0, 75, 25));
    connect(this, &TabPage::resized, this, &SettingsPage::TabSheet6Resize);
}

// Replaces all entries, so earlier ticks are lost and the new boxes start unticked. Deleting a
// check box also takes it out of the layout. A slot connected directly to deviceClicked must not
// call this, as it would delete the box that is still sending its signal.
void SettingsPage::setDevices(const QStringList& names) {
    qDeleteAll(m_devices);
    m_devices.clear();
    for (const QString& name : names) {
        auto* entry = new QCheckBox(name, gpuCheck);
        // The size before the append is the index the new entry will have, so three names get 0, 1
        // and 2. The lambda holds a copy, which stays right because the list is only ever rebuilt
        // as a whole.
        const int index = int(m_devices.size());
        // clicked is raised by the user only, never by setChecked.
        connect(entry, &QCheckBox::clicked, this, [this, index] { emit deviceClicked(index); });
        gpuCheck->layout()->addWidget(entry);
        m_devices.append(entry);
    }
}

QList<QCheckBox*> SettingsPage::deviceEntries() const { return m_devices; }

// An index outside the list counts as not checked, so a number kept from a longer device list does
// no harm.
bool SettingsPage::isDeviceChecked(int index) const {
    return index >= 0 && index < m_devices.size() && m_devices[index]->isChecked();
}

// An index outside the list is ignored. Ticking a box this way raises no deviceClicked, so
// restoring a choice does not look like a click by the user.
void SettingsPage::setDeviceChecked(int index, bool checked) {
    if (index >= 0 && index < m_devices.size()) m_devices[index]->setChecked(checked);
}

// Passes on both the text in the field and the position of the up-down control, as the user can
// type a text that is not a number.
int SettingsPage::tileSize() const {
    return engine::tileSizeFromText(tileEdit->text(), tileUpDown->position());
}

// Leaves 30 pixels to the right of the button and puts its top 50 above the lower edge. On a page
// of 800 by 600 the button, 75 wide, goes to (695, 550).
void SettingsPage::TabSheet6Resize() { saveButton->move(width() - saveButton->width() - 30, height() - 50); }

}  // namespace ui
