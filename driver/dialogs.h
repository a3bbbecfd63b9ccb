// The driver's dialogs and message boxes, shown through whatever host registered itself.
#pragma once

#include "driver/ztq_keil.h"

#include <cstdint>

namespace ztq::dialogs {

// Runs a modal dialog; returns true when it was closed with OK.
bool runModal(std::int32_t dialogId);
// Returns true for OK (also when no host shows the box).
bool messageBox(const char* text, const char* caption, std::uint32_t kind);
void toggleModeless();
void closeAll();
// Opens the link, asks the firmware version, shows it and closes the link again.
void showAbout();

} // namespace ztq::dialogs
