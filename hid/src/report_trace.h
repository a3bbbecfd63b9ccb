// Report trace: every output and input report appended to a file, one line each, so users can
// see what went over the wire when a programmer misbehaves. Started from KFP_HID_TRACE or
// KfpHid_SetTraceFile().
//
// Line forms (time is local, to the microsecond):
//   2026-12-12 20:49:50.123456 OUT 0 02 03 80 00 00 00 ... (61 bytes)
//   2026-12-12 20:49:50.124001 IN 0 02 04 80 00 00 01 ...  (61 bytes)
//   2026-12-12 20:49:52.125002 OUT 0 ! refused, status 5   (events, after "!")
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace kfp::hid::trace {

// Reads KFP_HID_TRACE once; later calls do nothing.
void startFromEnvironment();
// Opens `path` for appending (nullptr stops tracing). Returns false when it cannot be opened.
bool setFile(const char* path);

bool enabled();
void report(std::string_view direction, std::uint32_t device, const std::uint8_t* data,
            std::size_t size);
void event(std::string_view direction, std::uint32_t device, std::string_view text);

} // namespace kfp::hid::trace
