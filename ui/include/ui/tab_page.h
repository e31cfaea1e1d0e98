// A page of the page control. Its caption is the tab's text, exposed as the "caption" property so
// the translator can read and rewrite it; it reports being shown and resized.
#pragma once

#include <QWidget>

class QTabWidget;

namespace ui {

class TabPage : public QWidget {
    Q_OBJECT
    Q_PROPERTY(QString caption READ caption WRITE setCaption)
  public:
    explicit TabPage(const QString& caption, QWidget* parent = nullptr);

    QString caption() const { return m_caption; }
    // Also rewrites the tab's text once the page sits in a page control.
    void setCaption(const QString& caption);
    // Puts the page into `pages` as its last tab.
    void addTo(QTabWidget* pages);

  signals:
    void shown();
    void resized();

  protected:
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

  private:
    QString m_caption;
    QTabWidget* m_pages = nullptr;
};

}  // namespace ui
