// The shared target logic over a link whose exchanges fail, refuse or answer short on request:
// area transfers in the exchange's block size and the code shadow.
#include "debugcore/breakpoint_placement.h"
#include "debugcore/code_shadow.h"
#include "debugcore/memory_area.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <vector>

namespace kfp::test {
namespace {

using debugcore::Area;
using debugcore::AreaTransfer;
using debugcore::BlockWrite;

class FakeLink final : public debugcore::TargetLink {
public:
    std::vector<std::uint8_t> code = std::vector<std::uint8_t>(0x10000, 0);
    std::vector<std::uint8_t> xdata = std::vector<std::uint8_t>(0x10000, 0);
    std::size_t replyLimit = 0xFFFF; // the most data bytes one reply carries
    std::set<std::uint16_t> failReadAt;  // reads of a block starting here get no answer
    std::set<std::uint16_t> failWriteAt; // writes of a block starting here get no answer
    std::set<std::uint16_t> refuse;      // bytes the chip refuses to write
    std::map<std::uint16_t, std::uint8_t> corrupt; // bytes read back wrong
    std::vector<std::pair<std::uint16_t, std::size_t>> reads; // (address, asked) per exchange
    std::size_t writes = 0;

    std::vector<std::uint8_t>& memory(Area area) { return area == Area::Code ? code : xdata; }

    std::optional<std::size_t> readBlock(Area area, std::uint16_t address,
                                         std::span<std::uint8_t> out) override
    {
        reads.emplace_back(address, out.size());
        EXPECT_LE(out.size(), debugcore::blockSize(area));
        if (failReadAt.count(address))
            return std::nullopt;
        const std::size_t n = std::min(out.size(), replyLimit);
        for (std::size_t i = 0; i < n; ++i) {
            const auto at = static_cast<std::uint16_t>(address + i);
            const auto wrong = corrupt.find(at);
            out[i] = wrong != corrupt.end() ? wrong->second : memory(area)[at];
        }
        return n;
    }
    BlockWrite writeBlock(Area area, std::uint16_t address,
                          std::span<const std::uint8_t> data) override
    {
        ++writes;
        EXPECT_LE(data.size(), debugcore::blockSize(area));
        BlockWrite written;
        if (failWriteAt.count(address))
            return written;
        for (std::size_t i = 0; i < data.size(); ++i) {
            const auto at = static_cast<std::uint16_t>(address + i);
            if (refuse.count(at)) {
                written.result = BlockWrite::Result::Refused;
                written.refusedAt = at;
                return written;
            }
            memory(area)[at] = data[i];
        }
        written.result = BlockWrite::Result::Written;
        return written;
    }
    struct ComparatorFrame {
        std::uint16_t start, end;
        std::uint8_t kind;
        bool operator==(const ComparatorFrame&) const = default;
    };
    std::vector<ComparatorFrame> comparatorFrames;
    bool comparatorsAnswer = true;
    bool setComparator(std::uint16_t start, std::uint16_t end, std::uint8_t, std::uint8_t,
                       std::uint8_t kind) override
    {
        comparatorFrames.push_back({start, end, kind});
        return comparatorsAnswer;
    }
};

std::vector<std::uint8_t> pattern(std::size_t size, unsigned seed)
{
    std::vector<std::uint8_t> bytes(size);
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<std::uint8_t>(i * 7 + seed);
    return bytes;
}

TEST(AreaTransferTest, ReadsInBlocksContinuingWhereEachReplyEnded)
{
    FakeLink link;
    link.xdata = pattern(0x10000, 3);
    struct Case {
        std::size_t replyLimit;
        std::uint32_t address;
        std::size_t count;
        std::size_t exchanges;
    };
    const Case cases[] = {
        {0xFFFF, 0x0100, 2500, 3}, // two whole blocks and a part
        {1000, 0x0100, 2500, 3},   // short replies: each next block starts where one ended
        {700, 0x0000, 1024, 2},
        {0xFFFF, 0xFF00, 0x200, 1}, // runs over the end into 0x0000 within the area's 16 bits
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.replyLimit);
        link.replyLimit = c.replyLimit;
        link.reads.clear();
        std::vector<std::uint8_t> out(c.count);
        const AreaTransfer read = debugcore::readArea(link, Area::Xdata, c.address, out);
        ASSERT_TRUE(read.ok());
        EXPECT_EQ(read.done, c.count);
        EXPECT_EQ(link.reads.size(), c.exchanges);
        for (std::size_t i = 0; i < c.count; ++i)
            ASSERT_EQ(out[i], link.xdata[(c.address + i) & 0xFFFF]) << i;
    }
}

TEST(AreaTransferTest, FailuresNameWhereTheTransferStopped)
{
    FakeLink link;
    std::vector<std::uint8_t> out(3000, 0xEE);
    link.failReadAt = {0x0800};
    AreaTransfer read = debugcore::readArea(link, Area::Code, 0x0400, out);
    EXPECT_EQ(read.result, AreaTransfer::Result::Failed);
    EXPECT_EQ(read.at, 0x0800);
    EXPECT_EQ(read.done, 1024u);

    // A reply that carries no data ends the transfer instead of asking again for ever.
    link.failReadAt.clear();
    link.replyLimit = 0;
    read = debugcore::readArea(link, Area::Code, 0x0400, out);
    EXPECT_EQ(read.result, AreaTransfer::Result::Failed);
    EXPECT_EQ(link.reads.size(), 3u);

    const auto data = pattern(3000, 1);
    link.refuse = {0x0C10};
    AreaTransfer written = debugcore::writeArea(link, Area::Code, 0x0400, data);
    EXPECT_EQ(written.result, AreaTransfer::Result::Refused);
    EXPECT_EQ(written.at, 0x0C10); // the refused byte, not its block
    EXPECT_EQ(written.done, 2048u);
    EXPECT_EQ(link.writes, 3u);

    link.refuse.clear();
    link.failWriteAt = {0x0800};
    written = debugcore::writeArea(link, Area::Code, 0x0400, data);
    EXPECT_EQ(written.result, AreaTransfer::Result::Failed);
    EXPECT_EQ(written.at, 0x0800);
    EXPECT_EQ(written.done, 1024u);
}

// Program bytes for the marker bookkeeping straight from the fake's flash.
struct Direct final : debugcore::CodeAccess {
    FakeLink& link;
    std::size_t writes = 0;
    explicit Direct(FakeLink& l) : link(l) {}
    bool readCode(std::uint32_t a, std::uint8_t& b) override { return readCodeFromChip(a, b); }
    bool readCodeFromChip(std::uint32_t a, std::uint8_t& b) override
    {
        b = link.code[a];
        return true;
    }
    debugcore::CodeWrite writeCode(std::uint32_t a, std::uint8_t b) override
    {
        ++writes;
        link.code[a] = b;
        return debugcore::CodeWrite::Written;
    }
};

TEST(CodeShadowTest, ReadsAheadOnceAndShowsTheBytesMarkersCover)
{
    FakeLink link;
    link.code = pattern(0x10000, 9);
    debugcore::CodeBreakpoints markers;
    debugcore::CodeShadow shadow;

    std::uint8_t byte = 0;
    Direct direct(link);
    const std::uint8_t covered = link.code[0x0123];
    ASSERT_EQ(markers.install(direct, 0x0123), debugcore::CodeBreakpoints::Install::Installed);

    std::vector<std::uint8_t> out(16);
    ASSERT_TRUE(shadow.read(link, markers, 0x0120, out).ok());
    EXPECT_EQ(link.reads.size(), 1u);
    EXPECT_EQ(link.reads[0], (std::pair<std::uint16_t, std::size_t>{0x0120, 1024}));
    EXPECT_EQ(out[3], covered);
    // Within what was read ahead: no exchange.
    ASSERT_TRUE(shadow.read(link, markers, 0x0400, {&byte, 1}).ok());
    EXPECT_EQ(link.reads.size(), 1u);
    // At the end of memory the read ahead stops there.
    ASSERT_TRUE(shadow.read(link, markers, 0xFFFE, {&byte, 1}).ok());
    EXPECT_EQ(link.reads.back(), (std::pair<std::uint16_t, std::size_t>{0xFFFE, 2}));

    // A failed read changes neither the caller's bytes nor what the shadow knows.
    link.failReadAt = {0x2000};
    std::vector<std::uint8_t> kept(4, 0x5A);
    EXPECT_FALSE(shadow.read(link, markers, 0x2000, kept).ok());
    EXPECT_EQ(kept, std::vector<std::uint8_t>(4, 0x5A));
    EXPECT_FALSE(shadow.known(0x2000));
}

TEST(CodeShadowTest, ForgettingARangeLeavesItsNeighboursKnown)
{
    FakeLink link;
    debugcore::CodeBreakpoints markers;
    debugcore::CodeShadow shadow;
    std::vector<std::uint8_t> out(0x400);
    ASSERT_TRUE(shadow.read(link, markers, 0x7E00, out).ok());
    shadow.forget(0x8000, 0x8000); // the banked half, word by word
    EXPECT_TRUE(shadow.known(0x7FFF));
    EXPECT_FALSE(shadow.known(0x8000));
    EXPECT_FALSE(shadow.known(0x81FF));
    shadow.forget(0x7F10, 3); // a few bytes, one by one
    EXPECT_TRUE(shadow.known(0x7F0F));
    EXPECT_FALSE(shadow.known(0x7F10) || shadow.known(0x7F12));
    EXPECT_TRUE(shadow.known(0x7F13));
    shadow.forget(0x7E40, 0x80);
    EXPECT_TRUE(shadow.known(0x7E3F));
    EXPECT_FALSE(shadow.known(0x7E40) || shadow.known(0x7EBF));
    EXPECT_TRUE(shadow.known(0x7EC0));
    // Ranges running past the end of program memory stop there.
    shadow.forget(0xFFF0, 0x1000);
    shadow.forget(0x10000, 1);
    EXPECT_TRUE(shadow.known(0x7EC0));
}

TEST(CodeShadowTest, AWriteIsKnownOnlyAsReadBack)
{
    struct Case {
        const char* name;
        std::set<std::uint16_t> failWriteAt;
        std::map<std::uint16_t, std::uint8_t> corrupt;
        debugcore::VerifiedWrite::Result result;
        std::uint16_t at;
    };
    const Case cases[] = {
        {"written", {}, {}, debugcore::VerifiedWrite::Result::Done, 0},
        {"second block unanswered", {0x0C00}, {}, debugcore::VerifiedWrite::Result::WriteFailed,
         0x0C00},
        {"read back wrong", {}, {{0x0A05, 0x00}}, debugcore::VerifiedWrite::Result::Mismatch,
         0x0A05},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeLink link;
        debugcore::CodeBreakpoints markers;
        debugcore::CodeShadow shadow;
        std::vector<std::uint8_t> before(0x0900);
        ASSERT_TRUE(shadow.read(link, markers, 0x0800, before).ok()); // known: zeros
        link.failWriteAt = c.failWriteAt;
        link.corrupt = c.corrupt;
        const auto data = pattern(0x0500, 0x11);
        std::vector<std::pair<bool, std::size_t>> progress;
        const auto written = shadow.writeVerified(
            link, 0x0800, data, [&](bool v, std::size_t done) { progress.emplace_back(v, done); });
        EXPECT_EQ(written.result, c.result);
        EXPECT_EQ(written.at, c.at);
        if (written.ok()) {
            EXPECT_EQ(progress, (std::vector<std::pair<bool, std::size_t>>{
                                    {false, 1024}, {false, 0x500}, {true, 1024}, {true, 0x500}}));
            EXPECT_TRUE(shadow.known(0x0800) && shadow.known(0x0CFF));
            continue;
        }
        // Nothing of the range is taken for known: the next read asks the chip. What lies
        // around it stays known.
        for (const std::uint32_t at : {0x0800u, 0x0A05u, 0x0CFFu})
            EXPECT_FALSE(shadow.known(at)) << at;
        EXPECT_TRUE(shadow.known(0x0D00));
        link.corrupt.clear();
        std::uint8_t byte = 0;
        link.reads.clear();
        ASSERT_TRUE(shadow.read(link, markers, 0x0A05, {&byte, 1}).ok());
        EXPECT_EQ(link.reads.size(), 1u);
        EXPECT_EQ(byte, link.code[0x0A05]);
    }
}

TEST(BreakpointPlacementTest, ComparatorsFirstThenMarkers)
{
    using debugcore::StopPlacement;
    FakeLink link;
    Direct code(link);
    debugcore::Comparators comparators;
    debugcore::CodeBreakpoints markers;
    // A watch holds one comparator; its range is not given to a stop.
    ASSERT_TRUE(comparators.set(link, 0x30, 0x30, 0, 0, 0x11));
    EXPECT_EQ(debugcore::placeStop(link, code, comparators, markers, 0x30,
                                   !comparators.covers(0x30, 0x30)),
              StopPlacement::Marker);
    EXPECT_EQ(debugcore::placeStop(link, code, comparators, markers, 0x100, true),
              StopPlacement::Comparator);
    EXPECT_TRUE(comparators.full());
    EXPECT_EQ(debugcore::placeStop(link, code, comparators, markers, 0x200, true),
              StopPlacement::Marker);
    EXPECT_EQ(link.code[0x200], debugcore::kBreakOpcode);
    // A marker kept from an earlier run stays as it is: no flash write, no comparator.
    const std::size_t writes = code.writes;
    ASSERT_TRUE(comparators.clearAll(link));
    EXPECT_EQ(debugcore::placeStop(link, code, comparators, markers, 0x200, true),
              StopPlacement::Marker);
    EXPECT_EQ(code.writes, writes);
    EXPECT_TRUE(comparators.empty());
    using Frame = FakeLink::ComparatorFrame;
    EXPECT_EQ(link.comparatorFrames,
              (std::vector<Frame>{{0x30, 0x30, 0x11},
                                  {0x100, 0x100, debugcore::kFetchComparator},
                                  {0x30, 0x30, 0},
                                  {0x100, 0x100, 0}}));
}

TEST(BreakpointPlacementTest, AComparatorWithoutAnAnswerIsClearedLikeTheOthers)
{
    FakeLink link;
    Direct code(link);
    debugcore::Comparators comparators;
    debugcore::CodeBreakpoints markers;
    link.comparatorsAnswer = false;
    EXPECT_EQ(debugcore::placeStop(link, code, comparators, markers, 0x100, true),
              debugcore::StopPlacement::ComparatorNotAnswered);
    // It may have been set: it stays recorded until a clear is answered.
    EXPECT_FALSE(comparators.clearAll(link));
    EXPECT_TRUE(comparators.covers(0x100, 0x100));
    link.comparatorsAnswer = true;
    EXPECT_TRUE(comparators.clearAll(link));
    EXPECT_EQ(link.comparatorFrames.back(), (FakeLink::ComparatorFrame{0x100, 0x100, 0}));
    // Two at most: a third is refused unsent.
    ASSERT_TRUE(comparators.set(link, 1, 1, 0, 0, 1));
    ASSERT_TRUE(comparators.set(link, 2, 2, 0, 0, 1));
    const std::size_t frames = link.comparatorFrames.size();
    EXPECT_FALSE(comparators.set(link, 3, 3, 0, 0, 1));
    EXPECT_EQ(link.comparatorFrames.size(), frames);
}

} // namespace
} // namespace kfp::test
