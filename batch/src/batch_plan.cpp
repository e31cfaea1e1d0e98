/*
 * Turns the paths given to a batch into the list of pictures to run, each with its output name.
 * Folders are walked and other inputs are taken as they stand, both passing through one helper
 * that works out the mirrored subfolder and records a problem where there is one. The list is
 * built in full first, because the rule that drops earlier results needs the targets of the whole
 * run. Pictures with a problem stay in the plan, with their message.
 */
#include "batch/batch_plan.h"

#include <sys/stat.h>

#include <QDir>
#include <QFileInfo>
#include <optional>

#include "engine/batch_results.h"
#include "engine/file_names.h"

namespace batch {
namespace {

// The folder holding `source` relative to `base`, or none when it is not below it ("..").
std::optional<QString> folderBelow(const QString& source, const QString& base) {
    // With base /a, the source /a/b/c.png gives "b" and /a/c.png gives an empty string, which
    // still counts as inside; /x/c.png climbs out through "../" and gives none.
    const QString folder = QFileInfo(source).absolutePath();
    const QString relative = QDir(QDir(base).absolutePath()).relativeFilePath(folder);
    if (relative == QLatin1String(".")) return QString();
    if (relative == QLatin1String("..") || relative.startsWith(QLatin1String("../")) ||
        QDir::isAbsolutePath(relative))
        return std::nullopt;
    return relative;
}

// Follows symbolic links, so a link to a folder is walked like the folder itself.
bool isFolder(const QString& path) {
    struct stat info {};
    return ::stat(engine::encodeFileName(path).constData(), &info) == 0 && S_ISDIR(info.st_mode);
}

// Looks at the link itself, so a symbolic link whose target is gone still counts as present.
bool isPresent(const QString& path) {
    struct stat info {};
    return ::lstat(engine::encodeFileName(path).constData(), &info) == 0;
}

struct Candidate {
    PlannedPicture picture;
    bool walked = false;
};

}  // namespace

BatchPlan PlanBatch(const QStringList& inputs, const QString& outputFolder, const QString& base,
                    imaging::Format format) {
    BatchPlan plan;
    QList<Candidate> candidates;
    const auto add = [&](const QString& source, const QString& walkedFolder,
                         const engine::PictureOrigin& origin, bool walked) {
        PlannedPicture picture{source, {}, origin, {}};
        QString relativeFolder = walkedFolder;
        if (!base.isEmpty()) {
            const std::optional<QString> below = folderBelow(source, base);
            if (below)
                relativeFolder = *below;
            else
                picture.problem = QStringLiteral("it is not inside the base folder %1").arg(base);
        }
        // Named even when a problem was set; the folder from the walk then stands in for the one
        // below the base.
        picture.output = engine::mirroredOutputName(source, outputFolder, relativeFolder, format);
        candidates.append({picture, walked});
    };
    for (const QString& input : inputs) {
        if (isFolder(input)) {
            const engine::FolderScan scan = engine::scanFolder(input, outputFolder);
            for (const engine::FolderPicture& picture : scan.pictures)
                add(picture.path, picture.relativeFolder, picture.origin, true);
            plan.notes += scan.notes;
        } else {
            add(input, QString(), {}, false);
            // Runs after add, so for a missing input this message replaces one about the base
            // folder.
            if (!isPresent(input))
                candidates.last().picture.problem = QStringLiteral("no such file or folder");
        }
    }
    QList<engine::BatchTarget> targets;
    // Pictures with a problem are left out, so their outputs cannot make another picture look like
    // a result.
    for (const Candidate& candidate : candidates)
        if (candidate.picture.problem.isEmpty())
            targets.append({candidate.picture.source, candidate.picture.output, candidate.walked});
    // An earlier result found by the walk is no picture of this run: not run, not reported, as the
    // batch pages leave it out of their list. The other rules are the step's, at each picture's turn
    // (engine::BatchAdmission).
    engine::BatchResultRules rules(targets);
    for (const Candidate& candidate : candidates) {
        if (candidate.picture.problem.isEmpty() &&
            rules.check({candidate.picture.source, candidate.picture.output, candidate.walked}).check ==
                engine::ResultCheck::ResultOfOther)
            continue;
        plan.pictures.append(candidate.picture);
    }
    return plan;
}

}  // namespace batch
