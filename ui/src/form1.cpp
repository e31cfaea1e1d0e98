#include "ui/form1.h"

#include <sys/stat.h>

#include <QAction>
#include <QApplication>
#include <QDesktopServices>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QElapsedTimer>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QListWidget>
#include <QMimeData>
#include <QTabWidget>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>
#include <cstring>
#include <type_traits>

#include "engine/engine_run.h"
#include "engine/folders.h"
#include "engine/gpu_discovery.h"
#include "engine/method_catalogue.h"
#include "engine/provision.h"
#include "i18n/translator.h"
#include "imaging/metadata.h"
#include "runtime/recent_files.h"
#include "runtime/settings.h"
#include "ui/about_form.h"
#include "ui/error_report.h"
#include "ui/file_commands.h"
#include "ui/lang_form.h"
#include "ui/picture_conversion.h"
#include "ui/time_left_display.h"
#include "ui/user_guide.h"
#include "ui/workflow_wiring.h"
#include "workflows/batch.h"
#include "workflows/bitmaps.h"
#include "workflows/picture_filters.h"
#include "workflows/size_labels.h"

// Q_INIT_RESOURCE has to be used outside any namespace, which is why this function stands before
// namespace ui.
static void initAssets() { Q_INIT_RESOURCE(assets); }

namespace ui {
namespace {

// The notice appears above this count, not at it: 2000 x 1500 is exactly 3000000 and stays silent.
constexpr std::int64_t kNoticePixels = 3000000;

// The file at `path` as it is now: device, inode, size and modification time, so that a file
// replaced or rewritten since can be told apart; empty when it cannot be examined.
QString fileStamp(const QString& path) {
    struct stat info;
    if (::stat(QFile::encodeName(path).constData(), &info) != 0) return QString();
    return QStringLiteral("%1:%2:%3:%4.%5")
        .arg(info.st_dev)
        .arg(info.st_ino)
        .arg(info.st_size)
        .arg(info.st_mtim.tv_sec)
        .arg(info.st_mtim.tv_nsec);
}

}  // namespace

TForm1::TForm1(const QStringList& arguments, StartupEnvironment environment, QWidget* parent)
    : QMainWindow(parent), m_env(std::move(environment)) {
    initAssets();
    // Every window of the application shows the product icon (the desktop entry uses the same).
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/norvale.png")));
    setObjectName(QStringLiteral("Form1"));
    setWindowTitle(QStringLiteral("Norvale AI Upscale and Denoise"));
    setAcceptDrops(true);

    m_client = new QWidget(this);
    m_client->setObjectName(QStringLiteral("ClientArea"));
    setCentralWidget(m_client);
    auto* column = new QVBoxLayout(m_client);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    setupToolbar();
    setupPages();
    setupSharedControls();
    m_disabledPanel = new NoDevicePanel(m_client);
    m_noticeStrip = std::make_unique<NoticeStrip>(m_client, this, m_tabSheet1->preview);
    column->addWidget(m_toolBar);
    column->addWidget(m_pageControl, 1);
    column->addWidget(m_disabledPanel, 1);
    resize(753, 568);
    m_fileCommands = new FileCommands(
        *this,
        m_env.settingsPath.isEmpty()
            ? QString()
            : QFile::decodeName(
                  runtime::recentFilesPathBeside(QFile::encodeName(m_env.settingsPath).toStdString())
                      .c_str()),
        m_env.picturesFolder);

    FormCreate(arguments);
}

// The body runs before Qt deletes the child widgets, so SaveSettings() can still read the controls
// of the settings page.
TForm1::~TForm1() {
    // A start that failed before the settings were read must not write the defaults over the
    // user's file; with no file at all there is nothing to lose.
    if (!m_settingsLoaded &&
        (QFileInfo::exists(m_env.settingsPath) || QFileInfo::exists(m_env.legacySettingsPath)))
        return;
    // Nor over a file that is there but could not be read: the user was told, and may still
    // mend its rights; the defaults in its place would lose it for good.
    if (m_settingsUnreadable) return;
    // The window is going away: the terminal is the last place left to say it.
    const QString error = SaveSettings();
    // The text is passed as an argument, not as the format, so a percent sign in a path is printed
    // as it stands.
    if (!error.isEmpty()) qWarning("%s", qPrintable(settingsNotSavedText(error)));
}

void TForm1::setSecondaryWindows(TLangForm* langForm, TAboutForm* aboutForm) {
    m_langForm = langForm;
    m_aboutForm = aboutForm;
    // Each call adds a connection, so passing the same form twice would open the guide twice per
    // click. Either form may be null; the handlers that show them check for it.
    if (m_aboutForm)
        connectGuarded(m_aboutForm, &TAboutForm::guideRequested, this, [this] { OpenUserGuide(); });
}

// ---------------------------------------------------------------- window construction

void TForm1::setupToolbar() {
    m_toolBar = new ToolBar(m_client, this);
    // The handlers of "Save image", "Quick save" and "Copy to clipbrd" belong to the saving
    // workflow, which connects them itself (workflow_wiring.h).
    connectGuarded(m_toolBar->openButton, &QToolButton::clicked, this, [this] { SpeedButton1Click(); });
    connectGuarded(m_toolBar->languageButton, &QToolButton::clicked, this, [this] { SpeedButton5Click(); });
    connectGuarded(m_toolBar->settingsButton, &QToolButton::clicked, this, [this] { SpeedButton6Click(); });
    connectGuarded(m_toolBar->helpButton, &QToolButton::clicked, this, [this] { m_toolBar->ShowHelpMenu(); });
    connectGuarded(m_toolBar->helpItem, &QAction::triggered, this, [this] { MenuItem1Click(); });
    connectGuarded(m_toolBar->testFolderItem, &QAction::triggered, this, [this] { MenuItem4Click(); });
    connectGuarded(m_toolBar->websiteItem, &QAction::triggered, this, [this] { MenuItem6Click(); });
    connectGuarded(m_toolBar->aboutItem, &QAction::triggered, this, [this] { MenuItem7Click(); });
}

void TForm1::setupPages() {
    m_pageControl = new QTabWidget(m_client);
    m_pageControl->setObjectName(QStringLiteral("PageControl1"));
    m_tabSheet1 = new UpscalePage;
    m_tabSheet2 = new NoisePage;
    m_tabSheet8 = new BatchUpscalePage;
    m_tabSheet3 = new BatchNoisePage;
    m_tabSheet5 = new RepaintPage;
    m_tabSheet6 = new SettingsPage;
    for (TabPage* page : std::initializer_list<TabPage*>{m_tabSheet1, m_tabSheet2, m_tabSheet8, m_tabSheet3,
                                                         m_tabSheet5, m_tabSheet6})
        page->addTo(m_pageControl);
    m_pageControl->setCurrentIndex(0);

    connectGuarded(m_tabSheet1, &TabPage::resized, this, [this] { TabSheet1Resize(); });
    // Qt resizes a hidden page only when it is shown again; the pages share one size, so the
    // shown "Remove noise" page keeps the shared preview up to date as well.
    connectGuarded(m_tabSheet2, &TabPage::resized, this, [this] { TabSheet1Resize(); });
    connectGuarded(m_tabSheet1, &TabPage::shown, this, [this] { TabSheet1Show(); });
    connectGuarded(m_tabSheet2, &TabPage::shown, this, [this] { TabSheet2Show(); });
    connectGuarded(m_tabSheet8, &TabPage::shown, this, [this] { TabSheet8Show(); });
    connectGuarded(m_tabSheet3, &TabPage::shown, this, [this] { TabSheet3Show(); });
    connectGuarded(m_tabSheet8, &TabPage::resized, this, [this] { TabSheet8Resize(); });
    connectGuarded(m_tabSheet6, &SettingsPage::deviceClicked, this,
                   [this](int index) { GpuCheckItemClick(index); });
    // "activated" is raised by the user's choice only, never while the lists are filled.
    connectGuarded(m_tabSheet1->zoomCombo, &QComboBox::activated, this, [this] { UpdateZoomLabel(); });
    connectGuarded(m_tabSheet2->metCombo, &QComboBox::activated, this, [this] { UpdateNoiseLabel(); });
    connectGuarded(m_tabSheet1->packer, &QPushButton::clicked, this, [this] { Button2Click(); });
    connectGuarded(m_tabSheet6->saveButton, &QPushButton::clicked, this, [this] { Button3Click(); });
    connectGuarded(m_tabSheet6->metadataCheck, &QCheckBox::toggled, this,
                   [this](bool checked) { MetadataCheckClick(checked); });
    for (QPushButton* addFolder : {m_tabSheet8->addFolder, m_tabSheet3->addFolder})
        connectGuarded(addFolder, &QPushButton::clicked, this, [this] { AddFolderButtonClick(); });
}

// The controls two pages share: the preview, Bar1, the time left and StopButton start on "Upscale
// image"; ListBox1, Bar2 and Bar3 start on "Batch upscaling". Each page of a kind holds them all.
void TForm1::setupSharedControls() {
    auto* preview = new ComparePreview(m_env.tickCounter, m_tabSheet1);
    preview->move(208, 32);

    auto* bar1 = new RadialProgressBar(m_tabSheet1);
    bar1->setObjectName(QStringLiteral("Bar1"));
    bar1->setGeometry(16, 184, 177, 128);
    auto* stopButton = new QPushButton(QStringLiteral("Stop"), m_tabSheet1);
    stopButton->setObjectName(QStringLiteral("StopButton"));
    stopButton->setGeometry(109, m_tabSheet1->start->y(), 84, 30);
    stopButton->setEnabled(false);
    auto* timeLeftLabel = new TimeLeftLabel(m_tabSheet1);
    timeLeftLabel->setGeometry(16, 316, 177, 20);
    for (SingleImagePage* page : std::initializer_list<SingleImagePage*>{m_tabSheet1, m_tabSheet2}) {
        page->preview = preview;
        page->bar1 = bar1;
        page->timeLeftLabel = timeLeftLabel;
        page->stopButton = stopButton;
    }

    auto* batchList = new QListWidget(m_tabSheet8);
    batchList->setObjectName(QStringLiteral("ListBox1"));
    batchList->setSelectionMode(QAbstractItemView::SingleSelection);
    batchList->setGeometry(208, 32, 496, 380);
    auto* bar2 = new RadialProgressBar(m_tabSheet8);
    bar2->setObjectName(QStringLiteral("Bar2"));
    bar2->setGeometry(16, 280, 84, 84);
    auto* bar3 = new RadialProgressBar(m_tabSheet8);
    bar3->setObjectName(QStringLiteral("Bar3"));
    bar3->setGeometry(109, 280, 84, 84);
    for (BatchPage* page : std::initializer_list<BatchPage*>{m_tabSheet8, m_tabSheet3}) {
        page->batchList = batchList;
        page->bar2 = bar2;
        page->bar3 = bar3;
        page->stopButton = stopButton;
    }
}

// ---------------------------------------------------------------- start-up and exit

void TForm1::FormCreate(const QStringList& arguments) {
    // A step that throws ends the sequence; the window opens with what was done so far.
    const auto step = [this](const QString& name, const std::function<void()>& body) {
        // stepFinished is told of a step only after its body has returned; a step that throws is
        // not announced.
        body();
        if (m_env.stepFinished) m_env.stepFinished(name);
    };
    // Later steps build on earlier ones: settings tick a device found by DetectGpus(), the
    // translation needs the language from the settings, and the toolbar widths need the translated
    // captions.
    try {
        step(QStringLiteral("reset"), [this] { resetState(); });
        step(QStringLiteral("ProvisionWorkFolder"), [this] {
            if (m_env.provisionWorkFolder) m_env.provisionWorkFolder();
        });
        step(QStringLiteral("DetectGpus"), [this] { DetectGpus(); });
        step(QStringLiteral("LoadSettings"), [this] { LoadSettings(); });
        step(QStringLiteral("Translate"), [this] {
            if (!m_env.languageFolder.isEmpty())
                i18n::Translator::instance().setLanguageFolder(m_env.languageFolder);
            TranslateWindow();
        });
        step(QStringLiteral("ApplyToolbarLayout"), [this] { ApplyToolbarLayout(); });
        step(QStringLiteral("FillMethodLists"), [this] { FillMethodLists(); });
        // The picture comes last, when the lists its size labels read from are filled. Only the
        // first argument is opened.
        step(QStringLiteral("LoadImage"), [&] {
            if (!arguments.isEmpty()) LoadImage(arguments.first());
        });
    } catch (const std::exception& error) {
        // Only kept here; a queued call reports it later. The steps after the failed one are
        // skipped.
        m_startupError = QString::fromUtf8(error.what());
    }
    // The report waits for the event loop, so it shows over the opened window.
    if (!m_startupError.isEmpty())
        QMetaObject::invokeMethod(
            this, [message = m_startupError] { ShowErrorReport(message); }, Qt::QueuedConnection);
}

void TForm1::resetState() {
    m_stopRequest = false;
    m_activeProgressBar = nullptr;
    m_document = workflows::Document();
    // One black pixel stands in for the repaint picture and mask, so neither is a null QImage
    // before a picture is opened.
    m_document.repaintPicture = QImage(1, 1, QImage::Format_ARGB32);
    m_document.repaintPicture.fill(Qt::black);
    m_document.repaintMask = QImage(1, 1, QImage::Format_ARGB32);
    m_document.repaintMask.fill(Qt::black);
}

void TForm1::DetectGpus() {
    if (m_env.detectGpus) m_env.detectGpus(*this);
}

QString TForm1::settingsFileToRead() const {
    // Settings kept beside the executable by earlier versions are taken over once: from then on
    // the file in the user's configuration folder exists and is the one read.
    if (!QFileInfo::exists(m_env.settingsPath) && !m_env.legacySettingsPath.isEmpty() &&
        QFileInfo::exists(m_env.legacySettingsPath))
        return m_env.legacySettingsPath;
    return m_env.settingsPath;
}

void TForm1::LoadSettings() {
    if (m_env.settingsPath.isEmpty()) return;
    std::string readError;
    const runtime::Settings settings =
        runtime::loadSettingsFile(settingsFileToRead().toStdString(), &readError);
    m_tabSheet6->tileUpDown->setPosition(settings.tileSize);
    const QList<QCheckBox*> devices = m_tabSheet6->deviceEntries();
    if (settings.deviceIndex >= 0 && settings.deviceIndex < devices.size())
        devices[settings.deviceIndex]->setChecked(true);
    m_languageCode = QString::fromStdString(settings.languageCode);
    if (m_languageCode.isEmpty()) m_languageCode = QStringLiteral("EN");
    m_tabSheet6->metadataCheck->setChecked(settings.keepMetadata);
    m_tabSheet6->bestQualityCheck->setChecked(settings.bestQuality);
    m_tabSheet6->jpegQuality->setValue(settings.jpegQuality);
    m_tabSheet6->webpLosslessCheck->setChecked(settings.webpLossless);
    m_settingsLoaded = true;
    if (!readError.empty()) {
        m_settingsUnreadable = true;
        ShowNotice(
            i18n::TranslateText(i18n::Message::SettingsNotRead).arg(QString::fromStdString(readError)));
        return;
    }
    // Said now, while the user can still do something about it, not at exit.
    const std::string problem = runtime::settingsWriteProblem(m_env.settingsPath.toStdString());
    if (!problem.empty()) ShowNotice(settingsNotSavedText(QString::fromStdString(problem)));
}

QString TForm1::settingsNotSavedText(const QString& reason) {
    return i18n::TranslateText(i18n::Message::SettingsNotSaved).arg(reason);
}

QString TForm1::SaveSettings() {
    if (m_env.settingsPath.isEmpty()) return {};
    std::string error;
    runtime::Settings settings;
    settings.tileSize = tileSize();
    settings.deviceIndex = gpuIndex();
    settings.languageCode = m_languageCode.toStdString();
    settings.keepMetadata = keepsMetadata();
    settings.bestQuality = bestQuality();
    settings.jpegQuality = lossyQuality().jpegQuality;
    settings.webpLossless = lossyQuality().webpLossless;
    if (runtime::saveSettingsFile(m_env.settingsPath.toStdString(), settings, &error)) return {};
    return QString::fromStdString(error);
}

void TForm1::Button3Click() {
    const QString error = SaveSettings();
    // On failure m_settingsUnreadable keeps its value, so a file that could not be read remains
    // protected when the window closes.
    if (!error.isEmpty()) {
        ShowNotice(settingsNotSavedText(error));
        return;
    }
    // The user chose to write them: from now on the file holds the window's settings.
    m_settingsUnreadable = false;
}

int TForm1::tileSize() const { return m_tabSheet6->tileSize(); }

bool TForm1::bestQuality() const { return m_tabSheet6->bestQualityCheck->isChecked(); }

int TForm1::gpuIndex() const { return engine::GpuArgument(*this).toInt(); }

bool TForm1::keepsMetadata() const { return m_tabSheet6->keepsMetadata(); }

workflows::LossyQuality TForm1::lossyQuality() const {
    return {m_tabSheet6->jpegQuality->value(), m_tabSheet6->webpLosslessCheck->isChecked()};
}

// ---------------------------------------------------------------- engine host

void TForm1::setProgressValue(int value) {
    if (!m_activeProgressBar) return;
    m_activeProgressBar->setValue(value);
    m_activeProgressBar->repaint();
    if (m_activeProgressBar == m_tabSheet1->bar1) m_tabSheet1->timeLeftLabel->progress(value, tick());
}

std::uint32_t TForm1::tick() const {
    // A counter from the environment takes precedence. The built-in clock starts at its first use,
    // and its 32 bits of milliseconds wrap after about 49.7 days, so compare two ticks by unsigned
    // subtraction.
    if (m_env.tickCounter) return m_env.tickCounter();
    static QElapsedTimer clock = [] {
        QElapsedTimer started;
        started.start();
        return started;
    }();
    return std::uint32_t(clock.elapsed());
}

int TForm1::deviceCount() const { return m_tabSheet6->deviceCount(); }

bool TForm1::isDeviceChecked(int index) const { return m_tabSheet6->isDeviceChecked(index); }

void TForm1::setDeviceChecked(int index, bool checked) { m_tabSheet6->setDeviceChecked(index, checked); }

void TForm1::setDevices(const QStringList& names) { m_tabSheet6->setDevices(names); }

void TForm1::showNoDevicePanel() { ShowNoDevicePanel(); }

void TForm1::deviceProbeTimedOut(int timeLimitMs) {
    ShowNotice(i18n::TranslateText(i18n::Message::DeviceProbeTimedOut).arg((timeLimitMs + 999) / 1000));
}

void TForm1::engineRunFailed(const QString& lastLine) {
    ShowNotice(lastLine.isEmpty() ? i18n::TranslateText(i18n::Message::EngineFailedWithoutMessage)
                                  : lastLine);
}

void TForm1::engineEndedBySignal(int signalNumber) {
    ShowNotice(i18n::TranslateText(i18n::Message::EngineEndedBySignal)
                   .arg(signalNumber)
                   .arg(QString::fromLocal8Bit(::strsignal(signalNumber))));
}

void TForm1::ShowNoDevicePanel() {
    // The toolbar stays usable. No code in this class brings the pages back afterwards.
    m_pageControl->hide();
    m_disabledPanel->show();
}

void TForm1::GpuCheckItemClick(int index) { engine::GpuCheckItemClick(*this, index); }

// ---------------------------------------------------------------- toolbar, menu, notice

void TForm1::ApplyToolbarLayout() { m_toolBar->ApplyLayout(m_languageCode); }

void TForm1::FillMethodLists() {
    const QStringList upscale = engine::upscaleMethodEntries();
    const QStringList noise = engine::noiseMethodEntries();
    for (QComboBox* combo : {m_tabSheet1->metCombo, m_tabSheet8->metCombo}) {
        combo->clear();
        combo->addItems(upscale);
        combo->setCurrentIndex(1);
    }
    for (QComboBox* combo : {m_tabSheet2->metCombo, m_tabSheet3->metCombo}) {
        combo->clear();
        combo->addItems(noise);
        combo->setCurrentIndex(2);
    }
}

void TForm1::TranslateWindow() {
    i18n::Translate(m_languageCode, this);
    // The translator sets every caption back to its design text; the hint beside an opened
    // picture was cleared by LoadImage and must not come back.
    if (!m_document.noImage) m_tabSheet5->viewPanel->setText(QString());
}

void TForm1::ShowNotice(const QString& text) { m_noticeStrip->ShowNotice(text); }

void TForm1::Button2Click() { engine::writeDeveloperArchive(); }

void TForm1::SpeedButton5Click() {
    if (!m_langForm) return;
    // Showing alone would not bring forward a window that is already open behind this one, hence
    // raise and activate as well.
    m_langForm->show();
    m_langForm->raise();
    m_langForm->activateWindow();
}

void TForm1::SpeedButton6Click() { m_pageControl->setCurrentWidget(m_tabSheet6); }

void TForm1::OpenUserGuide() {
    const QString folder =
        m_env.guideFolder.isEmpty() ? engine::dataFolder() + QStringLiteral("/guide") : m_env.guideFolder;
    const QString page = UserGuidePath(folder, m_languageCode);
    if (!QFileInfo::exists(page) || !QDesktopServices::openUrl(QUrl::fromLocalFile(page)))
        throw std::runtime_error(
            i18n::TranslateText(i18n::Message::CannotOpenUserGuide).arg(page).toStdString());
}

void TForm1::MenuItem1Click() { OpenUserGuide(); }

void TForm1::MenuItem4Click() {
    const QString folder = engine::dataFolder() + QStringLiteral("/test-images");
    // The desktop's file manager is started detached, so the window never waits for it.
    if (!QDesktopServices::openUrl(QUrl::fromLocalFile(folder)))
        throw std::runtime_error(
            i18n::TranslateText(i18n::Message::CannotOpenFolder).arg(folder).toStdString());
}

// There is no web site: the guide is the product's own page.
void TForm1::MenuItem6Click() { OpenUserGuide(); }

void TForm1::MenuItem7Click() {
    if (!m_aboutForm) return;
    m_aboutForm->show();
    m_aboutForm->raise();
    m_aboutForm->activateWindow();
}

// ---------------------------------------------------------------- pages

void TForm1::TabSheet1Show() { m_tabSheet1->takeSharedControls(); }
void TForm1::TabSheet2Show() { m_tabSheet2->takeSharedControls(); }
void TForm1::TabSheet8Show() { m_tabSheet8->takeSharedControls(); }
void TForm1::TabSheet3Show() { m_tabSheet3->takeSharedControls(); }

void TForm1::TabSheet8Resize() {
    QListWidget* list = m_tabSheet8->batchList;
    list->resize(m_tabSheet8->width() - list->x() - 10, m_tabSheet8->height() - list->y() - 40);
}

void TForm1::TabSheet1Resize() {
    // The page holding the preview: both pages have the same size, and the hidden one may not
    // have been resized yet.
    ComparePreview* preview = m_tabSheet1->preview;
    const QWidget* page = preview->parentWidget();
    preview->resize(page->width() - preview->x(), page->height() - preview->y());
    preview->relayout();
    if (preview->hasPicture()) {
        m_tabSheet1->resLabel->resize(preview->width(), m_tabSheet1->resLabel->height());
        m_tabSheet2->resLabel->resize(preview->width(), m_tabSheet2->resLabel->height());
    }
}

void TForm1::UpdateZoomLabel() {
    workflows::UpdateZoomLabel(m_tabSheet1->resLabel, m_tabSheet1->zoomCombo, m_document.imageWidth,
                               m_document.imageHeight);
}

void TForm1::UpdateNoiseLabel() {
    workflows::UpdateNoiseLabel(m_tabSheet2->resLabel, m_document.imageWidth, m_document.imageHeight);
}

void TForm1::UpdateRepaintScrollRanges() {
    // The view shows one picture pixel per screen pixel: its size counts in screen pixels.
    PaintBox* view = m_tabSheet5->paintBox;
    const QSize pixels = (QSizeF(view->size()) * view->devicePixelRatioF()).toSize();
    // The range is the part of the picture that does not fit: 3000 pixels in a view of 500 units
    // at ratio 2, that is 1000 screen pixels, can scroll by 2000. A smaller picture gives 0 and
    // cannot scroll.
    m_tabSheet5->hScroll->setMaximum(std::max(0, m_document.repaintPicture.width() - pixels.width()));
    m_tabSheet5->vScroll->setMaximum(std::max(0, m_document.repaintPicture.height() - pixels.height()));
}

// ---------------------------------------------------------------- pictures and preview

void TForm1::LoadImage(const QString& fileName) {
    if (fileName.isEmpty()) return;
    const QString stamp = fileStamp(fileName);
    imaging::Image picture = decodePicture(fileName);  // throws naming the file; nothing changed yet
    // Read now, with the picture: a file changed or removed later must not lend its metadata to
    // this picture's results. Only while it is kept: reading it can cost more than the pixels.
    imaging::Metadata metadata;
    if (keepsMetadata()) metadata = imaging::readMetadataFile(QFile::encodeName(fileName).toStdString());

    m_document.noImage = false;
    ++m_document.pictureNumber;
    m_document.repaintPicture = workflows::BitmapFromImage(picture);
    m_document.repaintMask = QImage(picture.width, picture.height, QImage::Format_ARGB32);
    m_document.repaintMask.fill(Qt::black);
    m_tabSheet5->viewPanel->setText(QString());
    m_document.imageWidth = picture.width;
    m_document.imageHeight = picture.height;
    if (std::int64_t(picture.width) * picture.height > kNoticePixels)
        ShowNotice(i18n::TranslateText(i18n::Message::HighResolutionOpened));
    m_tabSheet1->preview->setPicture(picture);
    picture = imaging::Image();
    UpdateZoomLabel();
    UpdateNoiseLabel();
    m_document.sourceFile = fileName;
    m_document.sourceMetadata = std::move(metadata);
    m_document.sourceMetadataRead = keepsMetadata();
    m_document.sourceStamp = stamp;
    if (m_pageControl->currentWidget() == m_tabSheet5) m_tabSheet5->paintBox->update();
    UpdateRepaintScrollRanges();
    m_fileCommands->PictureOpened(fileName);
}

void TForm1::ShowResult(const imaging::Image& result) {
    m_document.resultImage = std::make_shared<const imaging::Image>(result);
    m_tabSheet1->preview->setResult(m_document.resultImage);
}

void TForm1::MetadataCheckClick(bool checked) {
    if (!checked || m_document.noImage || m_document.sourceMetadataRead) return;
    // A file changed since it was opened may be another picture: its data would be wrong.
    const QString stamp = fileStamp(m_document.sourceFile);
    if (stamp.isEmpty() || stamp != m_document.sourceStamp) return;
    m_document.sourceMetadata =
        imaging::readMetadataFile(QFile::encodeName(m_document.sourceFile).toStdString());
    m_document.sourceMetadataRead = true;
}

void TForm1::ClearResult() {
    m_document.resultImage = std::make_shared<const imaging::Image>();
    m_document.resultSource.clear();
    m_document.resultMetadata = imaging::Metadata();
    m_tabSheet1->preview->clearResult();
}

void TForm1::SpeedButton1Click() {
    const QString chosen =
        QFileDialog::getOpenFileName(this, QString(), QString(), workflows::OpenPictureFilter());
    // A cancelled dialog returns an empty name, and the current picture stays.
    if (!chosen.isEmpty()) LoadImage(chosen);
}

void TForm1::FormDropFiles(const QStringList& fileNames) {
    if (fileNames.isEmpty()) return;
    QWidget* page = m_pageControl->currentWidget();
    // The batch pages take every dropped path; the other pages can use one picture and take the
    // first.
    if (page == m_tabSheet8 || page == m_tabSheet3) {
        AddToBatchList(fileNames);
        return;
    }
    LoadImage(fileNames.first());
}

void TForm1::AddToBatchList(const QStringList& paths) {
    QListWidget* list = m_tabSheet8->batchList;
    workflows::BatchWorkflow* batch = workflowsOf(*this).batch;
    if (!batch) {
        list->addItems(paths);
        return;
    }
    const int before = list->count();
    // The shown page's output folder, when it lies in a dropped folder, holds results, not pictures.
    const QWidget* page = m_pageControl->currentWidget();
    const QString outputFolder = page == m_tabSheet8   ? m_tabSheet8->outputEdit->text()
                                 : page == m_tabSheet3 ? m_tabSheet3->outputEdit->text()
                                                       : QString();
    const QStringList notes = batch->AddToList(paths, outputFolder);
    // A folder without pictures would otherwise look like a drop that did not work.
    if (notes.isEmpty() && list->count() == before) {
        ShowNotice(i18n::TranslateText(i18n::Message::NoPicturesFound).arg(paths.join(QStringLiteral(", "))));
        return;
    }
    if (notes.isEmpty()) return;
    for (const QString& note : notes) qWarning("%s", qPrintable(note));
    ShowNotice(i18n::TranslateText(i18n::Message::FolderEntriesLeftOut).arg(notes.size()).arg(notes.first()));
}

void TForm1::AddFolderButtonClick() {
    const QString folder = QFileDialog::getExistingDirectory(this);
    // An empty name means the dialog was cancelled. The folder takes the same way as a dropped
    // one, including the notice when it holds no pictures.
    if (!folder.isEmpty()) AddToBatchList({folder});
}

void TForm1::dragEnterEvent(QDragEnterEvent* event) {
    // Content without URLs is not accepted, so Qt refuses the drop and dropEvent() does not see
    // it.
    if (event->mimeData()->hasUrls()) event->acceptProposedAction();
}

QStringList droppedFileNames(const QMimeData& data) {
    QStringList fileNames;
    for (const QUrl& url : data.urls())
        if (url.isLocalFile()) fileNames.append(url.toLocalFile());
    return fileNames;
}

void TForm1::dropEvent(QDropEvent* event) {
    const QStringList fileNames = droppedFileNames(*event->mimeData());
    event->acceptProposedAction();
    // An event handler is no signal connection, so the guard is put here: a file that cannot be
    // decoded is reported and the exception does not pass on into Qt's drop handling.
    runGuarded([&] { FormDropFiles(fileNames); });
}

}  // namespace ui
