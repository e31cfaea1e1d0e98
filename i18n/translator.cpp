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

    // Record every source caption before writing any: a caption written to one object can change
    // another's (a tool button shows its action's text), and that must not be taken for the other
    // object's design text.
    QList<CaptionTarget> targets;
    collectCaption(root, true, targets);
    collectTree(root, targets);
    for (const CaptionTarget& target : targets) {
        if (target.object.isNull()) continue;
        writeCaption(target.object.data(), target.property,
                     translateText(m_sourceCaptions.value(target.object.data())));
    }
}

void Translator::collectTree(QObject* parent, QList<CaptionTarget>& targets) {
    for (QObject* child : parent->children()) {
        collectCaption(child, false, targets);
        collectTree(child, targets);
    }
}

void Translator::collectCaption(QObject* object, bool isRoot, QList<CaptionTarget>& targets) {
    const char* property = captionProperty(object, isRoot);
    if (property == nullptr) return;
    if (!m_sourceCaptions.contains(object)) {
        m_sourceCaptions.insert(object, readCaption(object, property));
        connect(object, &QObject::destroyed, this, [this](QObject* gone) { m_sourceCaptions.remove(gone); });
    }
    targets.append({QPointer<QObject>(object), property});
}

QString Translator::translateText(const QString& text) const {
    const QString translation = m_translations.find(TextKey(text));
    return translation.isEmpty() ? text : translation;
}

void Translate(const QString& languageCode, QObject* root) {
    Translator::instance().translate(languageCode, root);
}

QString TranslateText(Message message) { return Translator::instance().translateText(EnglishText(message)); }

}  // namespace i18n
