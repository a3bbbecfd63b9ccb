// The report exchange: how frames are cut into reports, how many reports a reply is read as, the
// three modes, and what happens with failing or malformed replies.
#include "link_fixture.h"

#include "link/src/status_texts.h"
#include "link/src/transport.h"

#include <atomic>
#include <cstring>
#include <numeric>
#include <thread>

namespace kfp::test {
namespace {

using link::ExchangeMode;
using link::hidExchange;

Bytes sequence(std::size_t length, std::uint8_t first = 1)
{
    Bytes bytes(length);
    std::iota(bytes.begin(), bytes.end(), first);
    return bytes;
}

// A frame whose length field matches its size, so the device sees it as one frame.
Bytes frameOfSize(std::size_t size)
{
    Bytes frame = sequence(size);
    frame[0] = 0x42;
    frame[1] = static_cast<std::uint8_t>((size - 3) >> 8);
    frame[2] = static_cast<std::uint8_t>(size - 3);
    return frame;
}

using ExchangeTest = LinkTest;

TEST_F(ExchangeTest, CutsFramesInto59BytePieces)
{
    connect();
    struct Case {
        std::size_t frameSize;
        std::vector<int> payloadCounts;
    };
    for (const Case& c : std::vector<Case>{{3, {3}}, {59, {59}}, {60, {59, 1}}, {118, {59, 59}},
                                          {1029, {59, 59, 59, 59, 59, 59, 59, 59, 59, 59, 59, 59,
                                                  59, 59, 59, 59, 59, 26}}}) {
        device().forget();
        const Bytes frame = frameOfSize(c.frameSize);
        ASSERT_TRUE(hidExchange(0, frame, {}, 0, ExchangeMode::SendOnly, status, 0).ok);
        const auto reports = device().outputReports();
        ASSERT_EQ(reports.size(), c.payloadCounts.size()) << c.frameSize;
        Bytes carried;
        for (std::size_t i = 0; i < reports.size(); ++i) {
            const auto& report = reports[i];
            EXPECT_EQ(report[0], 0x02);
            EXPECT_EQ(report[1], c.payloadCounts[i]);
            const std::size_t n = report[1];
            carried.insert(carried.end(), report.begin() + 2, report.begin() + 2 + static_cast<long>(n));
            for (std::size_t k = n + 2; k < report.size(); ++k)
                EXPECT_EQ(report[k], 0) << "padding of report " << i;
        }
        EXPECT_EQ(carried, frame);
        EXPECT_EQ(device().frames(), std::vector<Bytes>{frame});
    }
}

TEST_F(ExchangeTest, EmptyFrameSendsNothing)
{
    connect();
    EXPECT_TRUE(hidExchange(0, {}, {}, 0, ExchangeMode::SendOnly, status, 0).ok);
    EXPECT_TRUE(device().outputReports().empty());
}

// The reply is read as ceil(expected / 59) reports in one wait; reports beyond those stay queued
// (up to the 64 reports a handle keeps unread).
TEST_F(ExchangeTest, ReadsAsManyReportsAsTheExpectedLengthNeeds)
{
    connect();
    struct Case {
        std::size_t expected;
        std::size_t reports;
    };
    for (const Case c : {Case{1, 1}, Case{4, 1}, Case{59, 1}, Case{60, 2}, Case{515, 9},
                         Case{590, 10}, Case{591, 11}, Case{3717, 63}}) {
        // Full reports, and one more than needed.
        std::vector<hid::Report> offered;
        for (std::size_t i = 0; i <= c.reports; ++i)
            offered.push_back(hid::testing::inputReport(Bytes(59, static_cast<std::uint8_t>(i + 1))));
        device().answerReports(offered);
        std::vector<std::uint8_t> reply(link::replyAreaFor(c.expected));
        const auto result = hidExchange(0, frameOfSize(3), reply, c.expected,
                                        ExchangeMode::SendAndReceive, status, 0);
        ASSERT_TRUE(result.ok) << c.expected << ": " << status;
        EXPECT_EQ(result.replyLength, c.reports * 59) << c.expected;
        EXPECT_EQ(reply.back(), c.reports) << "last payload comes from report " << c.reports;

        // Exactly one report is left over for a receive-only exchange to collect.
        std::uint8_t rest[59] = {};
        const auto leftover = hidExchange(0, {}, rest, 1, ExchangeMode::ReceiveOnly, status, 0);
        ASSERT_TRUE(leftover.ok) << c.expected;
        EXPECT_EQ(rest[0], c.reports + 1);
    }
}

TEST_F(ExchangeTest, ReceiveOnlySendsNothing)
{
    connect();
    device().push(hid::testing::inputReport(Bytes{0x20, 0x00, 0x00, 0x07}));
    std::uint8_t reply[59] = {};
    ASSERT_TRUE(hidExchange(0, frameOfSize(3), reply, 4, ExchangeMode::ReceiveOnly, status, 0).ok);
    EXPECT_TRUE(device().outputReports().empty());
    EXPECT_EQ(reply[3], 0x07);
}

TEST_F(ExchangeTest, SendOnlyReadsNothing)
{
    connect();
    device().answer({0xA0, 0x00, 0x00, 0x01});
    ASSERT_TRUE(hidExchange(0, frameOfSize(3), {}, 4, ExchangeMode::SendOnly, status, 0).ok);
    EXPECT_STREQ(status, "ok");
    // The answer is still waiting: nothing read it.
    std::uint8_t reply[59] = {};
    EXPECT_TRUE(hidExchange(0, {}, reply, 4, ExchangeMode::ReceiveOnly, status, 0).ok);
    EXPECT_EQ(reply[0], 0xA0);
}

TEST_F(ExchangeTest, InputTimeoutIsTheCommandsOwnAndOutputTimeoutFixed)
{
    connect();
    const HID_DEVICE handle = link::slotHandle(0);
    for (const auto& [given, used] : {std::pair{0u, 2000u}, {4000u, 4000u}, {150u, 150u}}) {
        device().answer({0x42, 0, 0, 1});
        std::uint8_t reply[59] = {};
        ASSERT_TRUE(hidExchange(0, frameOfSize(3), reply, 4, ExchangeMode::SendAndReceive, status, given).ok);
        std::uint32_t input = 0, output = 0;
        ASSERT_EQ(HidDevice_GetTimeouts(handle, &input, &output), HID_DEVICE_SUCCESS);
        EXPECT_EQ(input, used);
        EXPECT_EQ(output, 1000u);
    }
}

TEST_F(ExchangeTest, FailuresGiveTheirStatusTexts)
{
    connect();
    std::uint8_t reply[118] = {};

    // Fewer reports than the reply needs, within the timeout.
    device().answer(Bytes(59, 0xAA)); // one report where two are expected
    EXPECT_FALSE(hidExchange(0, frameOfSize(3), reply, 60, ExchangeMode::SendAndReceive, status, 0).ok);
    EXPECT_EQ(statusText(), "error.read data from usb fail\xA3\xAC" "overtime!");
    EXPECT_EQ(statusText().substr(29, 2), "\xA3\xAC");

    // A refused output report ends the exchange before the rest of the frame is sent.
    device().forget();
    device().refuseOutputReport(1);
    EXPECT_FALSE(hidExchange(0, frameOfSize(100), reply, 4, ExchangeMode::SendAndReceive, status, 0).ok);
    EXPECT_STREQ(status, "error.write data to usb fail!");
    EXPECT_TRUE(device().outputReports().empty());

    // Any other input failure: the programmer disappears after taking the frame.
    device().setResponder([this](const Bytes&) -> std::optional<Bytes> {
        hid::VirtualBus::instance().unplug(devices[0]);
        return std::nullopt;
    });
    EXPECT_FALSE(hidExchange(0, frameOfSize(3), reply, 4, ExchangeMode::SendAndReceive, status, 0).ok);
    EXPECT_STREQ(status, "error.read data from usb fail,data wrong!");
}

TEST_F(ExchangeTest, NeverOpenedIndexFailsWithoutTouchingTheBus)
{
    connect();
    std::uint8_t reply[59] = {};
    for (int index : {1, 50, 126, 127, -1, 100000}) {
        EXPECT_FALSE(hidExchange(index, frameOfSize(3), reply, 4, ExchangeMode::SendAndReceive, status, 0).ok);
        EXPECT_STREQ(status, "error.device maybe not connnected!") << index;
    }
    EXPECT_TRUE(device().outputReports().empty());
}

// Whatever the device sends, nothing is written past the reply area: such replies fail as wrong
// data. The reply areas here are exact-size heap blocks so AddressSanitizer sees any overrun.
TEST_F(ExchangeTest, MalformedRepliesNeverOverrunTheReplyArea)
{
    connect();
    struct Case {
        const char* what;
        std::vector<hid::Report> reports;
        std::size_t area;
        std::size_t expected;
    };
    auto report = [](std::uint8_t n, std::uint8_t fill) {
        hid::Report r{};
        r.fill(fill);
        r[0] = 0x02;
        r[1] = n;
        return r;
    };
    const std::vector<Case> cases = {
        {"payload count 60", {report(60, 0x11)}, 59, 4},
        {"payload count 255", {report(255, 0x11)}, 59, 4},
        {"second report oversized", {report(59, 1), report(200, 2)}, 118, 60},
        {"more than the area holds", {report(59, 1)}, 4, 4},
        {"two reports into one report's area", {report(59, 1), report(59, 2)}, 59, 60},
    };
    for (const Case& c : cases) {
        device().answerReports(c.reports);
        auto area = std::make_unique<std::uint8_t[]>(c.area);
        EXPECT_FALSE(hidExchange(0, frameOfSize(3), {area.get(), c.area}, c.expected,
                                 ExchangeMode::SendAndReceive, status, 0)
                         .ok)
            << c.what;
        EXPECT_STREQ(status, "error.read data from usb fail,data wrong!") << c.what;
    }
}

TEST_F(ExchangeTest, ShortPayloadsAreJoinedInArrivalOrder)
{
    connect();
    device().answerReports({hid::testing::inputReport(Bytes{1, 2, 3}), hid::testing::inputReport(Bytes{4}),
                            hid::testing::inputReport(Bytes{})});
    std::uint8_t reply[177] = {};
    const auto result = hidExchange(0, frameOfSize(3), reply, 150, ExchangeMode::SendAndReceive, status, 0);
    ASSERT_TRUE(result.ok) << status;
    EXPECT_EQ(result.replyLength, 4u);
    EXPECT_EQ(Bytes(reply, reply + 5), (Bytes{1, 2, 3, 4, 0}));
}

// A reply that came after its request had timed out is dropped before the next frame is sent,
// without a wait: the next exchange reads its own reply. Nothing else goes on the wire.
TEST_F(ExchangeTest, RepliesWaitingBeforeAFrameIsSentAreDropped)
{
    connect();
    device().push(hid::testing::inputReport(Bytes{0x42, 0x00, 0x00, 0x99}));
    device().push(hid::testing::inputReport(Bytes{0x42, 0x00, 0x00, 0x98}));
    device().answer({0x42, 0x00, 0x00, 0x01});
    std::uint8_t reply[59] = {};
    ASSERT_TRUE(hidExchange(0, frameOfSize(3), reply, 4, ExchangeMode::SendAndReceive, status, 0).ok);
    EXPECT_EQ(reply[3], 0x01);
    EXPECT_EQ(device().outputReports().size(), 1u);

    // A send-only frame drops them too; receiving alone does not.
    device().push(hid::testing::inputReport(Bytes{0x42, 0x00, 0x00, 0x97}));
    ASSERT_TRUE(hidExchange(0, frameOfSize(3), {}, 0, ExchangeMode::SendOnly, status, 0).ok);
    EXPECT_FALSE(hidExchange(0, {}, reply, 4, ExchangeMode::ReceiveOnly, status, 0).ok);
    device().push(hid::testing::inputReport(Bytes{0x42, 0x00, 0x00, 0x96}));
    ASSERT_TRUE(hidExchange(0, {}, reply, 4, ExchangeMode::ReceiveOnly, status, 0).ok);
    EXPECT_EQ(reply[3], 0x96);
}

// Several threads using one programmer at once: each exchange runs whole before the next begins,
// so every caller gets the reply to its own frame. Reopening ends an exchange under way instead
// of waiting for it: that exchange fails with its command's text and hands over no data.
TEST_F(ExchangeTest, OneExchangeAtATimePerProgrammer)
{
    connect();
    // Answers a block read with the block number in every data byte, the mode query with mode 1.
    device().setResponder([](const Bytes& frame) -> std::optional<Bytes> {
        if (frame[0] == 0x80)
            return Bytes{0x80, 0x00, 0x00, 0x01};
        Bytes reply(3 + 64, frame.size() > 4 ? frame[4] : 0);
        reply[0] = frame[0];
        return reply;
    });
    std::atomic<int> wrong{0};
    std::atomic<int> read{0};
    std::atomic<int> ended{0};
    std::atomic<int> failed{0};
    std::atomic<bool> reading{true};
    std::vector<std::thread> readers;
    for (int t = 0; t < 2; ++t) {
        readers.emplace_back([t, &wrong, &read, &ended, &failed] {
            char text[200];
            unsigned char block[64];
            for (int round = 0; round < 150; ++round) {
                const auto number = static_cast<unsigned short>(t * 100 + round % 100);
                std::memset(block, 0xEE, sizeof block);
                if (USB_ReadCode(0, number, block, 64, text)) {
                    ++read;
                    if (block[0] != (number & 0xFF) || block[63] != (number & 0xFF))
                        ++wrong;
                } else if (std::strcmp(text, "error.Read_Code_Error") == 0 && block[0] == 0xEE) {
                    ++ended;
                } else {
                    ++failed;
                }
            }
        });
    }
    // Re-initialises the programmer once after each read that came through, so re-initialising
    // and reading keep overlapping without the re-initialisations ending every read (on a busy
    // machine a free-running loop could end all 300 of them).
    std::thread reopener([&reading, &failed, &read] {
        char text[200];
        int seen = 0;
        while (reading) {
            if (read.load() == seen) {
                std::this_thread::yield();
                continue;
            }
            seen = read.load();
            if (!USB_InitOneDevice(0, text))
                ++failed;
        }
    });
    for (auto& reader : readers)
        reader.join();
    reading = false;
    reopener.join();
    EXPECT_EQ(wrong.load(), 0) << "a caller took another's reply";
    EXPECT_EQ(failed.load(), 0) << "an exchange ran into another";
    EXPECT_GT(read.load(), 0);
    EXPECT_EQ(read.load() + ended.load(), 300);
}

} // namespace
} // namespace kfp::test
