// Memory areas, the shadow memory, banks, registers and breakpoint frames, asserted on the
// exact frames the driver sends to a scripted target.
#include "tests/driver/driver_fixture.h"

namespace kfp::test {
namespace {

class DriverMemoryTest : public DriverTest {
protected:
    // Each test starts connected to a fresh scripted target. The frames and messages from the
    // start are cleared, so assertions see only the test's own.
    void SetUp() override
    {
        DriverTest::SetUp();
        target = &useScripted();
        startSession();
        target->forget();
        host.forget();
    }
    ScriptedTarget* target = nullptr;
};

TEST_F(DriverMemoryTest, CodeReadsReadAheadAKilobyteAndServeLaterReadsFromTheShadow)
{
    for (std::size_t i = 0; i < 0x800; ++i)
        target->code[i] = static_cast<std::uint8_t>(i * 3);
    const auto first = host.read(code(0x0100), 16);
    ASSERT_TRUE(first);
    EXPECT_EQ((*first)[1], 0x03);
    // The scripted target decodes this frame as command 0x68, body length 0x0004, address 0x0100
    // and count 0x0400. A 16-byte read therefore fetches 1024 bytes.
    EXPECT_EQ(target->frames(),
              std::vector<Bytes>{frame({0x68, 0x00, 0x04, 0x01, 0x00, 0x04, 0x00})});
    // 0x0180 lies inside the 0x0100 to 0x04FF range already fetched, so no second frame goes out.
    // 0x180*3 truncates to 0x80.
    const auto second = host.read(code(0x0180), 16);
    ASSERT_TRUE(second);
    EXPECT_EQ((*second)[0], static_cast<std::uint8_t>(0x180 * 3));
    EXPECT_EQ(target->frames().size(), 1u);

    // A read longer than a chunk goes out in chunks of 1024, each at the next address.
    target->forget();
    EXPECT_TRUE(host.read(code(0x2000), 1500));
    // 1500 = 1024 + 476, and 476 is 0x01DC. The second chunk starts at 0x2000 + 0x400 = 0x2400.
    EXPECT_EQ(target->frames(),
              (std::vector<Bytes>{frame({0x68, 0x00, 0x04, 0x20, 0x00, 0x04, 0x00}),
                                  frame({0x68, 0x00, 0x04, 0x24, 0x00, 0x01, 0xDC})}));
}

TEST_F(DriverMemoryTest, InternalDataIsSplitAtTheSfrsAndCutAtThePageEnd)
{
    target->ram[0x7E] = 0xAA;
    target->sfr[0x81] = 0x07;
    // 0x7C to 0x7F are RAM, read with 0x34, and 0x80 to 0x83 are SFRs, read with 0x32, four bytes
    // each. Result index 2 is 0x7E and index 5 is 0x81.
    const auto split = host.read(data(0x7C), 8);
    ASSERT_TRUE(split);
    EXPECT_EQ((*split)[2], 0xAA);
    EXPECT_EQ((*split)[5], 0x07);
    EXPECT_EQ(target->frames(), (std::vector<Bytes>{frame({0x34, 0x00, 0x02, 0x7C, 0x04}),
                                                    frame({0x32, 0x00, 0x02, 0x80, 0x04})}));
    target->forget();
    // Only 0xF8 to 0xFF fit before the 256-byte page ends, so 8 bytes are asked for instead of 16.
    EXPECT_TRUE(host.read(idata(0xF8), 16));
    EXPECT_EQ(target->frames(), std::vector<Bytes>{frame({0x34, 0x00, 0x02, 0xF8, 0x08})});

    // Internal reads always ask the chip; writes use the matching commands.
    target->forget();
    EXPECT_TRUE(host.read(idata(0xF8), 4));
    // Direct address 0x90 is at or above 0x80, so the write goes to the SFR with 0x33. The idata
    // read just before it still made its own frame.
    EXPECT_EQ(host.write(data(0x90), {0x55}), 0u);
    EXPECT_EQ(target->sfr[0x90], 0x55);
    EXPECT_EQ(target->frames().size(), 2u);
    EXPECT_EQ(target->frames()[1], frame({0x33, 0x00, 0x02, 0x90, 0x55}));
}

TEST_F(DriverMemoryTest, BankedCodeWriteSelectsTheBankAndRestoresIt)
{
    target->sfr[0x94] = 0x05;
    // Bank byte 0x81 puts 2 into SFR 0x94. The driver reads the old value (5), writes 2, writes
    // the code with 0x69, then puts 5 back.
    EXPECT_EQ(host.write(code(0x9000, 0x81), {0xDE, 0xAD}), 0u);
    EXPECT_EQ(target->frames(),
              (std::vector<Bytes>{frame({0x32, 0x00, 0x02, 0x94, 0x01}),
                                  frame({0x33, 0x00, 0x02, 0x94, 0x02}),
                                  frame({0x69, 0x00, 0x04, 0x90, 0x00, 0xDE, 0xAD}),
                                  frame({0x33, 0x00, 0x02, 0x94, 0x05})}));
    // The scripted target maps bank 2 at 0x9000 to 0x8000 + 0x8000 + 0x1000.
    EXPECT_EQ(target->code[0x8000 + 0x8000 + 0x1000], 0xDE);
    EXPECT_EQ(target->sfr[0x94], 0x05);
    // Below 0x8000 the bank byte does not matter.
    target->forget();
    EXPECT_EQ(host.write(code(0x1000, 0x81), {0x01}), 0u);
    // Only the 0x69 write goes out, with no SFR 0x94 frames around it.
    EXPECT_EQ(target->frames().size(), 1u);
}

TEST_F(DriverMemoryTest, ProgramCounterIsCompletedWithItsBank)
{
    const struct {
        std::uint16_t pc;
        std::uint8_t bankSfr;
        std::uint32_t expected;
    } cases[] = {
        {0x9000, 2, code(0x9000, 0x81)},
        {0x9000, 0, code(0x9000)},
        {0x9000, 32, code(0x9000)},
        {0x1234, 2, code(0x1234)},
    };
    for (const auto& c : cases) {
        target->pc = c.pc;
        target->sfr[0x94] = c.bankSfr;
        host.step(0); // the image is read afresh after every step
        EXPECT_EQ(host.reg(0x500), c.expected) << std::hex << c.pc << " " << int{c.bankSfr};
        EXPECT_EQ(host.currentPc(), c.expected);
    }
}

TEST_F(DriverMemoryTest, RegisterWritesGoBackWholeAndDptrRoundTrips)
{
    // PSW 0x08 selects register bank 1, whose R0 to R7 sit at 0x08 to 0x0F, so R2 is at 0x0A.
    target->sfr[0xD0] = 0x08; // register bank 1
    target->ram[0x0A] = 0x42; // R2 of bank 1
    EXPECT_EQ(host.reg(2), 0x42u);
    target->forget();
    host.setReg(23, 0x1234);
    EXPECT_EQ(host.reg(23), 0x1234u);
    // Register 23 lands in SFRs 0x83 and 0x82, high byte first.
    EXPECT_EQ(target->sfr[0x83], 0x12);
    EXPECT_EQ(target->sfr[0x82], 0x34);
    // The image is read afresh, then written back whole: PC, the 128 SFRs, R0-R7 of the bank.
    auto frames = target->frames();
    ASSERT_EQ(frames.size(), 6u);
    // The first three frames are the fresh read; the remaining three are the write-back.
    frames.erase(frames.begin(), frames.begin() + 3);
    EXPECT_EQ(frames[0], frame({0x61, 0x00, 0x02, 0x00, 0x00}));
    // The frame is a 3-byte header, one start-address byte, then 128 SFR values.
    EXPECT_EQ(frames[1].size(), 3u + 1 + 128);
    // 0x35 with body length 9 carries start address 0x08 followed by R0 to R7, where R2 keeps
    // 0x42.
    EXPECT_EQ(frames[2], frame({0x35, 0x00, 0x09, 0x08, 0, 0, 0x42, 0, 0, 0, 0, 0}));

    // The program counter alone goes with 0x61.
    target->forget();
    host.setReg(0x500, 0x0345);
    EXPECT_EQ(target->frames(), std::vector<Bytes>{frame({0x61, 0x00, 0x02, 0x03, 0x45})});
    EXPECT_EQ(target->pc, 0x0345);
}

TEST_F(DriverMemoryTest, RegisterViewFormatsItemsAndMarksChanges)
{
    AgRegView* view = host.registerView();
    ASSERT_NE(view, nullptr);
    target->sfr[0xE0] = 0x5A;
    // PSW 0x81 sets bit 7 and bit 0.
    target->sfr[0xD0] = 0x81; // cy and p
    target->pc = 0x0123;
    view->refresh();
    const auto item = [&](const char* name) -> const AgRegItem& {
        for (std::uint32_t i = 0; i < view->itemCount; ++i)
            if (std::string(view->items[i].name) == name)
                return view->items[i];
        static AgRegItem none{};
        return none;
    };
    // Byte registers print as two lower-case hex digits, PC and dptr as four, and bits as one
    // digit padded to eight characters.
    EXPECT_STREQ(item("a").text, "0x5a");
    EXPECT_STREQ(item("PC  $").text, "0x0123");
    EXPECT_STREQ(item("dptr").text, "0x0000");
    EXPECT_STREQ(item("cy").text, "1       ");
    EXPECT_STREQ(item("ov").text, "0       ");
    EXPECT_EQ(item("psw").id, 256);
    EXPECT_EQ(host.currentPc(), code(0x0123));

    // Setting cy through the view writes the image back; unchanged items lose their mark.
    EXPECT_EQ(view->edit(259, 1), 1u); // ov
    EXPECT_EQ(target->sfr[0xD0], 0x85);
    view->refresh();
    EXPECT_TRUE(item("ov").changed);
    EXPECT_FALSE(item("a").changed);
}

TEST_F(DriverMemoryTest, AttributesAndBreakpointMarkers)
{
    AgAddress at{code(0x0040), nullptr};
    EXPECT_EQ(host.api().memAtt(2, 0, 1, &at), 0u);
    ASSERT_NE(at.attribute, nullptr);
    // Before any read, the code address carries attribute 0x0003; after the read further down it
    // is 0x8007.
    EXPECT_EQ(*at.attribute, 0x0003); // code, not yet read
    AgAddress nowhere{code(0x9000, 0x90), nullptr};
    host.api().memAtt(2, 0, 1, &nowhere);
    EXPECT_EQ(nowhere.attribute, nullptr);
    // An address that gets no attribute pointer, code bank 0x90, makes bpInfo 1 answer 0x80000000.
    EXPECT_EQ(host.api().bpInfo(1, &nowhere), 0x80000000u);

    Breakpoint bp;
    bp.address = code(0x0040);
    AgBreakpoint* record = host.addBreakpoint(bp);
    ASSERT_NE(record, nullptr);
    // For the new breakpoint, bpInfo 1 reports 0x08. It reports 0x40 after query 9, still 0x40
    // after queries 8 and 5, and 0 after query 6.
    EXPECT_EQ(host.api().bpInfo(1, &at), 0x08u);
    EXPECT_EQ(host.api().bpInfo(9, &at), 0u);
    EXPECT_EQ(host.api().bpInfo(1, &at), 0x40u);
    EXPECT_EQ(host.api().bpInfo(8, &at), 0u);
    EXPECT_EQ(host.api().bpInfo(5, nullptr), 1u);
    EXPECT_EQ(host.api().bpInfo(1, &at), 0x40u);
    EXPECT_EQ(host.api().bpInfo(6, nullptr), 1u);
    EXPECT_EQ(host.api().bpInfo(1, &at), 0u);

    Breakpoint conditional;
    conditional.type = AG_BREAK_COND;
    // A conditional breakpoint is refused with nullptr.
    EXPECT_EQ(host.addBreakpoint(conditional), nullptr);

    // Setting attributes keeps the validity and memory bits.
    host.read(code(0x0040), 1);
    EXPECT_EQ(host.api().memAtt(1, 0, 1, &at), 0u);
    EXPECT_EQ(*at.attribute, 0x8007);
}

TEST_F(DriverMemoryTest, AccessBreakpointsTakeValueAndMaskFromTheExpression)
{
    struct Case {
        std::uint32_t address;
        std::uint32_t accessKind;
        std::uint32_t count, size;
        const char* expression;
        Bytes frame;
    };
    // Each frame is 0x6E, body length 7, the start address, the end address (start + count*size -
    // 1), the value, the mask, and a last byte that varies with area and kind. For 0x200 with two
    // items of 2 bytes, the end is 0x203. No mask gives 0xFF, no value gives 0 and 0, and the 0X
    // prefix is accepted.
    const Case cases[] = {
        {xdata(0x0010), 2, 1, 1, "X:0x0010 == 0x5A",
         frame({0x6E, 0, 7, 0x00, 0x10, 0x00, 0x10, 0x5A, 0xFF, 0x01})},
        {xdata(0x0200), 1, 2, 2, "X:0x200==0X3c & 0x0F",
         frame({0x6E, 0, 7, 0x02, 0x00, 0x02, 0x03, 0x3C, 0x0F, 0x02})},
        {data(0x30), 3, 1, 1, "D:0x30",
         frame({0x6E, 0, 7, 0x00, 0x30, 0x00, 0x30, 0x00, 0x00, 0x13})},
        {code(0x0100), 1, 1, 4, "C:0x100 & 0xF0",
         frame({0x6E, 0, 7, 0x01, 0x00, 0x01, 0x03, 0x00, 0xF0, 0x06})},
    };
    for (const Case& c : cases) {
        host.removeAllBreakpoints();
        Breakpoint bp;
        bp.type = AG_BREAK_ACCESS;
        bp.address = c.address;
        bp.accessKind = c.accessKind;
        bp.count = c.count;
        bp.size = c.size;
        bp.expression = c.expression;
        ASSERT_NE(host.addBreakpoint(bp), nullptr);
        target->forget();
        host.go();
        std::vector<Bytes> hardware;
        for (const Bytes& f : target->frames())
            if (f[0] == 0x6E)
                hardware.push_back(f);
        // The second 0x6E frame matches the first but with value, mask and last byte cleared.
        Bytes cleared = c.frame;
        cleared[7] = cleared[8] = cleared[9] = 0;
        EXPECT_EQ(hardware, (std::vector<Bytes>{c.frame, cleared})) << c.expression;
    }
}

TEST_F(DriverMemoryTest, ThreeAccessBreakpointsRefuseTheGo)
{
    for (int i = 0; i < 3; ++i) {
        Breakpoint bp;
        bp.type = AG_BREAK_ACCESS;
        bp.accessKind = 1;
        bp.address = xdata(0x10u + static_cast<std::uint32_t>(i));
        host.addBreakpoint(bp);
    }
    // With three access breakpoints, the go sends no frame with command 0x40; only the text is
    // output.
    host.go();
    EXPECT_EQ(host.texts(),
              std::vector<std::string>{"Keil can't support more than 2 HW Break Points.\n"});
    for (const Bytes& f : target->frames())
        EXPECT_NE(f[0], 0x40);
}

TEST_F(DriverMemoryTest, FailedExchangeIsReportedWithItsCommand)
{
    // Unplugging every device makes each exchange fail: the write returns 5 and the read returns
    // nothing.
    hid::VirtualBus::instance().clear();
    EXPECT_EQ(host.write(idata(0x30), {0x01}), 5u);
    EXPECT_FALSE(host.read(xdata(0x0000), 4));
    const auto texts = host.texts();
    ASSERT_EQ(texts.size(), 2u);
    // Each failure text begins with cmd and the command in hex: 35 for the idata write and 66 for
    // the xdata read.
    EXPECT_EQ(texts[0].rfind("cmd35,error.", 0), 0u) << texts[0];
    EXPECT_EQ(texts[1].rfind("cmd66,error.", 0), 0u) << texts[1];
}

} // namespace
} // namespace kfp::test
