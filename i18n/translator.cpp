#include "i18n/translator.h"

#include <sys/stat.h>

#include <QFile>
#include <QList>
#include <QPointer>

#include "i18n/caption.h"

namespace i18n {

Translator& Translator::instance() {
    static Translator translator;
    return translator;
}

Translator::Translator(QString languageFolder, QObject* parent)
    : QObject(parent), m_languageFolder(std::move(languageFolder)) {}

QString Translator::languageFilePath(const QString& languageCode) const {
    // A code comes from config.txt, outside the program's control: it must not lead elsewhere.
    if (languageCode.contains(QLatin1Char('/')) || languageCode.contains(QChar(u'\0')) ||
        languageCode == QLatin1String(".") || languageCode == QLatin1String("..")) {
        return QString();
    }
    return m_languageFolder + QLatin1Char('/') + languageCode + QLatin1String(".txt");
}

void Translator::translate(const QString& languageCode, QObject* root) {
    const QString path = languageFilePath(languageCode);
    struct stat info {};
    if (!path.isEmpty() && ::stat(QFile::encodeName(path).constData(), &info) == 0) {
        // Read completely before replacing anything, so a failure changes nothing.
        m_translations = readLanguageFile(path);
    }
    if (root == nullptr) return;
    translateObject(root, true);
    translateTree(root);
}

void Translator::translateTree(QObject* parent) {
    // Setting a caption could add or remove children; walk a snapshot and skip the dead.
    const QList<QPointer<QObject>> children = [parent] {
        QList<QPointer<QObject>> list;
        for (QObject* child : parent->children()) list.append(child);
        return list;
    }();
    for (const QPointer<QObject>& child : children) {
        if (child.isNull()) continue;
        translateObject(child.data(), false);
        if (!child.isNull()) translateTree(child.data());
    }
}

void Translator::translateObject(QObject* object, bool isRoot) {
    const char* property = captionProperty(object, isRoot);
    if (property == nullptr) return;
    auto recorded = m_sourceCaptions.constFind(object);
    QString source;
    if (recorded == m_sourceCaptions.constEnd()) {
        source = readCaption(object, property);
        m_sourceCaptions.insert(object, source);
        connect(object, &QObject::destroyed, this, [this](QObject* gone) { m_sourceCaptions.remove(gone); });
    } else {
        source = recorded.value();
    }
    writeCaption(object, property, translateText(source));
}

QString Translator::translateText(const QString& text) const {
    const QString translation = m_translations.find(TextKey(text));
    return translation.isEmpty() ? text : translation;
}

void Translate(const QString& languageCode, QObject* root) {
    Translator::instance().translate(languageCode, root);
}

QString TranslateText(const QString& text) { return Translator::instance().translateText(text); }

}  // namespace i18n
