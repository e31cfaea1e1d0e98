// Answers the modal dialogs the window opens, in the order a user would: the save dialog with a
// name and a filter entry (or cancelled), a question with Yes or No. A timer keeps looking, so it
// does not matter how soon a dialog comes up; a dialog the script did not expect is closed (a
// question with No, a file dialog cancelled) and counted.
#pragma once

#include <QAbstractButton>
#include <QApplication>
#include <QFileDialog>
#include <QLineEdit>
#include <QList>
#include <QMessageBox>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QTimer>

namespace workflow_test {

class DialogScript : public QObject {
  public:
    struct Step {
        enum Kind { SaveAs, Cancel, Yes, No } kind;
        QString fileName;     // SaveAs: the name typed
        int filterIndex = 1;  // SaveAs: the filter entry left selected, 1-based
    };
    static Step saveAs(const QString& fileName, int filterIndex = 1) {
        return {Step::SaveAs, fileName, filterIndex};
    }
    static Step cancel() { return {Step::Cancel, {}, 1}; }
    static Step yes() { return {Step::Yes, {}, 1}; }
    static Step no() { return {Step::No, {}, 1}; }

    explicit DialogScript(QList<Step> steps) : m_steps(std::move(steps)) {
        m_timer.setInterval(20);
        connect(&m_timer, &QTimer::timeout, this, [this] { answer(); });
        m_timer.start();
    }

    int stepsLeft() const { return int(m_steps.size()); }
    QStringList questions;  // the texts of the questions met, in order
    int unexpected = 0;     // dialogs met that the script had no step for
    // What each file dialog met showed before it was answered: the folder it was in and the name
    // in its name field.
    struct Shown {
        QString folder;
        QString fileName;
    };
    QList<Shown> fileDialogs;

  private:
    void answer() {
        QWidget* modal = QApplication::activeModalWidget();
        if (!modal || modal == m_answering) return;
        if (auto* box = qobject_cast<QMessageBox*>(modal)) {
            questions << box->text();
            const bool scripted =
                !m_steps.isEmpty() && (m_steps.first().kind == Step::Yes || m_steps.first().kind == Step::No);
            const bool yes = scripted && m_steps.takeFirst().kind == Step::Yes;
            if (!scripted) ++unexpected;
            m_answering = box;
            if (QAbstractButton* button = box->button(yes ? QMessageBox::Yes : QMessageBox::No))
                QMetaObject::invokeMethod(button, "click", Qt::QueuedConnection);
            else
                QMetaObject::invokeMethod(box, "reject", Qt::QueuedConnection);
            return;
        }
        auto* dialog = qobject_cast<QFileDialog*>(modal);
        if (!dialog) return;
        m_answering = dialog;
        // The name field of the dialog's own widgets (a native dialog has none to look at).
        const auto* nameField = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        fileDialogs << Shown{dialog->directory().absolutePath(),
                             nameField ? nameField->text() : QStringLiteral("(no name field)")};
        const bool scripted = !m_steps.isEmpty() && m_steps.first().kind == Step::SaveAs;
        if (!scripted) {
            if (m_steps.isEmpty() || m_steps.first().kind != Step::Cancel) ++unexpected;
            if (!m_steps.isEmpty() && m_steps.first().kind == Step::Cancel) m_steps.removeFirst();
            QMetaObject::invokeMethod(dialog, "reject", Qt::QueuedConnection);
            return;
        }
        const Step step = m_steps.takeFirst();
        const QStringList filters = dialog->nameFilters();
        if (step.filterIndex >= 1 && step.filterIndex <= filters.size())
            dialog->selectNameFilter(filters[step.filterIndex - 1]);
        // selectFile leaves the name field alone while it has the keyboard focus.
        if (QWidget* focused = dialog->focusWidget()) focused->clearFocus();
        dialog->selectFile(step.fileName);
        // As the dialog's Save button does; queued, so that this timer goes on looking while the
        // dialog itself asks something.
        QMetaObject::invokeMethod(dialog, "accept", Qt::QueuedConnection);
    }

    QList<Step> m_steps;
    QTimer m_timer;
    // The dialog answered last, until it is gone or another one is in front: a queued answer
    // takes a moment to close it. A file dialog that asked a question of its own is answered anew
    // when it is in front again.
    QPointer<QWidget> m_answering;
};

}  // namespace workflow_test
