/*
 * Wraps the shell's bounded reader and atomic writer in this namespace's result types. A read maps
 * the shell status to ok, missing or failed and copies the bytes only on ok. A write passes the
 * shell's ok flag and error text through, and the text overload forwards to the byte overload.
 */
#include "app/data/file_io.h"

#include "app/shell/atomic_file.h"

#include <cerrno>
#include <cstring>
#include <string_view>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kfp::data {


bool fileExists(const std::string& path)
{
    struct stat info {};
    // Any stat failure reports false, whatever its cause, while an existing directory or device
    // reports true.
    return ::stat(path.c_str(), &info) == 0;
}

FileReadResult readFileBytes(const std::string& path, std::size_t limit, shell::Oversize oversize)
{
    shell::BoundedRead read = shell::readRegularFile(path, limit, oversize);
    FileReadResult result;
    result.error = std::move(read.error);
    switch (read.status) {
    case shell::BoundedRead::Status::ok:
        result.status = FileReadResult::Status::ok;
        result.bytes.assign(read.bytes.begin(), read.bytes.end());
        break;
    case shell::BoundedRead::Status::missing:
        result.status = FileReadResult::Status::missing;
        break;
    // Every shell status other than ok and missing becomes failed, and error keeps the shell's
    // text.
    default:
        result.status = FileReadResult::Status::failed;
        break;
    }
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
