// Which pictures a headless batch processes and where each result goes, decided before any
// engine runs.
//
// A folder is walked as the batch pages walk a dropped one (engine::scanFolder) and its results
// keep its sub-folders under the output folder. A file goes straight into the output folder, or,
// with a base folder, into the folder it has below the base (so a list of files made by a script
// lands as the folder tree it came from). Results are named by engine::batchOutputName in the
// run's format. A walked picture that is another one's result (an earlier run's result beside its
// picture, in any of the batch formats) is left out;
// the other rules for the results (a result another picture of the run already has, one that would
// replace a picture of the run) are checked at each picture's turn by engine::BatchAdmission, as on
// the batch pages. The output folder is never walked when it lies inside a given folder.
#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include "engine/batch_step.h"

namespace batch {

// A picture of the plan: its source, its result, how it is opened when its turn comes, and, when
// not empty, why it cannot be processed (it is reported as failed): a source that does not exist,
// one outside the base folder.
using PlannedPicture = engine::BatchEntry;

struct BatchPlan {
    QList<PlannedPicture> pictures;
    // "<path>: <reason>" for entries of a walked folder that were left out (engine::FolderScan).
    QStringList notes;
};

// The plan for `inputs` (files and folders in the order given; names kept as their bytes, see
// engine/file_names.h) with results in `outputFolder`, mirrored below `base` when it is not empty,
// in `format` (one of engine::kBatchFormats).
BatchPlan PlanBatch(const QStringList& inputs, const QString& outputFolder, const QString& base = {},
                    imaging::Format format = imaging::Format::Png);

}  // namespace batch
