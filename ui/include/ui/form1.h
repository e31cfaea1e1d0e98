// The main window: toolbar with the help menu, page control with six pages, the shared compare
// preview, the notice strip and the no-device panel. It keeps the document the workflows work on, shows
// it, and runs the start-up sequence while it is created; destroying it writes the settings.
#pragma once

#include <QMainWindow>
#include <QStringList>
#include <cstdint>
#include <memory>

#include "engine/engine_host.h"
#include "imaging/image.h"
#include "ui/compare_preview.h"
#include "ui/no_device_panel.h"
#include "ui/notice_strip.h"
#include "ui/pages.h"
#include "ui/startup_environment.h"
#include "ui/time_left_display.h"
#include "ui/tool_bar.h"
#include "workflows/document.h"
#include "workflows/lossy_quality.h"

class QMimeData;
class QTabWidget;

namespace ui {

class TLangForm;
class TAboutForm;
class FileCommands;
class WorkflowWiring;

// The local file paths among dropped URLs, in the order delivered; other URLs are left out.
QStringList droppedFileNames(const QMimeData& data);

// The window exposes its pages and its other parts (toolbar, notice strip, no-device panel), each
// holding its own controls; what the engine run reads and drives it implements as EngineHost (pass
// the window as an engine::EngineHost&); what the workflows do to it goes through WorkflowWiring.
class TForm1 : public QMainWindow, public engine::EngineHost {
    Q_OBJECT
  public:
    // Builds the window and runs the start-up sequence (FormCreate) with `arguments` (the command
    // line without the program name) and `environment`. A step that fails ends the sequence, its
    // message goes to the general error report, and the window is still usable.
    TForm1(const QStringList& arguments, StartupEnvironment environment, QWidget* parent = nullptr);
    // FormDestroy: SaveSettings, but only when LoadSettings ran or there is no settings file, so a
    // start that failed early never replaces the user's settings with the defaults. A failure is
    // written to standard error (the window is gone).
    ~TForm1() override;

    // The Language and About windows, created after this one; the toolbar and menu show them.
    void setSecondaryWindows(TLangForm* langForm, TAboutForm* aboutForm);

    // --- Operations other parts call ---
    // Opens a picture: decodes it, records path and size, warns above 3,000,000 pixels, resets the
    // repaint picture and mask, builds the fitted preview. A decoding error is thrown with the
    // file's name and changes nothing.
    void LoadImage(const QString& fileName);
    // Installs a copy of `result` and hands it to the preview, which shows the divider centred;
    // the caller redraws with the preview's ShowImage.
    void ShowResult(const imaging::Image& result);
    // Files dropped on the window: appended to ListBox1 on the batch pages, else the first opened.
    void FormDropFiles(const QStringList& fileNames);
    // Sizes the toolbar buttons for LanguageCode: 90 px side by side for "EN", else the caption's
    // width with 11 px on each side (ToolBar::ApplyLayout).
    void ApplyToolbarLayout();
    // Translates the window into LanguageCode (i18n::Translate with the window as root). Captions
    // that the window's state has cleared stay cleared: the Repaint page's hint once a picture is
    // opened. Throws what Translate throws.
    void TranslateWindow();
    // The language the window is shown in and its settings keep ("EN", "DE", ...); the Language
    // window sets it, translates and lays the toolbar out anew.
    QString languageCode() const { return m_languageCode; }
    void setLanguageCode(const QString& code) { m_languageCode = code; }

    // The message of the start-up step that failed, empty when the sequence ran to its end.
    QString startupError() const { return m_startupError; }
    // The opened picture, its result and the Repaint page's picture and marks. The window changes
    // it by LoadImage, ShowResult and ClearResult; the workflows get it from connectWorkflows.
    const workflows::Document& document() const { return m_document; }

    // --- The window's parts ---
    ToolBar* toolBar() const { return m_toolBar; }
    QTabWidget* pageControl() const { return m_pageControl; }
    UpscalePage* upscalePage() const { return m_tabSheet1; }
    NoisePage* noisePage() const { return m_tabSheet2; }
    BatchUpscalePage* batchUpscalePage() const { return m_tabSheet8; }
    BatchNoisePage* batchNoisePage() const { return m_tabSheet3; }
    RepaintPage* repaintPage() const { return m_tabSheet5; }
    SettingsPage* settingsPage() const { return m_tabSheet6; }
    NoticeStrip* noticeStrip() const { return m_noticeStrip.get(); }
    NoDevicePanel* noDevicePanel() const { return m_disabledPanel; }

  protected:
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;

  private:
    // The workflows change the document the window shows (the repaint editor draws into its
    // picture and mask), and drive what a run shows: the stop request, the active bar, the result.
    friend void connectWorkflows(TForm1& form);
    friend class WorkflowWiring;

    // --- EngineHost: what an engine run reads and drives ---
    bool stopRequested() const override { return m_stopRequest; }
    void setProgressValue(int value) override;
    // The Settings page's tile size (SettingsPage::tileSize).
    int tileSize() const override;
    // The Settings page's "Best quality" check box.
    bool bestQuality() const override;
    int deviceCount() const override;
    bool isDeviceChecked(int index) const override;
    void setDeviceChecked(int index, bool checked) override;
    void setDevices(const QStringList& names) override;
    void showNoDevicePanel() override;
    // A failed run: the engine's last line on the notice strip (a general message when it printed
    // nothing), so the user learns why the result did not come.
    void engineRunFailed(const QString& lastLine) override;
    // The engine was killed from outside (the system running out of memory, another program):
    // says so with the signal on the notice strip, as its last line is only a percentage.
    void engineEndedBySignal(int signalNumber) override;
    // The device probe hung and was ended: says so on the notice strip.
    void deviceProbeTimedOut(int timeLimitMs) override;

    // --- What the workflows drive (WorkflowWiring) ---
    void setStopRequest(bool stop) { m_stopRequest = stop; }
    void setActiveProgressBar(RadialProgressBar* bar) { m_activeProgressBar = bar; }
    // Drops the result: the preview shows the opened picture alone, and Save, Quick save and Copy
    // have nothing to hand on until the next result.
    void ClearResult();
    // Whether saved pictures carry the source's ICC profile and Exif block (the Settings page's
    // check box).
    bool keepsMetadata() const;
    // How JPEG and WebP files are written, as the Settings page has it.
    workflows::LossyQuality lossyQuality() const;

    // --- Handlers and steps only the window itself calls ---
    void FillMethodLists();
    // Reads config.txt (the old one beside the executable while the user's has not been written
    // yet), and says on the notice strip when the settings could not be saved where they belong.
    void LoadSettings();
    // Writes config.txt, creating its folder; answers the reason when that failed, else nothing.
    QString SaveSettings();
    // Hides the page control and shows the no-device panel below the toolbar.
    void ShowNoDevicePanel();
    // Appends paths to the batch list, a folder by the pictures under it; the entries its walk
    // left out are counted on the notice strip (the first named) and listed on the terminal, and
    // folders without any picture are said there too.
    void AddToBatchList(const QStringList& paths);
    // "Add folder" of a batch page: a folder dialog; the chosen folder goes to AddToBatchList.
    void AddFolderButtonClick();
    // The never-visible "Packer" button: writes the developer archive in the current folder.
    void Button2Click();
    // The Settings page's "Save": writes the settings now; a failure is said on the notice strip.
    void Button3Click();
    // The Settings page's metadata check box changed: turned on with a picture open whose
    // metadata was not read (keeping was off when it was opened), reads it now, if the file is
    // still the one opened.
    void MetadataCheckClick(bool checked);
    // "Open image": the open dialog; the chosen picture is opened.
    void SpeedButton1Click();
    void SpeedButton5Click();
    void SpeedButton6Click();
    // Opens the user guide in LanguageCode's language (English when it has no page of its own) in
    // the default browser; throws a translated error naming the page when that fails.
    void OpenUserGuide();
    void MenuItem1Click();
    void MenuItem4Click();
    void MenuItem6Click();
    void MenuItem7Click();
    // The shared controls move onto the page shown (SingleImagePage / BatchPage::takeSharedControls).
    void TabSheet1Show();
    void TabSheet2Show();
    void TabSheet8Show();
    void TabSheet3Show();
    void TabSheet1Resize();
    void TabSheet8Resize();
    void GpuCheckItemClick(int index);
    // The index of the first checked device entry, or 0.
    int gpuIndex() const;
    // The size labels of the upscale and noise pages, from ImageWidth and ImageHeight.
    void UpdateZoomLabel();
    void UpdateNoiseLabel();
    // The repaint view's scroll ranges from the repaint picture's and the view's sizes.
    void UpdateRepaintScrollRanges();
    // Shows an already translated text on the notice strip for 7 seconds.
    void ShowNotice(const QString& text);

    void setupToolbar();
    void setupPages();
    void setupSharedControls();
    void FormCreate(const QStringList& arguments);
    void resetState();
    void DetectGpus();
    QString settingsFileToRead() const;
    // The millisecond tick of the start-up environment (a steady clock when it has none).
    std::uint32_t tick() const;
    static QString settingsNotSavedText(const QString& reason);

    StartupEnvironment m_env;
    QString m_startupError;
    bool m_settingsLoaded = false;
    // The settings file was there but could not be read: it is not written over at exit.
    bool m_settingsUnreadable = false;
    TLangForm* m_langForm = nullptr;
    TAboutForm* m_aboutForm = nullptr;

    // State (initial values set by resetState).
    QString m_languageCode = QStringLiteral("EN");
    bool m_stopRequest = false;
    RadialProgressBar* m_activeProgressBar = nullptr;
    workflows::Document m_document;

    // Parts.
    QWidget* m_client = nullptr;
    ToolBar* m_toolBar = nullptr;
    QTabWidget* m_pageControl = nullptr;
    UpscalePage* m_tabSheet1 = nullptr;
    NoisePage* m_tabSheet2 = nullptr;
    BatchUpscalePage* m_tabSheet8 = nullptr;
    BatchNoisePage* m_tabSheet3 = nullptr;
    RepaintPage* m_tabSheet5 = nullptr;
    SettingsPage* m_tabSheet6 = nullptr;
    std::unique_ptr<NoticeStrip> m_noticeStrip;
    NoDevicePanel* m_disabledPanel = nullptr;
    // The shortcuts, the recent pictures and pasting.
    FileCommands* m_fileCommands = nullptr;
};

}  // namespace ui
