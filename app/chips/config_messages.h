// Fixed texts of the configuration reads and writes. A transfer failure is reported as its text
// followed by the link's status text.
#pragma once

#include <string_view>

namespace kfp::chips::config_text {

inline constexpr std::string_view kReadFail = "Read Config Fail \n";
inline constexpr std::string_view kReadChecksumFail = "Read CRC Fail \n";
inline constexpr std::string_view kWriteChipType =
    "Update Config Fail:Write NVR Chip_Type Error!\n";
inline constexpr std::string_view kWriteChipId = "Update Config Fail:Write chipID error!\n";
inline constexpr std::string_view kWriteNvr = "Update Config Fail:Write NVR error!\n";
inline constexpr std::string_view kWriteLowCodes = "Update Config Fail:Write CODE0_1_2 error!\n";
inline constexpr std::string_view kWriteKr80m21kHighCodes =
    "Update Config Fail:Write CODE5_6_7 error!\n";
inline constexpr std::string_view kWriteKr80m34kHighCodes =
    "Update Config Fail:Write CODE5-12 error!\n";
inline constexpr std::string_view kWriteMarker = "Update Config Fail:Write NVR Addr 0x18 Error!\n";
inline constexpr std::string_view kWriteUid = "Update Config Fail:Write NVR UID Error!\n";
inline constexpr std::string_view kWriteChecksum = "Update Config Fail:Write NVR CheckSum Error!\n";
// A KR80B10S/KR80R20S write refused because the chip's own trim byte could not be read and
// checked first (built-in English of key cfg_trim_unchecked; a line end follows).
inline constexpr std::string_view kTrimUnchecked =
    "Update Config Fail:the chip's identification and trim bytes could not be read and checked, "
    "nothing written!";
// A configuration byte in the chip that differs from what was written or is expected (NVR
// address, byte read, byte expected).
inline constexpr std::string_view kNvrMismatch =
    "Config Check Fail:NVR 0x%02X reads 0x%02X, expected 0x%02X\n";

// Log lines of refused KR80B10S/KR80R20S reads and writes; the argument is the time stamp.
inline constexpr std::string_view kLockedReadLine = "[%s]Read Config Fail \n";
inline constexpr std::string_view kLockedWriteLine = "[%s]Write Config Fail \n";
// The model selected does not match the chip: "[%s]" + the text + "\r\n"; the key gives the text
// in the current language.
inline constexpr std::string_view kModelMismatchText = "当前软件芯片型号与实际型号不匹配.";
inline constexpr std::string_view kModelMismatchKey = "cfg_model_mismatch";

} // namespace kfp::chips::config_text
