// The keyboard and menu ways into the main window's pictures: Ctrl+O opens, Ctrl+V pastes a
// picture (or the files copied in a file manager), Ctrl+S saves, Ctrl+Shift+S quick-saves, Ctrl+C
// copies, and the "Open image" button's menu lists the pictures opened last.
//
// The shortcuts belong to the window; an edit field or list that has its own meaning for a key
// keeps it: Qt asks the focused widget first, text fields claim copy and paste themselves, and
// the window's lists (the batch list) are made to claim copy, which copies the entry's path.
//
// A pasted picture is written as "pasted-<yyyyMMdd-HHmmss>.png" into the folder "pasted" of the
// private work folder (mode 0700, checked like the engine's own folder), because the engine reads
// its input from a file. Quick save of a pasted picture writes to the user's pictures folder
// under that name with the page's suffix, as its own folder is private and emptied at exit.
#pragma once

#include <QDateTime>
#include <QObject>
#include <QString>
#include <QStringList>

#include "runtime/recent_files.h"

class QMenu;

namespace ui {

class TForm1;

// "pasted-<yyyyMMdd-HHmmss>" for a picture pasted at `time`.
QString PastedPictureName(const QDateTime& time);
// "<folder>/<name>.png" with the name above, or with "-2", "-3", ... after it when that file
// exists (two pastes within a second).
QString FreePastedPicturePath(const QString& folder, const QDateTime& time);
// Where Quick save puts the result of `sourceFile`: a picture pasted into `pastedFolder` is saved
// under its name in `picturesFolder`; any other stays where it is.
QString QuickSaveSourceFor(const QString& sourceFile, const QString& pastedFolder, const QString& picturesFolder);

class FileCommands : public QObject {
    Q_OBJECT
  public:
    // Adds the shortcuts to `form` and the recent menu to its "Open image" button. The list is
    // read from `recentListPath` (empty: nothing kept); quick saves of pasted pictures go to
    // `picturesFolder` (empty: the desktop's pictures folder, else the home folder).
    FileCommands(TForm1& form, QString recentListPath, QString picturesFolder);
    // Removes the pictures pasted in this session: they live in the private folder only for the
    // engine's sake.
    ~FileCommands() override;

    // Ctrl+V: a picture on the clipboard is written as a pasted picture and opened; local files on
    // it (copied in a file manager) are taken as if dropped on the window. Says on the notice
    // strip when it holds neither. Throws what writing or opening the picture throws.
    void Paste();
    // A recent entry chosen: opens it, or, when it is gone, takes it off the list and says so.
    void OpenRecent(const QString& path);
    void ClearRecent();
    // The window opened `path`: it goes to the top of the list, which is written at once (a
    // pasted picture is not listed: its file goes away at exit).
    void PictureOpened(const QString& path);

    QString quickSaveSource(const QString& sourceFile) const;
    bool isPasted(const QString& sourceFile) const;
    const runtime::RecentFiles& recentFiles() const { return m_recent; }
    QMenu* recentMenu() const { return m_menu; }
    // The work folder's "pasted", made private on first use. Throws EngineError when it is not.
    static QString pastedFolder();

  protected:
    // A focused list claims Ctrl+C for its own copy before the window's shortcut sees it.
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void addShortcuts();
    void rebuildMenu();
    void saveRecent();

    TForm1& m_form;
    QString m_recentListPath;
    QString m_picturesFolder;
    runtime::RecentFiles m_recent;
    QMenu* m_menu = nullptr;
    QStringList m_pasted;  // pictures pasted in this session
};

}  // namespace ui
