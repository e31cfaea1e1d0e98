// Work-folder provisioning: the engine and its model files are extracted from the archive
// Data.spa that ships with the application (dataFolder) into the work folder (folders.h).
//
//   <work folder>/qiro                 the engine, mode 0755
//   <work folder>/models/<model>.param every model of models/manifest.txt, two files each, mode 0644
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

#include "models/manifest.h"

namespace engine {

// The required files, in the order in which they are checked and extracted (models/manifest.txt).
// The engine belongs in the work folder, every other name in the models folder.
inline constexpr const auto& kRequiredFiles = manifest::kRequiredFiles;

// The entry name of the engine in the archive and its file name in the work folder.
inline constexpr const char* kEngineEntry = manifest::kEngineEntry;

// Makes sure the work folder holds every required file as the archive has it. Creates the work
// folder and its models folder (mode 0700) when they do not exist, and refuses (EngineError) when
// either, or an engine file already there, belongs to another user or can be written by others,
// and when a file to be replaced belongs to another user. A normal start only examines the files
// and the archive's stamp; the archive is opened when something is missing, a size differs from
// its record or the archive is another one, and is then read once, in list order. Without an
// archive a complete folder is used as it is. The first error ends it: runtime::PackError for an
// archive that is missing or unreadable ("<archive>: <reason>"), has the wrong signature
// ("<archive>: Corrupted file"), ends inside an entry's data ("<archive>: Stream read error"; the
// file being extracted is not left behind), or lacks a required name that is missing
// ("<archive>: has no entry \"<name>\""), and then the files extracted before it stay;
// runtime::FileWriteError for a target that cannot be written ("<file>: <reason>", as "…/gen.bin:
// No space left on device"), and then every file this call extracted is removed again, so that a
// full disk is left as full as it was.
void ProvisionWorkFolder(const QString& archivePath);

// The same with the archive dataFolder() + "/Data.spa": the start-up step.
void ProvisionWorkFolder();

// The developer pack command (the hidden "Packer" button): writes "Data7.spa" in the current
// folder from files relative to the current folder, in archive order (source -> entry name): the
// engine, every .bin, every .param, each model's files from its folder of models/manifest.txt.
inline constexpr const auto& kDeveloperPackEntries = manifest::kPackEntries;
inline constexpr const char* kDeveloperArchive = "Data7.spa";

// Writes kDeveloperArchive as above. Stops at the first source that cannot be read, throwing its
// runtime::PackError; the entries written before it stay in the archive.
void writeDeveloperArchive();

}  // namespace engine
