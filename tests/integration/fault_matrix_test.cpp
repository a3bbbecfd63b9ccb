// The fault matrix: one-key programming and erase-all, each run with one fault at one exchange,
// for every command code the clean run sends (its first, middle and last frame) and every fault
// kind. Whatever the fault, the command must either report failure or leave the chip exactly as
// the clean run leaves it, and the chip's factory bytes must never change. The chip is judged by
// a dump read through a fresh link session on a programmer that reloads the chip's saved state.
// A locked chip is erased as a whole, its configuration area with it: there the judgement comes
// after the next start of the program has connected to the chip (and written back what an
// unfinished erase left saved), and the chip must hold its trim and UID again.
#include "tests/engine/engine_fixture.h"
#include "tests/support/report_trace.h"

#include "hid/hid_device.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <set>
#include <thread>

namespace kfp::test {
namespace {

namespace fs = std::filesystem;
using engine::Command;

// What an unanswered frame costs: the virtual programmer waits out time-outs, capped here so the
// matrix stays quick.
constexpr int kShortTimeoutMs = 150;
// The virtual programmer's settle time after enter-ICP, and the engine's wait after it (longer).
constexpr auto kIcpSettle = std::chrono::milliseconds(120);

// The virtual programmer of every matrix run and dump: the chip model, the state file it loads
// and saves its chip in, and the faults (empty: none).
std::string programmerOptions(const std::string& chip, const fs::path& state,
                              const std::string& faults)
{
    std::string options = "virtual:chip=" + chip + ",state=" + state.string();
    options += ",timeout=" + std::to_string(kShortTimeoutMs);
    if (!faults.empty())
        options += ",fail=" + faults;
    return options;
}

std::vector<std::string> faultKinds()
{
    return {"timeout", "refuse", "noack", "corrupt", "corruptwrite", "unplug", "late"};
}

struct Scenario {
    const char* name;
    const char* chip;
    int model;
    Command command;
    bool locked = false; // the chip's flash and EEPROM locks are on
};

const Scenario kScenarios[] = {
    {"OneKeyKr80b10s", "KR80B10S", chips::kModelKr80b10s, Command::OneKey},
    {"OneKeyKr80m21k", "KR80M21K", chips::kModelKr80m21k, Command::OneKey},
    {"OneKeyKr80hq09s", "KR80HQ09S", chips::kModelKr80hq09s, Command::OneKey},
    {"EraseAllKr80b10s", "KR80B10S", chips::kModelKr80b10s, Command::EraseAll},
    {"EraseAllKr80m21k", "KR80M21K", chips::kModelKr80m21k, Command::EraseAll},
    {"EraseAllLockedKr80b10s", "KR80B10S", chips::kModelKr80b10s, Command::EraseAll, true},
    {"EraseAllLockedKr80r20s", "KR80R20S", chips::kModelKr80r20s, Command::EraseAll, true},
    {"EraseAllLockedKr80m21k", "KR80M21K", chips::kModelKr80m21k, Command::EraseAll, true},
};

// The user's own bytes of the configuration area that erase-all keeps (the UID and what lies
// below the trim backup of KR80B10S/KR80R20S); none for the other models.
std::pair<std::size_t, std::size_t> keptUserBytes(int model)
{
    if (model == chips::kModelKr80b10s || model == chips::kModelKr80r20s)
        return {64, 111};
    return {0, 0};
}

// NVR bytes no command may change: identification and trim (KR80B10S/KR80R20S), factory bytes
// (KR80M21K).
std::vector<std::size_t> factoryAddresses(int model)
{
    if (model == chips::kModelKr80b10s || model == chips::kModelKr80r20s)
        return {8, 9, 10, 11, 12, 13, 14, 44, 45, 46, 63, 111, 116};
    if (model == chips::kModelKr80m21k)
        return {16, 17, 18};
    return {};
}

struct Dump {
    std::vector<std::uint8_t> pee, dee, nvr;
    std::string error; // set when the chip could not be read
    // Program memory and data EEPROM of a locked chip cannot be read: they stay empty.
    bool locked = false;
    bool operator==(const Dump&) const = default;
};

// Reads the whole chip through the link, as a fresh program would: open, enter ICP, wait for
// the chip, then reads no longer than a block, a page or 64 NVR bytes.
Dump dumpChip(const Scenario& s, const fs::path& state)
{
    Dump dump;
    const std::string options = programmerOptions(s.chip, state, "");
    if (KfpHid_SelectBackend(options.c_str()) != HID_DEVICE_SUCCESS) {
        dump.error = KfpHid_BackendError();
        return dump;
    }
    const auto& entry = chips::kCatalogue[static_cast<std::size_t>(s.model)];
    std::array<char, 500> status{};
    unsigned char count = 0;
    (void)USB_EmuAllDevice(&count, status.data());
    if (count == 0 || !USB_InitOneDevice(0, status.data())) {
        dump.error = std::string("open: ") + status.data();
        return dump;
    }
    (void)USB_EnterICP(0, status.data());
    std::this_thread::sleep_for(kIcpSettle);
    dump.pee.resize(static_cast<std::size_t>(entry.peeSize));
    dump.dee.resize(static_cast<std::size_t>(entry.deeSize));
    dump.nvr.resize(128);
    const auto fail = [&](const char* what, int unit) {
        dump.error = std::string(what) + " " + std::to_string(unit) + ": " + status.data();
    };
    for (int at = 0; at < 128 && dump.error.empty(); at += 64) {
        if (!USB_ReadNVR(0, static_cast<unsigned char>(at), dump.nvr.data() + at, 64,
                         status.data()))
            fail("NVR", at);
    }
    // CODE0's flash lock bit (bit 7) clear: the chip keeps its memories to itself.
    const std::size_t code0 = s.model == chips::kModelKr80m21k ? 63 : 127;
    dump.locked = dump.error.empty() && (dump.nvr[code0] & 0x80) == 0;
    if (dump.locked) {
        dump.pee.clear();
        dump.dee.clear();
    }
    for (int b = 0; !dump.locked && b < entry.peeSize / entry.peeBlockSize && dump.error.empty();
         ++b) {
        if (!USB_ReadCode(0, static_cast<unsigned short>(b),
                          dump.pee.data() + b * entry.peeBlockSize,
                          static_cast<unsigned short>(entry.peeBlockSize), status.data()))
            fail("PEE block", b);
    }
    for (int p = 0; !dump.locked && p < entry.deeSize / entry.deePageSize && dump.error.empty();
         ++p) {
        if (!USB_PageReadDEE(0, static_cast<unsigned char>(p),
                             dump.dee.data() + p * entry.deePageSize,
                             static_cast<unsigned short>(entry.deePageSize), status.data()))
            fail("DEE page", p);
    }
    (void)USB_ExitICP(0, status.data());
    (void)USB_CloseOneDevice(0, status.data());
    hid::VirtualBus::instance().clear();
    return dump;
}

// A host that also tells whether the command reported a failure in any way a user or a script
// sees one: a failure line, a failed result, an error box or a plain (precondition, restore) box.
class MatrixHost : public RecordingHost {
public:
    engine::BoxAnswer messageBox(const engine::MessageBoxRequest& request) override
    {
        if (request.icon == engine::BoxIcon::Error || request.plain)
            m_failureBox = true;
        return RecordingHost::messageBox(request);
    }
    bool reportedFailure() const
    {
        if (m_failureBox)
            return true;
        for (const std::string& e : events())
            if (e.starts_with("log- ") || e.starts_with("result- "))
                return true;
        return false;
    }

private:
    std::atomic<bool> m_failureBox{false};
};

class FaultMatrix : public ::testing::TestWithParam<std::tuple<int, std::string>> {
protected:
    void SetUp() override
    {
        m_folder = fs::path(::testing::TempDir()) /
                   ("fault-matrix-" + std::to_string(::getpid()) + "-" +
                    std::to_string(std::get<0>(GetParam())) + std::get<1>(GetParam()));
        fs::remove_all(m_folder);
        fs::create_directories(m_folder);
    }
    void TearDown() override
    {
        KfpHid_SetTraceFile(nullptr);
        hid::VirtualBus::instance().clear();
        fs::remove_all(m_folder);
    }

    const Scenario& scenario() const
    {
        return kScenarios[static_cast<std::size_t>(std::get<0>(GetParam()))];
    }

    // The chip before the command: programmed with other images than the command writes.
    fs::path initialState()
    {
        const Scenario& s = scenario();
        const fs::path state = m_folder / "initial.state";
        const std::string options = programmerOptions(s.chip, state, "");
        EXPECT_EQ(KfpHid_SelectBackend(options.c_str()), HID_DEVICE_SUCCESS);
        const auto devices = hid::VirtualBus::instance().devices();
        auto programmer = std::dynamic_pointer_cast<sim::VirtualProgrammer>(devices.at(0));
        programmer->withChip([&s](sim::Chip& chip) {
            auto pee = chip.memory(sim::Memory::Pee);
            auto dee = chip.memory(sim::Memory::Dee);
            const auto a = pattern(pee.size(), 0x11);
            const auto b = pattern(dee.size(), 0x22);
            std::copy(a.begin(), a.end(), pee.begin());
            std::copy(b.begin(), b.end(), dee.begin());
            auto nvr = chip.memory(sim::Memory::Nvr);
            const auto [first, end] = keptUserBytes(s.model);
            for (std::size_t at = first; at < end; ++at)
                nvr[at] = static_cast<std::uint8_t>(at * 3);
            if (s.locked) {
                nvr[chip.model().code0Address] &= 0x3F;
                chip.latchLock();
            }
        });
        EXPECT_TRUE(programmer->saveState());
        hid::VirtualBus::instance().clear();
        return state;
    }

    struct Run {
        bool reportedFailure = false;
        std::vector<std::string> events;
    };

    // The settings of every run of this test: what the program keeps between its runs (the
    // copy an unfinished erase leaves) lives there.
    shell::Settings settings() const
    {
        shell::SettingsLocations locations;
        locations.programDir = locations.configDir = locations.dataDir = locations.stateDir =
            m_folder / "settings";
        locations.shippedDataDirs = {KFP_ENGINE_SHIPPED_DIR};
        return shell::Settings(locations);
    }

    static engine::EngineDelays quickDelays()
    {
        engine::EngineDelays delays;
        delays.readSettle = delays.commandGate = delays.icpRetry = delays.pulseStep =
            delays.pulseShort = delays.pulseLong = engine::milliseconds(0);
        delays.icpSettle = kIcpSettle;
        return delays;
    }

    // The next start of the program: it connects to the chip (a chip failing its check is
    // offered what an unfinished erase saved) and ends. The events it logged.
    std::vector<std::string> nextStart(const fs::path& state)
    {
        const Scenario& s = scenario();
        const std::string options = programmerOptions(s.chip, state, "");
        EXPECT_EQ(KfpHid_SelectBackend(options.c_str()), HID_DEVICE_SUCCESS)
            << KfpHid_BackendError();
        MatrixHost host;
        {
            engine::Engine engine(host, settings());
            engine.setDelays(quickDelays());
            engine.selectModel(s.model);
            engine.connect();
            engine.shutDown();
        }
        hid::VirtualBus::instance().clear();
        return host.events();
    }

    // One run of the command on a copy of the initial chip, with the given faults; the trace
    // files, when given, receive the connect's and the command's reports.
    Run runCommand(const fs::path& initial, const fs::path& state, const std::string& faults,
                   const fs::path& connectTrace = {}, const fs::path& commandTrace = {})
    {
        const Scenario& s = scenario();
        fs::copy_file(initial, state, fs::copy_options::overwrite_existing);
        // Each run starts from the initial chip: nothing an earlier run saved belongs to it.
        fs::remove_all(m_folder / "settings");
        fs::create_directories(m_folder / "settings");
        const std::string options = programmerOptions(s.chip, state, faults);
        EXPECT_EQ(KfpHid_SelectBackend(options.c_str()), HID_DEVICE_SUCCESS)
            << KfpHid_BackendError();
        MatrixHost host;
        Run run;
        {
            engine::Engine engine(host, settings());
            engine.setDelays(quickDelays());
            engine.selectModel(s.model);
            const auto pee = engine.images().pee().active();
            const auto dee = engine.images().dee().active();
            const auto a = pattern(pee.size(), 0x33);
            const auto b = pattern(dee.size(), 0x44);
            std::copy(a.begin(), a.end(), pee.begin());
            std::copy(b.begin(), b.end(), dee.begin());
            engine.pane(s.model).setUidFields({"12345678", "9ABCDEF0123456789ABC"});
            engine.recomputeChecksum();

            if (!connectTrace.empty())
                KfpHid_SetTraceFile(connectTrace.c_str());
            engine.connect();
            KfpHid_SetTraceFile(commandTrace.empty() ? nullptr : commandTrace.c_str());
            host.clear();
            engine.command(s.command);
            engine.waitForOperation();
            KfpHid_SetTraceFile(nullptr);
            run.reportedFailure = host.reportedFailure();
            run.events = host.events();
            engine.shutDown();
        }
        // The programmer saves its chip as it goes away.
        hid::VirtualBus::instance().clear();
        return run;
    }

    fs::path m_folder;
};

std::string joined(const std::vector<std::string>& events)
{
    std::string text;
    for (const std::string& e : events)
        text += "  " + e + (e.ends_with('\n') ? "" : "\n");
    return text;
}

TEST_P(FaultMatrix, NoSingleFaultIsReportedAsSuccessOrTouchesFactoryBytes)
{
    const Scenario& s = scenario();
    const std::string kind = std::get<1>(GetParam());
    const fs::path initial = initialState();
    const fs::path state = m_folder / "run.state";
    const Dump before = dumpChip(s, initial);
    ASSERT_TRUE(before.error.empty()) << before.error;

    // The clean run: what the command leaves on the chip, and which frames it sends.
    const fs::path connectTrace = m_folder / "connect.trace";
    const fs::path commandTrace = m_folder / "command.trace";
    const Run clean = runCommand(initial, state, "", connectTrace, commandTrace);
    ASSERT_FALSE(clean.reportedFailure) << joined(clean.events);
    const Dump expected = dumpChip(s, state);
    ASSERT_TRUE(expected.error.empty()) << expected.error;
    ASSERT_NE(expected, before) << "the command changed nothing";
    const auto atConnect = framesByCode(connectTrace);
    const auto inCommand = framesByCode(commandTrace);
    ASSERT_FALSE(inCommand.empty());

    int runs = 0;
    for (const auto& [code, count] : inCommand) {
        const unsigned offset = atConnect.contains(code) ? atConnect.at(code) : 0;
        for (const unsigned occurrence : std::set<unsigned>{1, (count + 1) / 2, count}) {
            char fault[32];
            std::snprintf(fault, sizeof fault, "%02X@%u:%s", code, offset + occurrence,
                          kind.c_str());
            SCOPED_TRACE(std::string(s.name) + " " + fault);
            Run run = runCommand(initial, state, fault);
            if (s.locked) {
                const auto next = nextStart(state);
                run.events.push_back("-- next start --");
                run.events.insert(run.events.end(), next.begin(), next.end());
            }
            const Dump after = dumpChip(s, state);
            ASSERT_TRUE(after.error.empty()) << after.error << "\n" << joined(run.events);
            for (const std::size_t address : factoryAddresses(s.model))
                EXPECT_EQ(after.nvr[address], before.nvr[address])
                    << "factory byte at NVR " << address << " changed\n"
                    << joined(run.events);
            // Erase-all keeps the user's bytes (one-key writes its own UID there).
            const auto [first, end] = s.command == Command::EraseAll
                                          ? keptUserBytes(s.model)
                                          : std::pair<std::size_t, std::size_t>{0, 0};
            for (std::size_t address = first; address < end; ++address)
                EXPECT_EQ(after.nvr[address], before.nvr[address])
                    << "user byte at NVR " << address << " lost\n"
                    << joined(run.events);
            if (!run.reportedFailure) {
                EXPECT_FALSE(after.locked) << joined(run.events);
                EXPECT_TRUE(after.pee == expected.pee) << "program memory\n" << joined(run.events);
                EXPECT_TRUE(after.dee == expected.dee) << "data EEPROM\n" << joined(run.events);
                for (std::size_t at = 0; at < after.nvr.size(); ++at)
                    EXPECT_EQ(after.nvr[at], expected.nvr[at])
                        << "NVR " << at << " after a run reported as success\n"
                        << joined(run.events);
            }
            ++runs;
        }
    }
    EXPECT_GT(runs, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Commands, FaultMatrix,
    ::testing::Combine(::testing::Range(0, static_cast<int>(std::size(kScenarios))),
                       ::testing::ValuesIn(faultKinds())),
    [](const ::testing::TestParamInfo<FaultMatrix::ParamType>& param) {
        return std::string(kScenarios[static_cast<std::size_t>(std::get<0>(param.param))].name) +
               "_" + std::get<1>(param.param);
    });

} // namespace
} // namespace kfp::test
