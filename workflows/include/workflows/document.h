// The opened picture and what the workflows made of it: the state the main window displays and
// the workflows read and change. Plain data; the main window keeps one for its whole life.
#pragma once

#include <QImage>
#include <QString>
#include <cstdint>
#include <memory>

#include "imaging/image.h"

namespace workflows {

// The kind of run a result came from.
enum class ResultRun { Upscale, NoiseRemoval };

struct Document {
    bool noImage = true;  // no picture opened yet
    QString sourceFile;   // the path of the picture last opened; empty before any
    // Counts the pictures opened: a run notes the one it starts on, as the user may open another
    // while the engine works.
    std::uint64_t pictureNumber = 0;
    std::int32_t imageWidth = 0;  // the opened picture's size
    std::int32_t imageHeight = 0;
    // The opened file's ICC profile and Exif block, for the files saved from it. Read with the
    // picture while metadata is kept, else once keeping is turned on (sourceMetadataRead), and
    // then only from the file as it was opened: `sourceStamp` names that state of the file.
    imaging::Metadata sourceMetadata;
    bool sourceMetadataRead = false;
    QString sourceStamp;
    // The last result of the upscale or noise page; an empty picture before the first, never
    // null. Immutable and shared: the preview shows the same picture without a copy.
    std::shared_ptr<const imaging::Image> resultImage = std::make_shared<const imaging::Image>();
    // The picture the result was made from, which need not be the one opened since: Quick save
    // names the result after it, and saved files carry its metadata, not another picture's.
    QString resultSource;
    imaging::Metadata resultMetadata;
    // What made the result, whichever page shows it now: "Save image" proposes a name that says so.
    ResultRun resultRun = ResultRun::Upscale;
    // The Repaint page's picture and its marks, 32-bit bitmaps (QImage::Format_ARGB32); the mask
    // is white where marked, black elsewhere.
    QImage repaintPicture;
    QImage repaintMask;
};

}  // namespace workflows
