// A language file from any bytes: decoding by byte-order mark, then the key/translation pairs.
#include <QByteArrayView>
#include <QString>
#include <cstddef>
#include <cstdint>

#include "i18n/language_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QString text = i18n::decodeLanguageFile(QByteArrayView(data, qsizetype(size)));
    const i18n::Translations translations = i18n::Translations::fromText(text);
    // Look up the first line's key, the path every caption takes.
    const qsizetype equals = text.indexOf(QLatin1Char('='));
    if (equals > 0) (void)translations.find(text.left(equals));
    return 0;
}
