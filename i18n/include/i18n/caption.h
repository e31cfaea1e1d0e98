// Which objects of a Qt object tree carry a translatable caption, and where it is kept.
//
// The translator needs no widget code: it recognises captions by class name and property.
//   - an object whose class declares a writable Q_PROPERTY "caption" (the convention for our own
//     widgets, e.g. a tab page whose setter also sets its tab's text, or a text panel): "caption";
//   - QAction (menu items, toolbar actions): "text"; a separator's caption reads as "-";
//   - QLabel (unless it shows a picture) and QAbstractButton (push, tool, check buttons): "text";
//   - QGroupBox: "title";
//   - the root of a translation, and windows in its tree (QMainWindow, QDialog): "windowTitle".
// Everything else (menus, edits, spin boxes, lists, combo boxes, timers, layouts, ...) has none.
#pragma once

#include <QString>

class QObject;

namespace i18n {

// The name of the property that holds `object`'s caption, or nullptr when it has none. `isRoot`
// is true for the root of a translation, whose window title counts as its caption.
const char* captionProperty(const QObject* object, bool isRoot);
// The object's caption through that property.
QString readCaption(const QObject* object, const char* property);
// Sets the caption through that property.
void writeCaption(QObject* object, const char* property, const QString& caption);

}  // namespace i18n
