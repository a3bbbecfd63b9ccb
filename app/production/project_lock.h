// An exclusive lock on a project file between processes: flock on a lock file beside it
// (PROJECT.lock), held while the project's next UID is read, advanced and written back, so two
// processes programming from one project never take the same UID. The lock file is left in
// place: removing it would let a third process lock a new file while the second holds the old.
//
// The lock is waited for at most a set time (30 s unless told otherwise), then refused with the
// lock file's name, so a station never hangs silently behind another process. The lock file is
// created group-writable (0664 whatever the umask), and a lock file this user may only read is
// locked through a read-only descriptor (flock needs no write access), so users sharing a
// project folder do not lock each other out.
#pragma once

#include "app/shell/result.h"

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

namespace kfp::production {

inline constexpr std::chrono::milliseconds kDefaultLockWait{30000};
inline constexpr std::chrono::milliseconds kLongestLockWait{3600 * 1000};

// The longest wait for the lock: `option` (seconds, decimals allowed: "30", "0.5") when given,
// else $KFP_LOCK_TIMEOUT, else 30 s. A text that is not a number of seconds from 0 to 3600 is
// refused, naming where it came from.
shell::Result lockWaitFrom(const std::optional<std::string>& option,
                           std::chrono::milliseconds& wait);

class ProjectLock {
public:
    ProjectLock() = default;
    ~ProjectLock() { release(); }
    ProjectLock(const ProjectLock&) = delete;
    ProjectLock& operator=(const ProjectLock&) = delete;

    // Waits up to `wait` for the lock; a failure names the lock file and says why (the folder
    // is not writable, another process kept the lock for the whole wait, ...).
    shell::Result acquire(const std::filesystem::path& project,
                          std::chrono::milliseconds wait = kDefaultLockWait);
    void release();

    static std::filesystem::path lockFileOf(const std::filesystem::path& project);

private:
    int m_fd = -1;
};

} // namespace kfp::production
