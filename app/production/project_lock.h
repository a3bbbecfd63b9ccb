// An exclusive lock on a project file between processes: flock on a lock file beside it
// (PROJECT.lock), held while the project's next UID is read, advanced and written back, so two
// processes programming from one project never take the same UID. The lock file is left in
// place: removing it would let a third process lock a new file while the second holds the old.
#pragma once

#include "app/shell/result.h"

#include <filesystem>

namespace kfp::production {

class ProjectLock {
public:
    ProjectLock() = default;
    ~ProjectLock() { release(); }
    ProjectLock(const ProjectLock&) = delete;
    ProjectLock& operator=(const ProjectLock&) = delete;

    // Waits for the lock; a failure says why (the folder is not writable, ...).
    shell::Result acquire(const std::filesystem::path& project);
    void release();

    static std::filesystem::path lockFileOf(const std::filesystem::path& project);

private:
    int m_fd = -1;
};

} // namespace kfp::production
