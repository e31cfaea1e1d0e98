// Language files: lang/<code>.txt, one "KEY=translation" pair per line.
//
// Encoding: UTF-8, with or without a byte-order mark; a file starting with a UTF-16 byte-order
// mark (FF FE little-endian, FE FF big-endian) is read as UTF-16. CR, LF and CR LF end a line.
// The key is everything before the first "=", the translation everything after it; a line
// without "=" is never matched. Nothing is trimmed. Keys match without regard to ASCII letter
// case and the first line with a key wins. In a translation "|" stands for a line break (CR LF);
// an empty translation counts as none.
#pragma once

#include <QByteArrayView>
#include <QHash>
#include <QString>
#include <stdexcept>

namespace i18n {

// The error raised when a language file exists but cannot be read; the message names the file
// and the reason ("lang/DE.txt: Permission denied").
class TranslatorError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// A file larger than this is refused rather than read into memory.
inline constexpr qint64 kMaxLanguageFileBytes = 16 * 1024 * 1024;

// The key/translation pairs of one language file.
class Translations {
  public:
    // Reads the pairs from the decoded text of a language file.
    static Translations fromText(const QString& text);

    // The translation on the first line whose key equals `key` ignoring ASCII letter case, with
    // "|" already turned into CR LF; an empty string when there is no such line.
    QString find(const QString& key) const;
    // Number of distinct keys.
    qsizetype size() const { return m_byKey.size(); }

  private:
    QHash<QString, QString> m_byKey;  // keys in ASCII upper case
};

// The text of a language file's bytes, by the byte-order mark rules above.
QString decodeLanguageFile(QByteArrayView bytes);
// Reads and decodes the file at `path`. Throws TranslatorError naming the file when it cannot be
// opened or read, is not a regular file, or is larger than kMaxLanguageFileBytes.
Translations readLanguageFile(const QString& path);

}  // namespace i18n
