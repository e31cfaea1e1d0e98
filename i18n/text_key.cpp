#include "i18n/text_key.h"

#include <zlib.h>

#include <algorithm>

namespace i18n {

QString TextKey(const QString& text) { return TextKeyOfUtf8(text.toUtf8()); }

QString TextKeyOfUtf8(QByteArrayView utf8) {
    uLong crc = crc32(0L, Z_NULL, 0);
    const auto* bytes = reinterpret_cast<const Bytef*>(utf8.data());
    qsizetype left = utf8.size();
    // zlib takes the length as uInt; feed very long texts in pieces.
    while (left > 0) {
        const auto piece = static_cast<uInt>(std::min<qsizetype>(left, 1 << 30));
        crc = crc32(crc, bytes, piece);
        bytes += piece;
        left -= piece;
    }
    return QStringLiteral("%1").arg(static_cast<quint32>(crc), 8, 16, QLatin1Char('0')).toUpper();
}

}  // namespace i18n
