// Several norvale-batch processes on one machine (GNU parallel's jobs, a Slurm node's tasks) share
// the user's work folder; provisioning it one at a time means the first extracts the engine and
// its models and the others find them in place, instead of all extracting the same files at once.
#pragma once

#include <QString>

namespace batch {

// Holds an exclusive lock on "<work folder>/provision.lock" while it lives (flock; released
// by the system when the process ends however it ends). Throws engine::EngineError naming the
// file when it cannot be created or locked.
class WorkFolderLock {
  public:
    WorkFolderLock();
    ~WorkFolderLock();
    WorkFolderLock(const WorkFolderLock&) = delete;
    WorkFolderLock& operator=(const WorkFolderLock&) = delete;

  private:
    int m_fd = -1;
};

}  // namespace batch
