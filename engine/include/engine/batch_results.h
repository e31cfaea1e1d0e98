// The rules for the results of one batch, the same on the batch pages and in norvale-batch:
//   - no two pictures of a batch have the same result: the later one is not run, so neither
//     overwrites nor (by the skip rule) silently drops the other;
//   - no result replaces a picture of the same batch;
//   - a picture found by walking a folder that is the result of another picture of the batch (an
//     earlier run's result beside its picture) is a result, not a picture to process, in whichever
//     batch format that run wrote it (engine::batchResultNames).
// Paths are compared with "." and ".." taken out, relative ones from the current folder, and the
// folders holding them with links resolved; the file name itself as it is (the writer replaces a
// link at the result's name rather than writing through it).
#pragma once

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>

namespace engine {

// One picture of a batch and its result.
struct BatchTarget {
    QString source;
    QString output;
    bool walked = false;  // found by walking a folder rather than named by itself
};

enum class ResultCheck {
    Run,            // the picture may run; its result is now claimed
    ResultOfOther,  // a walked picture that is another picture's result
    SharedResult,   // an earlier picture of the batch has the same result
    ReplacesInput,  // its result would replace a picture of the batch
};

struct ResultVerdict {
    ResultCheck check = ResultCheck::Run;
    QString reason;  // for all but Run: why, naming the files involved
};

class BatchResultRules {
  public:
    // `targets`: every picture the batch means to run, as planned before the first one runs.
    explicit BatchResultRules(const QList<BatchTarget>& targets);

    // The verdict on `target` as its turn comes, in the batch's order. A picture that may run
    // claims its result, so a later picture with the same result gets SharedResult.
    ResultVerdict check(const BatchTarget& target);

  private:
    QHash<QString, QString> m_producerOf;  // result key -> the source whose result it is
    QHash<QString, QString> m_inputs;      // source key -> source, of the pictures to process
    QHash<QString, QString> m_claimed;     // result key -> the source that claimed it
};

// The key two spellings of one path share, by the rule above.
QString batchPathKey(const QString& path);

}  // namespace engine
