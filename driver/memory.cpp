/*
 * Keeps a shadow of target memory with a 16-bit attribute word per byte, in regions allocated only
 * when setAttributes touches them. placeOf maps an address's area, bank and offset to a region and
 * an index. Reads are served from the shadow when every byte is marked kValid; otherwise they go
 * to the chip through the debugcore area transfers over cmd::ChipLink, and the fetched bytes are
 * stored and marked valid. Writes go to the chip and update the shadow, and failed ranges lose
 * their valid bits. Transfers in a banked code range are wrapped in BankSelection, which switches
 * the bank SFR and restores it afterwards.
 */
#include "driver/memory.h"

#include "debugcore/memory_area.h"

#include "driver/commands.h"
#include "driver/registers.h"
#include "driver/session.h"
#include "driver/ztq_keil.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <vector>

namespace ztq::memory {
namespace {

// Region indices: 0 for unbanked code, 0x80–0x9F for banked code by bank number, 256 plus bank for
// xdata, 512 for the SFRs and 513 for internal RAM.
constexpr std::size_t kRegions = 520;
// Large enough for every 16-bit offset, 0 to 0xFFFF.
constexpr std::size_t kRegionSize = 65540;
constexpr std::size_t kSfrRegion = 512;
constexpr std::size_t kRamRegion = 513;
constexpr std::size_t kXdataRegion = 256;
// The bits setAttributes keeps from the old word; every other bit is replaced by the new value.
constexpr std::uint16_t kKeptBits = 0x0007 | 0x2000 | 0x8000;

struct Region {
    // Each allocated region holds about 64 K data bytes and 128 KB of attribute words, all zero at
    // first.
    std::vector<std::uint8_t> data = std::vector<std::uint8_t>(kRegionSize, 0);
    std::vector<std::uint16_t> attributes = std::vector<std::uint16_t>(kRegionSize, 0);
};

// Each entry stays null until setAttributes allocates it, and release frees them all.
std::array<std::unique_ptr<Region>, kRegions> g_regions;

struct Place {
    std::size_t region;
    std::size_t index;
};

bool isBanked(std::uint32_t address)
{
    const std::uint8_t bank = AG_BANK(address);
    // The lower half of a banked address is common code and falls to region 0. For example, bank
    // 0x81 at offset 0x9000 is banked, while bank 0x81 at 0x1000 is not.
    return bank >= 0x80 && bank <= 0x9F && AG_OFFSET(address) >= 0x8000;
}

Place placeOf(std::uint32_t address)
{
    const std::uint8_t area = AG_AREA(address);
    const std::uint16_t offset = AG_OFFSET(address);
    switch (area) {
    case AG_AREA_DATA:
        // DATA 0x80–0xFF goes to the SFR region, while IDATA always goes to RAM. For example, DATA
        // 0x90 lands in the SFR region at index 0x90, and IDATA 0x90 lands in the RAM region at
        // index 0x90.
        return {offset >= 0x80 && offset <= 0xFF ? kSfrRegion : kRamRegion, offset & 0xFFu};
    case AG_AREA_IDATA:
        return {kRamRegion, offset & 0xFFu};
    case AG_AREA_XDATA:
        return {kXdataRegion + AG_BANK(address), offset};
    case AG_AREA_PDATA:
        // PDATA covers only 256 bytes of its bank's xdata region.
        return {kXdataRegion + AG_BANK(address), offset & 0xFFu};
    default:
        return {isBanked(address) ? AG_BANK(address) : 0u, offset};
    }
}

Region* regionOf(std::size_t index)
{
    // Null for an index out of range or a region that was never allocated.
    return index < kRegions ? g_regions[index].get() : nullptr;
}

// Addresses inside one region advance in their offset only.
std::uint32_t advance(std::uint32_t address, std::uint32_t by)
{
    // Carries never reach the area or bank byte. For example, 0x0012FFFF advanced by 1 gives
    // 0x00120000.
    return (address & 0xFFFF0000u) | ((address + by) & 0xFFFFu);
}

bool allValid(std::uint32_t address, std::uint32_t count)
{
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::uint16_t* word = attribute(advance(address, i));
        if (!word || !(*word & kValid))
            return false;
    }
    // A zero count counts as not valid, and a byte without a region fails the check.
    return count > 0;
}

void fromShadow(std::uint32_t address, std::uint8_t* data, std::uint32_t count)
{
    // Called only after allValid succeeded, which proves every byte has a region, so the optional
    // is always filled.
    for (std::uint32_t i = 0; i < count; ++i)
        data[i] = *shadowByte(advance(address, i));
}

void store(std::uint32_t address, const std::uint8_t* data, std::uint32_t count)
{
    for (std::uint32_t i = 0; i < count; ++i) {
        const Place place = placeOf(advance(address, i));
        // Bytes in regions without storage are dropped without being shadowed.
        if (Region* region = regionOf(place.region)) {
            region->data[place.index] = data[i];
            region->attributes[place.index] |= kValid;
        }
    }
}

void invalidateRange(std::uint32_t address, std::uint32_t count)
{
    for (std::uint32_t i = 0; i < count; ++i)
        if (std::uint16_t* word = attribute(advance(address, i)))
            *word &= static_cast<std::uint16_t>(~kValid);
}

void invalidateRegion(std::size_t index, std::size_t from, std::size_t to)
{
    if (Region* region = regionOf(index))
        for (std::size_t i = from; i <= to; ++i)
            region->attributes[i] &= static_cast<std::uint16_t>(~kValid);
}

// Selects the bank of a banked program-memory transfer and puts the old one back afterwards.
class BankSelection {
public:
    explicit BankSelection(std::uint32_t address)
    {
        // Inactive for data areas and unbanked code, so the destructor then does nothing.
        if (!isProgramMemory(address) || !isBanked(address))
            return;
        m_active = true;
        if (!cmd::readSfr(kBankSfr, &m_saved, 1)) {
            m_failed = true;
            return;
        }
        // Bank 0x80 selects value 1 and bank 0x83 selects value 4; codeAddress maps these values
        // back.
        const std::uint8_t select = static_cast<std::uint8_t>(AG_BANK(address) - 0x80 + 1);
        m_failed = !cmd::writeSfr(kBankSfr, &select, 1);
    }
    ~BankSelection()
    {
        // The saved bank is written back only when the selection succeeded.
        if (m_active && !m_failed)
            cmd::writeSfr(kBankSfr, &m_saved, 1);
    }
    BankSelection(const BankSelection&) = delete;
    BankSelection& operator=(const BankSelection&) = delete;
    bool failed() const { return m_failed; }

private:
    bool m_active = false;
    bool m_failed = false;
    std::uint8_t m_saved = 0;
};

// Block read through the shared area transfer: chunks of at most 1024 bytes, each continuing
// where the last one's announced count ended.
bool readBlock(kfp::debugcore::Area area, std::uint32_t address, std::uint8_t* data,
               std::uint32_t count)
{
    // Declared before the link, so the bank is restored only after the transfer and after the link
    // object is gone.
    BankSelection bank(address);
    if (bank.failed())
        return false;
    cmd::ChipLink link;
    // Only the 16-bit offset is sent; the bank is whatever BankSelection selected.
    return kfp::debugcore::readArea(link, area, AG_OFFSET(address), {data, count}).ok();
}

// Block write in chunks; a refusal (or a chunk without an answer) is reported with the failing
// address and still succeeds.
bool writeBlock(kfp::debugcore::Area area, std::uint32_t address, const std::uint8_t* data,
                std::uint32_t count, std::optional<std::uint16_t>* refusedAt)
{
    BankSelection bank(address);
    if (bank.failed())
        return false;
    cmd::ChipLink link;
    const auto written = kfp::debugcore::writeArea(link, area, AG_OFFSET(address), {data, count});
    // Only the bytes the chip accepted are shadowed, and the rest lose their valid bits. For
    // example, with count 10 and done 4, four bytes are stored and six are invalidated from
    // advance(address, 4).
    const auto done = static_cast<std::uint32_t>(written.done);
    store(address, data, done);
    if (!written.ok()) {
        const char space = area == kfp::debugcore::Area::Code ? 'C' : 'X';
        say("*** illegal address: (%c:0x%04x)\n", space, written.at);
        if (refusedAt)
            *refusedAt = written.at;
        invalidateRange(advance(address, done), count - done);
    }
    return true;
}

// One internal-data transfer of at most a page through the shared link.
bool readInternal(bool ram, std::uint8_t at, std::uint8_t* data, std::uint32_t count)
{
    cmd::ChipLink link;
    return kfp::debugcore::readArea(link, ram ? kfp::debugcore::Area::Ram : kfp::debugcore::Area::Sfr,
                                    at, {data, count})
        .ok();
}

bool writeInternal(bool ram, std::uint8_t at, const std::uint8_t* data, std::uint32_t count)
{
    cmd::ChipLink link;
    return kfp::debugcore::writeArea(link, ram ? kfp::debugcore::Area::Ram : kfp::debugcore::Area::Sfr,
                                     at, {data, count})
        .ok();
}

// Internal data: moves at most up to the end of the 256-byte page; an area-0xF0 range that runs
// from RAM into the SFRs is split there. count is cut to the bytes moved.
template <typename Transfer>
bool internal(std::uint32_t address, std::uint32_t& count, Transfer transfer)
{
    const std::uint16_t offset = AG_OFFSET(address) & 0xFF;
    // Worked examples: DATA offset 0x70 with count 0x30 keeps count 0x30. The first 0x10 bytes go
    // to RAM at 0x70 and the next 0x20 go to the SFRs at 0x80, starting 0x10 into the buffer.
    // IDATA offset 0xF0 with count 0x40 is cut to 0x10 bytes, all in RAM.
    count = std::min<std::uint32_t>(count, 0x100u - offset);
    if (AG_AREA(address) == AG_AREA_DATA && offset < 0x80 && offset + count > 0x80) {
        const std::uint32_t ramPart = 0x80u - offset;
        return transfer(true, static_cast<std::uint8_t>(offset), 0, ramPart) &&
               transfer(false, 0x80, ramPart, count - ramPart);
    }
    // IDATA is always RAM; DATA is RAM only below 0x80.
    const bool ram = AG_AREA(address) != AG_AREA_DATA || offset < 0x80;
    return transfer(ram, static_cast<std::uint8_t>(offset), 0, count);
}

bool readCode(std::uint32_t address, std::uint8_t* data, std::uint32_t count)
{
    if (allValid(address, count)) {
        fromShadow(address, data, count);
        return true;
    }
    // Read ahead: a kilobyte at least, so the IDE's many small code reads cost one exchange.
    const std::uint32_t room = 0x10000u - AG_OFFSET(address);
    const std::uint32_t length = std::max(count, std::min<std::uint32_t>(1024, room));
    std::vector<std::uint8_t> bytes(length);
    if (!readBlock(kfp::debugcore::Area::Code, address, bytes.data(), length)) {
        // On failure only the requested range loses its valid bits.
        invalidateRange(address, count);
        return false;
    }
    // The caller gets count bytes, and the whole read-ahead goes into the shadow.
    std::memcpy(data, bytes.data(), count);
    store(address, bytes.data(), length);
    return true;
}

} // namespace

bool isProgramMemory(std::uint32_t address)
{
    // Any area other than the four data areas counts as program memory, including unknown areas.
    switch (AG_AREA(address)) {
    case AG_AREA_DATA:
    case AG_AREA_IDATA:
    case AG_AREA_XDATA:
    case AG_AREA_PDATA:
        return false;
    default:
        return true;
    }
}

std::uint16_t* attribute(std::uint32_t address)
{
    const Place place = placeOf(address);
    Region* region = regionOf(place.region);
    // Null when the region has no storage.
    return region ? &region->attributes[place.index] : nullptr;
}

std::optional<std::uint8_t> shadowByte(std::uint32_t address)
{
    const Place place = placeOf(address);
    Region* region = regionOf(place.region);
    if (!region)
        return std::nullopt;
    // Empty when the region has no storage; otherwise the shadowed byte, whether or not it is
    // marked valid.
    return region->data[place.index];
}

void setAttributes(std::uint32_t address, std::uint32_t count, std::uint16_t value)
{
    for (std::uint32_t i = 0; i < count; ++i) {
        const Place place = placeOf(advance(address, i));
        if (place.region >= kRegions)
            continue;
        auto& region = g_regions[place.region];
        // The only place a region is allocated.
        if (!region)
            region = std::make_unique<Region>();
        std::uint16_t& word = region->attributes[place.index];
        // For example, an old word 0x8001 given value 6 becomes (0x8001 & 0xA007) | 6 = 0x8007.
        word = static_cast<std::uint16_t>((word & kKeptBits) | value);
    }
}

void buildAttributeMap()
{
    // Gives storage to the SFRs, all internal RAM, xdata bank 0, unbanked code and the upper
    // halves of banks 0x80–0x83. Other banks get no region, so their transfers are not shadowed.
    // The invalidate at the end clears the valid bits again.
    setAttributes(AG_MAKE_ADDRESS(AG_AREA_DATA, 0, 0x80), 0x80, 6);
    setAttributes(AG_MAKE_ADDRESS(AG_AREA_IDATA, 0, 0), 0x100, 6);
    setAttributes(AG_MAKE_ADDRESS(AG_AREA_XDATA, 0, 0), 0x10000, 6);
    setAttributes(AG_MAKE_ADDRESS(AG_AREA_CODE, 0, 0), 0x10000, 0x8003);
    for (std::uint8_t bank = 0x80; bank <= 0x83; ++bank)
        setAttributes(AG_MAKE_ADDRESS(AG_AREA_CODE, bank, 0x8000), 0x8000, 0x8003);
    invalidate();
}

void invalidate()
{
    // Clears the upper RAM, xdata bank 0, unbanked code and banks 0x80–0x9F; regions without
    // storage are skipped.
    invalidateRegion(kRamRegion, 0x80, 0xFF);
    invalidateRegion(kXdataRegion, 0, 0xFFFF);
    invalidateRegion(0, 0, 0xFFFF);
    for (std::size_t bank = 0x80; bank <= 0x9F; ++bank)
        invalidateRegion(bank, 0, 0xFFFF);
}

void forget(std::uint32_t address, std::uint32_t count)
{
    invalidateRange(address, count);
}

void release()
{
    // Afterwards attribute() returns null and nothing is shadowed until buildAttributeMap runs
    // again.
    for (auto& region : g_regions)
        region.reset();
}

bool read(std::uint32_t address, std::uint8_t* data, std::uint32_t count)
{
    // A zero count succeeds without touching the link.
    if (count == 0)
        return true;
    switch (AG_AREA(address)) {
    case AG_AREA_DATA:
    case AG_AREA_IDATA: {
        // internal() cuts moved to the end of the 256-byte page, and only those bytes are
        // transferred and shadowed.
        std::uint32_t moved = count;
        const bool ok = internal(
            address, moved, [&](bool ram, std::uint8_t at, std::uint32_t skip, std::uint32_t n) {
                return readInternal(ram, at, data + skip, n);
            });
        if (ok)
            store(address, data, moved);
        else
            invalidateRange(address, moved);
        return ok;
    }
    case AG_AREA_PDATA:
        // PDATA is served from the shadow when it is valid; otherwise it is read like XDATA, which
        // always goes to the chip.
        if (allValid(address, count)) {
            fromShadow(address, data, count);
            return true;
        }
        [[fallthrough]];
    case AG_AREA_XDATA:
        if (!readBlock(kfp::debugcore::Area::Xdata, address, data, count)) {
            invalidateRange(address, count);
            return false;
        }
        store(address, data, count);
        return true;
    default:
        return readCode(address, data, count);
    }
}

bool write(std::uint32_t address, const std::uint8_t* data, std::uint32_t count,
           std::optional<std::uint16_t>* refusedAt)
{
    if (count == 0)
        return true;
    const std::uint8_t area = AG_AREA(address);
    switch (area) {
    case AG_AREA_DATA:
    case AG_AREA_IDATA: {
        // R0-R7 of the four register banks lie below 0x20, and the register image holds every
        // SFR: a write to either leaves the image behind the chip.
        const std::uint32_t offset = AG_OFFSET(address) & 0xFFu;
        // For example, DATA offset 0x7E with count 4 reaches 0x82 and drops the image. IDATA at
        // 0x90 does not, since IDATA there is RAM.
        if (offset < 0x20 || (area == AG_AREA_DATA && offset + count > 0x80))
            registers::forgetImage();
        std::uint32_t moved = count;
        const bool ok = internal(
            address, moved, [&](bool ram, std::uint8_t at, std::uint32_t skip, std::uint32_t n) {
                return writeInternal(ram, at, data + skip, n);
            });
        if (ok)
            store(address, data, moved);
        else
            invalidateRange(address, moved);
        return ok;
    }
    case AG_AREA_XDATA:
    case AG_AREA_PDATA:
        // Refused xdata and code writes still return true; refusedAt receives the offset the chip
        // refused.
        return writeBlock(kfp::debugcore::Area::Xdata, address, data, count, refusedAt);
    default:
        return writeBlock(kfp::debugcore::Area::Code, address, data, count, refusedAt);
    }
}

CodeWrite writeCodeByte(std::uint32_t address, std::uint8_t byte)
{
    // The shadow is not touched here. A failed exchange gives Unknown, because the byte may or may
    // not have reached the chip.
    BankSelection bank(address);
    // Without the bank selected the write is not sent.
    if (bank.failed())
        return CodeWrite::NotWritten;
    cmd::ChipLink link;
    switch (link.writeBlock(kfp::debugcore::Area::Code, AG_OFFSET(address), {&byte, 1}).result) {
    case kfp::debugcore::BlockWrite::Result::Written:
        return CodeWrite::Written;
    case kfp::debugcore::BlockWrite::Result::Refused:
        return CodeWrite::NotWritten;
    case kfp::debugcore::BlockWrite::Result::Failed:
        break;
    }
    return CodeWrite::Unknown;
}

std::optional<std::uint32_t> codeAddress(std::uint16_t pc)
{
    std::uint8_t bank = 0;
    // Below 0x8000 the PC is in common code and the SFR is not read. Above it, an SFR value of
    // 1–31 gives bank (value-1)|0x80, so 3 gives 0x82. Any other value gives bank 0, and a failed
    // SFR read gives no address.
    if (pc >= 0x8000) {
        std::uint8_t value = 0;
        if (!cmd::readSfr(kBankSfr, &value, 1))
            return std::nullopt;
        if (value >= 1 && value <= 31)
            bank = static_cast<std::uint8_t>((value - 1) | 0x80);
    }
    return AG_MAKE_ADDRESS(AG_AREA_CODE, bank, pc);
}

} // namespace ztq::memory
