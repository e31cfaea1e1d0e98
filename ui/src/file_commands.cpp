#include "ui/file_commands.h"

#include <sys/stat.h>

#include <QAbstractItemView>
#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QKeyEvent>
#include <QKeySequence>
#include <QMenu>
#include <QMimeData>
#include <QShortcut>
#include <QStandardPaths>
#include <QToolButton>
#include <QUrl>

#include "engine/folders.h"
#include "i18n/translator.h"
#include "imaging/image.h"
#include "ui/error_report.h"
#include "ui/form1.h"
#include "workflows/bitmaps.h"

namespace ui {

QString PastedPictureName(const QDateTime& time) {
    return QStringLiteral("pasted-") + time.toString(QStringLiteral("yyyyMMdd-HHmmss"));
}

QString FreePastedPicturePath(const QString& folder, const QDateTime& time) {
    const QString stem = folder + QLatin1Char('/') + PastedPictureName(time);
    QString path = stem + QStringLiteral(".png");
    for (int n = 2; QFileInfo::exists(path) || QFileInfo(path).isSymLink(); ++n)
        path = stem + QStringLiteral("-%1.png").arg(n);
    return path;
}

QString QuickSaveSourceFor(const QString& sourceFile, const QString& pastedFolder, const QString& picturesFolder) {
    const QFileInfo source(sourceFile);
    if (pastedFolder.isEmpty() || source.absolutePath() != QDir(pastedFolder).absolutePath()) return sourceFile;
    return picturesFolder + QLatin1Char('/') + source.fileName();
}

FileCommands::FileCommands(TForm1& form, QString recentListPath, QString picturesFolder)
    : QObject(&form), m_form(form), m_recentListPath(std::move(recentListPath)),
      m_picturesFolder(std::move(picturesFolder)) {
    setObjectName(QStringLiteral("FileCommands"));
    if (m_picturesFolder.isEmpty()) {
        m_picturesFolder = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
        if (m_picturesFolder.isEmpty() || !QFileInfo(m_picturesFolder).isDir()) m_picturesFolder = QDir::homePath();
    }
    if (!m_recentListPath.isEmpty()) {
        std::string error;
        m_recent = runtime::loadRecentFiles(QFile::encodeName(m_recentListPath).toStdString(), &error);
        // The list is a convenience: one that cannot be read starts empty, said on the terminal.
        if (!error.empty()) qWarning("%s", error.c_str());
    }
    m_menu = new QMenu(&form);
    m_menu->setObjectName(QStringLiteral("RecentMenu"));
    QToolButton* open = form.toolBar()->openButton;
    open->setMenu(m_menu);
    // The button's face still opens the dialog; its arrow shows the list.
    open->setPopupMode(QToolButton::MenuButtonPopup);
    // Built each time it opens: in the current language, and never while one of its entries is
    // still delivering its click (an entry's action changes the list).
    connect(m_menu, &QMenu::aboutToShow, this, &FileCommands::rebuildMenu);
    rebuildMenu();
    addShortcuts();
}

FileCommands::~FileCommands() {
    for (const QString& path : m_pasted) QFile::remove(path);
}

void FileCommands::addShortcuts() {
    struct Binding {
        QKeySequence keys;
        std::function<void()> action;
    };
    const Binding bindings[] = {
        {QKeySequence(Qt::CTRL | Qt::Key_O), [this] { m_form.toolBar()->openButton->click(); }},
        {QKeySequence(Qt::CTRL | Qt::Key_V), [this] { Paste(); }},
        {QKeySequence(Qt::CTRL | Qt::Key_S), [this] { m_form.toolBar()->saveButton->click(); }},
        {QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_S),
         [this] { m_form.toolBar()->quickSaveButton->click(); }},
        {QKeySequence(Qt::CTRL | Qt::Key_C), [this] { m_form.toolBar()->copyButton->click(); }},
    };
    for (const Binding& binding : bindings) {
        // Window-wide, and second to a focused edit field: Qt offers each key to the focused
        // widget first (ShortcutOverride), and text fields keep copy, paste and the like.
        auto* shortcut = new QShortcut(binding.keys, &m_form);
        shortcut->setContext(Qt::WindowShortcut);
        connectGuarded(shortcut, &QShortcut::activated, this, binding.action);
    }
    // Item views copy their current entry on Ctrl+C but, unlike text fields, do not claim the key
    // before the shortcuts are looked at.
    for (QAbstractItemView* view : m_form.findChildren<QAbstractItemView*>()) view->installEventFilter(this);
}

bool FileCommands::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::ShortcutOverride && static_cast<QKeyEvent*>(event)->matches(QKeySequence::Copy))
        event->accept();
    return QObject::eventFilter(watched, event);
}

QString FileCommands::pastedFolder() {
    const QString folder = engine::WorkFolder() + QStringLiteral("/pasted");
    ::mkdir(QFile::encodeName(folder).constData(), 0700);
    // The engine reads the pasted picture from here: the folder must be the user's alone.
    engine::checkPrivateFolder(folder);
    return folder;
}

void FileCommands::Paste() {
    const QMimeData* data = QApplication::clipboard()->mimeData();
    if (data && data->hasImage()) {
        const QImage picture = qvariant_cast<QImage>(data->imageData());
        if (!picture.isNull()) {
            const QString path = FreePastedPicturePath(pastedFolder(), QDateTime::currentDateTime());
            imaging::writePng(workflows::ImageFromBitmap(picture.convertToFormat(QImage::Format_ARGB32)),
                              QFile::encodeName(path).toStdString());
            m_pasted.append(path);
            m_form.LoadImage(path);
            return;
        }
    }
    if (data && data->hasUrls()) {
        const QStringList files = droppedFileNames(*data);
        if (!files.isEmpty()) {
            m_form.FormDropFiles(files);
            return;
        }
    }
    m_form.noticeStrip()->ShowNotice(i18n::TranslateText(i18n::Message::ClipboardHoldsNoPicture));
}

void FileCommands::OpenRecent(const QString& path) {
    if (!QFileInfo(path).isFile()) {
        m_recent.remove(QFile::encodeName(path).toStdString());
        saveRecent();
        m_form.noticeStrip()->ShowNotice(i18n::TranslateText(i18n::Message::RecentPictureGone).arg(path));
        return;
    }
    m_form.LoadImage(path);
}

void FileCommands::ClearRecent() {
    m_recent.clear();
    saveRecent();
}

void FileCommands::PictureOpened(const QString& path) {
    if (m_pasted.contains(path)) return;
    if (m_recent.add(QFile::encodeName(QFileInfo(path).absoluteFilePath()).toStdString())) saveRecent();
}

QString FileCommands::quickSaveSource(const QString& sourceFile) const {
    if (!isPasted(sourceFile)) return sourceFile;
    return QuickSaveSourceFor(sourceFile, QFileInfo(sourceFile).absolutePath(), m_picturesFolder);
}

bool FileCommands::isPasted(const QString& sourceFile) const { return m_pasted.contains(sourceFile); }

void FileCommands::saveRecent() {
    if (m_recentListPath.isEmpty()) return;
    std::string error;
    // Losing the list is no reason to interrupt the user; the terminal hears of it.
    if (!runtime::saveRecentFiles(QFile::encodeName(m_recentListPath).toStdString(), m_recent, &error))
        qWarning("%s", error.c_str());
}

void FileCommands::rebuildMenu() {
    m_menu->clear();
    if (m_recent.empty()) {
        m_menu->addAction(i18n::TranslateText(i18n::Message::NoPicturesOpenedYet))->setEnabled(false);
        return;
    }
    for (const std::string& entry : m_recent.paths()) {
        const QString path = QFile::decodeName(entry.c_str());
        // "&" would be taken for a keyboard accelerator.
        QAction* item = m_menu->addAction(QString(path).replace(QLatin1Char('&'), QStringLiteral("&&")));
        connectGuarded(item, &QAction::triggered, this, [this, path] { OpenRecent(path); });
    }
    m_menu->addSeparator();
    QAction* clear = m_menu->addAction(i18n::TranslateText(i18n::Message::ClearTheList));
    connectGuarded(clear, &QAction::triggered, this, [this] { ClearRecent(); });
}

}  // namespace ui
