// The translator: rewrites the captions of an object tree into a language, and translates single
// message texts. Language files are "<folder>/<code>.txt" (format in language_file.h), the folder
// being "lang" relative to the current directory unless set otherwise (the application sets the
// one that ships with it); their keys are TextKey values of the English texts.
//
// Used on the user-interface thread only; the module state is not protected.
#pragma once

#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

#include "i18n/language_file.h"
#include "i18n/messages.h"
#include "i18n/text_key.h"

namespace i18n {

inline constexpr char kLanguageFolder[] = "lang";

// The translator's state: the translations of the language loaded last and, for every object
// translated so far, its caption at its first translation (SourceCaptions). Switching languages
// therefore always starts again from the English design texts.
class Translator : public QObject {
    Q_OBJECT
  public:
    // The one instance the application uses (the free functions below).
    static Translator& instance();

    // A translator whose language files live in `languageFolder` (relative paths resolve against
    // the current directory at each Translate).
    explicit Translator(QString languageFolder = QString::fromLatin1(kLanguageFolder),
                        QObject* parent = nullptr);

    // Loads "<folder>/<code>.txt" when it exists (otherwise keeps the translations held), then
    // translates the caption of `root` and of every object below it: each object's children in
    // QObject::children() order (creation order), depth first. All design captions are recorded
    // before the first is rewritten. Throws TranslatorError naming the file when it exists but
    // cannot be read; then nothing changes.
    void translate(const QString& languageCode, QObject* root);
    // The translation of one English text, or the text itself when there is none. The program's
    // messages go through TranslateText(Message) below; this is for the captions and tests.
    QString translateText(const QString& text) const;

    // Where the language files are looked for from the next translate on; the translations held
    // stay until then.
    void setLanguageFolder(const QString& languageFolder) { m_languageFolder = languageFolder; }
    const QString& languageFolder() const { return m_languageFolder; }

    // The path of the language file for a code, or an empty string for a code that cannot name a
    // file in the folder (holding "/" or a zero character, or "." / "..").
    QString languageFilePath(const QString& languageCode) const;
    // The caption recorded at an object's first translation, or a null string.
    QString sourceCaption(const QObject* object) const { return m_sourceCaptions.value(object); }

  private:
    struct CaptionTarget {
        QPointer<QObject> object;
        const char* property;
    };
    void collectCaption(QObject* object, bool isRoot, QList<CaptionTarget>& targets);
    void collectTree(QObject* parent, QList<CaptionTarget>& targets);

    QString m_languageFolder;
    Translations m_translations;
    // Keyed on identity; an entry goes when its object is destroyed, so an object created later
    // at the same address starts afresh.
    QHash<const QObject*, QString> m_sourceCaptions;
};

// The application's translator: Translate(LanguageCode, mainWindow), TranslateText(message).
void Translate(const QString& languageCode, QObject* root);
// A message of the table (messages.h) in the language translated to last; its English text when
// the language file has no translation of it.
QString TranslateText(Message message);

}  // namespace i18n
