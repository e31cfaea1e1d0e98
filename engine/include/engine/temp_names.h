// Names for temporary pictures: "sysimg." and a number from 111111 to 999998 in the temporary
// folder (tempFolder), to which the caller appends ".png", ".ngg" or ".bmp".
//
// Two names never collide, not even between two running copies of the application: TempImageName
// reserves a number by creating the bare name (no extension, an empty file, mode 0600) with
// O_EXCL, and takes a number only while none of its ".png", ".ngg" and ".bmp" files exist. The
// holder of the bare name owns all three derived names. releaseTempImageName deletes the bare name
// once the derived files are no longer needed; files left behind by a failed run keep their
// number from being taken again, so a released number is reused only when all its files are gone.
//
// The holder keeps the bare name open with a lock on it (flock) until it gives the name back; the
// system drops the lock when the process ends, however it ends. So a copy killed outright (SIGKILL,
// a crash) leaves a bare name nobody holds, and the first reservation of each later process in
// that folder removes such names of this user with their derived files (and the hidden temporary
// the engine's writer had beside one), never a name another living copy holds, one of another
// user's, or anything but these exact names.
#pragma once

#include <QString>
#include <functional>

namespace engine {

// The extensions a reserved name is used with.
inline constexpr const char* kTempImageExtensions[] = {".png", ".ngg", ".bmp"};

// Reserves and returns a fresh temporary name without extension, having first removed the stale
// reservations of the folder (once per folder and process). Throws EngineError naming the folder
// when no name can be created there.
QString TempImageName();

// The same with the numbers drawn by `drawNumber` (111111..999998) instead of at random, so that
// the choice between taken and free numbers can be checked.
QString TempImageName(const std::function<int()>& drawNumber);

// Removes the stale reservations of the temporary folder as described above, once per folder and
// process (TempImageName does it before its first reservation): for a program that may need no
// name at all this time. Never throws; a temporary folder that cannot be used shows at the first
// reservation.
void removeStaleTempImages();

// Gives a reserved name back (deletes its bare reservation file and drops its lock; the derived
// files are the caller's to delete).
void releaseTempImageName(const QString& name);

// A reserved temporary name for the length of a scope.
class TempImageReservation {
  public:
    TempImageReservation() : m_name(TempImageName()) {}
    ~TempImageReservation() { releaseTempImageName(m_name); }
    TempImageReservation(const TempImageReservation&) = delete;
    TempImageReservation& operator=(const TempImageReservation&) = delete;

    const QString& name() const { return m_name; }
    QString withExtension(const char* extension) const { return m_name + QLatin1String(extension); }

  private:
    QString m_name;
};

}  // namespace engine
