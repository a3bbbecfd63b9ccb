#include "app/production/project_lock.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace kfp::production {

std::filesystem::path ProjectLock::lockFileOf(const std::filesystem::path& project)
{
    std::filesystem::path file = project;
    file += ".lock";
    return file;
}

shell::Result ProjectLock::acquire(const std::filesystem::path& project)
{
    release();
    const std::filesystem::path file = lockFileOf(project);
    const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0)
        return shell::Result::failure(file.string() +
                                      ": cannot be opened for locking: " + std::strerror(errno));
    int rc = 0;
    do {
        rc = ::flock(fd, LOCK_EX);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        const int error = errno;
        ::close(fd);
        return shell::Result::failure(file.string() +
                                      ": cannot be locked: " + std::strerror(error));
    }
    m_fd = fd;
    return {};
}

void ProjectLock::release()
{
    if (m_fd >= 0) {
        ::flock(m_fd, LOCK_UN);
        ::close(m_fd);
        m_fd = -1;
    }
}

} // namespace kfp::production
