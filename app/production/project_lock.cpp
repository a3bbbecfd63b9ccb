#include "app/production/project_lock.h"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace kfp::production {

namespace {

constexpr mode_t kLockFileMode = 0664;
constexpr std::chrono::milliseconds kPollInterval{20};

std::string secondsText(std::chrono::milliseconds wait)
{
    const auto ms = wait.count();
    if (ms % 1000 == 0)
        return std::to_string(ms / 1000) + " s";
    return std::to_string(ms / 1000) + "." + std::to_string(ms % 1000 / 100) +
           std::to_string(ms % 100 / 10) + std::to_string(ms % 10) + " s";
}

// Opens (creating when missing) the lock file. A file this process creates gets 0664 whatever
// the umask; an existing one of this user that lacks group write gets it too (where the file
// system allows: a failure there is no reason to refuse the lock). A lock file that exists but
// may not be written by this user is opened read-only: flock works on any open descriptor.
int openLockFile(const std::filesystem::path& file)
{
    int fd =
        ::open(file.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, kLockFileMode);
    if (fd >= 0) {
        (void)::fchmod(fd, kLockFileMode);
        return fd;
    }
    if (errno != EEXIST)
        return -1;
    fd = ::open(file.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0 && (errno == EACCES || errno == EPERM))
        fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return -1;
    struct stat info {};
    if (::fstat(fd, &info) == 0 && info.st_uid == ::geteuid() &&
        (info.st_mode & kLockFileMode) != kLockFileMode)
        (void)::fchmod(fd, (info.st_mode & 07777) | kLockFileMode);
    return fd;
}

} // namespace

shell::Result lockWaitFrom(const std::optional<std::string>& option,
                           std::chrono::milliseconds& wait)
{
    wait = kDefaultLockWait;
    std::string text;
    std::string source;
    if (option) {
        text = *option;
        source = "--lock-timeout";
    } else if (const char* env = std::getenv("KFP_LOCK_TIMEOUT"); env != nullptr) {
        text = env;
        source = "KFP_LOCK_TIMEOUT";
    } else {
        return {};
    }
    double seconds = -1;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), seconds);
    if (text.empty() || ec != std::errc() || end != text.data() + text.size() ||
        !std::isfinite(seconds) || seconds < 0 ||
        seconds > static_cast<double>(kLongestLockWait.count()) / 1000)
        return shell::Result::failure(source + " needs a number of seconds from 0 to " +
                                      std::to_string(kLongestLockWait.count() / 1000) + ", not \"" +
                                      text + "\"");
    wait = std::chrono::milliseconds(static_cast<std::int64_t>(std::llround(seconds * 1000)));
    return {};
}

std::filesystem::path ProjectLock::lockFileOf(const std::filesystem::path& project)
{
    std::filesystem::path file = project;
    file += ".lock";
    return file;
}

shell::Result ProjectLock::acquire(const std::filesystem::path& project,
                                   std::chrono::milliseconds wait)
{
    release();
    const std::filesystem::path file = lockFileOf(project);
    const int fd = openLockFile(file);
    if (fd < 0)
        return shell::Result::failure(file.string() +
                                      ": cannot be opened for locking: " + std::strerror(errno));
    // Polled rather than blocked on: a blocking flock cannot be given a time limit without a
    // signal, and a signal handler is no business of a library.
    const auto deadline = std::chrono::steady_clock::now() + wait;
    for (;;) {
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0)
            break;
        const int error = errno;
        if (error == EINTR)
            continue;
        if (error != EWOULDBLOCK) {
            ::close(fd);
            return shell::Result::failure(file.string() +
                                          ": cannot be locked: " + std::strerror(error));
        }
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline) {
            ::close(fd);
            return shell::Result::failure(
                file.string() + ": another process has held this lock for " + secondsText(wait) +
                "; nothing was taken from the project (wait longer with --lock-timeout or "
                "KFP_LOCK_TIMEOUT, or find the process holding it)");
        }
        std::this_thread::sleep_for(
            std::min<std::chrono::steady_clock::duration>(kPollInterval, deadline - now));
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
