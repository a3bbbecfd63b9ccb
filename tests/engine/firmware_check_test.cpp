// The programmer firmware check: target version parsing, the decision, and the engine's boxes.
#include "app/engine/firmware_check.h"

#include "tests/engine/engine_fixture.h"

namespace kfp::test {
namespace {

using engine::FirmwareCheckAction;
using engine::FirmwareVersion;

// The cases show fields that are missing or unreadable taken as 0 and fields of more than one
// digit read whole: "1.10.0" gives {1,10,0,0}, "1.x" gives {1,0,0,0} and "" gives all zeros.
TEST(FirmwareCheck, TargetVersionIsReadAtFixedPositions)
{
    EXPECT_EQ(engine::parseTargetVersion("1.0.0.1"), (FirmwareVersion{1, 0, 0, 1}));
    EXPECT_EQ(engine::parseTargetVersion("2.3.4.5"), (FirmwareVersion{2, 3, 4, 5}));
    EXPECT_EQ(engine::parseTargetVersion("1.10.0"), (FirmwareVersion{1, 10, 0, 0}));
    EXPECT_EQ(engine::parseTargetVersion("1.x"), (FirmwareVersion{1, 0, 0, 0}));
    EXPECT_EQ(engine::parseTargetVersion(""), (FirmwareVersion{0, 0, 0, 0}));
}

TEST(FirmwareCheck, DecisionTable)
{
    struct Case {
        bool queryOk;
        FirmwareVersion programmer;
        const char* notify;
        bool manual;
        FirmwareCheckAction action;
    };
    const Case cases[] = {
        {false, {}, "1", true, FirmwareCheckAction::QueryFailedBox},
        {false, {}, "1", false, FirmwareCheckAction::Nothing},
        {true, {1, 0, 0, 1}, "1", true, FirmwareCheckAction::UpToDateBox},
        {true, {1, 0, 0, 1}, "1", false, FirmwareCheckAction::Nothing},
        {true, {1, 0, 0, 2}, "1", false, FirmwareCheckAction::OfferUpdate}, // newer differs too
        {true, {1, 0, 0, 0}, "0", false, FirmwareCheckAction::Nothing},
        {true, {1, 0, 0, 0}, "0", true, FirmwareCheckAction::OfferUpdate},
        {true, {1, 0, 0, 0}, "10", false, FirmwareCheckAction::OfferUpdate}, // first character
    };
    for (const Case& c : cases) {
        engine::FirmwareCheckInput input{c.queryOk, c.programmer, "1.0.0.1", c.notify, c.manual};
        // The rows' versions differ only in their last field, so the failure message prints just
        // that one.
        EXPECT_EQ(engine::decideFirmwareCheck(input), c.action)
            << c.queryOk << " " << int{c.programmer[3]} << " " << c.notify << " " << c.manual;
    }
}

TEST_F(EngineTest, ConnectOffersAnUpdateOnlyWhenVersionsDiffer)
{
    start("chip=KR80B10S,fw=1.0.0.2", chips::kModelKr80b10s, false);
    engine->connect();
    EXPECT_TRUE(host.has("firmware dialog quiet"));

    // Called by hand so the engine and the virtual bus are reset before the second start(). The
    // fixture's TearDown skips the wait when no engine exists, so the framework's later call is
    // harmless.
    TearDown();
    start("chip=KR80B10S", chips::kModelKr80b10s, false);
    engine->connect();
    EXPECT_FALSE(host.hasPrefix("firmware dialog"));
    // The recorder is cleared after the language change so the box event is checked against this
    // command alone.
    host.useLanguage("chinese");
    host.clear();
    engine->command(engine::Command::FirmwareCheck);
    EXPECT_TRUE(host.has("box 当前固件版本(v 1.0.0.1)已是最新版本.|"));
    host.useLanguage("english");
    host.clear();
    engine->command(engine::Command::FirmwareCheck);
    EXPECT_TRUE(host.has("box The programmer's firmware (v 1.0.0.1) is up to date.|"));
}

} // namespace
} // namespace kfp::test
