#include "atomic_file.h"

#include <cerrno>
#include <cstring>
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

} // namespace

std::optional<std::string> readWholeFile(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return std::nullopt;
    }
    std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (in.bad()) {
        return std::nullopt;
    }
    return bytes;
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
    return result;
}

} // namespace kfp::shell
