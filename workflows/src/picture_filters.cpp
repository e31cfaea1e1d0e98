/*
 * Builds the filter texts of the open and save dialogs from the codec tables and turns a chosen
 * save entry back into its codec. SavePictureFilters and SavedCodecForFilterIndex both walk
 * imaging::savedCodecs(), so that list's order ties an entry's number to its format.
 */
#include "workflows/picture_filters.h"

#include <algorithm>
#include <vector>

namespace workflows {

namespace {

// "*.jpg *.jpe" for ".jpg .jpe".
QString patterns(std::string_view suffixes) {
    QStringList list;
    for (const std::string& suffix : imaging::suffixList(suffixes))
        list << QLatin1Char('*') + QString::fromStdString(suffix);
    return list.join(QLatin1Char(' '));
}

QString caption(std::string_view name, const QString& patterns) {
    return QString::fromUtf8(name.data(), qsizetype(name.size())) + QStringLiteral(" (") + patterns +
           QLatin1Char(')');
}

}  // namespace

QString OpenPictureFilter() {
    std::vector<const imaging::Codec*> summary;
    for (const imaging::Codec& codec : imaging::codecs()) summary.push_back(&codec);
    // Codecs of equal rank keep their table order; only the summary entry is reordered, the single
    // entries below follow the table.
    std::stable_sort(summary.begin(), summary.end(), [](const imaging::Codec* a, const imaging::Codec* b) {
        return a->summaryRank < b->summaryRank;
    });
    QStringList all;
    for (const imaging::Codec* codec : summary) all << patterns(codec->suffixes);
    QStringList entries{caption("All supported", all.join(QLatin1Char(' ')))};
    for (const imaging::Codec& codec : imaging::codecs())
        entries << caption(codec.name, patterns(codec.suffixes));
    return entries.join(QStringLiteral(";;"));
}

QStringList SavePictureFilters() {
    QStringList filters;
    // Only each codec's first suffix is offered, the one ExtensionForFilterIndex returns.
    for (const imaging::Codec* codec : imaging::savedCodecs())
        filters << caption(codec->name, patterns(imaging::suffixList(codec->suffixes).front()));
    return filters;
}

const imaging::Codec& SavedCodecForFilterIndex(int filterIndex) {
    const std::vector<const imaging::Codec*> saved = imaging::savedCodecs();
    // Entries count from 1: index 2 picks saved[1], and 0 or a number past the end falls through.
    if (filterIndex >= 1 && std::size_t(filterIndex) <= saved.size())
        return *saved[std::size_t(filterIndex) - 1];
    // "Save image" has always written BMP for any entry that is not PNG or JPEG.
    return *imaging::codecOf(imaging::Format::Bmp);
}

}  // namespace workflows
