#include "batch/batch_plan.h"

#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <optional>

#include "engine/batch_files.h"

namespace batch {
namespace {

// The folder holding `source` relative to `base`, or none when it is not below it ("..").
std::optional<QString> folderBelow(const QString& source, const QString& base) {
    const QString folder = QFileInfo(source).absolutePath();
    const QString relative = QDir(QDir(base).absolutePath()).relativeFilePath(folder);
    if (relative == QLatin1String(".")) return QString();
    if (relative == QLatin1String("..") || relative.startsWith(QLatin1String("../")) ||
        QDir::isAbsolutePath(relative))
        return std::nullopt;
    return relative;
}

}  // namespace

BatchPlan PlanBatch(const QStringList& inputs, const QString& outputFolder, const QString& base) {
    BatchPlan plan;
    const auto add = [&](const QString& source, const QString& walkedFolder) {
        PlannedPicture picture{source, {}, {}};
        QString relativeFolder = walkedFolder;
        if (!base.isEmpty()) {
            const std::optional<QString> below = folderBelow(source, base);
            if (below)
                relativeFolder = *below;
            else
                picture.problem = QStringLiteral("it is not inside the base folder %1").arg(base);
        }
        picture.output = engine::MirroredOutputName(source, outputFolder, relativeFolder);
        plan.pictures.append(picture);
    };
    for (const QString& input : inputs) {
        const QFileInfo info(input);
        if (info.isDir()) {
            const engine::FolderScan scan = engine::ScanFolder(input);
            for (const engine::FolderPicture& picture : scan.pictures)
                add(picture.path, picture.relativeFolder);
            plan.notes += scan.notes;
        } else {
            add(input, QString());
            if (!info.exists() && !info.isSymLink())
                plan.pictures.last().problem = QStringLiteral("no such file or folder");
        }
    }
    // The same result twice in one run: the first picture keeps it.
    QHash<QString, QString> firstSourceOf;
    for (PlannedPicture& picture : plan.pictures) {
        if (!picture.problem.isEmpty()) continue;
        const QString key = QDir::cleanPath(QFileInfo(picture.output).absoluteFilePath());
        const auto first = firstSourceOf.constFind(key);
        if (first != firstSourceOf.cend())
            picture.problem =
                QStringLiteral("its result %1 is also the result of %2").arg(picture.output, *first);
        else
            firstSourceOf.insert(key, picture.source);
    }
    return plan;
}

}  // namespace batch
