/*
 * Builds a panel that tells the user the graphics card is unsupported and lists three driver pages
 * as clickable links. The constructor creates the links from one table and routes their signals
 * through guarded connections to the handlers below. Clicks end in openWebPage, while hover
 * changes only the link's colour.
 */
#include "ui/no_device_panel.h"

#include <QDesktopServices>
#include <QLabel>
#include <QUrl>
#include <QVBoxLayout>

#include "ui/error_report.h"
#include "ui/small_controls.h"
#include "ui/web_addresses.h"

namespace ui {

NoDevicePanel::NoDevicePanel(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("DisabledPanel"));
    // Starts hidden, since a child widget would otherwise appear together with its parent window;
    // TForm1::ShowNoDevicePanel hides the pages and shows this panel in their place.
    hide();
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(16, 88, 16, 16);
    column->setSpacing(12);
    message = new QLabel(
        QStringLiteral("Your graphics card does not support this program. \r\nPlease upgrade your drivers:"),
        this);
    message->setObjectName(QStringLiteral("Label5"));
    message->setAlignment(Qt::AlignCenter);
    QFont messageFont = message->font();
    messageFont.setPixelSize(16);
    message->setFont(messageFont);
    column->addWidget(message);
    column->addSpacing(16);
    struct LinkDesign {
        const char* name;
        const char* vendor;
        const char* address;
        LinkLabel* NoDevicePanel::*member;
        void (NoDevicePanel::*handler)();
    };
    // The address here feeds only the visible text. The click handler names its page itself, so
    // change both together or a link will show one address and open another.
    const LinkDesign links[] = {
        {"Label6", "AMD", kAmdDriverPage, &NoDevicePanel::amdLink, &NoDevicePanel::Label6Click},
        {"Label7", "Intel", kIntelDriverPage, &NoDevicePanel::intelLink, &NoDevicePanel::Label7Click},
        {"Label8", "NVIDIA", kNvidiaDriverPage, &NoDevicePanel::nvidiaLink, &NoDevicePanel::Label8Click},
    };
    for (const LinkDesign& design : links) {
        auto* link = new LinkLabel(this);
        link->setObjectName(QString::fromLatin1(design.name));
        link->setText(QString::fromLatin1(design.vendor) + QStringLiteral(": ") +
                      QString::fromLatin1(design.address));
        link->setAlignment(Qt::AlignCenter);
        link->setFontColor(Qt::black);
        // The handler pointer is copied into the lambda because the table is local and gone once
        // the constructor returns.
        connectGuarded(link, &LinkLabel::clicked, this, [this, h = design.handler] { (this->*h)(); });
        connectGuarded(link, &LinkLabel::mouseEntered, this, [this, link] { Label6MouseEnter(link); });
        connectGuarded(link, &LinkLabel::mouseLeft, this, [this, link] { Label6MouseLeave(link); });
        this->*design.member = link;
        column->addWidget(link);
    }
    // Takes the spare height, keeping the message and links together near the top.
    column->addStretch(1);
}

void NoDevicePanel::openWebPage(const QString& address) {
    // Whether a browser could be started is not reported.
    QDesktopServices::openUrl(QUrl(address));
}

void NoDevicePanel::Label6Click() { openWebPage(QString::fromLatin1(kAmdDriverPage)); }
void NoDevicePanel::Label7Click() { openWebPage(QString::fromLatin1(kIntelDriverPage)); }
void NoDevicePanel::Label8Click() { openWebPage(QString::fromLatin1(kNvidiaDriverPage)); }

// Serves all three links, despite its name; a label that is not a LinkLabel is ignored.
void NoDevicePanel::Label6MouseEnter(QLabel* label) {
    if (auto* link = qobject_cast<LinkLabel*>(label)) link->setFontColor(QColor(255, 0, 0));
}

void NoDevicePanel::Label6MouseLeave(QLabel* label) {
    // Black must match the colour set in the constructor, or a link would look different after the
    // first hover.
    if (auto* link = qobject_cast<LinkLabel*>(label)) link->setFontColor(Qt::black);
}

}  // namespace ui
