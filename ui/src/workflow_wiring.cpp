/*
 * Joins the window to the workflow objects that do the work. One wiring object, a child of the
 * form, creates and owns them, hands them the controls they drive, and connects button clicks,
 * mouse, scroll and paint signals to their methods. In the other direction it is the interface
 * through which the workflows reach the form to show results, notices and progress. Saving gathers
 * a fresh description of the current page and document at each click, and failures to write or to
 * start a batch are turned into messages for the user.
 */
#include "ui/workflow_wiring.h"

#include <QFileInfo>
#include <QKeyEvent>
#include <QListWidget>
#include <QTabWidget>
#include <QToolButton>
#include <memory>

#include "i18n/translator.h"
#include "imaging/image.h"
#include "ui/error_report.h"
#include "ui/file_commands.h"
#include "ui/form1.h"
#include "ui/repaint_comforts.h"
#include "workflows/batch.h"
#include "workflows/busy_state.h"
#include "workflows/repaint_editor.h"
#include "workflows/saving.h"
#include "workflows/single_image.h"
#include "workflows/workflow_window.h"

namespace ui {
namespace {

// The object name is how wiringOf finds the wiring again among the form's children.
constexpr const char* kWiringName = "WorkflowWiring";

QString notSavedText(const char* reason) {
    return i18n::TranslateText(i18n::Message::PictureNotSaved).arg(QString::fromUtf8(reason));
}

// Runs `body` (a save, a batch); the `Failure` it throws for a picture that cannot be written
// (full disk, file-size limit, no rights) is reported as not saved, with the writer's reason
// naming the file. The writer left the file at that name as it was and removed its own temporary
// file. Every other error passes as it is.
template <typename Failure, typename Body>
void sayingNotSaved(Body body) {
    // `Failure` has to be named by the caller, while the type of the body is deduced. The new
    // error is a plain std::runtime_error, so a handler further out for a more specific type lets
    // it pass.
    try {
        body();
    } catch (const Failure& error) {
        throw std::runtime_error(notSavedText(error.what()).toStdString());
    }
}

}  // namespace

// The window as the workflows see it, and the owner of the workflow objects. A child of the form.
class WorkflowWiring : public QObject, public workflows::WorkflowWindow {
  public:
    WorkflowWiring(TForm1& form, workflows::Document& document);

    engine::EngineHost& engineHost() override { return m_form; }
    void setStopRequest(bool stop) override { m_form.setStopRequest(stop); }
    void setActiveProgressBar(QWidget* bar) override {
        // The cast gives null for a widget that is not a RadialProgressBar, and also for a null
        // `bar`; the form then receives null.
        m_form.setActiveProgressBar(qobject_cast<RadialProgressBar*>(bar));
    }
    workflows::Document& document() override { return m_document; }
    void showResult(const imaging::Image& result) override { m_form.ShowResult(result); }
    // The single-image pages share one preview, so the upscale page's pointer reaches it whichever
    // of them is in front.
    void showImage() override { m_form.upscalePage()->preview->ShowImage(); }
    void clearResult() override { m_form.ClearResult(); }
    void showRunStopped() override { m_form.ShowNotice(i18n::TranslateText(i18n::Message::RunStopped)); }
    void showResultKeptFor(const QString& sourceFile) override;
    void showRepaintDroppedFor(const QString& sourceFile) override;
    void showOpenAPictureFirst() override {
        m_form.ShowNotice(i18n::TranslateText(i18n::Message::OpenAPictureFirst));
    }
    bool keepsMetadata() const override { return m_form.keepsMetadata(); }
    workflows::LossyQuality lossyQuality() const override { return m_form.lossyQuality(); }
    void showBatchProgress(const BatchProgress& progress) override {
        m_form.noticeStrip()->ShowBatchProgress(progress);
    }

    // The pointers are lent: the wiring keeps ownership, so they are valid only as long as it
    // lives.
    WindowWorkflows workflows() const {
        return {m_busy.get(), m_single.get(), m_batch.get(), m_repaint.get()};
    }

  protected:
    // ListBox1KeyDown: the Delete key removes the selected entry.
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    // Runs `start` (a batch's Start); a batch refused for its output folder is said on the notice
    // strip, as the field it is about is in view.
    template <typename Start>
    void sayingWhyNotStarted(Start start);
    void connectPages();
    void connectRepaintView();
    void connectToolbar();
    workflows::SaveSources saveSources() const;
    // The picture file the page's picture is named after, where the user keeps pictures: a pasted
    // picture's own folder is private and emptied at exit.
    QString keptSourceOf(const workflows::SaveSources& sources) const;
    // Takes its own copy because it may change a path in it before saving.
    void quickSave(workflows::SaveSources sources);
    // "Saved as <name>" on the notice strip when something was written, saying so when the
    // colour profile had to be left out.
    void sayWhereItWent(const QString& written, const imaging::WriteReport& report);

    TForm1& m_form;
    workflows::Document& m_document;
    // Declared before the workflows that are given a reference to it. Members are destroyed in
    // reverse order, so it outlives them.
    std::unique_ptr<workflows::BusyState> m_busy;
    std::unique_ptr<workflows::SingleImageWorkflow> m_single;
    std::unique_ptr<workflows::BatchWorkflow> m_batch;
    std::unique_ptr<workflows::RepaintEditor> m_repaint;
};

// The form becomes the parent and deletes the wiring. The references to the form and the document
// are set before the body runs, as the workflows get `*this` as their window while it is still
// being built. The signals are connected last, because their handlers use the workflow objects
// without a null test.
WorkflowWiring::WorkflowWiring(TForm1& form, workflows::Document& document)
    : QObject(&form), m_form(form), m_document(document) {
    setObjectName(QString::fromLatin1(kWiringName));
    m_busy = std::make_unique<workflows::BusyState>(
        *this,
        workflows::StartButtons{form.batchNoisePage()->start, form.batchUpscalePage()->start,
                                form.noisePage()->start, form.upscalePage()->start},
        form.upscalePage()->stopButton);
    m_single = std::make_unique<workflows::SingleImageWorkflow>(
        *this, *m_busy, form.upscalePage()->bar1,
        workflows::UpscalePageControls{form.upscalePage()->metCombo, form.upscalePage()->softCheck,
                                       form.upscalePage()->zoomCombo},
        workflows::NoisePageControls{form.noisePage()->metCombo, form.noisePage()->softCheck});
    // The list and the two rings are shared by both batch pages, so they are taken from one page
    // only. The controls each page has for itself follow in two separate groups.
    m_batch = std::make_unique<workflows::BatchWorkflow>(
        *this, *m_busy,
        workflows::BatchSharedControls{form.batchUpscalePage()->batchList, form.batchUpscalePage()->bar2,
                                       form.batchUpscalePage()->bar3},
        workflows::BatchUpscaleControls{
            form.batchUpscalePage()->metCombo, form.batchUpscalePage()->softCheck,
            form.batchUpscalePage()->zoomCombo, form.batchUpscalePage()->outputEdit,
            form.batchUpscalePage()->skipCheck, form.batchUpscalePage()->formatCombo},
        workflows::BatchNoiseControls{form.batchNoisePage()->metCombo, form.batchNoisePage()->softCheck,
                                      form.batchNoisePage()->outputEdit, form.batchNoisePage()->skipCheck,
                                      form.batchNoisePage()->formatCombo});
    RepaintPage* repaint = form.repaintPage();
    // The editor gets the document's own picture and mask, the same picture that saveSources later
    // points to for the repaint page.
    m_repaint = std::make_unique<workflows::RepaintEditor>(
        *this, m_document.repaintPicture, m_document.repaintMask,
        workflows::RepaintControls{repaint->paintBox, repaint->hScroll, repaint->vScroll, repaint->bar});
    connectPages();
    connectRepaintView();
    connectToolbar();
}

template <typename Start>
void WorkflowWiring::sayingWhyNotStarted(Start start) {
    // An empty reason means that no folder was chosen, and the notice asks for one. Otherwise it
    // names the folder and the reason; both go into one arg() call, so a "%2" in a folder name is
    // not taken for a placeholder. Other exceptions pass through to the caller.
    try {
        start();
    } catch (const workflows::OutputFolderRefused& refusal) {
        m_form.ShowNotice(refusal.reason().isEmpty() ? i18n::TranslateText(i18n::Message::ChooseOutputFolder)
                                                     : i18n::TranslateText(i18n::Message::OutputFolderRefused)
                                                           .arg(refusal.folder(), refusal.reason()));
    }
}

void WorkflowWiring::showResultKeptFor(const QString& sourceFile) {
    m_form.ShowNotice(
        i18n::TranslateText(i18n::Message::ResultKeptFor).arg(QFileInfo(sourceFile).fileName()));
}

void WorkflowWiring::showRepaintDroppedFor(const QString& sourceFile) {
    m_form.ShowNotice(
        i18n::TranslateText(i18n::Message::RepaintDroppedFor).arg(QFileInfo(sourceFile).fileName()));
}

void WorkflowWiring::connectPages() {
    connectGuarded(m_form.upscalePage()->start, &QPushButton::clicked, this,
                   [this] { m_single->Button4Click(); });
    connectGuarded(m_form.noisePage()->start, &QPushButton::clicked, this,
                   [this] { m_single->Button7Click(); });
    // Stop is connected once, through the upscale page, because the pages share the one button. A
    // second connection through another page would make each click count twice.
    connectGuarded(m_form.upscalePage()->stopButton, &QPushButton::clicked, this,
                   [this] { m_busy->StopButtonClick(); });
    BatchUpscalePage* batchUpscale = m_form.batchUpscalePage();
    BatchNoisePage* batchNoise = m_form.batchNoisePage();
    // Two kinds of failure are told apart here. The inner wrapper rewords a picture that could not
    // be written, and the error it throws passes through the outer one, which catches only a
    // refused output folder. The other batch page nests them the same way.
    connectGuarded(batchUpscale->start, &QPushButton::clicked, this, [this] {
        sayingWhyNotStarted(
            [this] { sayingNotSaved<workflows::PictureNotSaved>([this] { m_batch->Button8Click(); }); });
    });
    connectGuarded(batchNoise->start, &QPushButton::clicked, this, [this] {
        sayingWhyNotStarted(
            [this] { sayingNotSaved<workflows::PictureNotSaved>([this] { m_batch->Button13Click(); }); });
    });
    connectGuarded(batchUpscale->chooseButton, &QPushButton::clicked, this,
                   [this] { m_batch->Button9Click(); });
    connectGuarded(batchNoise->chooseButton, &QPushButton::clicked, this,
                   [this] { m_batch->Button11Click(); });
    connectGuarded(batchUpscale->openButton, &QPushButton::clicked, this,
                   [this] { m_batch->Button10Click(); });
    connectGuarded(batchNoise->openButton, &QPushButton::clicked, this, [this] { m_batch->Button12Click(); });
    // One filter serves both batch pages, as the list moves between them.
    batchUpscale->batchList->installEventFilter(this);
}

// Passes the raw input of the repaint page to the editor. Some handlers take fewer arguments than
// the signal carries, which Qt allows: the editor is told that a mouse button was released but not
// which one or where, and that a scroll bar moved but not its value.
void WorkflowWiring::connectRepaintView() {
    RepaintPage* page = m_form.repaintPage();
    connectGuarded(page->paintBox, &PaintBox::painting, this,
                   [this](QPainter& painter) { m_repaint->PaintBox1Paint(painter); });
    connectGuarded(
        page->paintBox, &PaintBox::mousePressed, this,
        [this](Qt::MouseButton button, int x, int y) { m_repaint->PaintBox1MouseDown(button, x, y); });
    connectGuarded(page->paintBox, &PaintBox::mouseMoved, this,
                   [this](int x, int y) { m_repaint->PaintBox1MouseMove(x, y); });
    connectGuarded(page->paintBox, &PaintBox::mouseReleased, this, [this] { m_repaint->PaintBox1MouseUp(); });
    connectGuarded(page->hScroll, &QScrollBar::valueChanged, this, [this] { m_repaint->ScrollBarChange(); });
    connectGuarded(page->vScroll, &QScrollBar::valueChanged, this, [this] { m_repaint->ScrollBarChange(); });
    connectGuarded(page->viewPanel, &CaptionPanel::resized, this, [this] { m_repaint->Panel4Resize(); });
    connectGuarded(page->start, &QPushButton::clicked, this, [this] { m_repaint->Button1Click(); });
    // Comes after the editor has been created, as it takes the editor by reference.
    new RepaintComforts(page, *m_repaint, this);
}

void WorkflowWiring::connectToolbar() {
    // With nothing to hand on, each button says why it does nothing, before any dialog opens.
    const auto whenThereIsAPicture = [this](i18n::Message nothingText, auto action) {
        // The returned handler holds copies of the message and the action, because it runs long
        // after connectToolbar has returned. The sources are collected at the click and not when
        // connecting, so they match the page and the result of that moment.
        return [this, nothingText, action] {
            const workflows::SaveSources sources = saveSources();
            if (workflows::HasPictureToHandOn(sources))
                action(sources);
            else
                m_form.ShowNotice(i18n::TranslateText(nothingText));
        };
    };
    const i18n::Message nothingToSave = i18n::Message::NothingToSave;
    connectGuarded(m_form.toolBar()->saveButton, &QToolButton::clicked, this,
                   whenThereIsAPicture(nothingToSave, [this](const workflows::SaveSources& sources) {
                       // The save fills this report while the arguments of sayWhereItWent are
                       // being worked out. It is passed on by reference, so the notice sees what
                       // the save wrote into it.
                       imaging::WriteReport report;
                       sayingNotSaved<imaging::ImageError>([&] {
                           sayWhereItWent(
                               workflows::SpeedButton3Click(&m_form, sources, &report, keptSourceOf(sources)),
                               report);
                       });
                   }));
    connectGuarded(m_form.toolBar()->quickSaveButton, &QToolButton::clicked, this,
                   whenThereIsAPicture(nothingToSave, [this](const workflows::SaveSources& sources) {
                       sayingNotSaved<imaging::ImageError>([&] { quickSave(sources); });
                   }));
    connectGuarded(
        m_form.toolBar()->copyButton, &QToolButton::clicked, this,
        whenThereIsAPicture(i18n::Message::NothingToCopy, [](const workflows::SaveSources& sources) {
            workflows::SpeedButton2Click(sources);
        }));
}

// For a pasted picture, swaps the path that the result is named after for one in a kept folder,
// then saves. On the repaint page that path is the opened picture's, and on other pages it is that
// of the picture the result was made from. If there is no FileCommands object, the sources are
// used as they are.
void WorkflowWiring::quickSave(workflows::SaveSources sources) {
    // A pasted picture's own folder is private and emptied at exit: its results go where the
    // user keeps pictures.
    FileCommands* commands = m_form.m_fileCommands;
    const QString source = workflows::PictureSourceOf(sources);
    if (commands && commands->isPasted(source)) {
        const QString kept = commands->quickSaveSource(source);
        if (sources.page == workflows::ActivePage::Repaint)
            sources.sourceFile = kept;
        else
            sources.resultSource = kept;
    }
    imaging::WriteReport report;
    const QString written = workflows::SpeedButton4Click(sources, &m_form, &report);
    sayWhereItWent(written, report);
}

void WorkflowWiring::sayWhereItWent(const QString& written, const imaging::WriteReport& report) {
    // The name written need not be the one typed, nor next to the picture opened last.
    if (written.isEmpty()) return;
    // One notice replaces the plain "saved" text and the function returns, so the user sees a
    // single message that both names the file and gives the warning.
    if (report.iccProfileLeftOut) {
        // Without it, colour-managed viewers show the picture's colours shifted: the user should know.
        m_form.ShowNotice(i18n::TranslateText(i18n::Message::SavedWithoutColourProfile).arg(written));
        return;
    }
    m_form.ShowNotice(i18n::TranslateText(i18n::Message::SavedAs).arg(written));
}

// Describes what the current page has to save. The result holds pointers into the document, so it
// is meant for use at once and must not be kept while the document changes.
workflows::SaveSources WorkflowWiring::saveSources() const {
    using workflows::ActivePage;
    const QWidget* current = m_form.pageControl()->currentWidget();
    // Stays in force for a current tab that matches none of the pages tested below.
    ActivePage page = ActivePage::Settings;
    if (current == m_form.upscalePage())
        page = ActivePage::UpscaleImage;
    else if (current == m_form.noisePage())
        page = ActivePage::RemoveNoise;
    else if (current == m_form.batchUpscalePage())
        page = ActivePage::BatchUpscaling;
    else if (current == m_form.batchNoisePage())
        page = ActivePage::BatchNoiseRemoval;
    else if (current == m_form.repaintPage())
        page = ActivePage::Repaint;
    // The result pointer is null as long as the document has no result image.
    workflows::SaveSources sources{m_document.noImage, page, m_document.resultImage.get(),
                                   &m_document.repaintPicture, m_document.sourceFile};
    // The result's source can differ from the opened file. If A was upscaled and B opened
    // afterwards, sourceFile is B and resultSource is A: a save on the upscale page carries A's
    // metadata, one on the repaint page B's. With no result source, the opened picture's metadata
    // is used.
    sources.resultSource = m_document.resultSource;
    sources.resultRun = m_document.resultRun;
    sources.quality = lossyQuality();
    // The result carries the metadata of the picture it was made from, which need not be the one
    // opened now.
    if (keepsMetadata())
        sources.metadata = page == ActivePage::Repaint || m_document.resultSource.isEmpty()
                               ? &m_document.sourceMetadata
                               : &m_document.resultMetadata;
    return sources;
}

// Asks FileCommands for the folder whether or not the picture was pasted, unlike quickSave, which
// tests that first. Without a FileCommands object the picture's own path is returned unchanged.
QString WorkflowWiring::keptSourceOf(const workflows::SaveSources& sources) const {
    const QString source = workflows::PictureSourceOf(sources);
    const FileCommands* commands = m_form.m_fileCommands;
    return commands ? commands->quickSaveSource(source) : source;
}

// Returning true swallows the key press, so the list does not handle it as well. Events of other
// objects, and events of the list other than a key press, go on as usual.
bool WorkflowWiring::eventFilter(QObject* watched, QEvent* event) {
    if (watched != m_form.batchUpscalePage()->batchList || event->type() != QEvent::KeyPress) return false;
    const int key = static_cast<QKeyEvent*>(event)->key();
    // Starts as false, so a handler that fails before it gives an answer leaves the key to the
    // list. The call is guarded because an exception must not escape into Qt's event loop.
    bool removed = false;
    runGuarded([&] { removed = m_batch->ListBox1KeyDown(key); });
    return removed;
}

namespace {

// The search is by name and among direct children only. The class has no Q_OBJECT macro, so Qt's
// own casts cannot tell it from a plain QObject, and dynamic_cast checks the type instead. The
// result is null if the form has not been wired.
WorkflowWiring* wiringOf(TForm1& form) {
    return dynamic_cast<WorkflowWiring*>(
        form.findChild<QObject*>(QString::fromLatin1(kWiringName), Qt::FindDirectChildrenOnly));
}

}  // namespace

// A second call for the same form does nothing, as a second wiring would run every handler twice.
// The new object is not leaked: its constructor makes it a child of the form.
void connectWorkflows(TForm1& form) {
    if (!wiringOf(form)) new WorkflowWiring(form, form.m_document);
}

// A form that was never wired gives an empty WindowWorkflows, so callers must test the pointers
// before using them.
WindowWorkflows workflowsOf(TForm1& form) {
    WorkflowWiring* wiring = wiringOf(form);
    return wiring ? wiring->workflows() : WindowWorkflows{};
}

}  // namespace ui
