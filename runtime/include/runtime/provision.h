// Work-folder provisioning: the engine and its model files are extracted from the archive
// Data.spa that ships with the application (engine::DataFolder) into the work folder
// (engine/folders.h).
//
//   <work folder>/qiro                 the engine, mode 0755
//   <work folder>/models/<model>.param the twelve models, two files each, mode 0644
//   <work folder>/models/<model>.bin
//   <work folder>/provisioned.txt      what was extracted (provision_manifest.h)
//
// A file is extracted when it is missing and replaced when the archive's entry differs from it
// (its size, or after a new archive its CRC-32, against the record made at extraction), so an
// update never leaves an old engine or mismatched model files in use. Names in the archive are
// matched without regard to letter case; files are always written under their lower-case names.
// Each file is written under a temporary name and renamed into place once complete, so a file
// cut short (full disk, crash) never counts as present at a later start.
#pragma once

#include <QString>
#include <array>
#include <string>
#include <utility>

namespace runtime {

// The required files, in the order in which they are checked and extracted. The engine belongs in
// the work folder, every other name in the models folder.
inline constexpr std::array<const char*, 25> kRequiredFiles{
    "gen.param", "gen.bin",       "jpg1.param",  "jpg1.bin",   "gif4.param",  "gif4.bin",    "type.param",
    "type.bin",  "cartoon.param", "cartoon.bin", "qiro",       "cart2.bin",   "cart3.bin",   "cart4.bin",
    "inp.bin",   "pho2.bin",      "pho3.bin",    "pho4.bin",   "cart2.param", "cart3.param", "cart4.param",
    "inp.param", "pho2.param",    "pho3.param",  "pho4.param",
};

// The entry name of the engine in the archive and its file name in the work folder.
inline constexpr const char* kEngineEntry = "qiro";

// Makes sure the work folder holds every required file as the archive has it. Creates the work
// folder and its models folder (mode 0700) when they do not exist, and refuses (EngineError) when
// either, or an engine file already there, belongs to another user or can be written by others,
// and when a file to be replaced belongs to another user. A normal start only examines the files
// and the archive's stamp; the archive is opened when something is missing, a size differs from
// its record or the archive is another one, and is then read once, in list order. Without an
// archive a complete folder is used as it is. The first error ends it, files extracted before it
// stay: runtime::PackError for an archive that is missing or unreadable ("<archive>: <reason>"),
// has the wrong signature ("Corrupted file"), lacks a required name that is missing
// ("<archive>: has no entry \"<name>\""), or a target that cannot be written ("<file>: <reason>",
// "Stream write error").
void ProvisionWorkFolder(const QString& archivePath);

// The same with the archive DataFolder() + "/Data.spa": the start-up step.
void ProvisionWorkFolder();

// The developer pack command (the hidden "Packer" button): writes "Data7.spa" in the current
// folder from files relative to the current folder, in this order (source -> entry name).
inline constexpr std::array<std::pair<const char*, const char*>, 25> kDeveloperPackEntries{{
    {"qiro", "qiro"},
    {"mod1/type.bin", "type.bin"},
    {"mod1/cartoon.bin", "cartoon.bin"},
    {"mod1/gen.bin", "gen.bin"},
    {"mod1/gif4.bin", "gif4.bin"},
    {"mod1/jpg1.bin", "jpg1.bin"},
    {"mod2/cart2.bin", "cart2.bin"},
    {"mod2/cart3.bin", "cart3.bin"},
    {"mod2/cart4.bin", "cart4.bin"},
    {"mod2/inp.bin", "inp.bin"},
    {"mod2/pho2.bin", "pho2.bin"},
    {"mod2/pho3.bin", "pho3.bin"},
    {"mod2/pho4.bin", "pho4.bin"},
    {"mod1/type.param", "type.param"},
    {"mod1/cartoon.param", "cartoon.param"},
    {"mod1/gen.param", "gen.param"},
    {"mod1/gif4.param", "gif4.param"},
    {"mod1/jpg1.param", "jpg1.param"},
    {"mod2/cart2.param", "cart2.param"},
    {"mod2/cart3.param", "cart3.param"},
    {"mod2/cart4.param", "cart4.param"},
    {"mod2/inp.param", "inp.param"},
    {"mod2/pho2.param", "pho2.param"},
    {"mod2/pho3.param", "pho3.param"},
    {"mod2/pho4.param", "pho4.param"},
}};
inline constexpr const char* kDeveloperArchive = "Data7.spa";

// Writes kDeveloperArchive as above. Stops at the first source that cannot be read, throwing its
// runtime::PackError; the entries written before it stay in the archive.
void WriteDeveloperArchive();

}  // namespace runtime
