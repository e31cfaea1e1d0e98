#include "i18n/language_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <cerrno>
#include <cstring>

namespace i18n {

namespace {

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
        text.append(QChar(littleEndian ? char16_t(first | second << 8) : char16_t(first << 8 | second)));
    }
    return text;
}

[[noreturn]] void throwFileError(const QString& path, int errorNumber) {
    throw TranslatorError(QFile::encodeName(path).toStdString() + ": " + std::strerror(errorNumber));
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
            if (!translations.m_byKey.contains(key))
                translations.m_byKey.insert(key, line.mid(equals + 1).toString());
        }
        if (end >= length) break;
        if (text[end] == QLatin1Char('\r') && end + 1 < length && text[end + 1] == QLatin1Char('\n')) ++end;
        start = end + 1;
    }
    return translations;
}

QString Translations::find(const QString& key) const {
    QString translation = m_byKey.value(asciiUpper(key));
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
    // O_NONBLOCK: a FIFO under the file's name must not hang the window.
    const int fd = ::open(nativePath.constData(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) throwFileError(path, errno);
    struct FdCloser {
        int fd;
        ~FdCloser() { ::close(fd); }
    } closer{fd};

    struct stat info {};
    if (::fstat(fd, &info) != 0) throwFileError(path, errno);
    if (S_ISDIR(info.st_mode)) throwFileError(path, EISDIR);
    if (!S_ISREG(info.st_mode)) throw TranslatorError(nativePath.toStdString() + ": not a regular file");
    if (info.st_size > kMaxLanguageFileBytes) {
        throw TranslatorError(nativePath.toStdString() + ": too large for a language file (over " +
                              std::to_string(kMaxLanguageFileBytes) + " bytes)");
    }

    QByteArray bytes(static_cast<qsizetype>(info.st_size), Qt::Uninitialized);
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t got = ::read(fd, bytes.data() + done, static_cast<std::size_t>(bytes.size() - done));
        if (got < 0) {
            if (errno == EINTR) continue;
            throwFileError(path, errno);
        }
        if (got == 0) break;
        done += got;
    }
    bytes.truncate(done);
    return Translations::fromText(decodeLanguageFile(bytes));
}

}  // namespace i18n
