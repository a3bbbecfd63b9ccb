// Identification of the connected chip from its NVR, the trim consistency check and the lock
// state, and the chip check that runs after every entry into programming mode.
#pragma once

#include "app/chips/chip_host.h"
#include "app/chips/current_chip.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace kfp::chips {

inline constexpr std::string_view kCheckChipIdFailText = "Check MCU ChipID Fail";
inline constexpr std::string_view kCheckChipTrimText = "Check MCU Error";
// Built-in English of texts the language tables give (a blank joins them to what they follow or
// precede, since a table's texts have no blanks at their ends) (keys chip_id_read_failed, chip_trim_bytes,
// chip_ram_check_failed, chip_no_model): the start of the line that says the identification could
// not be read (the read and the link's status follow), what the trim bytes read (trim, backup,
// reference), a failed RAM check (code, link status) and a check without a model.
inline constexpr std::string_view kIdentificationReadFailText = "Chip identification failed,";
inline constexpr std::string_view kTrimBytesText = "(trim bytes 0x%02X and 0x%02X, reference 0x%02X)";
inline constexpr std::string_view kRamCheckFailedText = "RAM check with code %d failed: %s";
inline constexpr std::string_view kNoModelSelectedText = "no model selected";
// RAM-check code sent after a successful chip check.
inline constexpr unsigned char kChipCheckRamCode = 4;

// Where KR80B10S/KR80R20S keep their oscillator trim: the trim byte (CODE11), its backup copy
// and the factory reference the trim must stay near.
inline constexpr int kTrimAddress = 116;
inline constexpr int kTrimBackupAddress = 111;
inline constexpr int kTrimReferenceAddress = 63;

// Whether a trim value lies close enough to the factory reference: a trim further away means a
// damaged trim or reference.
bool trimFitsReference(std::uint8_t trim, std::uint8_t reference);

// Reads the identification bytes and sets the record's chip sub-type; true for a recognised
// KR80B10S or KR80R20S chip. Failures are silent: the chip is simply not identified.
bool detectChip(MCU_KR80R20S& chip, int deviceIndex);

// "reading NVR <address> failed: <status>".
std::string readFailureText(int address, std::string_view status);
// The text of a failed identification read of the record's last detectChip, in the host's
// language.
std::string identificationFailureLine(const MCU_KR80R20S& chip, const ChipHost& host);

// Identifies the chip again, copies its identification and trim bytes into the record and
// checks the trim bytes. 0 when they are consistent; -1 after logging why not.
int checkChipId(MCU_KR80R20S& chip, ChipHost& host);

// 0 when the flash lock is off; -1 when it is on or could not be read. For KR80B10S/KR80R20S.
int readLockState(int deviceIndex);

// What the chip in the socket answered as, found out before anything is written to it.
//
// The RAM check acknowledges only the code of the chip's family (KR80M21K, KR80B10S/KR80R20S,
// KR80HQ09S); within the KR80B10S/KR80R20S family the identification bytes tell the two apart.
// KR80M21K and KR80HQ09S carry no identification bytes: they are told apart by the RAM check
// alone.
struct SocketChip {
    enum class Verdict {
        Fits,         // the chip answers as the selected model
        OtherModel,   // the chip answers as another model: `model`, or -1 for a chip of the
                      // KR80B10S/KR80R20S family that carries no identification
        Unidentified, // the chip answers as the selected identifiable model's family but carries
                      // no identification bytes
        NoAnswer,     // the chip answers as no model, or a read failed: `failure` says which
    };
    Verdict verdict = Verdict::NoAnswer;
    int model = -1;
    std::string failure;
    // The RAM check with the selected model's code passed (NoAnswer: a read failed after it).
    bool ramCheckPassed = false;
};

// A model's name for the texts of a SocketChip; -1 names the KR80B10S/KR80R20S family.
std::string socketModelName(int model);

// Runs the RAM check with the selected model's code, and the identification where the model
// has one. When the check fails, the other families' codes are tried to name the chip in the
// socket. Updates the record's identification (sub-type, sub-version, string); nothing is
// written to the chip.
// The failure texts are in the host's language.
SocketChip checkSocketChip(MCU_KR80R20S& chip, int deviceIndex, int selectedModel,
                           const ChipHost& host);

// After programming mode was entered (not in offline mode): identify the chip, switch the
// selection to an identified model, check the chip (leaving programming mode when the check
// fails) and record its lock state. False when the check failed and programming mode was left.
bool checkChipAfterIcpEntry(MCU_KR80R20S& chip, ChipHost& host);

} // namespace kfp::chips
