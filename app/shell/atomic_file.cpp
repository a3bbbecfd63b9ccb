#include "atomic_file.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

namespace kfp::shell {

namespace {

std::string systemError(const char* what, const std::filesystem::path& path)
{
    return std::string(what) + " " + path.string() + ": " + std::strerror(errno);
}

bool writeAll(int fd, std::string_view bytes)
{
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

// Removes temporary files of our own pattern (".NAME.XXXXXX") beside `path` that an earlier save
// left behind when it was killed: regular files of this user, untouched for over a minute (a
// save running at the same moment in another process is younger than that).
void removeStaleTemporaries(const std::filesystem::path& folder, const std::string& name)
{
    const std::string prefix = "." + name + ".";
    std::error_code error;
    std::filesystem::directory_iterator entries(folder, error);
    if (error)
        return;
    const std::time_t now = std::time(nullptr);
    for (const auto& entry : entries) {
        const std::string candidate = entry.path().filename().string();
        if (candidate.size() != prefix.size() + 6 || !candidate.starts_with(prefix))
            continue;
        struct stat info {};
        if (::lstat(entry.path().c_str(), &info) != 0 || !S_ISREG(info.st_mode) ||
            info.st_uid != ::geteuid() || now - info.st_mtime < 60)
            continue;
        ::unlink(entry.path().c_str());
    }
}

} // namespace

BoundedRead readRegularFile(const std::filesystem::path& path, std::size_t limit,
                            Oversize oversize)
{
    BoundedRead result;
    // Non-blocking, so that opening a FIFO does not wait for a writer; the type is checked on
    // the descriptor itself, after any link has been followed.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        result.status = errno == ENOENT ? BoundedRead::Status::missing : BoundedRead::Status::failed;
        result.error = std::strerror(errno);
        return result;
    }
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        result.error = std::strerror(errno);
        return result;
    }
    if (!S_ISREG(info.st_mode)) {
        result.status = BoundedRead::Status::notRegular;
        result.error = "not a regular file";
        return result;
    }
    const auto tooLarge = [&] {
        result.status = BoundedRead::Status::tooLarge;
        result.error = "larger than " + std::to_string(limit) + " bytes";
        result.bytes.clear();
        return result;
    };
    if (oversize == Oversize::refuse && static_cast<std::uintmax_t>(info.st_size) > limit)
        return tooLarge();
    // A regular file never blocks; the flag is cleared all the same.
    (void)::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    // The file may grow while it is read: one byte beyond the limit tells.
    const std::size_t wanted =
        oversize == Oversize::refuse && limit < SIZE_MAX ? limit + 1 : limit;
    char chunk[65536];
    while (result.bytes.size() < wanted) {
        const std::size_t ask = std::min(sizeof chunk, wanted - result.bytes.size());
        const ssize_t got = ::read(fd, chunk, ask);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            result.error = std::strerror(errno);
            result.bytes.clear();
            return result;
        }
        if (got == 0)
            break;
        result.bytes.append(chunk, static_cast<std::size_t>(got));
    }
    if (result.bytes.size() > limit)
        return tooLarge();
    result.status = BoundedRead::Status::ok;
    return result;
}

std::optional<std::string> readWholeFile(const std::filesystem::path& path, std::size_t limit)
{
    BoundedRead read = readRegularFile(path, limit, Oversize::refuse);
    if (!read.ok())
        return std::nullopt;
    return std::move(read.bytes);
}

Result writeFileAtomically(const std::filesystem::path& requested, std::string_view bytes)
{
    // A settings file that is a symbolic link is written where it points, keeping the link.
    std::filesystem::path path = requested;
    std::error_code linkError;
    if (std::filesystem::is_symlink(requested, linkError)) {
        auto resolved = std::filesystem::canonical(requested, linkError);
        if (!linkError) {
            path = std::move(resolved);
        }
    }
    const std::filesystem::path folder =
        path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
    std::string pattern = (folder / ("." + path.filename().string() + ".XXXXXX")).string();
    const int fd = ::mkstemp(pattern.data());
    if (fd < 0) {
        return Result::failure(systemError("cannot create a temporary file beside", path));
    }
    const std::filesystem::path temporary = pattern;

    struct stat existing {};
    const bool hasTarget = ::stat(path.c_str(), &existing) == 0;
    // mkstemp creates the file 0600; a new file gets the usual mode, an existing one keeps its own.
    mode_t mode = 0644;
    if (hasTarget) {
        mode = existing.st_mode & 07777;
    } else {
        const mode_t mask = ::umask(0);
        ::umask(mask);
        mode = 0666 & ~mask;
    }

    Result result;
    if (!writeAll(fd, bytes)) {
        result = Result::failure(systemError("cannot write", temporary));
    } else if (::fchmod(fd, mode) != 0) {
        result = Result::failure(systemError("cannot set the permissions of", temporary));
    } else if (::fsync(fd) != 0) {
        result = Result::failure(systemError("cannot flush", temporary));
    }
    if (::close(fd) != 0 && result.ok) {
        result = Result::failure(systemError("cannot close", temporary));
    }
    if (result.ok && ::rename(temporary.c_str(), path.c_str()) != 0) {
        result = Result::failure(systemError("cannot replace", path));
    }
    if (!result.ok) {
        ::unlink(temporary.c_str());
        return result;
    }
    // Make the rename itself durable.
    const int dirFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY);
    if (dirFd >= 0) {
        ::fsync(dirFd);
        ::close(dirFd);
    }
    removeStaleTemporaries(folder, path.filename().string());
    return result;
}

} // namespace kfp::shell
