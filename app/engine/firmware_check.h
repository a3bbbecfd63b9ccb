// The programmer firmware check: the version the program ships (from the settings) against the
// version the programmer reports, and what to do about a difference.
#pragma once

#include "app/engine/engine_host.h"

#include <string>
#include <string_view>

namespace kfp::engine {

// The shipped version "d.d.d.d": a decimal number read at character positions 0, 2, 4 and 6
// (each as far as its digits go, kept to its low byte); a missing position reads 0.
FirmwareVersion parseTargetVersion(std::string_view text);

enum class FirmwareCheckAction {
    Nothing,
    QueryFailedBox, // the box saying the version could not be read
    OfferUpdate,    // the firmware dialog
    UpToDateBox,    // the box saying the version is the latest
};

struct FirmwareCheckInput {
    bool queryOk = false;
    FirmwareVersion programmerVersion{};
    std::string targetText;     // MCU_DFU_VERSION
    std::string notifyUserText; // MCU_DFU_NOTI_USR
    bool manual = false;        // from the menu command rather than after connecting
};

FirmwareCheckAction decideFirmwareCheck(const FirmwareCheckInput& input);

// The box text of a manual check that finds the firmware up to date: the fixed Chinese text, or
// the language's text of it.
std::string upToDateText(std::string_view targetText);
std::string upToDateText(const shell::LanguageTable& language, std::string_view targetText);

} // namespace kfp::engine
