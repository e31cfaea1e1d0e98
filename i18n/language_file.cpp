/*
 * Turns a language file into a lookup table: the bytes are read up to a size limit, decoded by
 * their byte-order mark and split into lines, whose upper-cased keys index the translations.
 * Lookups fold their key with the same function, and the two must stay in step or entries would no
 * longer be found.
 */
#include "i18n/language_file.h"

#include <QFile>
#include <cstdint>
#include <string>

#include "fileio/file_error.h"
#include "fileio/posix_file.h"

namespace i18n {

namespace {

// Folds a to z alone, so the result does not depend on the locale: "1a2f" becomes "1A2F", and
// letters outside ASCII stay as they are.
QString asciiUpper(const QString& text) {
    QString result = text;
    for (QChar& c : result) {
        if (c >= QLatin1Char('a') && c <= QLatin1Char('z')) c = QChar(c.unicode() - 'a' + 'A');
    }
    return result;
}

QString decodeUtf16(QByteArrayView bytes, bool littleEndian) {
    QString text;
    text.reserve(bytes.size() / 2);
    // A trailing odd byte cannot form a code unit and is dropped.
    for (qsizetype i = 0; i + 1 < bytes.size(); i += 2) {
        const auto first = static_cast<unsigned char>(bytes[i]);
        const auto second = static_cast<unsigned char>(bytes[i + 1]);
        // Bytes 41 00 give 0x0041 in little-endian order and 0x4100 in big-endian. Surrogate
        // halves are appended singly and form their pair in the QString.
        text.append(QChar(littleEndian ? char16_t(first | second << 8) : char16_t(first << 8 | second)));
    }
    return text;
}

}  // namespace

Translations Translations::fromText(const QString& text) {
    Translations translations;
    qsizetype start = 0;
    const qsizetype length = text.size();
    while (start <= length) {
        qsizetype end = start;
        while (end < length && text[end] != QLatin1Char('\r') && text[end] != QLatin1Char('\n')) ++end;
        const QStringView line = QStringView(text).mid(start, end - start);
        const qsizetype equals = line.indexOf(QLatin1Char('='));
        if (equals >= 0) {
            const QString key = asciiUpper(line.left(equals).toString());
            // QHash::insert would replace an earlier value, so this test is what lets the first
            // line win.
            if (!translations.m_byKey.contains(key))
                translations.m_byKey.insert(key, line.mid(equals + 1).toString());
        }
        if (end >= length) break;
        // In "A=1\r\nB=2", end moves from 3 to 4 and the next line starts at 5.
        if (text[end] == QLatin1Char('\r') && end + 1 < length && text[end + 1] == QLatin1Char('\n')) ++end;
        start = end + 1;
    }
    return translations;
}

QString Translations::find(const QString& key) const {
    QString translation = m_byKey.value(asciiUpper(key));
    // Bars are expanded in this copy at each lookup; the table keeps the text as the file has it.
    translation.replace(QLatin1Char('|'), QStringLiteral("\r\n"));
    return translation;
}

QString decodeLanguageFile(QByteArrayView bytes) {
    if (bytes.startsWith(QByteArrayView("\xEF\xBB\xBF"))) return QString::fromUtf8(bytes.sliced(3));
    if (bytes.startsWith(QByteArrayView("\xFF\xFE"))) return decodeUtf16(bytes.sliced(2), true);
    if (bytes.startsWith(QByteArrayView("\xFE\xFF"))) return decodeUtf16(bytes.sliced(2), false);
    return QString::fromUtf8(bytes);
}

Translations readLanguageFile(const QString& path) {
    const QByteArray nativePath = QFile::encodeName(path);
    std::string bytes;
    try {
        // A FIFO under the file's name is refused without waiting on it, so it cannot hang the window.
        bytes = fileio::readFileLimited(nativePath.toStdString(), std::uint64_t(kMaxLanguageFileBytes));
    } catch (const fileio::FileError& error) {
        // Only the size error is reworded; the others keep the message they came with.
        if (error.code() == fileio::kTooLarge) {
            throw TranslatorError(nativePath.toStdString() + ": too large for a language file (over " +
                                  std::to_string(kMaxLanguageFileBytes) + " bytes)");
        }
        throw TranslatorError(error.what());
    }
    return Translations::fromText(decodeLanguageFile(QByteArrayView(bytes.data(), qsizetype(bytes.size()))));
}

}  // namespace i18n
