// Texts the engine fixes, the keys that give the Chinese ones in the other languages (the Chinese
// file holds the same text under the key), and the keys of its box captions.
#pragma once

#include <string_view>

namespace kfp::engine {

inline constexpr std::string_view kEnterIcpFirstText = "请先进入ICP再执行此操作";
inline constexpr std::string_view kEnterIcpFirstKey = "need_icp";
inline constexpr std::string_view kConfigRestoreFailedText = "芯片配置出现失败";
inline constexpr std::string_view kConfigRestoreFailedKey = "cfg_restore_failed";
inline constexpr std::string_view kReadConfigFailPrefix = "Read Config Fail \n";
// Erase-all refused: the trim bytes it would have to put back could not be read and checked
// (built-in English of key eraseall_not_identified; a blank and the reason follow).
inline constexpr std::string_view kEraseAllNotIdentifiedText =
    "Erase All stopped, nothing erased: the chip's identification and trim bytes could not be "
    "read and checked.";
// A programmer that opened but did not answer (time stamp, device index, link status), followed by
// a line end; the key gives it in the current language.
inline constexpr std::string_view kProgrammerUnusableFormat =
    "[%s] Programmer %d does not answer: %s";
inline constexpr std::string_view kProgrammerUnusableKey = "msg_usb_no_answer";
inline constexpr std::string_view kUsbEntryFormat = "USB:%d\r\n";
inline constexpr std::string_view kVersionQueryFailedText = "获取版本号失败.";
inline constexpr std::string_view kVersionQueryFailedKey = "fw_version_failed";
inline constexpr std::string_view kFirmwareUpToDateFormat = "当前固件版本(v %s)已是最新版本.";
inline constexpr std::string_view kFirmwareUpToDateKey = "fw_up_to_date";

inline constexpr std::string_view kErrorCaptionKey = "msg_error";
inline constexpr std::string_view kInfoCaptionKey = "msg_info";

// Status buffers handed to the link: reads, checks and ICP calls, and block writes.
inline constexpr std::size_t kCheckStatusSize = 500;
inline constexpr std::size_t kWriteStatusSize = 200;

} // namespace kfp::engine
