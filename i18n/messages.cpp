/*
 * Serves the English texts of kMessages, one by enum value or all in table order.
 */
#include "i18n/messages.h"

namespace i18n {

QString EnglishText(Message message) {
    const auto index = static_cast<std::size_t>(message);
    // A value of kMessageCount or above gives a null string without indexing the table.
    return index < kMessageCount ? QString::fromUtf8(kMessages[index].english) : QString();
}

QStringList MessageTexts() {
    QStringList texts;
    texts.reserve(qsizetype(kMessageCount));
    for (const MessageEntry& entry : kMessages) texts.append(QString::fromUtf8(entry.english));
    return texts;
}

}  // namespace i18n
