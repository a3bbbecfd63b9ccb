/*
 * Session drives an 8051 target through the programmer link library: connecting, loading program
 * images, reading and writing each memory space and the registers, and running with breakpoints
 * and watchpoints. Every ICD_ exchange passes through exchangeOk, which counts it, and the nested
 * Chip class adapts the session to debugcore's code shadow, area transfers, comparators and marker
 * bookkeeping. A run goes runOnce → installSet (comparators for watches and stops, flash markers
 * for the rest) → ICD_Run_Emulator → status polling → removeSet → stoppedAt, which reports the
 * halt or passes it on, and resume repeats runOnce while it is passed on. Cached registers, the
 * known PC and the banked half of the code shadow are dropped whenever the target executes.
 */
#include "app/debug/session.h"

#include "app/data/file_io.h"
#include "app/data/hex_format.h"
#include "app/debug/sfr_addresses.h"
#include "debugcore/breakpoint_placement.h"
#include "debugcore/code_breakpoints.h"
#include "debugcore/code_shadow.h"
#include "debugcore/memory_area.h"
#include "link/hidlink.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <cstring>
#include <optional>
#include <thread>

namespace kfp::debug {
namespace {

// Each link call gets a zeroed buffer of this size for the status text it writes back.
constexpr std::size_t kStatusSize = 512;
// 64 KB: the size of program memory, and also the bound used for xdata addresses.
constexpr std::size_t kCodeSize = 0x10000;
// Code from here up is banked, so its shadow is dropped whenever the program may have run.
constexpr std::size_t kBankedFrom = 0x8000;
// The bit of the emulator status byte that the polling loop in runOnce takes as "the core has
// halted".
constexpr std::uint8_t kHalted = 0x08;
// A run of failed status queries this long means the programmer is gone.
constexpr auto kLostAfter = std::chrono::milliseconds(300);


// Keeps only the low 16 bits: 0x1A2B3 prints as "0xA2B3".
std::string hex4(unsigned value)
{
    char text[8];
    std::snprintf(text, sizeof text, "0x%04X", value & 0xFFFFu);
    return text;
}

// Keeps only the low 8 bits: 0x1FF prints as "0xFF".
std::string hex2(unsigned value)
{
    char text[8];
    std::snprintf(text, sizeof text, "0x%02X", value & 0xFFu);
    return text;
}

// The byte holding a bit address: bits 0x00..0x7F lie in internal RAM 0x20..0x2F, bits 0x80..0xFF
// in the SFRs whose address is a multiple of eight.
struct BitPlace {
    bool sfr = false;
    std::uint8_t byte = 0;
    std::uint8_t mask = 0;
};

// Bit 0x2B lies in RAM byte 0x20 + 0x2B / 8 = 0x25 with mask 1 << 3 = 0x08; bit 0xE3 lies in SFR
// 0xE3 & 0xF8 = 0xE0, also with mask 0x08.
BitPlace bitPlace(std::uint8_t bit)
{
    const bool sfr = bit >= 0x80;
    return {sfr, static_cast<std::uint8_t>(sfr ? (bit & 0xF8) : 0x20 + bit / 8),
            static_cast<std::uint8_t>(1u << (bit & 7))};
}

// Only the end of `text` is lower-cased, so `tail` must be given in lower case: "PROG.HEX" matches
// ".hex".
bool endsWith(const std::string& text, const std::string& tail)
{
    if (text.size() < tail.size())
        return false;
    std::string end = text.substr(text.size() - tail.size());
    std::transform(end.begin(), end.end(), end.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return end == tail;
}

// Why `size` bytes from `address` do not fit the space; nothing when they do. Reads and writes
// share it, so neither can reach past the end of a space the other refuses.
std::optional<std::string> outOfRange(Space space, std::uint32_t address, std::size_t size)
{
    // The end is computed in size_t so address + size cannot wrap: idata 0xF0 with 0x20 bytes
    // gives end 0x110 and is refused, while 0xF0 with 0x10 gives exactly 0x100 and fits.
    const std::size_t end = std::size_t{address} + size;
    switch (space) {
    case Space::Code:
        return end > kCodeSize ? std::optional<std::string>("code address beyond 0xFFFF")
                               : std::nullopt;
    case Space::Data:
    case Space::Idata:
        return end > 0x100 ? std::optional<std::string>("internal RAM ends at 0xFF") : std::nullopt;
    case Space::Sfr:
        // SFR access must also start at 0x80 or above, since SFR addresses below that do not
        // exist.
        return address < 0x80 || end > 0x100
                   ? std::optional<std::string>("SFRs lie at 0x80..0xFF")
                   : std::nullopt;
    case Space::Xdata:
        return end > kCodeSize ? std::optional<std::string>("xdata address beyond 0xFFFF")
                               : std::nullopt;
    case Space::Bit:
        return end > 0x100 ? std::optional<std::string>("bit addresses end at 0xFF")
                           : std::nullopt;
    }
    // Reached only for a Space value outside the cases above.
    return "unknown memory space";
}

} // namespace

// ---- Program files ----------------------------------------------------------------------------

Status readProgramFile(const std::string& path, ProgramImage& image)
{
    // The limit is four times the code size because Intel HEX text takes more bytes than the
    // program it encodes.
    const auto file = data::readFileBytes(path, 4 * kCodeSize, shell::Oversize::refuse);
    if (file.status == data::FileReadResult::Status::missing)
        return Status::failure("cannot open \"" + path + "\": no such file");
    if (file.status != data::FileReadResult::Status::ok)
        return Status::failure("cannot read \"" + path + "\": " + file.error);
    ProgramImage loaded;
    // Every address the file does not set reads 0xFF in the image.
    loaded.bytes.assign(kCodeSize, 0xFF);
    if (endsWith(path, ".hex") || endsWith(path, ".ihx") || endsWith(path, ".ihex")) {
        const std::string_view text(reinterpret_cast<const char*>(file.bytes.data()),
                                    file.bytes.size());
        const auto result = data::readHex(text, loaded.bytes, kCodeSize);
        if (!result.ok)
            return Status::failure("\"" + path + "\" line " + std::to_string(result.errorLine) +
                                   ": not an Intel HEX record");
        if (result.beyondFirst)
            return Status::failure("\"" + path + "\" holds data at " +
                                   hex4(static_cast<unsigned>(*result.beyondFirst)) +
                                   ", beyond the 64 KB of program memory");
        // usedLength is clamped to 0..0x10000 before it becomes the image's used length; zero is
        // refused below.
        loaded.used = static_cast<std::size_t>(std::min<std::int64_t>(
            std::max<std::int64_t>(result.usedLength, 0), static_cast<std::int64_t>(kCodeSize)));
    } else {
        // A file not named as HEX is taken as a raw binary image that starts at address 0.
        if (file.bytes.size() > kCodeSize)
            return Status::failure("\"" + path + "\" is larger than the 64 KB of program memory");
        std::copy(file.bytes.begin(), file.bytes.end(), loaded.bytes.begin());
        loaded.used = file.bytes.size();
    }
    // An empty binary file or a HEX file with no data records ends here.
    if (loaded.used == 0)
        return Status::failure("\"" + path + "\" holds no program bytes");
    // The caller's image changes only when the whole file was read and accepted.
    image = std::move(loaded);
    return Status::success();
}

// ---- Hit conditions ---------------------------------------------------------------------------

bool HitCondition::accepts(unsigned hit) const
{
    // `hit` is the hit count including the current crossing; `count` is the number the condition
    // compares with.
    switch (op) {
    case Op::Any:
        return true;
    case Op::Equal:
        return hit == count;
    case Op::AtLeast:
        return hit >= count;
    case Op::Greater:
        return hit > count;
    case Op::Less:
        return hit < count;
    case Op::AtMost:
        return hit <= count;
    case Op::Multiple:
        // A count of 0 never accepts, which also keeps the modulo from dividing by zero;
        // parseHitCondition refuses "%0" for this reason.
        return count != 0 && hit % count == 0;
    }
    return true;
}

// Accepts blanks, an optional operator, a decimal count and blanks: "5" gives AtLeast 5, "== 3"
// gives Equal 3, "%2" gives Multiple 2; empty text, a missing count or trailing characters give
// nothing.
std::optional<HitCondition> parseHitCondition(const std::string& text)
{
    std::size_t at = 0;
    const auto blanks = [&] {
        while (at < text.size() && std::isspace(static_cast<unsigned char>(text[at])))
            ++at;
    };
    blanks();
    HitCondition condition;
    // With no operator the condition is AtLeast, so a bare count stops from that hit on.
    condition.op = HitCondition::Op::AtLeast;
    // Two-character operators come before their one-character prefixes: listed after ">", ">="
    // would be read as ">" followed by "=3", which is not a count.
    const std::pair<const char*, HitCondition::Op> kOps[] = {
        {"==", HitCondition::Op::Equal},   {">=", HitCondition::Op::AtLeast},
        {"<=", HitCondition::Op::AtMost},  {">", HitCondition::Op::Greater},
        {"<", HitCondition::Op::Less},     {"%", HitCondition::Op::Multiple},
        {"=", HitCondition::Op::Equal},
    };
    for (const auto& [name, op] : kOps) {
        // The first entry that matches at `at` wins, and only one operator is taken.
        if (text.compare(at, std::strlen(name), name) == 0) {
            condition.op = op;
            at += std::strlen(name);
            break;
        }
    }
    blanks();
    const std::size_t digits = at;
    unsigned long value = 0;
    // Digits accumulate until the first non-digit; the loop also stops once the value has grown
    // past 32 bits, so the check below can refuse it.
    while (at < text.size() && std::isdigit(static_cast<unsigned char>(text[at])) && value <= 0xFFFFFFFFul)
        value = value * 10 + static_cast<unsigned long>(text[at++] - '0');
    blanks();
    // Refused when there are no digits, when anything but blanks follows them, or when the count
    // does not fit 32 bits.
    if (at == digits || at != text.size() || value > 0xFFFFFFFFul)
        return std::nullopt;
    condition.count = static_cast<unsigned>(value);
    if (condition.op == HitCondition::Op::Multiple && condition.count == 0)
        return std::nullopt;
    return condition;
}

// ---- The record of markers left in the flash ---------------------------------------------------

std::string markerRecordPath(const std::string& programPath)
{
    // The record is kept beside the program file, named after it.
    return programPath + ".breakpoint-markers";
}

namespace {
// readMarkerRecord accepts a file only when its first line is exactly this heading.
constexpr char kRecordHeading[] = "# kfp-debug breakpoint markers";
}

Status writeMarkerRecord(const std::string& path, std::span<const MarkerRecord> records)
{
    // With no markers left the record has nothing to say and is removed; std::filesystem::remove
    // reports no error for a file that is not there, so a missing record is fine too.
    if (records.empty()) {
        std::error_code ec;
        std::filesystem::remove(path, ec);
        if (ec)
            return Status::failure("cannot remove \"" + path + "\": " + ec.message());
        return Status::success();
    }
    // The second line is a comment, which readMarkerRecord skips like any line starting with '#'.
    std::string text = std::string(kRecordHeading) +
                       "\n# The opcode 0xA5 may still be in the flash at each address below, over "
                       "the program byte beside it.\n";
    // Each entry is "0x1234 0x56": hex4 and hex2 always give six and four characters, so every
    // line is the 11 characters readMarkerRecord demands.
    for (const MarkerRecord& r : records)
        text += hex4(r.address) + " " + hex2(r.original) + "\n";
    const auto written = data::writeFileAtomically(path, std::string_view(text));
    if (!written.ok)
        return Status::failure("cannot write \"" + path + "\": " + written.error);
    return Status::success();
}

Status readMarkerRecord(const std::string& path, std::vector<MarkerRecord>& records)
{
    // A record larger than 1 MiB is refused rather than read.
    const auto file = data::readFileBytes(path, 1024 * 1024, shell::Oversize::refuse);
    // No record file means no markers were left in the flash: the list comes back empty.
    if (file.status == data::FileReadResult::Status::missing) {
        records.clear();
        return Status::success();
    }
    if (file.status != data::FileReadResult::Status::ok)
        return Status::failure("cannot read \"" + path + "\": " + file.error);
    std::vector<MarkerRecord> read;
    std::string text(file.bytes.begin(), file.bytes.end());
    std::size_t number = 0;
    bool headed = false;
    // Lines are split at '\n'; the last line needs no newline, and `at` jumping past the end ends
    // the loop.
    for (std::size_t at = 0; at < text.size();) {
        std::size_t end = text.find('\n', at);
        if (end == std::string::npos)
            end = text.size();
        std::string line = text.substr(at, end - at);
        at = end + 1;
        ++number;
        // A line ending "\r\n" is handled by dropping the '\r', so a record edited with CRLF line
        // ends still reads.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        // The first line decides everything: without the heading the loop stops and the file is
        // refused below.
        if (number == 1) {
            headed = line == kRecordHeading;
            if (!headed)
                break;
            continue;
        }
        if (line.empty() || line[0] == '#')
            continue;
        unsigned address = 0;
        unsigned original = 0;
        char tail = 0;
        // Exactly two fields must convert (a third character after the byte would make sscanf
        // return 3) and the line must be 11 characters long, so "0x12 0x56" or "0x1234 0x56 x" is
        // refused with its line number.
        if (std::sscanf(line.c_str(), "0x%4X 0x%2X %c", &address, &original, &tail) != 2 ||
            line.size() != 11)
            return Status::failure("\"" + path + "\" line " + std::to_string(number) +
                                   ": not an address and a byte (0x1234 0x56)");
        // %4X reads at most four hex digits, so the address is at most 0xFFFF.
        read.push_back({address, static_cast<std::uint8_t>(original)});
    }
    // An empty file never reaches the heading check and is refused here as well.
    if (!headed)
        return Status::failure("\"" + path + "\" is not a record of kfp-debug's breakpoint markers");
    // The caller's list changes only when the whole file was accepted.
    records = std::move(read);
    return Status::success();
}

// ---- The chip as the shared target logic sees it -------------------------------------------

// The link as debugcore's area transfers, code shadow and marker bookkeeping see it, over the
// programmer link library: every call one exchange, counted, its status text kept on failure.
// For the marker bookkeeping, original bytes come from the shadow (the program's own bytes,
// never a marker), markers go straight to the chip and leave the shadow alone.
class Session::Chip final : public debugcore::CodeAccess, public debugcore::TargetLink {
public:
    // A Chip only borrows the session: each Session method builds one on the stack for the
    // operation at hand.
    explicit Chip(Session& session) : m_session(session) {}

    std::optional<std::size_t> readBlock(debugcore::Area area, std::uint16_t address,
                                         std::span<std::uint8_t> out) override
    {
        // Zeroed, so the status text kept on failure is a terminated string even if the link
        // writes none.
        char status[kStatusSize] = {};
        // The link takes the byte count as an unsigned short.
        const auto count = static_cast<unsigned short>(out.size());
        const int device = m_session.m_device;
        int result = 0;
        switch (area) {
        case debugcore::Area::Code:
            result = ICD_ReadPEE(device, address, out.data(), count, status);
            break;
        case debugcore::Area::Xdata:
            result = ICD_ReadDEE(device, address, out.data(), count, status);
            break;
        case debugcore::Area::Ram:
            // Internal RAM and SFR reads take an 8-bit address, so the 16-bit address is narrowed.
            result = ICD_ReadRAM(device, static_cast<std::uint8_t>(address), out.data(), count,
                                 status);
            break;
        case debugcore::Area::Sfr:
            result = ICD_ReadSFR(device, static_cast<std::uint8_t>(address), out.data(), count,
                                 status);
            break;
        }
        // On failure the link's status text is kept so that Session::fail can append it to the
        // message.
        if (!m_session.exchangeOk(result, "read")) {
            m_session.m_status = status;
            return std::nullopt;
        }
        // A successful exchange reports the whole span as read.
        return out.size();
    }

    debugcore::BlockWrite writeBlock(debugcore::Area area, std::uint16_t address,
                                     std::span<const std::uint8_t> data) override
    {
        char status[kStatusSize] = {};
        const auto count = static_cast<unsigned short>(data.size());
        const int device = m_session.m_device;
        int result = 0;
        switch (area) {
        case debugcore::Area::Code:
            result = ICD_WritePEE(device, address, data.data(), count, status);
            break;
        case debugcore::Area::Xdata:
            result = ICD_WriteDEE(device, address, data.data(), count, status);
            break;
        case debugcore::Area::Ram:
            result = ICD_WriteRAM(device, static_cast<std::uint8_t>(address), data.data(), count,
                                  status);
            break;
        case debugcore::Area::Sfr:
            result = ICD_WriteSFR(device, static_cast<std::uint8_t>(address), data.data(), count,
                                  status);
            break;
        }
        debugcore::BlockWrite written;
        if (m_session.exchangeOk(result, "write")) {
            written.result = debugcore::BlockWrite::Result::Written;
            return written;
        }
        m_session.m_status = status;
        // A block the chip answered with an error value was not written; a failed exchange
        // leaves it open whether it arrived.
        written.result = m_session.m_status.find("Error_value=") != std::string::npos
                             ? debugcore::BlockWrite::Result::Refused
                             : debugcore::BlockWrite::Result::Failed;
        // The block's start address is reported, as the link gives no finer position.
        written.refusedAt = address;
        return written;
    }

    bool setComparator(std::uint16_t start, std::uint16_t end, std::uint8_t value,
                       std::uint8_t mask, std::uint8_t kind) override
    {
        char status[kStatusSize] = {};
        // The comparator's range, value, mask and kind go to the link unchanged; true only when
        // the exchange succeeds.
        if (m_session.exchangeOk(ICD_SetClrHWBp(m_session.m_device, start, end, value, mask,
                                                kind, status),
                                 "comparator"))
            return true;
        m_session.m_status = status;
        return false;
    }

    bool readCode(std::uint32_t address, std::uint8_t& byte) override
    {
        // Goes through the session's code shadow (and its range check), so the byte may come from
        // the cache rather than the chip.
        return m_session.readCode(static_cast<std::uint16_t>(address), {&byte, 1}).ok;
    }
    bool readCodeFromChip(std::uint32_t address, std::uint8_t& byte) override
    {
        // Bypasses the shadow: always one exchange with the chip.
        return readBlock(debugcore::Area::Code, static_cast<std::uint16_t>(address), {&byte, 1})
            .has_value();
    }
    debugcore::CodeWrite writeCode(std::uint32_t address, std::uint8_t byte) override
    {
        // Counted before the write, so failed and refused marker writes count too.
        ++m_session.m_markerWrites;
        const auto at = static_cast<std::uint16_t>(address);
        switch (writeBlock(debugcore::Area::Code, at, {&byte, 1}).result) {
        case debugcore::BlockWrite::Result::Written:
            break;
        case debugcore::BlockWrite::Result::Refused:
            return debugcore::CodeWrite::NotWritten;
        case debugcore::BlockWrite::Result::Failed:
            return debugcore::CodeWrite::Unknown;
        }
        // The acknowledge does not say which byte the chip got: read it back, so that a
        // marker's record never claims a byte the flash does not hold.
        std::uint8_t back = 0;
        // A failed read-back leaves it open what the flash holds, so the write is reported as
        // Unknown, not as Written.
        if (!readCodeFromChip(at, back))
            return debugcore::CodeWrite::Unknown;
        if (back != byte) {
            m_session.m_status = "the flash holds " + hex2(back) + " after writing " + hex2(byte);
            return debugcore::CodeWrite::Unknown;
        }
        return debugcore::CodeWrite::Written;
    }

private:
    Session& m_session;
};

// ---- Connection -------------------------------------------------------------------------------

Session::Session()
    : m_markers(std::make_unique<debugcore::CodeBreakpoints>()),
      m_code(std::make_unique<debugcore::CodeShadow>()),
      m_armed(std::make_unique<debugcore::Comparators>())
{
}

Session::~Session()
{
    // Closing takes markers out of the flash while the link still answers.
    close();
}

Status Session::fail(const std::string& what)
{
    // fail("x") with m_status "timeout" gives "x (timeout)"; with no status text it gives just
    // "x".
    return Status::failure(what + (m_status.empty() ? "" : " (" + m_status + ")"));
}

bool Session::exchangeOk(int result, const char*)
{
    // Every exchange is counted, failed ones included; only a result of 1 is success, and the name
    // argument is not used.
    ++m_exchanges;
    return result == 1;
}

Status Session::connect(int deviceIndex)
{
    // Connecting again first closes any current connection, which takes its markers out.
    close();
    // Stored before any check, so a later reconnect() tries the same index even when this attempt
    // fails.
    m_device = deviceIndex;
    char status[kStatusSize] = {};
    unsigned char count = 0;
    if (USB_EmuAllDevice(&count, status) != 1 || count == 0)
        return Status::failure("no programmer is attached");
    // The index must be within the programmers the enumeration just counted, e.g. 0 or 1 when two
    // are attached.
    if (deviceIndex < 0 || deviceIndex >= count)
        return Status::failure("no programmer at index " + std::to_string(deviceIndex) + " (" +
                               std::to_string(count) + " attached)");
    if (USB_InitOneDevice(deviceIndex, status) != 1)
        return Status::failure(std::string("the programmer cannot be opened: ") + status);
    int mode = 0;
    // The device is closed again on each failure after it was opened, so nothing stays open on a
    // refused connect.
    if (Check_OS(deviceIndex, &mode, status) != 1) {
        USB_CloseOneDevice(deviceIndex, status);
        return Status::failure(std::string("the programmer does not answer: ") + status);
    }
    // Any mode other than 1 is treated as the boot firmware, and the connection is refused.
    if (mode != 1) {
        USB_CloseOneDevice(deviceIndex, status);
        return Status::failure("the programmer runs its boot firmware: update its firmware first");
    }
    if (!exchangeOk(ICD_Init_Emulator(deviceIndex, status), "init")) {
        m_status = status;
        USB_CloseOneDevice(deviceIndex, status);
        return fail("the programmer did not enter debug mode");
    }
    unsigned int version = 0;
    // The version's four bytes are printed in memory order, dot-separated; a failed query leaves
    // "unknown".
    if (MCU_DFU_Check_Version(deviceIndex, &version, status) == 1) {
        const auto* v = reinterpret_cast<const std::uint8_t*>(&version);
        m_version = std::to_string(v[0]) + "." + std::to_string(v[1]) + "." +
                    std::to_string(v[2]) + "." + std::to_string(v[3]);
    } else {
        m_version = "unknown";
    }
    m_connected = true;
    m_linkLost = false;
    m_status.clear();
    // A freshly connected chip may hold a different program, so nothing cached from before is
    // kept.
    invalidateCode();
    forgetRegisters();
    return Status::success();
}

Status Session::reconnect()
{
    char status[kStatusSize] = {};
    USB_CloseOneDevice(m_device, status);
    m_connected = false;
    // Only the records of armed comparators are dropped; whatever the chip still holds is not
    // cleared here.
    m_armed->forget();
    // The records of stranded markers stay (the bytes they cover were read from the chip before
    // it went away); the shadow starts again, in case another chip came back.
    if (Status opened = connect(m_device); !opened) {
        // Still away: the session stays lost (its records kept), and a later try may succeed.
        m_connected = true;
        m_linkLost = true;
        return opened;
    }
    Chip chip(*this);
    // The marker records survived the lost link; restoreStale tries to put the original bytes back
    // and returns the addresses it could not.
    const auto left = m_markers->restoreStale(chip);
    if (!left.empty()) {
        std::string list;
        for (const auto address : left)
            list += (list.empty() ? "" : ", ") + hex4(address);
        return Status::failure("breakpoint markers could not be taken out of the flash at " + list);
    }
    return Status::success();
}

Status Session::recover()
{
    if (!m_connected)
        return Status::failure("not connected");
    if (!m_linkLost)
        return Status::success();
    char status[kStatusSize] = {};
    // The target is stopped first, since a run may have gone on while the programmer was away.
    if (!exchangeOk(ICD_Stop_Emulator(m_device, status), "stop")) {
        m_status = status;
        return fail("the programmer does not answer");
    }
    // The flag is cleared here and set again on each failure below, so a failed recovery leaves
    // the session lost and recover() can be tried again.
    m_linkLost = false;
    forgetRegisters();
    invalidateBankedCode();
    // The comparators the lost run had set may still be armed.
    Chip chip(*this);
    // A comparator that cannot be cleared means the link still does not answer.
    if (!m_armed->clearAll(chip)) {
        m_linkLost = true;
        return fail("the programmer does not answer");
    }
    const auto left = m_markers->restoreStale(chip);
    if (!left.empty()) {
        std::string list;
        for (const auto address : left)
            list += (list.empty() ? "" : ", ") + hex4(address);
        m_linkLost = true;
        return fail("breakpoint markers could not be taken out of the flash at " + list);
    }
    // The placements reported by lastPlace belonged to the lost run.
    m_lastPlaces.clear();
    return Status::success();
}

std::vector<MarkerRecord> Session::markerRecords() const
{
    std::vector<MarkerRecord> records;
    for (const auto address : m_markers->addresses())
        records.push_back({address, *m_markers->original(address)});
    return records;
}

Status Session::restoreMarkers(std::span<const MarkerRecord> records,
                               std::vector<std::uint32_t>& handled)
{
    // `handled` lists the records whose bytes are back, so the caller can drop them from its
    // record file.
    handled.clear();
    if (!m_connected)
        return Status::failure("not connected");
    if (m_linkLost)
        return Status::failure("the programmer does not answer");
    // Records at or above 0x10000 are not adopted; as they never appear in `left`, they are listed
    // as handled too.
    for (const MarkerRecord& r : records)
        if (r.address < kCodeSize)
            m_markers->adopt(r.address, r.original);
    Chip chip(*this);
    const auto left = m_markers->restoreStale(chip);
    for (const MarkerRecord& r : records)
        if (std::find(left.begin(), left.end(), r.address) == left.end())
            handled.push_back(r.address);
    // The restored bytes are read again from the chip when next needed.
    for (const auto address : handled)
        m_code->forget(address);
    if (!left.empty()) {
        std::string list;
        for (const auto address : left)
            list += (list.empty() ? "" : ", ") + hex4(address);
        return fail("breakpoint markers could not be taken out of the flash at " + list);
    }
    return Status::success();
}

void Session::close()
{
    // A session that is not connected has nothing to close; this also makes the destructor
    // harmless after close().
    if (!m_connected)
        return;
    char status[kStatusSize] = {};
    // Markers still in the flash go out before the link is closed (while it answers; a lost
    // link keeps their records, see markerRecords()).
    if (!m_linkLost && !m_markers->empty()) {
        Chip chip(*this);
        m_markers->removeAll(chip);
    }
    USB_CloseOneDevice(m_device, status);
    m_connected = false;
    // Comparator records are dropped, as a later connection starts with none armed.
    m_armed->forget();
}

Status Session::resetTarget()
{
    if (!m_connected)
        return Status::failure("not connected");
    char status[kStatusSize] = {};
    if (!exchangeOk(ICD_Reset_Emulator(m_device, status), "reset")) {
        m_status = status;
        return fail("the target could not be reset");
    }
    forgetRegisters();
    // Marks that nothing has run since the reset, so runOnce stops at a breakpoint on the reset
    // address instead of stepping off it.
    m_atReset = true;
    return Status::success();
}

Status Session::download(const ProgramImage& image, const DownloadProgress& progress)
{
    if (!m_connected)
        return Status::failure("not connected");
    // The image must hold at least `used` bytes, and `used` must be 1..0x10000.
    if (image.bytes.size() < image.used || image.used == 0 || image.used > kCodeSize)
        return Status::failure("the program image is empty or larger than 64 KB");
    char status[kStatusSize] = {};
    // The target is stopped before the flash is written under it.
    if (!exchangeOk(ICD_Stop_Emulator(m_device, status), "stop")) {
        m_status = status;
        return fail("the target could not be stopped");
    }
    const std::size_t total = image.used;
    // checkFits writes nothing when the program would not fit, so a refused download leaves the
    // flash as it was.
    if (Status fits = checkFits(total); !fits)
        return fits;
    Chip chip(*this);
    // Only the first `used` bytes go to the chip, starting at 0; the progress callback is
    // optional.
    const auto written = m_code->writeVerified(
        chip, 0, std::span<const std::uint8_t>(image.bytes).first(total),
        [&](bool verifying, std::size_t done) {
            if (progress)
                progress(verifying ? "verify" : "write", done, total);
        });
    switch (written.result) {
    case debugcore::VerifiedWrite::Result::Done:
        break;
    case debugcore::VerifiedWrite::Result::WriteFailed:
        return fail("writing program memory at " + hex4(written.at) + " failed");
    case debugcore::VerifiedWrite::Result::ReadFailed:
        return fail("reading program memory back at " + hex4(written.at) + " failed");
    case debugcore::VerifiedWrite::Result::Mismatch:
        return Status::failure("verify failed at " + hex4(written.at) + ": the chip holds " +
                               hex2(written.chip) + ", the program " + hex2(written.wanted));
    }
    // Markers inside the new program were overwritten by it; those beyond it are still in the
    // flash and go out before the next run.
    for (const auto address : m_markers->addresses())
        if (address < total)
            m_markers->forget(address);
    // A download ends with a reset, so the next run starts the new program from its reset address.
    return resetTarget();
}

Status Session::checkFits(std::size_t used)
{
    // The link names no flash size, so the chip is asked: its own byte at the program's last
    // address is written back unchanged, which a chip without flash there refuses (an error
    // value). The byte is read twice and must read the same: a reply damaged on the way would
    // otherwise be written into the flash.
    const auto last = static_cast<std::uint16_t>(used - 1);
    // With used = 0x4000 the probe is the byte at 0x3FFF, the program's last address.
    Chip chip(*this);
    std::uint8_t bytes[2] = {};
    for (std::uint8_t& byte : bytes)
        if (!chip.readBlock(debugcore::Area::Code, last, {&byte, 1})) {
            return fail("reading program memory at " + hex4(last) + " failed");
        }
    if (bytes[0] != bytes[1])
        return Status::failure("program memory at " + hex4(last) + " read as " + hex2(bytes[0]) +
                               " and then " + hex2(bytes[1]) + ": the link is not reliable; "
                               "nothing was written");
    const auto probe = chip.writeBlock(debugcore::Area::Code, last, {bytes, 1});
    // Writing the chip's own byte back changes nothing in a flash that accepts it.
    if (probe.result == debugcore::BlockWrite::Result::Written)
        return Status::success();
    // A failed exchange says nothing about the flash size, so it is reported as a link failure,
    // not as "does not fit".
    if (probe.result == debugcore::BlockWrite::Result::Failed)
        return fail("writing program memory at " + hex4(last) + " failed");
    return Status::failure("the program does not fit the chip: it needs " + std::to_string(used) +
                           " bytes of flash (up to " + hex4(last) + "), and the chip refuses a "
                           "write at " + hex4(last) + " (its flash is smaller, or locked); nothing "
                           "was written");
}

// ---- Memories ---------------------------------------------------------------------------------

void Session::invalidateCode()
{
    // Every cached code byte is read from the chip again when next needed.
    m_code->forgetAll();
}

void Session::invalidateBankedCode()
{
    // Above 0x8000 the program sees the bank SFR 0x94 selects, which the program may change.
    m_code->forget(kBankedFrom, kCodeSize - kBankedFrom);
}

// Reads go through the shadow together with the marker bookkeeping; the range check keeps address
// + size within 64 KB.
Status Session::readCode(std::uint16_t address, std::span<std::uint8_t> out)
{
    if (std::size_t{address} + out.size() > kCodeSize)
        return Status::failure("code address beyond 0xFFFF");
    Chip chip(*this);
    const auto read = m_code->read(chip, *m_markers, address, out);
    if (!read.ok())
        return fail("reading program memory at " + hex4(read.at) + " failed");
    return Status::success();
}

// Writes the flash with read-back verification; callers outside reach it only through
// write(Space::Code), which needs code writes allowed.
Status Session::writeCode(std::uint16_t address, std::span<const std::uint8_t> data)
{
    const std::size_t end = std::size_t{address} + data.size();
    if (end > kCodeSize)
        return Status::failure("code address beyond 0xFFFF");
    // A marker of ours in the range goes out first, so its record never claims a byte that
    // this write replaced.
    Chip chip(*this);
    // Any marker inside [address, end) goes out before the write; one that cannot be taken out
    // stops the write before any byte is written.
    for (const auto at : m_markers->addresses())
        if (at >= address && at < end && !m_markers->remove(chip, at))
            return fail("the breakpoint marker at " + hex4(at) +
                        " could not be taken out first; nothing was written");
    const auto written = m_code->writeVerified(chip, address, data);
    switch (written.result) {
    case debugcore::VerifiedWrite::Result::Done:
        break;
    case debugcore::VerifiedWrite::Result::WriteFailed:
        return fail("writing program memory at " + hex4(written.at) + " failed");
    case debugcore::VerifiedWrite::Result::ReadFailed:
        return fail("reading program memory back at " + hex4(written.at) + " failed");
    case debugcore::VerifiedWrite::Result::Mismatch:
        return Status::failure("verify failed at " + hex4(written.at) + ": read back " +
                               hex2(written.chip) + ", written " + hex2(written.wanted));
    }
    return Status::success();
}

Status Session::readInternal(bool sfr, std::uint8_t address, std::span<std::uint8_t> out)
{
    Chip chip(*this);
    // readArea reports success through ok(); on failure the message names the first address of the
    // request.
    if (!debugcore::readArea(chip, sfr ? debugcore::Area::Sfr : debugcore::Area::Ram, address, out)
             .ok())
        return fail(std::string("reading ") + (sfr ? "SFR " : "internal RAM at ") +
                    hex2(address) + " failed");
    return Status::success();
}

Status Session::writeInternal(bool sfr, std::uint8_t address, std::span<const std::uint8_t> data)
{
    Chip chip(*this);
    // Cached registers may hold the bytes just written, so they are read again next time; the
    // known PC is kept.
    m_registersValid = false; // the PC stays
    if (!debugcore::writeArea(chip, sfr ? debugcore::Area::Sfr : debugcore::Area::Ram, address,
                              data)
             .ok())
        return fail(std::string("writing ") + (sfr ? "SFR " : "internal RAM at ") +
                    hex2(address) + " failed");
    return Status::success();
}

// Checks run in order: connection, link, empty request (success, with no range check), range, then
// the space's own path.
Status Session::read(Space space, std::uint32_t address, std::span<std::uint8_t> out)
{
    if (!m_connected)
        return Status::failure("not connected");
    if (m_linkLost)
        return Status::failure("the programmer does not answer");
    if (out.empty())
        return Status::success();
    if (const auto refused = outOfRange(space, address, out.size()))
        return Status::failure(*refused);
    switch (space) {
    case Space::Code:
        return readCode(static_cast<std::uint16_t>(address), out);
    case Space::Data:
    case Space::Idata:
        return readInternal(false, static_cast<std::uint8_t>(address), out);
    case Space::Sfr:
        return readInternal(true, static_cast<std::uint8_t>(address), out);
    case Space::Xdata: {
        Chip chip(*this);
        const auto read = debugcore::readArea(chip, debugcore::Area::Xdata, address, out);
        if (!read.ok())
            return fail("reading xdata at " + hex4(read.at) + " failed");
        return Status::success();
    }
    // Each bit costs one byte read: out[i] is 1 when bit address + i is set, else 0.
    case Space::Bit:
        for (std::size_t i = 0; i < out.size(); ++i) {
            const BitPlace place = bitPlace(static_cast<std::uint8_t>(address + i));
            std::uint8_t byte = 0;
            if (Status s = readInternal(place.sfr, place.byte, {&byte, 1}); !s)
                return s;
            // Bits past 0xFF are refused by outOfRange before the loop, so the narrowing above
            // never wraps.
            out[i] = (byte & place.mask) ? 1 : 0;
        }
        return Status::success();
    }
    return Status::failure("unknown memory space");
}

Status Session::write(Space space, std::uint32_t address, std::span<const std::uint8_t> data)
{
    if (!m_connected)
        return Status::failure("not connected");
    if (m_linkLost)
        return Status::failure("the programmer does not answer");
    if (data.empty())
        return Status::success();
    if (const auto refused = outOfRange(space, address, data.size()))
        return Status::failure(*refused);
    switch (space) {
    case Space::Code:
        // Code writes need m_codeWrites; the refusal appends m_codeWriteHint to say how to allow
        // them.
        if (!m_codeWrites)
            return Status::failure(hex4(address) +
                                   " is in program memory (the flash), which kfp-debug writes only "
                                   "when asked to" + m_codeWriteHint);
        return writeCode(static_cast<std::uint16_t>(address), data);
    case Space::Data:
    case Space::Idata:
        return writeInternal(false, static_cast<std::uint8_t>(address), data);
    case Space::Sfr:
        return writeInternal(true, static_cast<std::uint8_t>(address), data);
    case Space::Xdata: {
        Chip chip(*this);
        const auto written = debugcore::writeArea(chip, debugcore::Area::Xdata, address, data);
        if (!written.ok())
            return fail("writing xdata at " + hex4(written.at) + " failed");
        return Status::success();
    }
    case Space::Bit:
        // Each bit is a read-modify-write of its whole byte: any nonzero data byte sets the bit,
        // zero clears it, and the other seven bits are written back as read.
        for (std::size_t i = 0; i < data.size(); ++i) {
            const BitPlace place = bitPlace(static_cast<std::uint8_t>(address + i));
            std::uint8_t byte = 0;
            if (Status s = readInternal(place.sfr, place.byte, {&byte, 1}); !s)
                return s;
            byte = static_cast<std::uint8_t>(data[i] ? (byte | place.mask) : (byte & ~place.mask));
            if (Status s = writeInternal(place.sfr, place.byte, {&byte, 1}); !s)
                return s;
        }
        return Status::success();
    }
    return Status::failure("unknown memory space");
}

// ---- Registers --------------------------------------------------------------------------------

Status Session::readPc(std::uint16_t& pc)
{
    // The PC comes from the cached registers, then from the PC known since the last read, and only
    // then from the chip.
    if (m_registersValid) {
        pc = m_registers.pc;
        return Status::success();
    }
    if (m_knownPc) {
        pc = *m_knownPc;
        return Status::success();
    }
    unsigned char bytes[2] = {};
    char status[kStatusSize] = {};
    if (!exchangeOk(ICD_ReadPC(m_device, bytes, status), "pc")) {
        m_status = status;
        return fail("reading the program counter failed");
    }
    // The link gives the PC high byte first: bytes 0x12, 0x34 give 0x1234.
    pc = static_cast<std::uint16_t>(bytes[0] << 8 | bytes[1]);
    m_knownPc = pc;
    return Status::success();
}

Status Session::registers(Registers& out)
{
    if (!m_connected)
        return Status::failure("not connected");
    if (m_linkLost)
        return Status::failure("the programmer does not answer");
    // The registers are read from the chip only once until the next forgetRegisters or internal
    // write.
    if (m_registersValid) {
        out = m_registers;
        return Status::success();
    }
    Registers r;
    if (Status s = readPc(r.pc); !s)
        return s;
    // All 128 SFRs come in one block from 0x80, and each register is picked out of it by its
    // address.
    std::array<std::uint8_t, 128> sfrs{};
    if (Status s = readInternal(true, 0x80, sfrs); !s)
        return s;
    const auto sfr = [&](std::uint8_t address) { return sfrs[address - 0x80u]; };
    r.acc = sfr(sfr::kAcc);
    r.b = sfr(sfr::kB);
    r.psw = sfr(sfr::kPsw);
    r.sp = sfr(sfr::kSp);
    r.dptr = static_cast<std::uint16_t>(sfr(sfr::kDph) << 8 | sfr(sfr::kDpl));
    // R0..R7 live in the bank PSW selects: psw & 0x18 is the bank's base address, e.g. PSW 0x10
    // puts R0 at 0x10.
    if (Status s = readInternal(false, static_cast<std::uint8_t>(r.psw & 0x18), r.r); !s)
        return s;
    m_registers = r;
    m_registersValid = true;
    out = r;
    return Status::success();
}

Status Session::setRegister(const std::string& name, unsigned value)
{
    if (!m_connected)
        return Status::failure("not connected");
    // The link has no way to write the PC, so "pc" is refused before any other check.
    if (name == "pc")
        return Status::failure("the program counter cannot be written over this link");
    const bool wide = name == "dptr";
    // Only dptr takes 16 bits; e.g. "a" with 0x100 is refused.
    if (value > (wide ? 0xFFFFu : 0xFFu))
        return Status::failure("value " + std::to_string(value) + " does not fit " + name);
    const auto byte = static_cast<std::uint8_t>(value);
    if (name.size() == 2 && name[0] == 'r' && name[1] >= '0' && name[1] <= '7') {
        Registers r;
        if (Status s = registers(r); !s)
            return s;
        // Rn is written into the active bank: with PSW 0x18, r7 goes to 0x18 + 7 = 0x1F.
        return writeInternal(false, static_cast<std::uint8_t>((r.psw & 0x18) + (name[1] - '0')),
                             {&byte, 1});
    }
    const std::pair<const char*, std::uint8_t> kSfrs[] = {
        {"a", sfr::kAcc}, {"acc", sfr::kAcc}, {"b", sfr::kB},     {"psw", sfr::kPsw},
        {"sp", sfr::kSp}, {"dpl", sfr::kDpl}, {"dph", sfr::kDph},
    };
    for (const auto& [sfrName, address] : kSfrs)
        if (name == sfrName)
            return writeInternal(true, address, {&byte, 1});
    if (wide) {
        const std::uint8_t bytes[2] = {static_cast<std::uint8_t>(value),
                                       static_cast<std::uint8_t>(value >> 8)};
        // DPTR goes as two bytes from DPL, low byte first, so DPH is taken as the SFR right after
        // DPL, as on the 8051.
        return writeInternal(true, sfr::kDpl, bytes);
    }
    return Status::failure("no register named \"" + name + "\"");
}

// ---- Breakpoints ------------------------------------------------------------------------------

int Session::addBreakpoint(std::uint16_t address, bool temporary)
{
    Breakpoint b;
    // Breakpoints and watchpoints draw from one counter, so a number names at most one of them.
    b.number = m_nextNumber++;
    b.address = address;
    b.temporary = temporary;
    m_breakpoints.push_back(b);
    return b.number;
}

bool Session::removeBreakpoint(int number)
{
    // A number is looked up among breakpoints first, then among watchpoints; false when neither
    // has it.
    const auto it = std::find_if(m_breakpoints.begin(), m_breakpoints.end(),
                                 [&](const Breakpoint& b) { return b.number == number; });
    if (it != m_breakpoints.end()) {
        m_breakpoints.erase(it);
        return true;
    }
    const auto watch = std::find_if(m_watchpoints.begin(), m_watchpoints.end(),
                                    [&](const Watchpoint& w) { return w.number == number; });
    if (watch == m_watchpoints.end())
        return false;
    m_watchpoints.erase(watch);
    return true;
}

bool Session::enableBreakpoint(int number, bool enabled)
{
    // Wraps setEnabled, dropping its message.
    return setEnabled(number, enabled).ok;
}

Status Session::setEnabled(int number, bool enabled)
{
    if (Breakpoint* b = findBreakpoint(number)) {
        b->enabled = enabled;
        return Status::success();
    }
    for (Watchpoint& w : m_watchpoints) {
        if (w.number != number)
            continue;
        // Only enabling a disabled watch needs a free comparator; disabling, or enabling an
        // enabled watch, always succeeds.
        if (enabled && !w.enabled && enabledWatches() >= kWatchComparators)
            return Status::failure("Cannot enable watchpoint " + std::to_string(number) +
                                   ": both of the chip's comparators are watching already.");
        w.enabled = enabled;
        return Status::success();
    }
    return Status::failure("No breakpoint number " + std::to_string(number) + ".");
}

Watchpoint* Session::findWatchpoint(int number)
{
    for (Watchpoint& w : m_watchpoints)
        if (w.number == number)
            return &w;
    return nullptr;
}

Breakpoint* Session::findBreakpoint(int number)
{
    for (Breakpoint& b : m_breakpoints)
        if (b.number == number)
            return &b;
    return nullptr;
}

void Session::removeAllBreakpoints()
{
    m_breakpoints.clear();
    m_watchpoints.clear();
}

std::size_t Session::enabledWatches() const
{
    // The number of comparators enabled watchpoints take, one each.
    return static_cast<std::size_t>(std::count_if(m_watchpoints.begin(), m_watchpoints.end(),
                                                  [](const Watchpoint& w) { return w.enabled; }));
}

Status Session::addWatchpoint(Space space, std::uint16_t address, std::uint16_t size,
                              WatchKind kind, const std::string& expression, int& number)
{
    // Watches cover data, idata and xdata only; code, SFR and bit spaces are refused.
    if (space != Space::Data && space != Space::Idata && space != Space::Xdata)
        return Status::failure("only variables in data, idata or xdata memory can be watched");
    // The bytes must fit their space: data and idata end at 0x100, xdata at 0x10000; a zero size
    // is refused.
    if (size == 0 || std::size_t{address} + size > (space == Space::Xdata ? kCodeSize : 0x100u))
        return Status::failure("the watched bytes lie outside their memory");
    // A new watch is created enabled, so it needs a free comparator now; the message names the
    // watches using them.
    if (enabledWatches() >= kWatchComparators) {
        std::string using_;
        for (const Watchpoint& w : m_watchpoints)
            if (w.enabled)
                using_ += (using_.empty() ? "" : " and ") + std::to_string(w.number);
        return Status::failure("no comparator is free: the chip has two, and watchpoints " +
                               using_ + " use them (delete or disable one)");
    }
    Watchpoint w;
    w.number = m_nextNumber++;
    w.space = space;
    w.address = address;
    w.size = size;
    w.kind = kind;
    w.expression = expression;
    m_watchpoints.push_back(w);
    number = w.number;
    return Status::success();
}

const Breakpoint* Session::breakpointAt(std::uint16_t address) const
{
    // Only enabled breakpoints count; with several at one address the first in the list is
    // returned.
    for (const Breakpoint& b : m_breakpoints)
        if (b.enabled && b.address == address)
            return &b;
    return nullptr;
}

BreakpointPlace Session::lastPlace(std::uint16_t address) const
{
    // The placement the last installSet gave this address; None when it placed none there.
    for (const auto& [at, place] : m_lastPlaces)
        if (at == address)
            return place;
    return BreakpointPlace::None;
}

std::vector<std::uint32_t> Session::strandedMarkers() const
{
    return m_markers->addresses();
}

Status Session::installSet(const std::vector<std::uint16_t>& addresses)
{
    // The placements are rebuilt from nothing for this run.
    m_lastPlaces.clear();
    Chip chip(*this);
    // Watchpoints first: they have no other way into the chip.
    for (const Watchpoint& w : m_watchpoints) {
        if (!w.enabled)
            continue;
        // The kind byte is the access value the watch kind selects (write, read, or both) plus
        // 0x10 for a watch outside xdata.
        const std::uint8_t access = w.kind == WatchKind::Write  ? 0x01
                                    : w.kind == WatchKind::Read ? 0x02
                                                                : 0x03;
        const std::uint8_t kind =
            static_cast<std::uint8_t>(access | (w.space == Space::Xdata ? 0x00 : 0x10));
        // The comparator range is inclusive: 2 bytes at 0x30 give 0x30..0x31.
        const auto end = static_cast<std::uint16_t>(w.address + w.size - 1);
        // Any failure takes out what was already set, so the chip is not left half armed.
        if (!m_armed->set(chip, w.address, end, 0, 0, kind)) {
            removeSet();
            return fail("cannot set watchpoint " + std::to_string(w.number) +
                        ": the programmer did not answer");
        }
    }
    // Markers kept from earlier runs: those no longer wanted go out, the others stay as they
    // are (no flash write).
    for (const auto at : m_markers->addresses()) {
        if (std::find(addresses.begin(), addresses.end(), at) != addresses.end())
            continue;
        if (!m_markers->remove(chip, at)) {
            // A removal that left no status text still gets one for the message.
            m_status = m_status.empty() ? "no answer" : m_status;
            removeSet();
            return fail("cannot take the breakpoint marker at " + hex4(at) + " out of the flash");
        }
    }
    // The stops of this run only (step and finish targets) take the comparators first: as
    // markers they would be written and taken out again at every step. The user's breakpoints
    // that do not fit become markers and stay in the flash until they are deleted, disabled,
    // stepped off or the session ends.
    std::vector<std::uint16_t> ordered;
    // Markers already in the flash for wanted addresses stay and are reported as markers; the loop
    // below skips them.
    for (const std::uint16_t address : addresses)
        if (m_markers->installed(address))
            m_lastPlaces.emplace_back(address, BreakpointPlace::Marker);
    // Among the breakpoints, one whose marker a step just took out comes first: a breakpoint
    // the target keeps stopping at would otherwise be written again at every continue.
    const auto rank = [&](std::uint16_t address) {
        // Rank 0 are stops of this run only (not an enabled breakpoint), rank 1 the breakpoint
        // just stepped off, rank 2 the other breakpoints; lower ranks are placed first and so take
        // the comparators first.
        if (!breakpointAt(address))
            return 0;
        return m_steppedOff && *m_steppedOff == address ? 1 : 2;
    };
    // Three passes over the list keep the original order within each rank: with stops [A, B] where
    // only B is a breakpoint, A is placed before B.
    for (const int wanted : {0, 1, 2})
        for (const std::uint16_t address : addresses)
            if (rank(address) == wanted && !m_markers->installed(address))
                ordered.push_back(address);
    // The stepped-off address counts for this installation only.
    m_steppedOff.reset();
    for (const std::uint16_t address : ordered) {
        // A comparator is chosen by its address range: one whose range a watch has already
        // would replace the watch, so such a breakpoint takes a marker.
        const auto placed = debugcore::placeStop(chip, chip, *m_armed, *m_markers, address,
                                                 !m_armed->covers(address, address));
        // Success continues the loop; each failure sets the reason, takes everything out and ends
        // the installation.
        std::string why;
        switch (placed) {
        case debugcore::StopPlacement::Comparator:
            m_lastPlaces.emplace_back(address, BreakpointPlace::Comparator);
            continue;
        case debugcore::StopPlacement::Marker:
            m_lastPlaces.emplace_back(address, BreakpointPlace::Marker);
            continue;
        case debugcore::StopPlacement::MarkerReadFailed:
            why = "its program byte could not be read";
            break;
        case debugcore::StopPlacement::MarkerRefused:
            why = "the chip refused the write";
            break;
        case debugcore::StopPlacement::ComparatorNotAnswered:
        case debugcore::StopPlacement::MarkerNotAnswered:
            why = "the programmer did not answer";
            break;
        }
        removeSet();
        return fail("cannot set the breakpoint at " + hex4(address) + ": " + why);
    }
    return Status::success();
}

void Session::removeSet()
{
    // Also called after failures, so it does not stop at the first comparator or marker that
    // cannot be taken out.
    Chip chip(*this);
    m_armed->clearAll(chip); // those that cannot be cleared stay recorded
    // Markers of the user's enabled breakpoints stay for the next run; the others go.
    for (const auto at : m_markers->addresses())
        if (!breakpointAt(static_cast<std::uint16_t>(at)))
            m_markers->remove(chip, at);
}

bool Session::onlyKeptMarkers() const
{
    // True when every marker left belongs to an enabled breakpoint; runOnce treats anything else
    // after removeSet as a lost link.
    for (const auto at : m_markers->addresses())
        if (!breakpointAt(static_cast<std::uint16_t>(at)))
            return false;
    return true;
}

// ---- Run control ------------------------------------------------------------------------------

StopEvent Session::lost(const std::string& what)
{
    // Once lost, every run and step refuses until recover() or reconnect() succeeds.
    m_linkLost = true;
    // The comparators stay recorded: recover() clears them when the programmer answers again.
    forgetRegisters();
    StopEvent event;
    event.reason = StopReason::LinkLost;
    event.message = "the programmer does not answer (" + what + "): the target is out of reach";
    // Only when markers remain does the message say they go out later.
    if (!m_markers->empty())
        event.message += "; breakpoint markers are taken out of the flash when it is back";
    return event;
}

StopEvent Session::stepInstruction()
{
    StopEvent event;
    // The reason stays at its default and only the message says why nothing happened.
    if (!m_connected || m_linkLost) {
        event.message = m_connected ? "the programmer does not answer" : "not connected";
        return event;
    }
    // A marker kept under the PC would halt the step instead of running the instruction.
    std::uint16_t pc = 0;
    // The PC is read only when there are markers to check against.
    if (!m_markers->empty()) {
        if (Status s = readPc(pc); !s)
            return lost(m_status);
        Chip chip(*this);
        if (m_markers->installed(pc)) {
            if (!m_markers->remove(chip, pc)) {
                event.pc = pc;
                event.message = fail("cannot take the breakpoint marker at " + hex4(pc) +
                                     " out of the flash to step").error;
                return event;
            }
            // Remembered so the next installSet places this breakpoint ahead of the other
            // breakpoints and it can take a comparator rather than be written again.
            m_steppedOff = pc;
        }
    }
    char status[kStatusSize] = {};
    // The step changes registers and may switch the code bank, so both caches are dropped before
    // it.
    forgetRegisters();
    invalidateBankedCode();
    m_atReset = false;
    if (!exchangeOk(ICD_Step_Emulator(m_device, status), "step")) {
        m_status = status;
        return lost(m_status);
    }
    // A failed PC read after the step counts as a lost link too.
    if (Status s = readPc(event.pc); !s)
        return lost(m_status);
    event.reason = StopReason::Step;
    return event;
}

Status Session::stepOff(std::uint16_t pc, bool& landedOnStop, std::span<const std::uint16_t> extra)
{
    (void)pc;
    landedOnStop = false;
    const StopEvent stepped = stepInstruction();
    if (stepped.reason != StopReason::Step)
        return Status::failure(stepped.message);
    // Landing on an enabled breakpoint or a stop of this run means the run must report a stop
    // without starting the target.
    landedOnStop = breakpointAt(stepped.pc) != nullptr ||
                   std::find(extra.begin(), extra.end(), stepped.pc) != extra.end();
    return Status::success();
}

bool Session::countsAndStops(const char* kind, int number, const std::string& condition,
                             unsigned& hits, unsigned& ignoreCount,
                             const HitCondition& hitCondition, std::uint16_t pc, std::string& why)
{
    // As gdb: the condition first, then the crossing counts as a hit, then the ignore count.
    if (!condition.empty()) {
        // Without a checker the condition cannot be tested: the target stops and `why` says so.
        if (!m_conditionCheck) {
            why = "A condition is set on " + std::string(kind) + " " + std::to_string(number) +
                  ", and no symbols are loaded to test it.";
            return true;
        }
        bool truth = false;
        // An error while testing stops as well, with the error in `why`; both cases return true
        // with `why` set, and callers treat that as a stop.
        if (Status s = m_conditionCheck(condition, pc, truth); !s) {
            why = "Error in testing condition for " + std::string(kind) + " " +
                  std::to_string(number) + ": " + s.error;
            return true;
        }
        // A false condition is not a hit: neither the hit count nor the ignore count changes.
        if (!truth)
            return false;
    }
    ++hits;
    // With ignore count 2 and no hit condition, hits 1 and 2 are ignored and hit 3 stops; ignored
    // crossings still count as hits.
    if (ignoreCount > 0) {
        --ignoreCount;
        return false;
    }
    // Ignore count and hit condition work together: ignore 1 with "==3" lets hit 1 go (ignored),
    // hit 2 go (not 3), and stops at hit 3.
    return hitCondition.accepts(hits);
}

bool Session::stopsAt(Breakpoint& breakpoint, std::uint16_t pc, std::string& why)
{
    if (!countsAndStops("breakpoint", breakpoint.number, breakpoint.condition, breakpoint.hits,
                        breakpoint.ignoreCount, breakpoint.hitCondition, pc, why))
        return false;
    if (!why.empty())
        return true; // the condition could not be tested: stop and say why
    // A breakpoint with a log message hands its hit to the log sink, if one is set, and lets the
    // target go on.
    if (!breakpoint.logMessage.empty()) {
        if (m_logSink)
            m_logSink(breakpoint, pc);
        return false;
    }
    return true;
}

Status Session::readWatched(std::vector<std::vector<std::uint8_t>>& values)
{
    // One entry per enabled watchpoint, in list order; stoppedAt pairs entries by that order.
    values.clear();
    for (const Watchpoint& w : m_watchpoints) {
        if (!w.enabled)
            continue;
        std::vector<std::uint8_t> bytes(w.size);
        if (Status s = read(w.space, w.address, bytes); !s)
            return s;
        values.push_back(std::move(bytes));
    }
    return Status::success();
}

StopEvent Session::stoppedAt(std::span<const std::uint16_t> extra)
{
    StopEvent event;
    // Cleared first; only the run-on branch below sets it again.
    m_passOn = false;
    if (Status s = readPc(event.pc); !s)
        return lost(m_status);
    // Each watch's bytes now, to say which watch stopped the run and what it saw.
    std::vector<std::vector<std::uint8_t>> watched;
    // The watched bytes are read again only when there is a before-image to compare them with.
    if (!m_watchedBefore.empty()) {
        if (Status s = readWatched(watched); !s)
            return lost(m_status);
    }
    bool programHalt = false;
    const auto watchHit = [&]() -> bool {
        // Different counts mean the before and after images do not line up, and no watch is
        // credited.
        if (watched.size() != m_watchedBefore.size())
            return false;
        // The program's own 0xA5 halts the core too: that is no watch.
        std::uint8_t opcode = 0;
        // The code byte comes through the shadow, as the program sees it.
        if (readCode(event.pc, {&opcode, 1}).ok && opcode == debugcore::kBreakOpcode) {
            programHalt = true;
            return false;
        }
        // Counts enabled watches only, matching readWatched's order.
        std::size_t index = 0;
        const Watchpoint* readHit = nullptr;
        std::size_t readIndex = 0;
        for (Watchpoint& w : m_watchpoints) {
            if (!w.enabled)
                continue;
            // A watch whose bytes changed wins at once, in list order, with its old and new bytes.
            if (watched[index] != m_watchedBefore[index]) {
                event.watchpoint = w.number;
                event.oldValue = m_watchedBefore[index];
                event.newValue = watched[index];
                return true;
            }
            // With no bytes changed, the first watch that also watches reads is credited, as a
            // read leaves the value the same.
            if (w.kind != WatchKind::Write && !readHit) {
                readHit = &w;
                readIndex = index;
            }
            ++index;
        }
        if (!readHit)
            return false;
        event.watchpoint = readHit->number;
        event.oldValue = m_watchedBefore[readIndex];
        event.newValue = watched[readIndex];
        return true;
    };
    // A halt after a pause request is taken as the pause, so watches are not tested for it.
    const bool halted = !m_pause; // not stopped by a pause request
    Breakpoint* b = nullptr;
    // The first enabled breakpoint at the PC is the one tested.
    for (Breakpoint& mine : m_breakpoints)
        if (mine.enabled && mine.address == event.pc) {
            b = &mine;
            break;
        }
    std::string why;
    // A breakpoint at the PC is reported first; a watch that fired with it is not lost (its
    // bytes are read again before the next run).
    Watchpoint* watch = halted && watchHit() ? findWatchpoint(event.watchpoint) : nullptr;
    // stopsAt may return false (a condition, ignore count, hit condition or log message) and let
    // the watch or run-on branches below decide.
    if (b && stopsAt(*b, event.pc, why)) {
        event.reason = StopReason::Breakpoint;
        event.breakpoint = b->number;
        event.temporary = b->temporary;
        event.message = why;
        // A temporary breakpoint is deleted once it has stopped the target; event.temporary keeps
        // the fact.
        if (b->temporary)
            removeBreakpoint(b->number);
    } else if (watch && (why.clear(), countsAndStops("watchpoint", watch->number, watch->condition,
                                                      watch->hits, watch->ignoreCount,
                                                      watch->hitCondition, event.pc, why))) {
        event.reason = StopReason::Watchpoint;
        event.message = why;
    } else if (std::find(extra.begin(), extra.end(), event.pc) != extra.end()) {
        event.reason = StopReason::Finished;
    } else if (m_pause) {
        event.reason = StopReason::Paused;
    } else if (b || (!m_watchedBefore.empty() && halted && !programHalt)) {
        // A breakpoint whose condition or counts let the target go on, or a write watch whose
        // value did not change: run on.
        m_passOn = true;
        event.reason = StopReason::Halted;
    } else {
        event.reason = StopReason::Halted;
    }
    // Watch details are reported only with a watchpoint stop.
    if (event.reason != StopReason::Watchpoint) {
        event.watchpoint = 0;
        event.oldValue.clear();
        event.newValue.clear();
    }
    // The before-image belongs to this halt only; runOnce reads a new one before the next run.
    m_watchedBefore.clear();
    m_pause = false;
    return event;
}

StopEvent Session::resume(std::span<const std::uint16_t> extra)
{
    for (;;) {
        StopEvent event = runOnce(extra);
        // Each halt stoppedAt passes on starts another runOnce, so ignored hits and unchanged
        // write watches never reach the caller.
        if (!m_passOn)
            return event;
        m_passOn = false;
    }
}

StopEvent Session::runOnce(std::span<const std::uint16_t> extra)
{
    // A pause asked before or during this run ends it; once it has ended the request is spent.
    struct SpendPause {
        std::atomic<bool>& pause;
        ~SpendPause() { pause = false; }
    } spend{m_pause};
    StopEvent event;
    if (!m_connected || m_linkLost) {
        event.message = m_connected ? "the programmer does not answer" : "not connected";
        return event;
    }
    // The stop set is the enabled breakpoints plus the extra stops, each address once.
    std::vector<std::uint16_t> set;
    for (const Breakpoint& b : m_breakpoints)
        if (b.enabled && std::find(set.begin(), set.end(), b.address) == set.end())
            set.push_back(b.address);
    for (const std::uint16_t address : extra)
        if (std::find(set.begin(), set.end(), address) == set.end())
            set.push_back(address);

    // Off a stop under the PC first: otherwise the run would halt at once.
    std::uint16_t pc = 0;
    // The PC is needed to tell whether the target sits on one of the stops.
    if (Status s = readPc(pc); !s)
        return lost(m_status);
    // Straight after a reset nothing has run yet: a breakpoint at the reset address stops.
    if (m_atReset && breakpointAt(pc)) {
        // The flag is spent either way: after this, a breakpoint at the PC is stepped off like any
        // other.
        m_atReset = false;
        return stoppedAt(extra);
    }
    m_atReset = false;
    m_watchedBefore.clear();
    // Stepping one instruction off a stop under the PC; landing on another stop ends the run
    // without starting the target.
    if (std::find(set.begin(), set.end(), pc) != set.end()) {
        bool landed = false;
        if (Status s = stepOff(pc, landed, extra); !s)
            return lost(m_status);
        if (landed)
            return stoppedAt(extra);
    }
    // A pause asked before the target started ends the run here, after any step-off.
    if (m_pause)
        return stoppedAt(extra);

    // The watched bytes before the run are what stoppedAt compares with afterwards.
    if (enabledWatches() > 0) {
        if (Status s = readWatched(m_watchedBefore); !s)
            return lost(m_status);
    }
    if (Status s = installSet(set); !s) {
        m_watchedBefore.clear();
        event.message = s.error + ": the target was not started";
        // When nothing is left in the chip the failure is reported as a plain message; something
        // left behind means the link is in doubt.
        if (m_markers->empty() && m_armed->empty())
            return event;
        // Something could not be taken out again: the link is in doubt.
        return lost(m_status);
    }
    // Registers and the banked code may change while the target runs.
    forgetRegisters();
    invalidateBankedCode();
    char status[kStatusSize] = {};
    // A run that could not start takes its stops out again.
    if (!exchangeOk(ICD_Run_Emulator(m_device, status), "run")) {
        m_status = status;
        removeSet();
        event.message = "the target could not be started (" + m_status + ")";
        m_watchedBefore.clear();
        return event;
    }
    // The start of an unbroken stretch of failed status queries; any answer resets it.
    std::optional<std::chrono::steady_clock::time_point> failingSince;
    bool halted = false;
    for (;;) {
        unsigned char state = 0;
        // Polls are counted separately from exchanges.
        ++m_polls;
        if (exchangeOk(ICD_Get_Emulator_Status(m_device, &state, status), "status")) {
            failingSince.reset();
            if (state & kHalted) {
                halted = true;
                break;
            }
        } else {
            m_status = status;
            const auto now = std::chrono::steady_clock::now();
            // The first failure starts the clock; the loop gives up once failures have lasted
            // kLostAfter, e.g. a run of failures spanning 300 ms.
            if (!failingSince)
                failingSince = now;
            else if (now - *failingSince >= kLostAfter)
                break;
        }
        // A pause request stops the target; when the stop exchange fails the loop ends without a
        // halt and the link counts as lost.
        if (m_pause) {
            if (exchangeOk(ICD_Stop_Emulator(m_device, status), "stop"))
                halted = true;
            else
                m_status = status;
            break;
        }
        // About one status query per millisecond while the target runs.
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // Reached only when failures lasted too long or a pause's stop failed.
    if (!halted) {
        removeSet(); // fails quietly while the programmer is away; the records stay
        m_watchedBefore.clear();
        return lost(m_status);
    }
    // Breakpoint markers stay in the flash for the next run; comparators and this run's own
    // markers go.
    removeSet();
    // Armed comparators or markers left after removeSet mean something could not be taken out, so
    // the link counts as lost.
    if (!m_armed->empty() || !onlyKeptMarkers()) {
        m_watchedBefore.clear();
        return lost(m_status);
    }
    // The halt is classified by stoppedAt, which may ask resume to run on.
    return stoppedAt(extra);
}

} // namespace kfp::debug
