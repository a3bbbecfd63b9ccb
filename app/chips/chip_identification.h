// Identification of the connected chip from its NVR, the trim consistency check and the lock
// state, and the chip check that runs after every entry into programming mode.
#pragma once

#include "app/chips/chip_host.h"
#include "app/chips/current_chip.h"

#include <string>
#include <string_view>

namespace kfp::chips {

inline constexpr std::string_view kCheckChipIdFailText = "Check MCU ChipID Fail";
inline constexpr std::string_view kCheckChipTrimText = "Check MCU Error";
// Start of the line that says the identification could not be read (the read and the link's
// status follow).
inline constexpr std::string_view kIdentificationReadFailText = "Chip identification failed, ";
// RAM-check code sent after a successful chip check.
inline constexpr unsigned char kChipCheckRamCode = 4;

// Reads the identification bytes and sets the record's chip sub-type; true for a recognised
// KR80B10S or KR80R20S chip. Failures are silent: the chip is simply not identified.
bool detectChip(MCU_KR80R20S& chip, int deviceIndex);

// "reading NVR <address> failed: <status>".
std::string readFailureText(int address, std::string_view status);
// The text of a failed identification read of the record's last detectChip.
std::string identificationFailureLine(const MCU_KR80R20S& chip);

// Identifies the chip again, copies its identification and trim bytes into the record and
// checks the trim bytes. 0 when they are consistent; -1 after logging why not.
int checkChipId(MCU_KR80R20S& chip, ChipHost& host);

// 0 when the flash lock is off; -1 when it is on or could not be read. For KR80B10S/KR80R20S.
int readLockState(int deviceIndex);

// After programming mode was entered (not in offline mode): identify the chip, switch the
// selection to an identified model, check the chip (leaving programming mode when the check
// fails) and record its lock state.
void checkChipAfterIcpEntry(MCU_KR80R20S& chip, ChipHost& host);

} // namespace kfp::chips
