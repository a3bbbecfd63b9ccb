#include "app/data/file_io.h"

#include "app/shell/atomic_file.h"

#include <cerrno>
#include <cstring>
#include <string_view>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kfp::data {

namespace {

std::string systemError(const char* what)
{
    return std::string(what) + ": " + std::strerror(errno);
}

// Closes the descriptor on every path out of a function.
class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : m_fd(fd) {}
    ~FileDescriptor()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;

    int get() const { return m_fd; }
private:
    int m_fd;
};

} // namespace

bool fileExists(const std::string& path)
{
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0;
}

FileReadResult readFileBytes(const std::string& path, std::size_t limit)
{
    FileReadResult result;
    FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) {
        result.status =
            errno == ENOENT ? FileReadResult::Status::missing : FileReadResult::Status::failed;
        result.error = systemError("open");
        return result;
    }
    std::uint8_t chunk[65536];
    while (result.bytes.size() < limit) {
        const std::size_t wanted = std::min(sizeof chunk, limit - result.bytes.size());
        const ssize_t got = ::read(fd.get(), chunk, wanted);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            result.error = systemError("read");
            result.bytes.clear();
            return result;
        }
        if (got == 0)
            break;
        result.bytes.insert(result.bytes.end(), chunk, chunk + got);
    }
    result.status = FileReadResult::Status::ok;
    return result;
}

FileWriteResult writeFileAtomically(const std::string& path, std::span<const std::uint8_t> bytes)
{
    const shell::Result written = shell::writeFileAtomically(
        path, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    return {written.ok, written.error};
}

FileWriteResult writeFileAtomically(const std::string& path, std::string_view text)
{
    return writeFileAtomically(
        path, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

} // namespace kfp::data
