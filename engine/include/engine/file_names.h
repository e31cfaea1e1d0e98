// File names as the system has them (bytes) and as the program shows and builds them (text).
//
// A name on Linux is any bytes but "/" and NUL, and need not be UTF-8 (a memory card written by a
// camera, an archive made elsewhere). QFile::decodeName turns each byte it cannot read into U+FFFD,
// so such a name no longer leads back to its file. These two keep every name: the bytes of valid
// UTF-8 become their characters, and each other byte b becomes the lone surrogate U+DC00 + b (from
// U+DC80 to U+DCFF), which valid UTF-8 never yields; encoding turns those back into the bytes. So
// encodeFileName(decodeFileName(bytes)) == bytes for every name, and for UTF-8 names both agree
// with QFile's.
#pragma once

#include <QByteArray>
#include <QString>
#include <string>

namespace engine {

// The text of the name `bytes`, by the rule above.
QString decodeFileName(const QByteArray& bytes);

// The bytes of `name`; a surrogate that stands for no byte becomes U+FFFD's UTF-8.
QByteArray encodeFileName(const QString& name);

// encodeFileName as the file layer's and the codecs' path type.
inline std::string localFileName(const QString& name) { return encodeFileName(name).toStdString(); }

}  // namespace engine
