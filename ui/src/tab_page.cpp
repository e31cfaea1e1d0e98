/*
 * A tab page that keeps its own caption, copies changes to its tab once it has been added, and
 * signals when it is shown or resized.
 */
#include "ui/tab_page.h"

#include <QTabWidget>

namespace ui {

TabPage::TabPage(const QString& caption, QWidget* parent) : QWidget(parent), m_caption(caption) {}

void TabPage::setCaption(const QString& caption) {
    m_caption = caption;
    if (m_pages) {
        const int index = m_pages->indexOf(this);
        // indexOf gives -1 once the page has left the tab widget; the caption is then just stored.
        if (index >= 0) m_pages->setTabText(index, caption);
    }
}

void TabPage::addTo(QTabWidget* pages) {
    m_pages = pages;
    pages->addTab(this, m_caption);
}

void TabPage::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    emit shown();
}

void TabPage::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    emit resized();
}

}  // namespace ui
