/*
 * Formats production rows as CSV lines and appends them to a log file. append builds the whole
 * line before taking the object's mutex. Under the lock it opens the file for appending, prepends
 * the header when the file is empty, writes everything with one call and closes. It returns an
 * error text, or an empty string on success.
 */
#include "app/cli/production_log.h"

#include "app/shell/log_model.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kfp::cli {

std::string csvField(const std::string& text)
{
    if (text.find_first_of(",\"\r\n") == std::string::npos)
        return text;
    std::string out = "\"";
    for (const char c : text) {
        // Each embedded quote is doubled, so a"b becomes "a""b".
        if (c == '"')
            out += '"';
        out += c;
    }
    return out + "\"";
}

std::string ProductionLog::append(const ProductionRow& row)
{
    std::string stamp = shell::currentTimeStamp();
    // Only a stamp wrapped in a pair of brackets is unwrapped; any other stamp is kept as it is.
    if (stamp.size() >= 2 && stamp.front() == '[' && stamp.back() == ']')
        stamp = stamp.substr(1, stamp.size() - 2);
    const std::string line = csvField(stamp) + "," + std::to_string(row.device) + "," +
                             csvField(row.model) + "," + csvField(row.uid) + "," +
                             csvField(row.checksum) + "," + (row.ok ? "ok" : "failed") + "," +
                             csvField(row.error) + "\n";

    const std::lock_guard lock(m_mutex);
    // Appending keeps the rows already there whatever happens to this one; each row is one
    // write, so rows of other processes appending to the same file do not interleave.
    const int fd = ::open(m_path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0)
        return m_path + ": " + std::strerror(errno);
    struct stat info {};
    std::string text = line;
    // If fstat fails, the header is skipped and only the row is written.
    if (::fstat(fd, &info) == 0 && info.st_size == 0)
        text = std::string(kHeader) + "\n" + line;
    const auto written = ::write(fd, text.data(), text.size());
    // errno is saved before close, which may overwrite it.
    const int writeError = errno;
    const bool closed = ::close(fd) == 0;
    // A short write leaves errno unset, so it is reported as EIO, as is a failed close.
    if (written != static_cast<ssize_t>(text.size()) || !closed)
        return m_path + ": " + std::strerror(written < 0 ? writeError : EIO);
    return {};
}

} // namespace kfp::cli
