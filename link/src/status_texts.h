// The status texts of the link, byte for byte: callers and scripts compare them.
#pragma once

namespace kfp::link::text {

inline constexpr char kOk[] = "ok";
inline constexpr char kOkNormalOs[] = "ok NORMAL_OS";

// Devices and the exchange.
inline constexpr char kNoDevice[] = "error.No_Device_Connected";
inline constexpr char kIndexExceedsCount[] = "error.deviceIndex_exceed_total_deviceNum";
inline constexpr char kCannotOpen[] =
    "error.cannot_opening_usb_device,it's maybe occupied by other app!";
inline constexpr char kCheckingOs[] = "error.Error_Checking_MCU_OS";
inline constexpr char kNotConnected[] = "error.device maybe not connnected!";
inline constexpr char kWriteFailed[] = "error.write data to usb fail!";
// The comma is the full-width comma of code page 936 (GBK), bytes A3 AC.
inline constexpr char kReadTimeout[] = "error.read data from usb fail\xA3\xAC" "overtime!";
inline constexpr char kReadWrongData[] = "error.read data from usb fail,data wrong!";

// Shared by several commands.
inline constexpr char kTargetNoAck[] = "error.Target_Board_No_Ack!";
inline constexpr char kEnterIcp[] = "error.Enter_ICP_Error!";

} // namespace kfp::link::text
