// Every message the program builds at run time and shows translated, each written once, here.
//
// A call site names its entry (i18n::TranslateText(i18n::Message::SavedAs)); TranslateText takes
// nothing else, so a message that is not in this table cannot be shown translated. The caption
// catalogue (ui/caption_catalogue.h) lists every entry, and the language test checks that each
// language file translates each of them.
//
// The language files are keyed by the CRC-32 of the English text (text_key.h): changing a single
// byte of a text here loses its translations in every language.
#pragma once

#include <QString>
#include <QStringList>
#include <cstddef>
#include <iterator>

namespace i18n {

enum class Message {
    HighResolutionOpened,
    CannotOpenFolder,
    EngineFailedWithoutMessage,
    DeviceProbeTimedOut,
    NothingToSave,
    NothingToCopy,
    SettingsNotSaved,
    CannotOpenUserGuide,
    EngineEndedBySignal,
    SettingsNotRead,
    PictureNotSaved,
    ClipboardHoldsNoPicture,
    RecentPictureGone,
    NoPicturesOpenedYet,
    ClearTheList,
    SavedAs,
    FolderEntriesLeftOut,
    BatchDone,
    BatchDoneTimeLeft,
    BatchDoneSkipped,
    TimeLeft,
    NoPicturesFound,
    RunStopped,
    ChooseOutputFolder,
    OutputFolderRefused,
    ResultKeptFor,
    RepaintDroppedFor,
    SavedWithoutColourProfile,
    BatchStopped,
    BatchDoneSkippedFailed,
    BatchDoneFailed,
    ReplaceOpenedPicture,
    ReplaceExistingFile,
    SaveImageTitle,
    OpenAPictureFirst,
    // Not a message: the number of entries. New messages go above it, with their entry below.
    Count,
};

struct MessageEntry {
    Message message;
    const char* english;  // UTF-8; %1, %2 ... are filled in with QString::arg
};

// In the order of the enumeration, one entry for each (checked below).
inline constexpr MessageEntry kMessages[] = {
    {Message::HighResolutionOpened, "You opened a high-resolution. Upscaling it might take a lot of time"},
    {Message::CannotOpenFolder, "Cannot open the folder in the file manager: %1"},
    {Message::EngineFailedWithoutMessage, "The engine failed without a message"},
    {Message::DeviceProbeTimedOut, "The graphics card check did not answer within %1 seconds and was ended"},
    {Message::NothingToSave, "There is nothing to save yet"},
    {Message::NothingToCopy, "There is nothing to copy yet"},
    {Message::SettingsNotSaved, "The settings cannot be saved: %1"},
    {Message::CannotOpenUserGuide, "Cannot open the user guide: %1"},
    {Message::EngineEndedBySignal, "The engine was ended by signal %1 (%2) before it finished"},
    {Message::SettingsNotRead, "The settings cannot be read, the defaults are used: %1"},
    {Message::PictureNotSaved, "The picture was not saved: %1"},
    {Message::ClipboardHoldsNoPicture, "The clipboard holds no picture"},
    {Message::RecentPictureGone, "%1 is no longer there and was taken off the list"},
    {Message::NoPicturesOpenedYet, "No pictures opened yet"},
    {Message::ClearTheList, "Clear the list"},
    {Message::SavedAs, "Saved as %1"},
    {Message::FolderEntriesLeftOut, "%1 entries of the folder were left out, the first: %2"},
    {Message::BatchDone, "%1 of %2 pictures done"},
    {Message::BatchDoneTimeLeft, "%1 of %2 pictures done, about %3 left"},
    {Message::BatchDoneSkipped, "%1 of %2 pictures done, %3 skipped as their result exists"},
    {Message::TimeLeft, "About %1 left"},
    {Message::NoPicturesFound, "No pictures were found in %1"},
    {Message::RunStopped, "Stopped"},
    {Message::ChooseOutputFolder, "Choose an output folder first"},
    {Message::OutputFolderRefused, "The output folder %1 cannot be used: %2"},
    {Message::ResultKeptFor, "The run on %1 has ended; its result is kept for that picture"},
    {Message::RepaintDroppedFor,
     "Another picture was opened during the repaint of %1; its result was dropped"},
    {Message::SavedWithoutColourProfile,
     "Saved as %1 without the colour profile, which this file format cannot hold"},
    {Message::BatchStopped, "Stopped: %1 of %2 pictures done"},
    {Message::BatchDoneSkippedFailed,
     "%1 of %2 pictures done, %3 skipped as their result exists, %4 failed, the first: %5"},
    {Message::BatchDoneFailed, "%1 of %2 pictures done, %3 failed, the first: %4"},
    {Message::ReplaceOpenedPicture, "%1 is the opened picture. Do you want to replace it?"},
    {Message::ReplaceExistingFile, "%1 already exists. Do you want to replace it?"},
    {Message::SaveImageTitle, "Save image"},
    {Message::OpenAPictureFirst, "Open a picture first"},
};

inline constexpr std::size_t kMessageCount = static_cast<std::size_t>(Message::Count);

namespace detail {
constexpr bool messagesInOrder() {
    for (std::size_t i = 0; i < std::size(kMessages); ++i)
        if (static_cast<std::size_t>(kMessages[i].message) != i) return false;
    return true;
}
}  // namespace detail
static_assert(detail::messagesInOrder(), "kMessages lists each Message once, in the enumeration's order");
static_assert(std::size(kMessages) == kMessageCount, "every Message has its entry in kMessages");

// The English text of `message`.
QString EnglishText(Message message);
// The English texts of every entry, in table order.
QStringList MessageTexts();

}  // namespace i18n
