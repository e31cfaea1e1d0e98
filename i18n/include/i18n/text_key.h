// The key under which a language file holds the translation of an English text.
#pragma once

#include <QByteArrayView>
#include <QString>

namespace i18n {

// The CRC-32 of the text's UTF-8 bytes (zlib's crc32, CRC-32/ISO-HDLC) as exactly 8 upper-case
// hexadecimal digits with leading zeros. TextKey("") is "00000000".
QString TextKey(const QString& text);
// The same for bytes that are already UTF-8.
QString TextKeyOfUtf8(QByteArrayView utf8);

}  // namespace i18n
