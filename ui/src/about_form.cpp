/*
 * Builds a fixed-size dialog with a picture strip, title, guide link, disclaimer, credits and a
 * Close button. The constructor places everything by absolute pixel coordinates and makes each
 * control a child of the form, which therefore deletes them with itself. A click on the link is
 * only passed on as guideRequested(); TForm1::setSecondaryWindows() connects that signal to the
 * code that opens the guide. Of the child controls only the link is kept in a member, because the
 * hover handlers recolour it later.
 */
#include "ui/about_form.h"

#include <QPlainTextEdit>
#include <QPushButton>

#include "ui/preview_widgets.h"
#include "ui/small_controls.h"

namespace ui {
namespace {

// Shown through QString::fromLatin1(), so a character outside Latin-1 would come out wrong here;
// the credits below are decoded as UTF-8 instead.
const char* const kDisclaimer =
    "This software is provided \"as is\", without warranty of any kind, express or implied. In no event "
    "shall the authors be liable for any claim, damages or other liability arising from the use of this "
    "software.\n\n"
    "You may copy and redistribute this software freely.\n\n"
    "Third party:";

const char* const kCredits =
    "Test images: photographs by Stefan van der Walt and Rachel Michetti (CC0, from the scikit-image sample "
    "data); drawing made for this program (CC0).\n"
    "Icons, flags and pictures: drawn for this program.\n"
    "\n"
    "Qt 6 - LGPL-3.0, The Qt Company and contributors\n"
    "oneDNN - Apache-2.0, Intel Corporation\n"
    "libpng - libpng licence\n"
    "zlib - zlib licence, Jean-loup Gailly and Mark Adler\n"
    "libjpeg-turbo - IJG and BSD-3-Clause licences\n"
    "libwebp - BSD-3-Clause, Google\n"
    "libtiff - libtiff licence, Sam Leffler and Silicon Graphics\n"
    "stb_image - public domain / MIT, Sean Barrett\n"
    "\n"
    "waifu2x CUNet model weights (nagadomi) - MIT\n"
    "Real-CUGAN model weights (bilibili) - MIT\n"
    "Real-ESRGAN x4plus model weights (Xintao Wang) - BSD-3-Clause\n"
    "Anime4K CNN model weights (bloc97) via @websr/websr - MIT\n"
    "The licence texts of the model weights: guide/model-licences.txt\n";

}  // namespace

TAboutForm::TAboutForm(QWidget* parent) : QWidget(parent, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint) {
    setObjectName(QStringLiteral("AboutForm"));
    setWindowTitle(QStringLiteral("About"));
    setFixedSize(583, 492);
    setAutoFillBackground(true);
    // palette() returns a const reference, so the change is made on a copy and set back. Child
    // labels inherit it and stay black on white even under a dark desktop theme.
    QPalette colours = palette();
    colours.setColor(QPalette::Window, Qt::white);
    colours.setColor(QPalette::WindowText, Qt::black);
    setPalette(colours);

    auto* picture = new PictureControl(this);
    picture->setObjectName(QStringLiteral("Image1"));
    picture->setGeometry(0, 0, 168, 492);
    picture->setPicture(QImage(QStringLiteral(":/about.png")));

    auto* title = new QLabel(QStringLiteral("Norvale AI Upscale and Denoise 1.8"), this);
    title->setObjectName(QStringLiteral("Label1"));
    title->setGeometry(168, 16, 416, 45);
    title->setAlignment(Qt::AlignCenter);
    QFont titleFont = title->font();
    // Font sizes are given in pixels because the label geometry is fixed in pixels too.
    titleFont.setPixelSize(24);
    titleFont.setStretch(QFont::SemiCondensed);
    title->setFont(titleFont);

    m_label2 = new LinkLabel(this);
    m_label2->setObjectName(QStringLiteral("Label2"));
    // There is no web site: the link leads to the user guide that ships with the application.
    m_label2->setText(QStringLiteral("User guide"));
    // Centres the link in the 416 pixels to the right of the picture: (416 - 161) / 2 is 127 in
    // integer division, so it starts at x = 295.
    m_label2->setGeometry(168 + (416 - 161) / 2, 64, 161, 20);
    m_label2->setCursor(Qt::PointingHandCursor);
    m_label2->setAlignment(Qt::AlignCenter);
    QFont linkFont = m_label2->font();
    linkFont.setPixelSize(15);
    linkFont.setUnderline(true);
    m_label2->setFont(linkFont);
    m_label2->setFontColor(Qt::black);
    connect(m_label2, &LinkLabel::clicked, this, &TAboutForm::Label2Click);
    connect(m_label2, &LinkLabel::mouseEntered, this, &TAboutForm::Label2MouseEnter);
    connect(m_label2, &LinkLabel::mouseLeft, this, &TAboutForm::Label2MouseLeave);

    auto* disclaimer = new QLabel(QString::fromLatin1(kDisclaimer), this);
    disclaimer->setObjectName(QStringLiteral("Label6"));
    disclaimer->setGeometry(192, 104, 367, 176);
    disclaimer->setWordWrap(true);
    disclaimer->setAlignment(Qt::AlignLeft | Qt::AlignTop);

    auto* credits = new QPlainTextEdit(this);
    credits->setObjectName(QStringLiteral("Memo1"));
    // The credits need more than 90 pixels of height, hence a read-only text box that scrolls
    // instead of a label.
    credits->setGeometry(192, 288, 367, 90);
    credits->setReadOnly(true);
    credits->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    credits->setPlainText(QString::fromUtf8(kCredits));

    auto* close = new QPushButton(QStringLiteral("Close"), this);
    close->setObjectName(QStringLiteral("Button1"));
    // Gives x = 484 and y = 451. The right edge, 484 + 75 = 559, lines up with the text boxes,
    // which end at 192 + 367 = 559.
    close->setGeometry(583 - 75 - 24, 492 - 25 - 16, 75, 25);
    connect(close, &QPushButton::clicked, this, &TAboutForm::Button1Click);
}

void TAboutForm::Label2Click() { emit guideRequested(); }
void TAboutForm::Label2MouseEnter() { m_label2->setFontColor(QColor(255, 0, 0)); }
void TAboutForm::Label2MouseLeave() { m_label2->setFontColor(Qt::black); }
// Closing only hides the form, since it does not set Qt::WA_DeleteOnClose; TForm1 can show the
// same object again.
void TAboutForm::Button1Click() { close(); }

}  // namespace ui
