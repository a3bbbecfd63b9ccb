// The texts of the update dialogs and boxes, used as they stand (not from the language table).
#pragma once

#include <string_view>

namespace kfp::ui::update_text {

// Software update.
inline constexpr std::string_view kSoftwareTitle = "版本更新";
inline constexpr std::string_view kNewVersionLead = "检查到新版本";
inline constexpr std::string_view kNewVersionMiddle = "，是否更新? (当前版本";
inline constexpr std::string_view kNewVersionEnd = ")";
inline constexpr std::string_view kUpdateNow = "立即更新";
inline constexpr std::string_view kDownloadDone = "下载完成,退出安装";
inline constexpr std::string_view kFixesLabel = "1.修复已知问题";
inline constexpr std::string_view kDownloadedLabel = "已下载%0";
inline constexpr std::string_view kBrowse = "浏览";
// The checked installer could not be opened; the dialog stays.
inline constexpr std::string_view kInstallerNotStarted = "安装程序无法启动: %s";

// Programmer firmware update.
inline constexpr std::string_view kFirmwareTitle = "固件在线升级";
inline constexpr std::string_view kUpdateFirmware = "固件更新";
inline constexpr std::string_view kCancel = "取消";
inline constexpr std::string_view kConfirm = "确认";
inline constexpr std::string_view kCheckHeading = "当前固件检查：";
inline constexpr std::string_view kLatestVersion = "最新版本: (v %s)";
inline constexpr std::string_view kCurrentVersion = "当前版本: (v %d.%d.%d.%d)";
inline constexpr std::string_view kDoNotRemind = "下次不在提醒";
inline constexpr std::string_view kWriting = "正在下载数据...";
inline constexpr std::string_view kVerifying = "正在校验数据...";
inline constexpr std::string_view kWriteFailed = "下载数据失败";
inline constexpr std::string_view kVerifyFailed = "校验数据失败";
inline constexpr std::string_view kRestarting = "复位芯片";
inline constexpr std::string_view kFirmwareDone =
    "数据下载完成,请忽断电,等待小卡重启,此过程大概需要几十秒";
inline constexpr std::string_view kFirmwareFailed = "固件升级失败";
inline constexpr std::string_view kFileMissing = "文件路径不存在！";
// A firmware file that is refused: the line and what is wrong with it.
inline constexpr std::string_view kFirmwareFileMalformed = "固件文件第 %d 行不是正确的HEX记录: %s";
inline constexpr std::string_view kFirmwareFileBeyondArea = "固件文件第 %d 行的数据超出32KB固件区";

// Keil installer.
inline constexpr std::string_view kChooseKeilFolder = "请选择Keil的安装目录";

} // namespace kfp::ui::update_text
