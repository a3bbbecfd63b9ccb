// Every write path under a frame that reaches the chip altered (the corruptwrite fault at the
// first, a middle and the last frame of each write command code a clean run sends): the command
// reports failure, or the chip holds exactly what the clean run leaves on it.
#include "tests/engine/engine_fixture.h"
#include "tests/support/report_trace.h"

#include "hid/hid_device.h"

#include <cstdio>
#include <set>

namespace kfp::test {
namespace {

namespace fs = std::filesystem;
using engine::Command;
using sim::Memory;

// The command codes whose frames carry data to the chip: writes and fills.
const std::set<std::uint8_t> kWriteCodes = {0xA1, 0xA4, 0xAC, 0xB0, 0xBA, 0xB5,
                                            0xB6, 0xA6, 0xA7, 0xA8, 0xA9};

struct WriteCase {
    const char* name;
    const char* chip;
    int model;
    Command command;
};

const WriteCase kCases[] = {
    {"WritePeeKr80b10s", "KR80B10S", chips::kModelKr80b10s, Command::WritePee},
    {"WriteDeeKr80b10s", "KR80B10S", chips::kModelKr80b10s, Command::WriteDee},
    {"WriteDeeKr80hq09s", "KR80HQ09S", chips::kModelKr80hq09s, Command::WriteDee},
    {"WriteBothKr80m21k", "KR80M21K", chips::kModelKr80m21k, Command::WriteBoth},
    {"ErasePeeKr80b10s", "KR80B10S", chips::kModelKr80b10s, Command::ErasePee},
    {"EraseDeeKr80m21k", "KR80M21K", chips::kModelKr80m21k, Command::EraseDee},
    {"WriteConfigurationKr80b10s", "KR80B10S", chips::kModelKr80b10s,
     Command::WriteConfiguration},
    {"WriteConfigurationKr80m21k", "KR80M21K", chips::kModelKr80m21k,
     Command::WriteConfiguration},
    {"WriteConfigurationKr80hq09s", "KR80HQ09S", chips::kModelKr80hq09s,
     Command::WriteConfiguration},
};

struct ChipContents {
    std::vector<std::uint8_t> pee, dee, nvr, eeOption;
    bool operator==(const ChipContents&) const = default;
};

class WriteFaultTest : public EngineTest, public ::testing::WithParamInterface<WriteCase> {
protected:
    void TearDown() override
    {
        KfpHid_SetTraceFile(nullptr);
        EngineTest::TearDown();
        fs::remove_all(m_folder);
    }

    struct Run {
        bool reportedFailure = false;
        ChipContents chip;
        std::vector<std::string> events;
    };

    // One run of the case's command on a chip holding other data than the images; the traces,
    // when given, receive the connect's and the command's reports.
    Run runCommand(const std::string& faults, const fs::path& connectTrace = {},
                   const fs::path& commandTrace = {})
    {
        const WriteCase& c = GetParam();
        EngineTest::TearDown(); // the previous run's engine and programmer
        fs::create_directories(m_folder);
        if (!connectTrace.empty())
            KfpHid_SetTraceFile(connectTrace.c_str());
        start(std::string("chip=") + c.chip + (faults.empty() ? "" : ",fail=" + faults), c.model,
              false);
        programmer()->withChip([](sim::Chip& chip) {
            for (const Memory m : {Memory::Pee, Memory::Dee}) {
                auto bytes = chip.memory(m);
                const auto initial = pattern(bytes.size(), 0x11);
                std::copy(initial.begin(), initial.end(), bytes.begin());
            }
        });
        for (auto image : {engine->images().pee().bytes(), engine->images().dee().bytes()}) {
            const auto wanted = pattern(image.size(), 0x33);
            std::copy(wanted.begin(), wanted.end(), image.begin());
        }
        engine->pane(c.model).setUidFields({"12345678", "9ABCDEF0123456789ABC"});
        engine->recomputeChecksum();
        engine->connect();
        KfpHid_SetTraceFile(commandTrace.empty() ? nullptr : commandTrace.c_str());
        host.clear();
        run(c.command);
        KfpHid_SetTraceFile(nullptr);

        Run result;
        result.events = host.events();
        // A failure as a user or a script sees it: a red line or a failed result.
        result.reportedFailure = host.hasPrefix("log- ") || host.hasPrefix("result- ");
        programmer()->withChip([&](sim::Chip& chip) {
            const auto copy = [&](Memory m) {
                const auto bytes = chip.memory(m);
                return std::vector<std::uint8_t>(bytes.begin(), bytes.end());
            };
            result.chip = {copy(Memory::Pee), copy(Memory::Dee), copy(Memory::Nvr),
                           copy(Memory::EeOption)};
        });
        return result;
    }

    fs::path m_folder = fs::path(::testing::TempDir()) /
                        ("write-fault-" + std::to_string(::getpid()) + "-" + GetParam().name);
};

std::string joined(const std::vector<std::string>& events)
{
    std::string text;
    for (const std::string& e : events)
        text += "  " + e + (e.ends_with('\n') ? "" : "\n");
    return text;
}

TEST_P(WriteFaultTest, AlteredWrittenFrameFailsOrLeavesWhatWasAsked)
{
    const fs::path connectTrace = m_folder / "connect.trace";
    const fs::path commandTrace = m_folder / "command.trace";
    const Run clean = runCommand("", connectTrace, commandTrace);
    ASSERT_FALSE(clean.reportedFailure) << joined(clean.events);
    const auto atConnect = framesByCode(connectTrace);
    const auto inCommand = framesByCode(commandTrace);

    int runs = 0, failures = 0;
    for (const auto& [code, count] : inCommand) {
        if (!kWriteCodes.contains(code))
            continue;
        const unsigned offset = atConnect.contains(code) ? atConnect.at(code) : 0;
        for (const unsigned occurrence : std::set<unsigned>{1, (count + 1) / 2, count}) {
            char fault[32];
            std::snprintf(fault, sizeof fault, "%02X@%u:corruptwrite", code, offset + occurrence);
            SCOPED_TRACE(fault);
            const Run run = runCommand(fault);
            if (run.reportedFailure)
                ++failures;
            else
                EXPECT_TRUE(run.chip == clean.chip)
                    << "reported success, but the chip differs\n" << joined(run.events);
            ++runs;
        }
    }
    EXPECT_GT(runs, 0) << "the command sent no write frame";
    EXPECT_GT(failures, 0) << "no altered frame was noticed: the fault had no effect";
}

INSTANTIATE_TEST_SUITE_P(WriteCommands, WriteFaultTest, ::testing::ValuesIn(kCases),
                         [](const auto& param) { return std::string(param.param.name); });

} // namespace
} // namespace kfp::test
