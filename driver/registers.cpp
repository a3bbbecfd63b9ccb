/*
 * Keeps a 140-byte image of R0-R7, the PC and the 128 SFRs, read from the chip by refresh and sent
 * back whole by writeBack. The IDE's single-register get and set and the register view all work on
 * this image. An edit changes a copy, installs it and writes everything back, so it needs a
 * current image first. g_viewImage is what the view last showed, and g_viewStale marks when the
 * chip or the image has moved past it.
 */
#include "driver/registers.h"

#include "driver/commands.h"
#include "driver/connection.h"
#include "driver/memory.h"
#include "driver/session.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

namespace ztq::registers {
namespace {

constexpr std::uint8_t kAcc = 0xE0, kB = 0xF0, kSp = 0x81, kDpl = 0x82, kDph = 0x83, kPcon = 0x87,
                       kCkcon = 0x8E, kPsw = 0xD0;
constexpr std::uint32_t kKindPc = 0x500;

Image g_image{};
Image g_viewImage{};
// Set when the chip's registers changed since the view image was taken from the image.
std::atomic<bool> g_viewStale{false};

// Masking PSW's RS1:RS0 with 0x18 gives 0, 8, 16 or 24, the internal RAM address of R0 in that
// bank. For example, PSW 0x10 selects bank 2 at 0x10.
std::uint8_t registerBank(const Image& from = g_image)
{
    return from[sfrByte(kPsw)] & 0x18;
}

std::uint16_t dptr(const Image& from)
{
    return static_cast<std::uint16_t>(from[sfrByte(kDph)] << 8 | from[sfrByte(kDpl)]);
}

// Register view items: name, group, id, and how the value comes out of the image.
enum class Source { Rn, Sfr, Pc, Dptr, PswBit };
struct ItemSpec {
    const char* name;
    const char* group;
    std::uint16_t id;
    Source source;
    std::uint8_t which; // register number, SFR address or PSW bit
};

constexpr ItemSpec kItems[] = {
    {"r0", "Regs", 0, Source::Rn, 0},        {"r1", "Regs", 1, Source::Rn, 1},
    {"r2", "Regs", 2, Source::Rn, 2},        {"r3", "Regs", 3, Source::Rn, 3},
    {"r4", "Regs", 4, Source::Rn, 4},        {"r5", "Regs", 5, Source::Rn, 5},
    {"r6", "Regs", 6, Source::Rn, 6},        {"r7", "Regs", 7, Source::Rn, 7},
    {"a", "Sys", 16, Source::Sfr, kAcc},     {"b", "Sys", 17, Source::Sfr, kB},
    {"sp", "Sys", 18, Source::Sfr, kSp},     {"PC  $", "Sys", 19, Source::Pc, 0},
    {"pcon", "Sys", 20, Source::Sfr, kPcon}, {"ckcon", "Sys", 21, Source::Sfr, kCkcon},
    {"dptr", "Sys", 22, Source::Dptr, 0},    {"psw", "Sys", 256, Source::Sfr, kPsw},
    {"p", "Sys", 257, Source::PswBit, 0},    {"f1", "Sys", 258, Source::PswBit, 1},
    {"ov", "Sys", 259, Source::PswBit, 2},   {"rs0", "Sys", 260, Source::PswBit, 3},
    {"rs1", "Sys", 261, Source::PswBit, 4},  {"f0", "Sys", 262, Source::PswBit, 5},
    {"ac", "Sys", 263, Source::PswBit, 6},   {"cy", "Sys", 264, Source::PswBit, 7},
};
constexpr std::size_t kItemCount = sizeof kItems / sizeof kItems[0];

AgRegItem g_items[kItemCount] = {};

// For Pc, the four-byte address at kPcByte is read and only its low 16 bits are shown. For PswBit,
// PSW is shifted right by the bit number, so cy is bit 7.
std::uint32_t itemValue(const ItemSpec& item, const Image& from)
{
    switch (item.source) {
    case Source::Rn:
        return from[item.which];
    case Source::Sfr:
        return from[sfrByte(item.which)];
    case Source::Pc: {
        std::uint32_t address = 0;
        std::memcpy(&address, from.data() + kPcByte, 4);
        return address & 0xFFFF;
    }
    case Source::Dptr:
        return dptr(from);
    case Source::PswBit:
        return from[sfrByte(kPsw)] >> item.which & 1u;
    }
    return 0;
}

// PC and DPTR show four hex digits, PSW bits show a digit padded with spaces, and every other byte
// shows two hex digits, so a = 0x3A prints "0x3a".
void formatItem(const ItemSpec& item, std::uint32_t value, char (&text)[24])
{
    switch (item.source) {
    case Source::Pc:
    case Source::Dptr:
        std::snprintf(text, sizeof text, "0x%04x", value);
        break;
    case Source::PswBit:
        std::snprintf(text, sizeof text, "%d       ", static_cast<int>(value));
        break;
    default:
        std::snprintf(text, sizeof text, "0x%02x", value);
    }
}

void viewRefresh()
{
    Session& s = session();
    // Unknown values are not shown: the items keep what they showed.
    if (!connection::reach() || !refresh())
        return;
    g_viewImage = g_image;
    g_viewStale = false;
    if (s.currentPc)
        *s.currentPc = pc();
    // Each item's changed flag is set only when its new text differs from the text shown last
    // time.
    for (std::size_t i = 0; i < kItemCount; ++i) {
        char text[24];
        formatItem(kItems[i], itemValue(kItems[i], g_viewImage), text);
        g_items[i].changed = std::strcmp(text, g_items[i].text) != 0;
        std::memcpy(g_items[i].text, text, sizeof text);
    }
}

// Returns 1 when the edited image reached the chip. It returns 0 when the target runs or is
// shutting down, the id is unknown, the chip is out of reach, or a read or write fails.
std::uint32_t viewEdit(std::uint16_t id, std::uint32_t value)
{
    Session& s = session();
    if (s.running || s.shutdown)
        return 0;
    const ItemSpec* item = nullptr;
    for (const ItemSpec& candidate : kItems)
        if (candidate.id == id)
            item = &candidate;
    if (!item || !connection::reach())
        return 0;
    if (g_viewStale) {
        // Started from the view image, the edit would undo what was written since it was shown.
        if (!refresh())
            return 0;
        g_viewImage = g_image;
        g_viewStale = false;
    }
    Image edited = g_viewImage;
    switch (item->source) {
    case Source::Rn:
        edited[item->which] = static_cast<std::uint8_t>(value);
        break;
    case Source::Sfr:
        edited[sfrByte(item->which)] = static_cast<std::uint8_t>(value);
        break;
    case Source::Pc: {
        // writeBack later sends only AG_OFFSET of this address to the chip.
        const std::uint32_t address = AG_MAKE_ADDRESS(AG_AREA_CODE, AG_BANK(value), value);
        std::memcpy(edited.data() + kPcByte, &address, 4);
        break;
    }
    case Source::Dptr:
        edited[sfrByte(kDph)] = static_cast<std::uint8_t>(value >> 8);
        edited[sfrByte(kDpl)] = static_cast<std::uint8_t>(value);
        break;
    case Source::PswBit: {
        const auto mask = static_cast<std::uint8_t>(1u << item->which);
        std::uint8_t& psw = edited[sfrByte(kPsw)];
        // Only the chosen bit changes: for ov (bit 2), PSW 0x81 and value 1, mask 0x04 gives 0x85.
        psw = static_cast<std::uint8_t>((psw & ~mask) | ((value & 1u) << item->which));
        break;
    }
    }
    // Both images take the edit before the write. If writeBack fails, its forgetImage marks the
    // view stale, so the next edit reads the chip again.
    g_viewImage = edited;
    g_image = edited;
    return writeBack() ? 1 : 0;
}

AgRegView g_view = {kItemCount, g_items, viewRefresh, viewEdit};

} // namespace

Image& image()
{
    return g_image;
}

std::uint32_t pc()
{
    std::uint32_t address = 0;
    std::memcpy(&address, g_image.data() + kPcByte, 4);
    return address;
}

void setPc(std::uint32_t address)
{
    std::memcpy(g_image.data() + kPcByte, &address, 4);
}

std::optional<std::uint32_t> readPc()
{
    const auto value = cmd::readPc();
    if (!value)
        return std::nullopt;
    return memory::codeAddress(*value);
}

// Only flags change here. The bytes stay, so refresh starts its copy from them and the view keeps
// showing them until it refreshes.
void forgetImage()
{
    session().imageValid = false;
    g_viewStale = true;
}

void resetImage()
{
    g_image = {};
    g_viewImage = {};
    g_viewStale = false;
    for (AgRegItem& item : g_items) {
        item.text[0] = 0;
        item.changed = 0;
    }
}

// refresh never sets imageValid itself, so it reads the chip on every call until a writeBack
// succeeds. It reads into a copy and installs it only after all three reads succeed.
bool refresh()
{
    Session& s = session();
    if (s.imageValid)
        return true;
    if (s.running)
        return false;
    Image fresh = g_image;
    const auto address = readPc();
    if (!address)
        return false;
    std::memcpy(fresh.data() + kPcByte, &*address, 4);
    // The SFRs must be read first, because registerBank(fresh) takes the new PSW: PSW 0x08 reads
    // R0-R7 from RAM 0x08-0x0F.
    if (!cmd::readSfr(0x80, fresh.data() + kSfrByte, 128) ||
        !cmd::readRam(registerBank(fresh), fresh.data(), 8))
        return false;
    g_image = fresh;
    return true;
}

// Sends the PC offset, then all 128 SFRs, then R0-R7 to the bank the image's PSW selects. After
// that, refresh skips reading because the image is the chip's state.
bool writeBack()
{
    Session& s = session();
    const bool ok =
        cmd::writePc(AG_OFFSET(pc())) && cmd::writeSfr(0x80, g_image.data() + kSfrByte, 128);
    if (ok) {
        // The chip takes the SFRs (PSW among them) before R0-R7 go to the bank PSW selects.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        if (cmd::writeRam(registerBank(), g_image.data(), 8)) {
            s.imageValid = true;
            return true;
        }
    }
    // The chip may hold part of the image: it is read afresh next time.
    forgetImage();
    return false;
}

bool isKind(std::uint32_t kind)
{
    return kind <= 7 || (kind >= 20 && kind <= 23) || kind == kKindPc;
}

// Kinds 21 and 22 read image bytes 19 and 30, which sfrByte maps to SFRs 0x87 and 0x92.
bool get(std::uint32_t kind, std::uint32_t& value)
{
    if (!refresh())
        return false;
    if (kind <= 7)
        value = g_image[kind];
    else if (kind == 20)
        value = g_image[sfrByte(kAcc)];
    else if (kind == 21)
        value = g_image[19];
    else if (kind == 22)
        value = g_image[30];
    else if (kind == 23)
        value = dptr(g_image);
    else if (kind == kKindPc)
        value = pc();
    else
        return false;
    return true;
}

// The PC takes its own path: it goes to the chip by cmd::writePc and into the image, without
// writeBack. Every other kind changes one or two bytes of a copy and sends the whole image.
bool set(std::uint32_t kind, std::uint32_t value)
{
    // The rest of the image goes back to the chip with the register: it must be current.
    if (!refresh())
        return false;
    if (kind == kKindPc) {
        if (!cmd::writePc(static_cast<std::uint16_t>(value)))
            return false;
        setPc(AG_MAKE_ADDRESS(AG_AREA_CODE, AG_BANK(value), value));
        // Marking the view stale makes a later view edit copy g_image, which holds the new PC,
        // instead of the older view image.
        g_viewStale = true;
        return true;
    }
    Image edited = g_image;
    const auto byte = static_cast<std::uint8_t>(value);
    if (kind <= 7)
        edited[kind] = byte;
    else if (kind == 20)
        edited[sfrByte(kAcc)] = byte;
    else if (kind == 21)
        edited[19] = byte;
    else if (kind == 22)
        edited[30] = byte;
    else if (kind == 23) {
        edited[sfrByte(kDph)] = static_cast<std::uint8_t>(value >> 8);
        edited[sfrByte(kDpl)] = byte;
    } else
        return false;
    g_image = edited;
    g_viewStale = true;
    return writeBack();
}

// Fills names, groups and ids on each call, then returns the one static view; the values arrive
// later through viewRefresh.
AgRegView* view()
{
    for (std::size_t i = 0; i < kItemCount; ++i) {
        g_items[i].name = kItems[i].name;
        g_items[i].group = kItems[i].group;
        g_items[i].id = kItems[i].id;
    }
    return &g_view;
}

} // namespace ztq::registers
