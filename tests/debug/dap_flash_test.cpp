// The adapter leaves the flash as it downloaded it however it ends: a signal while the target
// runs with breakpoint markers in the flash, requests that are valid JSON with fields of the
// wrong type, and writes into program memory unless the launch allows them.
#include "app/debug/session.h"
#include "dap_client.h"
#include "example_program.h"
#include "hid/hid_virtual.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <thread>
#include <sys/wait.h>
#include <unistd.h>

namespace kfp::debug {
namespace {

using testing::DapClient;
using testing::json;

// Beyond the example's code and never reached: two comparators, then two markers.
const char* const kUnreached[] = {"0x1f00", "0x1f01", "0x1f02", "0x1f03"};

// Each test gets its own programmer state file, named by process id and test name. The virtual
// programmer's flash therefore lasts across adapter processes, and flash() can read what an
// adapter left.
class DapFlash : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!exampleBuilt())
            GTEST_SKIP() << "the example program was not built (sdcc missing)";
        ASSERT_TRUE(readProgramFile(exampleIhx(), image).ok);
        state = (std::filesystem::temp_directory_path() /
                 ("kfp-dap-flash-" + std::to_string(getpid()) + "-" +
                  ::testing::UnitTest::GetInstance()->current_test_info()->name()))
                    .string();
        // Clears a state file left by an earlier run with the same name, so nothing from it is
        // read back.
        std::filesystem::remove(state);
        client = std::make_unique<DapClient>(KFP_DEBUG_BINARY);
        ASSERT_TRUE(client->started());
    }
    void TearDown() override
    {
        // Destroying the client closes its input and waits for the adapter to end. That happens
        // before the state file is removed.
        client.reset();
        std::filesystem::remove(state);
    }

    // The same string is used for the adapter's launch and for flash(), so both reach the same
    // saved chip.
    std::string programmer() const { return "virtual:settle=0,state=" + state; }

    // Launched, stopped at main's first line.
    void launch(json extra = json::object())
    {
        // The requests must go in this order, initialize, launch, configurationDone, and then the
        // entry stop is awaited. The update lets extra replace or add launch fields, such as
        // program or programmer.
        ASSERT_TRUE(client->request("initialize", {{"adapterID", "kfp"}})["success"].get<bool>());
        json args = {{"program", exampleIhx()}, {"stopOnEntry", true}, {"programmer", programmer()}};
        args.update(extra);
        const json launched = client->request("launch", args);
        ASSERT_TRUE(launched["success"].get<bool>()) << launched.dump();
        ASSERT_TRUE(client->request("configurationDone")["success"].get<bool>());
        const auto stop = client->event("stopped");
        ASSERT_TRUE(stop);
        ASSERT_EQ((*stop)["body"]["reason"], "entry");
    }

    // Running with markers in the flash.
    void runWithMarkers()
    {
        json list = json::array();
        for (const char* at : kUnreached)
            list.push_back({{"instructionReference", at}});
        const json set = client->request("setInstructionBreakpoints", {{"breakpoints", list}});
        ASSERT_TRUE(set["success"].get<bool>()) << set.dump();
        ASSERT_TRUE(client->request("continue", {{"threadId", 1}})["success"].get<bool>());
        // The wait lets the target run with the markers in place before the caller acts.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }

    // The flash of the chip the adapter left behind (its programmer's saved state).
    std::vector<std::uint8_t> flash(std::uint32_t from, std::size_t count)
    {
        // Selects the virtual backend in this process with the same state and reads code space
        // through a session of its own. It then closes the session and clears the bus, so the next
        // adapter starts from the saved state. On a failed connect or read, the zero-filled vector
        // is returned beside the failed expectation.
        std::vector<std::uint8_t> bytes(count);
        EXPECT_EQ(KfpHid_SelectBackend(programmer().c_str()), HID_DEVICE_SUCCESS);
        Session session;
        const auto connected = session.connect(0);
        EXPECT_TRUE(connected.ok) << connected.error;
        if (connected.ok) {
            const auto read = session.read(Space::Code, from, bytes);
            EXPECT_TRUE(read.ok) << read.error;
        }
        session.close();
        hid::VirtualBus::instance().clear();
        return bytes;
    }
    std::vector<std::uint8_t> downloaded() const
    {
        return {image.bytes.begin(), image.bytes.begin() + static_cast<std::ptrdiff_t>(image.used)};
    }
    void expectTheFlashAsDownloaded()
    {
        EXPECT_EQ(flash(0, image.used), downloaded());
        // The four never-reached addresses must read 0xFF again.
        EXPECT_EQ(flash(0x1F00, 4), std::vector<std::uint8_t>(4, 0xFF));
    }

    ProgramImage image;
    std::string state;
    std::unique_ptr<DapClient> client;
};

// Parameterized on the signal number sent while the target runs.
class DapSignal : public DapFlash, public ::testing::WithParamInterface<int> {};

TEST_P(DapSignal, EndsTheAdapterWithTheFlashAsDownloaded)
{
    ASSERT_NO_FATAL_FAILURE(launch());
    ASSERT_NO_FATAL_FAILURE(runWithMarkers());
    client->sendSignal(GetParam());
    const auto code = client->exitCode(std::chrono::seconds(10));
    ASSERT_TRUE(code) << "the adapter did not end";
    // Exit code 1 shows the adapter caught the signal and ended itself. An uncaught signal would
    // show as 128 plus the signal number in exitCode.
    EXPECT_EQ(*code, 1) << "ended by the signal itself, without cleaning up";
    expectTheFlashAsDownloaded();
}

std::string signalName(const ::testing::TestParamInfo<int>& signal)
{
    // Any value other than SIGTERM or SIGHUP is named SIGINT.
    return signal.param == SIGTERM ? "SIGTERM" : signal.param == SIGHUP ? "SIGHUP" : "SIGINT";
}

INSTANTIATE_TEST_SUITE_P(Signals, DapSignal, ::testing::Values(SIGTERM, SIGHUP, SIGINT), signalName);

TEST_F(DapFlash, RequestsWithFieldsOfTheWrongTypeGetErrorResponses)
{
    ASSERT_NO_FATAL_FAILURE(launch());
    ASSERT_NO_FATAL_FAILURE(runWithMarkers());
    const struct {
        const char* body;
        // The first case has a string seq, which the response names as 0.
        int seq; // as the response names it
    } cases[] = {
        {R"({"seq":"7","type":"request","command":"threads"})", 0},
        {R"({"seq":101,"type":"request","command":42})", 101},
        {R"({"seq":102,"type":7,"command":"threads"})", 102},
        {R"({"seq":103,"type":"request","command":"evaluate","arguments":5})", 103},
        {R"({"seq":104,"type":"request","command":"evaluate","arguments":{"expression":7}})", 104},
        {R"({"seq":105,"type":"request","command":"evaluate","arguments":{"expression":"1","context":5}})", 105},
        {R"({"seq":106,"type":"request","command":"setBreakpoints","arguments":{"source":{"path":5},"breakpoints":"x"}})", 106},
        {R"({"seq":107,"type":"request","command":"readMemory","arguments":{"memoryReference":"C:0","count":"4"}})", 107},
        {R"({"seq":108,"type":"request","command":"variables","arguments":{"variablesReference":1.5}})", 108},
    };
    // Sent with sendBody, so the malformed fields go out unchanged and m_seq is not used.
    for (const auto& c : cases)
        client->sendBody(c.body);
    // The target still runs: the requests the main thread serves are answered once it stops.
    ASSERT_TRUE(client->request("pause", {{"threadId", 1}})["success"].get<bool>());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        // response looks in the queue first, where the pause request put any answers that came
        // before its own.
        const auto response = client->response(c.seq);
        ASSERT_TRUE(response) << "no answer";
        EXPECT_FALSE((*response)["success"].get<bool>()) << response->dump();
        EXPECT_FALSE((*response).value("message", "").empty());
    }
    // The stop caused by the pause.
    EXPECT_TRUE(client->event("stopped"));
    EXPECT_TRUE(client->request("threads")["success"].get<bool>());
    EXPECT_TRUE(client->request("disconnect")["success"].get<bool>());
    // After a clean disconnect the adapter exits with 0 and must have taken out its markers.
    EXPECT_EQ(client->exitCode(), 0);
    expectTheFlashAsDownloaded();
}

TEST_F(DapFlash, WritesIntoProgramMemoryNeedAllowCodeWrites)
{
    // Each attempt runs a whole launch-to-exit cycle. An ASSERT inside the lambda returns only
    // from the lambda.
    const auto attempt = [&](bool allowed) {
        SCOPED_TRACE(allowed ? "allowed" : "not allowed");
        json extra = allowed ? json{{"allowCodeWrites", true}} : json::object();
        ASSERT_NO_FATAL_FAILURE(launch(extra));
        const json memory = client->request(
            "writeMemory", {{"memoryReference", "C:0x0010"}, {"data", "qrs="}}); // AA BB
        const json variable = client->request(
            "evaluate", {{"expression", "table[0] = 99"}, {"frameId", 1}, {"context", "repl"}});
        EXPECT_EQ(memory["success"].get<bool>(), allowed) << memory.dump();
        EXPECT_EQ(variable["success"].get<bool>(), allowed) << variable.dump();
        if (!allowed) {
            EXPECT_NE(memory.value("message", "").find("\"allowCodeWrites\": true"), std::string::npos)
                << memory.dump();
            EXPECT_NE(variable.value("message", "").find("program memory"), std::string::npos)
                << variable.dump();
        }
        EXPECT_TRUE(client->request("disconnect")["success"].get<bool>());
        EXPECT_EQ(client->exitCode(), 0);
        auto expected = downloaded();
        if (allowed) {
            expected[0x10] = 0xAA;
            expected[0x11] = 0xBB;
        }
        auto now = flash(0, image.used);
        // Compared against expected, which already holds the writeMemory bytes.
        std::size_t others = 0;
        for (std::size_t i = 0; i < now.size(); ++i)
            others += now[i] != expected[i] ? 1 : 0;
        // The table's byte: 99 only when allowed.
        EXPECT_EQ(others, allowed ? 1u : 0u);
    };
    attempt(false);
    // A fresh client, since the first adapter ended at its disconnect.
    client = std::make_unique<DapClient>(KFP_DEBUG_BINARY);
    attempt(true);
}

TEST_F(DapFlash, MarkersALostProgrammerKeptAreTakenOutByTheNextLaunch)
{
    // A copy of the program of this test's own, for the record beside it.
    const std::filesystem::path dir = state + "-program";
    std::filesystem::create_directories(dir);
    const std::string program = (dir / "example.ihx").string();
    // Overwriting allows a directory left by an earlier run with the same name.
    std::filesystem::copy_file(exampleIhx(), program, std::filesystem::copy_options::overwrite_existing);
    std::filesystem::copy_file(exampleCdb(), dir / "example.cdb", std::filesystem::copy_options::overwrite_existing);
    const std::string record = markerRecordPath(program);

    // The 200th status query of the run finds the programmer gone.
    ASSERT_NO_FATAL_FAILURE(launch({{"program", program},
                                    {"programmer", programmer() + ",fail=42@200:unplug"}}));
    ASSERT_NO_FATAL_FAILURE(runWithMarkers());
    // Losing the programmer ends the debug session. The output must name the two marker addresses
    // and the record path.
    EXPECT_TRUE(client->event("terminated"));
    const auto said = client->output("may remain in the flash at 0x1f02 0x1f03");
    ASSERT_TRUE(said) << client->outputs();
    EXPECT_NE(said->find(record), std::string::npos) << *said;
    EXPECT_TRUE(client->request("disconnect")["success"].get<bool>());
    EXPECT_EQ(client->exitCode(), 0);
    EXPECT_TRUE(std::filesystem::exists(record));
    // The two addresses beyond the comparators still hold 0xA5 in the saved state.
    EXPECT_EQ(flash(0x1F02, 2), std::vector<std::uint8_t>(2, 0xA5));

    client = std::make_unique<DapClient>(KFP_DEBUG_BINARY);
    // The programmer is left at the fixture's default, without the failure option, so this launch
    // can take the markers out.
    ASSERT_NO_FATAL_FAILURE(launch({{"program", program}}));
    EXPECT_TRUE(client->output("Took out the breakpoint markers an earlier session left in the "
                               "flash at 0x1f02 0x1f03"))
        << client->outputs();
    EXPECT_TRUE(client->request("disconnect")["success"].get<bool>());
    EXPECT_EQ(client->exitCode(), 0);
    EXPECT_FALSE(std::filesystem::exists(record));
    expectTheFlashAsDownloaded();

    // kfp-cli finds the program as written.
    const std::string verify = "KFP_PROGRAMMER='" + programmer() + "' '" KFP_CLI_BINARY "' --config-dir '" +
                               (dir / "config").string() + "' verify --model KR80B10S --pee '" + program +
                               "' > '" + (dir / "verify.txt").string() + "' 2>&1";
    const int status = std::system(verify.c_str());
    // The status from system is decoded as a wait status.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << verify;
    std::filesystem::remove_all(dir);
}

// Breakpoints that do not fit the comparators keep their markers in the flash while the target
// is stopped; the record beside the program names them after every stop, so an adapter killed
// then (SIGKILL, no clean-up) leaves the next launch what it needs to take them out.
TEST_F(DapFlash, MarkersKeptWhileStoppedAreRecordedForTheNextLaunchIfTheAdapterIsKilled)
{
    const std::filesystem::path dir = state + "-program";
    std::filesystem::create_directories(dir);
    const std::string program = (dir / "example.ihx").string();
    std::filesystem::copy_file(exampleIhx(), program, std::filesystem::copy_options::overwrite_existing);
    std::filesystem::copy_file(exampleCdb(), dir / "example.cdb", std::filesystem::copy_options::overwrite_existing);
    const std::string record = markerRecordPath(program);

    ASSERT_NO_FATAL_FAILURE(launch({{"program", program}}));
    ASSERT_NO_FATAL_FAILURE(runWithMarkers());
    ASSERT_TRUE(client->request("pause", {{"threadId", 1}})["success"].get<bool>());
    const auto stop = client->event("stopped");
    ASSERT_TRUE(stop);
    std::vector<MarkerRecord> kept;
    // The record is already on disk while the adapter is stopped, before any quit or disconnect.
    ASSERT_TRUE(readMarkerRecord(record, kept).ok);
    ASSERT_EQ(kept.size(), 2u); // two of the four have the comparators
    // SIGKILL cannot be caught, so the adapter takes nothing out. exitCode only confirms that it
    // ended.
    client->sendSignal(SIGKILL);
    ASSERT_TRUE(client->exitCode(std::chrono::seconds(10)));

    client = std::make_unique<DapClient>(KFP_DEBUG_BINARY);
    // Reads the record left beside the program and takes the markers out during launch.
    ASSERT_NO_FATAL_FAILURE(launch({{"program", program}}));
    EXPECT_TRUE(client->request("disconnect")["success"].get<bool>());
    EXPECT_EQ(client->exitCode(), 0);
    EXPECT_FALSE(std::filesystem::exists(record));
    expectTheFlashAsDownloaded();
    std::filesystem::remove_all(dir);
}

} // namespace
} // namespace kfp::debug
