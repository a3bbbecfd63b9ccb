/*
 * Keeps one trace file for all devices. setFile opens or replaces it under g_mutex and mirrors
 * whether it is open in g_enabled. report and event read that flag without locking, build a line
 * from prefix, and pass it to writeLine, which writes and flushes under the mutex.
 * startFromEnvironment applies KFP_HID_TRACE only once and only while tracing is off, so a file
 * chosen earlier through setFile is kept.
 */
#include "report_trace.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <string>

namespace kfp::hid::trace {
namespace {

std::mutex g_mutex;
std::FILE* g_file = nullptr;
// This flag spares a disabled trace the mutex. A line built just before the file is closed is
// dropped by writeLine's null check.
std::atomic<bool> g_enabled{false};
std::once_flag g_environmentRead;

std::string timestamp()
{
    const auto now = std::chrono::system_clock::now();
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    // The remainder of microseconds since the epoch gives the fraction. For example, a count
    // ending in 123456 prints as ".123456" after the local seconds.
    const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(
                            now.time_since_epoch()).count() % 1000000;
    std::tm local{};
    localtime_r(&seconds, &local);
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d.%06lld", local.tm_year + 1900,
                  local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec,
                  static_cast<long long>(micros));
    return text;
}

void writeLine(const std::string& line)
{
    std::lock_guard lock(g_mutex);
    if (!g_file)
        return;
    std::fputs(line.c_str(), g_file);
    // Flushed line by line: the trace matters most when the program dies mid-exchange.
    std::fflush(g_file);
}

std::string prefix(std::string_view direction, std::uint32_t device)
{
    std::string line = timestamp();
    line += ' ';
    line += direction;
    line += ' ';
    line += std::to_string(device);
    return line;
}

} // namespace

bool setFile(const char* path)
{
    std::lock_guard lock(g_mutex);
    if (g_file) {
        std::fclose(g_file);
        g_file = nullptr;
    }
    if (path && *path)
        g_file = std::fopen(path, "a");
    g_enabled.store(g_file != nullptr, std::memory_order_release);
    // False only when a named file failed to open. The old file is closed first in every case, so
    // a failure leaves tracing off.
    return g_file != nullptr || !path || !*path;
}

void startFromEnvironment()
{
    std::call_once(g_environmentRead, [] {
        const char* path = std::getenv("KFP_HID_TRACE");
        if (path && *path && !enabled())
            setFile(path);
    });
}

bool enabled()
{
    return g_enabled.load(std::memory_order_acquire);
}

void report(std::string_view direction, std::uint32_t device, const std::uint8_t* data,
            std::size_t size)
{
    if (!enabled())
        return;
    static constexpr char kHex[] = "0123456789abcdef";
    std::string line = prefix(direction, device);
    // Each byte adds three characters, a space and two lowercase hex digits (0x8A becomes " 8a"),
    // plus one for the newline.
    line.reserve(line.size() + size * 3 + 1);
    for (std::size_t i = 0; i < size; ++i) {
        line += ' ';
        line += kHex[data[i] >> 4];
        line += kHex[data[i] & 0x0F];
    }
    line += '\n';
    writeLine(line);
}

void event(std::string_view direction, std::uint32_t device, std::string_view text)
{
    if (!enabled())
        return;
    std::string line = prefix(direction, device);
    // " ! " sets event lines apart from report lines, which carry only hex bytes after the device
    // number.
    line += " ! ";
    line += text;
    line += '\n';
    writeLine(line);
}

} // namespace kfp::hid::trace
