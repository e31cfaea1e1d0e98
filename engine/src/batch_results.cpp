/*
 * Decides whether a picture may run without its result colliding with another picture of the
 * batch. The constructor records which source could produce each result name and which files are
 * inputs; check then looks a target up there and claims its result. Paths are compared as keys
 * from batchPathKey, so different spellings of one file match.
 */
#include "engine/batch_results.h"

#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <QDir>

#include "engine/batch_files.h"
#include "engine/file_names.h"

namespace engine {

QString batchPathKey(const QString& path) {
    QString absolute = path;
    if (!absolute.startsWith(QLatin1Char('/'))) {
        QByteArray here(PATH_MAX, '\0');
        if (::getcwd(here.data(), here.size()))
            absolute = decodeFileName(QByteArray(here.constData())) + QLatin1Char('/') + path;
    }
    absolute = QDir::cleanPath(absolute);
    // The nearest folder above the name that exists, with its links resolved, and the rest as
    // written (folders a batch has not made yet).
    QString rest = absolute.mid(absolute.lastIndexOf(QLatin1Char('/')));
    // Only folders are resolved, so a picture that is itself a link keeps its own key. If "/tmp/l"
    // links to "/data" and "new" does not exist, "/tmp/l/new/p.png" becomes "/data/new/p.png".
    QString folder = absolute.left(absolute.lastIndexOf(QLatin1Char('/')));
    while (!folder.isEmpty()) {
        if (char* resolved = ::realpath(encodeFileName(folder).constData(), nullptr)) {
            QString key = decodeFileName(QByteArray(resolved));
            ::free(resolved);
            // The rest begins with "/", so a root folder is dropped to avoid "//p.png".
            return (key == QLatin1String("/") ? QString() : key) + rest;
        }
        const qsizetype slash = folder.lastIndexOf(QLatin1Char('/'));
        rest = folder.mid(slash) + rest;
        folder = folder.left(slash);
    }
    return absolute;
}

BatchResultRules::BatchResultRules(const QList<BatchTarget>& targets) {
    for (const BatchTarget& target : targets)
        for (const QString& result : batchResultNames(target.output))
            if (!m_producerOf.contains(batchPathKey(result)))
                m_producerOf.insert(batchPathKey(result), target.source);
    // This needs the finished producer map. A walked file that is a result of this batch is no
    // input; otherwise an earlier run's "p-out.png" would stop "p.jpg" from replacing it.
    for (const BatchTarget& target : targets) {
        const QString key = batchPathKey(target.source);
        if (target.walked && m_producerOf.contains(key)) continue;
        m_inputs.insert(key, target.source);
    }
}

ResultVerdict BatchResultRules::check(const BatchTarget& target) {
    const QString sourceKey = batchPathKey(target.source);
    const QString outputKey = batchPathKey(target.output);
    if (target.walked) {
        const auto producer = m_producerOf.constFind(sourceKey);
        if (producer != m_producerOf.cend())
            return {ResultCheck::ResultOfOther,
                    QStringLiteral("it is the result of %1 in this batch").arg(*producer)};
    }
    if (const auto first = m_claimed.constFind(outputKey); first != m_claimed.cend())
        return {ResultCheck::SharedResult,
                QStringLiteral("its result %1 is also the result of %2").arg(target.output, *first)};
    if (const auto input = m_inputs.constFind(outputKey); input != m_inputs.cend())
        return {ResultCheck::ReplacesInput,
                QStringLiteral("its result %1 would replace %2, a picture of this batch")
                    .arg(target.output, *input)};
    // Reached only when the target may run, so a refused one never blocks a later one. A second
    // check of the same target would find its own claim and report a shared result.
    m_claimed.insert(outputKey, target.source);
    return {};
}

}  // namespace engine
