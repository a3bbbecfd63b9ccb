// kfp-cli production runs as processes against the virtual programmer: several stations taking
// UIDs at once from one store (SQLite and PostgreSQL), without a store from one project, a
// programmer that fails or goes away in a gang, and a store that cannot be reached.
#include "production_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <spawn.h>
#include <sstream>
#include <sys/wait.h>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using kfp::production::testing::freshPostgresDatabase;
using kfp::production::testing::testFolder;

std::string readText(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

std::string quoted(const std::string& text)
{
    std::string out = "'";
    for (const char c : text)
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

std::string member(const std::string& json, const std::string& name)
{
    const std::regex pattern("\"" + name + "\":(\"([^\"]*)\"|[-0-9a-z]+)");
    std::smatch match;
    if (!std::regex_search(json, match, pattern))
        return "<missing " + name + ">";
    return match[2].matched ? match[2].str() : match[1].str();
}

std::vector<std::string> lines(const std::string& text)
{
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        out.push_back(line);
    return out;
}

std::string counterUid(unsigned counter)
{
    char digits[16];
    std::snprintf(digits, sizeof digits, "%08X", counter);
    return digits + std::string(20, '0');
}

struct CliRun {
    int code = -1;
    std::string out;
    std::string err;
};

// One kfp-cli process, started in the background and collected later, so that several run at
// the same time. It speaks Chinese whatever the machine's locale is.
class Process {
public:
    Process(const fs::path& dir, const std::string& tag, const std::string& programmer,
            const std::string& arguments)
        : m_out(dir / (tag + ".out")), m_err(dir / (tag + ".err"))
    {
        const std::string command =
            "cd " + quoted(dir.string()) +
            " && { unset KFP_PRODUCTION_DB LC_ALL LC_MESSAGES; export LANG=zh_CN.UTF-8; " +
            quoted(KFP_CLI_BINARY) + " --config-dir config --programmer " + quoted(programmer) +
            " " + arguments + "; } >" + quoted(m_out.string()) + " 2>" + quoted(m_err.string());
        const char* argv[] = {"/bin/sh", "-c", command.c_str(), nullptr};
        if (::posix_spawn(&m_pid, "/bin/sh", nullptr, nullptr, const_cast<char**>(argv), environ) !=
            0)
            m_pid = -1;
    }
    CliRun finish()
    {
        CliRun run;
        int status = 0;
        if (m_pid > 0 && ::waitpid(m_pid, &status, 0) == m_pid && WIFEXITED(status))
            run.code = WEXITSTATUS(status);
        run.out = readText(m_out);
        run.err = readText(m_err);
        return run;
    }

private:
    pid_t m_pid = -1;
    fs::path m_out;
    fs::path m_err;
};

class ProductionCliTest : public ::testing::Test {
protected:
    void SetUp() override { dir = testFolder(); }
    void TearDown() override { fs::remove_all(dir); }

    CliRun cli(const std::string& programmer, const std::string& arguments)
    {
        return Process(dir, "run", programmer, arguments).finish();
    }

    // A KR80B10S project with a little program and the UID counter at `counter`.
    void makeProject(unsigned counter)
    {
        std::ofstream(dir / "app.hex") << ":0400000001020304F2\n:00000001FF\n";
        const CliRun made =
            cli("virtual:state=none", "project new p.prj --model KR80B10S --pee app.hex");
        ASSERT_EQ(made.code, 0) << made.out << made.err;
        const CliRun set =
            cli("virtual:state=none", "uid set " + counterUid(counter) + " --project p.prj");
        ASSERT_EQ(set.code, 0) << set.out << set.err;
    }

    // The UID the chip of programmer `device` holds (its state kept in `state`.N).
    std::string chipUid(const std::string& state, int count, int device)
    {
        const CliRun read = cli("virtual:count=" + std::to_string(count) + ",state=" + state,
                                "--json --device " + std::to_string(device) + " config read");
        EXPECT_EQ(read.code, 0) << read.out << read.err;
        return member(read.out, "uid");
    }

    struct Row {
        std::string station;
        int programmer = 0;
        std::string uid;
        std::string result;
        std::string error;
    };
    std::vector<Row> report(const std::string& store)
    {
        const CliRun run = cli("virtual:state=none",
                               "--production-db " + quoted(store) + " production report --csv");
        EXPECT_EQ(run.code, 0) << run.out << run.err;
        std::vector<Row> rows;
        const auto all = lines(run.out);
        for (std::size_t i = 1; i < all.size(); ++i) {
            std::vector<std::string> f;
            std::istringstream in(all[i]);
            for (std::string field; std::getline(in, field, ',');)
                f.push_back(field);
            if (f.size() < 9)
                continue;
            rows.push_back({f[1], std::stoi(f[2]), f[6], f[7], f[8]});
        }
        return rows;
    }

    // Two stations with gangs of four programming from one store at the same time.
    void twoStationsAtOnce(const std::string& store)
    {
        makeProject(0x10);
        Process a(dir, "a", "virtual:count=4,state=" + (dir / "a").string(),
                  "--json --all-devices --station A --production-db " + quoted(store) +
                      " program p.prj");
        Process b(dir, "b", "virtual:count=4,state=" + (dir / "b").string(),
                  "--json --all-devices --station B --production-db " + quoted(store) +
                      " program p.prj");
        const CliRun ra = a.finish();
        const CliRun rb = b.finish();
        ASSERT_EQ(ra.code, 0) << ra.out << ra.err;
        ASSERT_EQ(rb.code, 0) << rb.out << rb.err;

        const std::vector<Row> rows = report(store);
        ASSERT_EQ(rows.size(), 8u);
        std::vector<std::string> uids;
        for (const Row& row : rows) {
            SCOPED_TRACE(row.station + " " + std::to_string(row.programmer));
            EXPECT_EQ(row.result, "ok");
            // The chip holds the UID its record names.
            EXPECT_EQ(chipUid((dir / (row.station == "A" ? "a" : "b")).string(), 4, row.programmer),
                      row.uid);
            uids.push_back(row.uid);
        }
        std::sort(uids.begin(), uids.end());
        for (unsigned i = 0; i < 8; ++i)
            EXPECT_EQ(uids[i], counterUid(0x10 + i));
        const CliRun next = cli("virtual:state=none", "--json --production-db " + quoted(store) +
                                                          " production uid next p.prj");
        EXPECT_EQ(member(next.out, "uid"), counterUid(0x18)) << next.out << next.err;
        EXPECT_EQ(member(next.out, "source"), "store");
        // The project's own next UID is left as it was.
        const CliRun own = cli("virtual:state=none", "uid show --project p.prj");
        EXPECT_EQ(own.out, counterUid(0x10) + "\n");
    }

    fs::path dir;
};

TEST_F(ProductionCliTest, TwoSqliteStationsTakeDistinctConsecutiveUids)
{
    twoStationsAtOnce("sqlite:" + (dir / "line.sqlite").string());
}

TEST_F(ProductionCliTest, TwoPostgresStationsTakeDistinctConsecutiveUids)
{
    std::string why;
    const std::string store = freshPostgresDatabase("stations", why);
    if (store.empty())
        GTEST_SKIP() << "PostgreSQL tests skipped: " << why;
    twoStationsAtOnce(store);
}

// Without a store, two processes stepping the UID of one project never take the same one.
TEST_F(ProductionCliTest, AutoUidFromOneProjectInTwoProcessesNeverRepeats)
{
    makeProject(0);
    const auto loop = [&](const std::string& tag) {
        std::string script;
        for (int i = 0; i < 10; ++i)
            script += " --auto-uid --log-csv " + tag + ".csv program p.prj && " +
                      quoted(KFP_CLI_BINARY) +
                      " --config-dir config --programmer virtual:state=none";
        return script + " --version";
    };
    Process a(dir, "a", "virtual:state=none", loop("a"));
    Process b(dir, "b", "virtual:state=none", loop("b"));
    const CliRun ra = a.finish();
    const CliRun rb = b.finish();
    ASSERT_EQ(ra.code, 0) << ra.err;
    ASSERT_EQ(rb.code, 0) << rb.err;
    std::set<std::string> uids;
    int rows = 0;
    for (const char* log : {"a.csv", "b.csv"}) {
        const auto all = lines(readText(dir / log));
        for (std::size_t i = 1; i < all.size(); ++i, ++rows) {
            std::vector<std::string> f;
            std::istringstream in(all[i]);
            for (std::string field; std::getline(in, field, ',');)
                f.push_back(field);
            ASSERT_GE(f.size(), 6u) << all[i];
            EXPECT_EQ(f[5], "ok");
            uids.insert(f[3]);
        }
    }
    EXPECT_EQ(rows, 20);
    ASSERT_EQ(uids.size(), 20u);
    EXPECT_EQ(*uids.begin(), counterUid(0));
    EXPECT_EQ(*uids.rbegin(), counterUid(19));
    EXPECT_EQ(cli("virtual:state=none", "uid show --project p.prj").out, counterUid(20) + "\n");
}

// The second programmer leaves the bus at its very first exchange: only it is reported failed,
// and the others, still bound to their own programmers, hold what their lines say.
TEST_F(ProductionCliTest, AProgrammerGoneAtItsFirstExchangeFailsOnlyItsOwnEntry)
{
    makeProject(0x40);
    const std::string state = (dir / "u").string();
    const CliRun run = cli("virtual:count=3,fail1=80@1:unplug,state=" + state,
                           "--json --all-devices --auto-uid program p.prj");
    EXPECT_EQ(run.code, 3) << run.out << run.err;
    const auto out = lines(run.out);
    ASSERT_EQ(out.size(), 4u) << run.out;
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        const std::string& line = out[static_cast<std::size_t>(i)];
        EXPECT_EQ(member(line, "device"), std::to_string(i));
        EXPECT_EQ(member(line, "result"), i == 1 ? "no-programmer" : "ok") << line;
    }
    EXPECT_NE(member(out[3], "error").find("failed: 1"), std::string::npos) << out[3];
    EXPECT_EQ(member(out[3], "failed"), "1");
    EXPECT_EQ(member(out[0], "uid"), counterUid(0x40));
    EXPECT_EQ(member(out[2], "uid"), counterUid(0x41));
    EXPECT_EQ(chipUid(state, 3, 0), counterUid(0x40));
    EXPECT_EQ(chipUid(state, 3, 2), counterUid(0x41));
    // Programmer 1's chip was never touched.
    EXPECT_EQ(cli("virtual:count=3,state=" + state, "--device 1 blank-check").code, 0);
    EXPECT_EQ(cli("virtual:state=none", "uid show --project p.prj").out, counterUid(0x42) + "\n");
}

// A chip that fails keeps its UID: recorded as failed, never handed out again.
TEST_F(ProductionCliTest, AFailedChipsUidIsRecordedAndNotReused)
{
    makeProject(0x20);
    const std::string store = "sqlite:" + (dir / "line.sqlite").string();
    const std::string state = (dir / "f").string();
    const CliRun run =
        cli("virtual:count=3,fail1=A1@1:noack,state=" + state,
            "--json --all-devices --station S --production-db " + quoted(store) + " program p.prj");
    EXPECT_EQ(run.code, 1) << run.out << run.err;
    const auto out = lines(run.out);
    ASSERT_EQ(out.size(), 4u) << run.out;
    EXPECT_EQ(member(out[1], "result"), "failed");

    std::vector<Row> rows = report(store);
    ASSERT_EQ(rows.size(), 3u);
    std::map<int, Row> byProgrammer;
    for (const Row& row : rows)
        byProgrammer[row.programmer] = row;
    EXPECT_EQ(byProgrammer[0].uid, counterUid(0x20));
    EXPECT_EQ(byProgrammer[0].result, "ok");
    EXPECT_EQ(byProgrammer[1].uid, counterUid(0x21));
    EXPECT_EQ(byProgrammer[1].result, "failed");
    EXPECT_FALSE(byProgrammer[1].error.empty());
    EXPECT_EQ(byProgrammer[2].uid, counterUid(0x22));
    EXPECT_EQ(byProgrammer[2].result, "ok");
    EXPECT_EQ(chipUid(state, 3, 0), counterUid(0x20));
    EXPECT_EQ(chipUid(state, 3, 2), counterUid(0x22));

    // The next run goes on after the failed chip's UID.
    const CliRun again = cli("virtual:state=none", "--json --station S --production-db " +
                                                       quoted(store) + " program p.prj");
    ASSERT_EQ(again.code, 0) << again.out << again.err;
    EXPECT_EQ(member(again.out, "uid"), counterUid(0x23));
    rows = report(store);
    ASSERT_EQ(rows.size(), 4u);
    const CliRun json =
        cli("virtual:state=none", "--json --production-db " + quoted(store) + " production report");
    EXPECT_EQ(member(json.out, "chips"), "4") << json.out;
    EXPECT_EQ(member(json.out, "failed"), "1");
    EXPECT_NE(json.out.find(R"({"station":"S","ok":3,"failed":1})"), std::string::npos) << json.out;

    // The text report lines its columns up: each record's UID and result start under their
    // headings, whatever the widths of the fields before them.
    const CliRun text =
        cli("virtual:state=none", "--production-db " + quoted(store) + " production report");
    ASSERT_EQ(text.code, 0) << text.out << text.err;
    const auto all = lines(text.out);
    const auto header = std::find_if(all.begin(), all.end(),
                                     [](const std::string& l) { return l.rfind("time", 0) == 0; });
    ASSERT_NE(header, all.end()) << text.out;
    const std::size_t uidColumn = header->find("uid");
    const std::size_t resultColumn = header->find("result");
    int records = 0;
    for (auto row = header + 1; row != all.end() && !row->empty(); ++row, ++records) {
        EXPECT_EQ(row->find(" 000000", uidColumn - 1), uidColumn - 1) << *row;
        EXPECT_TRUE(row->compare(resultColumn, 3, "ok ") == 0 ||
                    row->compare(resultColumn, 7, "FAILED ") == 0)
            << *row;
    }
    EXPECT_EQ(records, 4);
    const auto station = std::find_if(
        all.begin(), all.end(), [](const std::string& l) { return l.rfind("station", 0) == 0; });
    ASSERT_NE(station, all.end()) << text.out;
    ASSERT_NE(station + 1, all.end());
    EXPECT_EQ((station + 1)->find('3'), station->find("ok")) << text.out;
    EXPECT_EQ((station + 1)->find('1'), station->find("failed")) << text.out;
}

// A station that cannot reach its store programs nothing, says why and exits with 8.
TEST_F(ProductionCliTest, AnUnreachableStoreRefusesBeforeTouchingAChip)
{
    makeProject(0);
    const std::string state = (dir / "r").string();
    const std::string stores[] = {
        "sqlite:" + (dir / "missing" / "line.sqlite").string(),
        "postgresql:host=" + (dir / "nosocket").string() + " port=1 user=kfp password=hunter2",
    };
    for (const std::string& store : stores) {
        for (const char* gang : {"", "--all-devices "}) {
            SCOPED_TRACE(store + " " + gang);
            const CliRun run = cli("virtual:count=2,state=" + state,
                                   std::string("--json ") + gang + "--auto-uid --production-db " +
                                       quoted(store) + " program p.prj");
            EXPECT_EQ(run.code, 8) << run.out << run.err;
            EXPECT_EQ(member(run.out, "result"), "store-unavailable") << run.out;
            EXPECT_NE(run.out.find("nothing was programmed"), std::string::npos) << run.out;
            EXPECT_EQ((run.out + run.err).find("hunter2"), std::string::npos);
            // No programmer was even opened.
            EXPECT_EQ(run.err.find("ICP"), std::string::npos) << run.err;
        }
    }
    for (int device = 0; device < 2; ++device)
        EXPECT_EQ(cli("virtual:count=2,state=" + state,
                      "--device " + std::to_string(device) + " blank-check")
                      .code,
                  0);
    EXPECT_EQ(cli("virtual:state=none", "uid show --project p.prj").out, counterUid(0) + "\n");
}

} // namespace
