#include "i18n/caption.h"

#include <QAction>
#include <QMetaProperty>
#include <QObject>
#include <QPixmap>
#include <QVariant>

namespace i18n {

namespace {

constexpr char kSeparatorCaption[] = "-";

// QAction keeps its separator flag out of the meta-object, hence the one QtGui dependency.
bool isSeparatorAction(const QObject* object) {
    const auto* action = qobject_cast<const QAction*>(object);
    return action != nullptr && action->isSeparator();
}

bool hasWritableStringProperty(const QObject* object, const char* name) {
    const QMetaObject* meta = object->metaObject();
    const int index = meta->indexOfProperty(name);
    if (index < 0) return false;
    const QMetaProperty property = meta->property(index);
    return property.isWritable() && property.metaType() == QMetaType::fromType<QString>();
}

bool showsPicture(const QObject* object) { return !object->property("pixmap").value<QPixmap>().isNull(); }

}  // namespace

const char* captionProperty(const QObject* object, bool isRoot) {
    if (hasWritableStringProperty(object, "caption")) return "caption";
    // A label that shows a picture has no caption: setting its text would drop the picture.
    if (object->inherits("QLabel")) return showsPicture(object) ? nullptr : "text";
    if (object->inherits("QAction") || object->inherits("QAbstractButton")) return "text";
    if (object->inherits("QGroupBox")) return "title";
    if (object->isWidgetType() &&
        (isRoot || object->inherits("QMainWindow") || object->inherits("QDialog"))) {
        return "windowTitle";
    }
    return nullptr;
}

QString readCaption(const QObject* object, const char* property) {
    const QString caption = object->property(property).toString();
    // A separator shows no text; its caption is "-", as menu designers write it.
    if (caption.isEmpty() && isSeparatorAction(object)) return QString::fromLatin1(kSeparatorCaption);
    return caption;
}

void writeCaption(QObject* object, const char* property, const QString& caption) {
    const QString value =
        isSeparatorAction(object) && caption == QLatin1String(kSeparatorCaption) ? QString() : caption;
    // Writing an unchanged caption would still relayout the control; leave it alone.
    if (object->property(property).toString() == value) return;
    object->setProperty(property, value);
}

}  // namespace i18n
