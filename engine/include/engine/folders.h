// Where the engine and its files live.
//
// Temporary folder: the environment variable TEMP, else TMP, else TMPDIR (the first that is not
// empty), else /tmp. When that folder can be written by other users (as /tmp can), a private
// folder is used instead, created with mode 0700: "norvale" in the session's runtime folder
// ($XDG_RUNTIME_DIR, private by design: used when it is a real folder of the user's that no one
// else can enter), else the sub-folder "norvale-<uid>" of the shared folder, which must be a real
// folder owned by the user that no one else can write, or tempFolder throws, saying which variable
// to set to go on (another user may have made it first). So the work folder and every temporary
// picture live where only the user can write.
//
// Work folder: "QIRO" inside the temporary folder, holding the engine "qiro"; its "models"
// sub-folder holds the model files.
#pragma once

#include <QString>

namespace engine {

// The temporary folder described above, without a trailing separator. Creates the private
// folder when it is needed. Throws EngineError when it is not private:
// "<folder>: refusing to use it: <why>. To go on, set TMPDIR to a folder of your own, such as
// ~/.cache" (TEMP or TMP instead when that is the variable that was read).
QString tempFolder();

// tempFolder() + "/QIRO". Each call creates the folder (one level, mode 0700) when it does not
// exist, then returns its path; a failed creation shows later, when the folder is used.
QString WorkFolder();

// WorkFolder() + "/models". Not created here (provisioning creates it).
QString ModelsFolder();

// The folder of the running executable, without a trailing separator.
QString AppFolder();

// The folder holding what ships beside the application (Data.spa, lang/, test-images/, guide/):
// `appFolder` itself when Data.spa lies there (the build's output folder), else
// "<appFolder>/../share/norvale" when that folder exists (an installed application,
// "<prefix>/bin/norvale"), else `appFolder`. Without a trailing separator.
QString dataFolder(const QString& appFolder);
// dataFolder(AppFolder()).
QString dataFolder();

// The engine's file name: "qiro" plus the platform's executable suffix (none on Linux).
QString engineFileName();

// WorkFolder() + "/" + engineFileName().
QString enginePath();

// Throws EngineError naming `path` unless it is a real folder (not a symbolic link) owned by the
// current user that neither group nor others can write. Used before anything is started from it.
void checkPrivateFolder(const QString& path);

// The same for a file (a regular file, not a symbolic link).
void checkPrivateFile(const QString& path);

// Checks the work folder, the models folder (when it exists) and the engine file: everything the
// engine is started from or reads its models from. Throws EngineError on the first problem.
void checkEngineFilesSafe();

}  // namespace engine
