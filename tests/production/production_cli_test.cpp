// kfp-cli production runs as processes against the virtual programmer: several stations taking
// UIDs at once from one store (SQLite and PostgreSQL), without a store from one project, a
// programmer that fails or goes away in a gang, and a store that cannot be reached.
#include "production_fixture.h"

#include <gtest/gtest.h>
#include <libpq-fe.h>
#include <sqlite3.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <set>
#include <spawn.h>
#include <sstream>
#include <sys/wait.h>
#include <thread>
#include <vector>

// POSIX has programs declare this themselves. It is passed to posix_spawn so the shell inherits
// the test's own environment.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using kfp::production::testing::freshPostgresDatabase;
using kfp::production::testing::testFolder;

// Reads a whole file as bytes. A file that cannot be opened yields an empty string, which is what
// a process that never started leaves behind.
std::string readText(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// Wraps text in single quotes for /bin/sh so spaces and shell characters pass through literally.
// Each embedded quote becomes '\'' (close, escaped quote, reopen); for example, it's becomes
// 'it'\''s'.
std::string quoted(const std::string& text)
{
    std::string out = "'";
    for (const char c : text)
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// Pulls one member out of kfp-cli JSON with a regex rather than a parser. It takes the first
// "name": followed either by a quoted string with no quotes inside, returned without its quotes,
// or by a bare token of digits, lowercase letters and minus signs. A missing member yields
// "<missing name>", which matches no expected value, so the check fails and prints what was looked
// for.
std::string member(const std::string& json, const std::string& name)
{
    const std::regex pattern("\"" + name + "\":(\"([^\"]*)\"|[-0-9a-z]+)");
    std::smatch match;
    if (!std::regex_search(json, match, pattern))
        return "<missing " + name + ">";
    return match[2].matched ? match[2].str() : match[1].str();
}

// Splits on newlines. A final newline adds no empty last entry, so "a\nb\n" gives two lines.
std::vector<std::string> lines(const std::string& text)
{
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        out.push_back(line);
    return out;
}

// Formats a counter as eight upper-case hex digits followed by twenty zeros. For example, 0x10
// gives 00000010 and then the zeros. Because the width is fixed, sorting these strings sorts them
// by counter.
std::string counterUid(unsigned counter)
{
    char digits[16];
    std::snprintf(digits, sizeof digits, "%08X", counter);
    return digits + std::string(20, '0');
}

// code stays -1 when the shell could not be started or did not exit normally.
struct CliRun {
    int code = -1;
    std::string out;
    std::string err;
};

// One kfp-cli process, started in the background and collected later, so that several run at
// the same time. It speaks Chinese whatever the machine's locale is.
class Process {
public:
    // `environment`: shell assignments made before kfp-cli starts ("export A=1;").
    Process(const fs::path& dir, const std::string& tag, const std::string& programmer,
            const std::string& arguments, const std::string& environment = {})
        : m_out(dir / (tag + ".out")), m_err(dir / (tag + ".err"))
    {
        // cd makes relative paths such as config, p.prj and sqlite:line.sqlite resolve inside the
        // test folder. Unsetting KFP_PRODUCTION_DB keeps a store set in the test's environment
        // out, and unsetting LC_ALL and LC_MESSAGES leaves LANG to choose the language.
        // `environment` sits right before the binary so its exports reach it. `arguments` is
        // spliced unquoted, so a caller can chain further commands. The whole group's stdout and
        // stderr go to tag.out and tag.err.
        const std::string command =
            "cd " + quoted(dir.string()) +
            " && { unset KFP_PRODUCTION_DB LC_ALL LC_MESSAGES; export LANG=zh_CN.UTF-8; " +
            environment + quoted(KFP_CLI_BINARY) + " --config-dir config --programmer " + quoted(programmer) +
            " " + arguments + "; } >" + quoted(m_out.string()) + " 2>" + quoted(m_err.string());
        const char* argv[] = {"/bin/sh", "-c", command.c_str(), nullptr};
        // A failed spawn leaves m_pid at -1, so finish skips the wait and returns code -1 with
        // whatever the files hold.
        if (::posix_spawn(&m_pid, "/bin/sh", nullptr, nullptr, const_cast<char**>(argv), environ) !=
            0)
            m_pid = -1;
    }
    // Blocks until the shell exits; its status is that of the last command in the braces. The
    // files are read only after the wait, so they hold all the output.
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

    // Ends kfp-cli (the shell's child) at once, as kill -9 or a power cut would.
    void killCli()
    {
        // Linux lists a task's direct children in this file. The shell is the parent of kfp-cli,
        // so SIGKILL reaches kfp-cli itself rather than only the shell, which then ends on its
        // own. This must be called after the shell has started kfp-cli.
        std::ifstream children("/proc/" + std::to_string(m_pid) + "/task/" +
                               std::to_string(m_pid) + "/children");
        for (pid_t child = 0; children >> child;)
            ::kill(child, SIGKILL);
    }

private:
    pid_t m_pid = -1;
    fs::path m_out;
    fs::path m_err;
};

// SetUp gives each test a fresh folder, and TearDown removes it. Every process started by the test
// runs with that folder as its working directory.
class ProductionCliTest : public ::testing::Test {
protected:
    void SetUp() override { dir = testFolder(); }
    void TearDown() override { fs::remove_all(dir); }

    // Runs one kfp-cli to completion. Every call reuses the tag "run", so each call overwrites the
    // previous call's run.out and run.err; finish has read them before returning.
    CliRun cli(const std::string& programmer, const std::string& arguments,
               const std::string& environment = {})
    {
        return Process(dir, "run", programmer, arguments, environment).finish();
    }

    void initStore(const std::string& store)
    {
        // The programmer spec with state=none is used wherever no chip is touched.
        const CliRun made =
            cli("virtual:state=none", "--production-db " + quoted(store) + " production init");
        ASSERT_EQ(made.code, 0) << made.out << made.err;
    }

    // A KR80B10S project with a little program and the UID counter at `counter`.
    void makeProject(unsigned counter)
    {
        // Writes the small program file that the project is created from.
        std::ofstream(dir / "app.hex") << ":0400000001020304F2\n:00000001FF\n";
        const CliRun made =
            cli("virtual:state=none", "project new p.prj --model KR80B10S --pee app.hex");
        ASSERT_EQ(made.code, 0) << made.out << made.err;
        // Sets the project's counter, so later expected UIDs are counterUid(counter),
        // counterUid(counter + 1) and so on.
        const CliRun set =
            cli("virtual:state=none", "uid set " + counterUid(counter) + " --project p.prj");
        ASSERT_EQ(set.code, 0) << set.out << set.err;
    }

    // The UID the chip of programmer `device` holds (its state kept in `state`.N).
    std::string chipUid(const std::string& state, int count, int device)
    {
        // Reopening the gang with the same count and state folder as the run that programmed
        // reaches the same simulated chips, so the UID read back is the one that run wrote. This
        // uses EXPECT rather than ASSERT because the function returns a value.
        const CliRun read = cli("virtual:count=" + std::to_string(count) + ",state=" + state,
                                "--json --device " + std::to_string(device) + " config read");
        EXPECT_EQ(read.code, 0) << read.out << read.err;
        return member(read.out, "uid");
    }

    // One record of the CSV report. result falls back to the status column when the result column
    // is empty, so records without a result still carry their state.
    struct Row {
        std::string station;
        int programmer = 0;
        std::string uid;
        std::string result;
        std::string error;
        std::string cause;
    };
    // Reads the store's CSV report and maps each column by its heading text, so the row checks do
    // not depend on column order.
    std::vector<Row> report(const std::string& store)
    {
        const CliRun run = cli("virtual:state=none",
                               "--production-db " + quoted(store) + " production report --csv");
        EXPECT_EQ(run.code, 0) << run.out << run.err;
        std::vector<Row> rows;
        const auto all = lines(run.out);
        // CSV fields, quoted ones (holding commas or quotes) taken whole.
        const auto fields = [](const std::string& line) {
            // Starts with one empty field, so even an empty line yields one field. For example,
            // a,"b,""c""" yields a and b,"c".
            std::vector<std::string> f(1);
            bool quoted = false;
            for (std::size_t i = 0; i < line.size(); ++i) {
                const char c = line[i];
                // A doubled quote inside a quoted field stands for one quote character; i is
                // stepped past the second quote.
                if (quoted && c == '"' && i + 1 < line.size() && line[i + 1] == '"')
                    f.back() += line[++i];
                else if (c == '"')
                    quoted = !quoted;
                else if (c == ',' && !quoted)
                    f.emplace_back();
                else
                    f.back() += c;
            }
            return f;
        };
        if (all.empty())
            return rows;
        // Columns by their heading.
        std::map<std::string, std::size_t> column;
        const auto header = fields(all[0]);
        for (std::size_t i = 0; i < header.size(); ++i)
            column[header[i]] = i;
        // A missing column, or a row too short for it, gives an empty string instead of an
        // out-of-range read.
        const auto at = [&](const std::vector<std::string>& f, const std::string& name) {
            const auto c = column.find(name);
            return c != column.end() && c->second < f.size() ? f[c->second] : std::string();
        };
        for (std::size_t i = 1; i < all.size(); ++i) {
            const auto f = fields(all[i]);
            // Lines with fewer than nine fields are skipped.
            if (f.size() < 9)
                continue;
            rows.push_back({at(f, "station"), std::stoi(at(f, "programmer")), at(f, "uid"),
                            at(f, "result").empty() ? at(f, "status") : at(f, "result"),
                            at(f, "error"), at(f, "cause")});
        }
        return rows;
    }

    // Two stations with gangs of four programming from one store at the same time.
    void twoStationsAtOnce(const std::string& store)
    {
        makeProject(0x10);
        initStore(store);
        // Both processes are spawned before either is collected, so the two stations reserve UIDs
        // from the store at the same time. Each has its own state folder, so each has four
        // separate chips.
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
        // Four rows per station.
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
        // After sorting, the eight UIDs must be exactly 0x10 through 0x17. That means they are
        // distinct, with no gap and no overlap between the stations.
        std::sort(uids.begin(), uids.end());
        for (unsigned i = 0; i < 8; ++i)
            EXPECT_EQ(uids[i], counterUid(0x10 + i));
        // The store's next UID is 0x10 plus the eight taken, which is 0x18.
        const CliRun next = cli("virtual:state=none", "--json --production-db " + quoted(store) +
                                                          " production uid next p.prj");
        EXPECT_EQ(member(next.out, "uid"), counterUid(0x18)) << next.out << next.err;
        EXPECT_EQ(member(next.out, "source"), "store");
        // The project keeps the high-water mark: its next UID is past every UID handed out.
        const CliRun own = cli("virtual:state=none", "uid show --project p.prj");
        EXPECT_EQ(own.out, counterUid(0x18) + "\n");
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
    // freshPostgresDatabase gives an empty string and a reason when no server is available, so the
    // test is skipped rather than failed.
    const std::string store = freshPostgresDatabase("stations", why);
    if (store.empty())
        GTEST_SKIP() << "PostgreSQL tests skipped: " << why;
    twoStationsAtOnce(store);
}

// Without a store, two processes stepping the UID of one project never take the same one.
TEST_F(ProductionCliTest, AutoUidFromOneProjectInTwoProcessesNeverRepeats)
{
    makeProject(0);
    // Builds one shell chain of ten program runs. The first run's arguments follow the
    // --programmer that Process supplies, each later run is a new kfp-cli started after &&, and
    // the closing --version completes the last command started. && stops the chain at the first
    // failing run, so a failure shows in the exit code.
    const auto loop = [&](const std::string& tag) {
        std::string script;
        for (int i = 0; i < 10; ++i)
            script += " --auto-uid --log-csv " + tag + ".csv program p.prj && " +
                      quoted(KFP_CLI_BINARY) +
                      " --config-dir config --programmer virtual:state=none";
        return script + " --version";
    };
    // Both chains run at once on the same p.prj with no store, since Process unsets
    // KFP_PRODUCTION_DB. Each run appends a row to its own CSV log.
    Process a(dir, "a", "virtual:state=none", loop("a"));
    Process b(dir, "b", "virtual:state=none", loop("b"));
    const CliRun ra = a.finish();
    const CliRun rb = b.finish();
    ASSERT_EQ(ra.code, 0) << ra.err;
    ASSERT_EQ(rb.code, 0) << rb.err;
    std::set<std::string> uids;
    int rows = 0;
    // Each log's first line is a heading. Fields split on plain commas; field 3 is the UID and
    // field 5 is the result.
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
    // Twenty distinct UIDs lying between counterUid(0) and counterUid(19) can only be all of 0
    // through 19, because fixed-width hex sorts by value.
    ASSERT_EQ(uids.size(), 20u);
    EXPECT_EQ(*uids.begin(), counterUid(0));
    EXPECT_EQ(*uids.rbegin(), counterUid(19));
    // The counter ends at 20, one past the last UID handed out.
    EXPECT_EQ(cli("virtual:state=none", "uid show --project p.prj").out, counterUid(20) + "\n");
}

// The second programmer leaves the bus at its very first exchange: only it is reported failed,
// and the others, still bound to their own programmers, hold what their lines say.
TEST_F(ProductionCliTest, AProgrammerGoneAtItsFirstExchangeFailsOnlyItsOwnEntry)
{
    makeProject(0x40);
    const std::string state = (dir / "u").string();
    // The fail1 entry makes the virtual programmer 1 leave the bus at its first exchange, while
    // programmers 0 and 2 carry on.
    const CliRun run = cli("virtual:count=3,fail1=80@1:unplug,state=" + state,
                           "--json --all-devices --auto-uid program p.prj");
    EXPECT_EQ(run.code, 3) << run.out << run.err;
    const auto out = lines(run.out);
    // Three device lines in device order, then a summary line.
    ASSERT_EQ(out.size(), 4u) << run.out;
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        const std::string& line = out[static_cast<std::size_t>(i)];
        EXPECT_EQ(member(line, "device"), std::to_string(i));
        EXPECT_EQ(member(line, "result"), i == 1 ? "no-programmer" : "ok") << line;
    }
    EXPECT_NE(member(out[3], "error").find("failed: 1"), std::string::npos) << out[3];
    EXPECT_EQ(member(out[3], "failed"), "1");
    // Devices 0 and 2 get 0x40 and 0x41. The programmer that went away took no UID, so no gap is
    // left.
    EXPECT_EQ(member(out[0], "uid"), counterUid(0x40));
    EXPECT_EQ(member(out[2], "uid"), counterUid(0x41));
    EXPECT_EQ(chipUid(state, 3, 0), counterUid(0x40));
    EXPECT_EQ(chipUid(state, 3, 2), counterUid(0x41));
    // Programmer 1's chip was never touched.
    EXPECT_EQ(cli("virtual:count=3,state=" + state, "--device 1 blank-check").code, 0);
    // Two UIDs were handed out from 0x40, so the project ends at 0x42.
    EXPECT_EQ(cli("virtual:state=none", "uid show --project p.prj").out, counterUid(0x42) + "\n");
}

// A chip that fails keeps its UID: recorded as failed, never handed out again.
TEST_F(ProductionCliTest, AFailedChipsUidIsRecordedAndNotReused)
{
    makeProject(0x20);
    const std::string store = "sqlite:" + (dir / "line.sqlite").string();
    initStore(store);
    const std::string state = (dir / "f").string();
    // The fail1 entry makes the chip on programmer 1 fail; the run then exits with 1.
    const CliRun run =
        cli("virtual:count=3,fail1=A1@1:noack,state=" + state,
            "--json --all-devices --station S --production-db " + quoted(store) + " program p.prj");
    EXPECT_EQ(run.code, 1) << run.out << run.err;
    const auto out = lines(run.out);
    ASSERT_EQ(out.size(), 4u) << run.out;
    EXPECT_EQ(member(out[1], "result"), "failed");

    std::vector<Row> rows = report(store);
    ASSERT_EQ(rows.size(), 3u);
    // Rows are keyed by programmer number, so the checks do not depend on the report's row order.
    std::map<int, Row> byProgrammer;
    for (const Row& row : rows)
        byProgrammer[row.programmer] = row;
    EXPECT_EQ(byProgrammer[0].uid, counterUid(0x20));
    EXPECT_EQ(byProgrammer[0].result, "ok");
    // The failed chip keeps 0x21, so device 2 gets 0x22 instead of reusing it.
    EXPECT_EQ(byProgrammer[1].uid, counterUid(0x21));
    EXPECT_EQ(byProgrammer[1].result, "failed");
    EXPECT_FALSE(byProgrammer[1].error.empty());
    // The cause names the programming step that failed and must be one of these.
    const std::set<std::string> steps{"chip-check", "erase", "write", "verify", "config"};
    EXPECT_EQ(steps.count(byProgrammer[1].cause), 1u) << byProgrammer[1].cause;
    EXPECT_EQ(byProgrammer[0].cause, "");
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
    // Four chips in all: three ok at station S plus the failed one.
    EXPECT_EQ(member(json.out, "chips"), "4") << json.out;
    EXPECT_EQ(member(json.out, "failed"), "1");
    EXPECT_NE(json.out.find(R"({"station":"S","ok":3,"failed":1})"), std::string::npos) << json.out;

    // The text report lines its columns up: each record's UID and result start under their
    // headings, whatever the widths of the fields before them.
    const CliRun text =
        cli("virtual:state=none", "--production-db " + quoted(store) + " production report");
    ASSERT_EQ(text.code, 0) << text.out << text.err;
    const auto all = lines(text.out);
    // The record table's heading is the first line starting with "time".
    const auto header = std::find_if(all.begin(), all.end(),
                                     [](const std::string& l) { return l.rfind("time", 0) == 0; });
    ASSERT_NE(header, all.end()) << text.out;
    const std::size_t uidColumn = header->find("uid");
    const std::size_t resultColumn = header->find("result");
    int records = 0;
    // Records run from the line after the heading up to the first empty line.
    for (auto row = header + 1; row != all.end() && !row->empty(); ++row, ++records) {
        // Every UID here starts with 000000 because the counters are small. Finding " 000000"
        // exactly one place before the uid column means the UID starts at that column, with a
        // space before it. For example, with uid at offset 30, the row needs a space at 29 and a 0
        // at 30.
        EXPECT_EQ(row->find(" 000000", uidColumn - 1), uidColumn - 1) << *row;
        // The trailing space in "ok " and "FAILED " makes sure the word ends there rather than
        // running into the next field.
        EXPECT_TRUE(row->compare(resultColumn, 3, "ok ") == 0 ||
                    row->compare(resultColumn, 7, "FAILED ") == 0)
            << *row;
    }
    EXPECT_EQ(records, 4);
    // The line after the station summary heading holds station S's counts. Its first '3' and first
    // '1' must sit under the passed and failed headings; the station name S contains neither
    // digit.
    const auto station = std::find_if(
        all.begin(), all.end(), [](const std::string& l) { return l.rfind("station", 0) == 0; });
    ASSERT_NE(station, all.end()) << text.out;
    ASSERT_NE(station + 1, all.end());
    EXPECT_EQ((station + 1)->find('3'), station->find("passed")) << text.out;
    EXPECT_EQ((station + 1)->find('1'), station->find("failed")) << text.out;
}

// A station that cannot reach its store programs nothing, says why and exits with 8.
TEST_F(ProductionCliTest, AnUnreachableStoreRefusesBeforeTouchingAChip)
{
    makeProject(0);
    const std::string state = (dir / "r").string();
    // Two stores that cannot be reached: a SQLite file in a folder that does not exist, and a
    // PostgreSQL host naming a nonexistent socket folder on port 1.
    const std::string stores[] = {
        "sqlite:" + (dir / "missing" / "line.sqlite").string(),
        "postgresql:host=" + (dir / "nosocket").string() + " port=1 user=kfp password=hunter2",
    };
    for (const std::string& store : stores) {
        // Each store is tried with a single programmer and with a gang of both.
        for (const char* gang : {"", "--all-devices "}) {
            SCOPED_TRACE(store + " " + gang);
            const CliRun run = cli("virtual:count=2,state=" + state,
                                   std::string("--json ") + gang + "--auto-uid --production-db " +
                                       quoted(store) + " program p.prj");
            EXPECT_EQ(run.code, 8) << run.out << run.err;
            EXPECT_EQ(member(run.out, "result"), "store-unavailable") << run.out;
            EXPECT_NE(run.out.find("nothing was programmed"), std::string::npos) << run.out;
            // The password given in the connection text must appear in neither output.
            EXPECT_EQ((run.out + run.err).find("hunter2"), std::string::npos);
            // No programmer was even opened.
            EXPECT_EQ(run.err.find("ICP"), std::string::npos) << run.err;
        }
    }
    // Both chips stay blank after all four refused runs, and the project counter still stands at
    // 0.
    for (int device = 0; device < 2; ++device)
        EXPECT_EQ(cli("virtual:count=2,state=" + state,
                      "--device " + std::to_string(device) + " blank-check")
                      .code,
                  0);
    EXPECT_EQ(cli("virtual:state=none", "uid show --project p.prj").out, counterUid(0) + "\n");
}

// Every way a line used to start a counter afresh and hand a UID out twice: each row is a
// sequence of runs on one product; every UID a run reports as programmed is new, and a run that
// would have started a fresh counter is refused (exit 8) before touching a chip.
TEST_F(ProductionCliTest, NoOperatorSlipHandsOutAUidTwice)
{
    // One run in a case: an optional file action done first, shell exports, the kfp-cli arguments
    // after --json, the expected exit code, and a text stderr must contain. An empty warning is
    // found at offset 0, so it checks nothing.
    struct Step {
        std::function<void(const fs::path&)> before; // files moved or copied first
        std::string environment;
        std::string arguments;
        int code = 0;
        std::string warning; // a text the run's stderr holds
        Step(std::function<void(const fs::path&)> first, std::string env, std::string args,
             int exitCode, std::string said = {})
            : before(std::move(first)), environment(std::move(env)), arguments(std::move(args)),
              code(exitCode), warning(std::move(said))
        {
        }
    };
    // A relative path resolves inside the test folder because each process changes into it, so the
    // move and copy steps act on the store file itself.
    const std::string store = "sqlite:line.sqlite";
    const std::string db = "--production-db " + store + " ";
    // These return a step's file action. The names are captured as pointers to string literals,
    // which last for the whole program.
    const auto move = [](const char* from, const char* to) {
        return [=](const fs::path& d) { fs::rename(d / from, d / to); };
    };
    const auto copy = [](const char* from, const char* to) {
        return [=](const fs::path& d) {
            fs::create_directories((d / to).parent_path());
            fs::copy_file(d / from, d / to, fs::copy_options::overwrite_existing);
        };
    };
    // Each case is a sequence of runs on one product; a step expecting 8 is a slip that must be
    // refused.
    const struct {
        std::string name;
        std::vector<Step> steps;
    } cases[] = {
        {"KFP_PRODUCTION_DB set but empty",
         {{{}, "", db + "program p.prj", 0},
          {{}, "export KFP_PRODUCTION_DB=; ", "--auto-uid program p.prj", 8},
          {{}, "", "--production-db '' --auto-uid program p.prj", 8},
          {{}, "", db + "program p.prj", 0}}},
        {"the store file moved away",
         {{{}, "", db + "program p.prj", 0},
          {move("line.sqlite", "moved.sqlite"), "", db + "program p.prj", 8},
          {move("moved.sqlite", "line.sqlite"), "", db + "program p.prj", 0}}},
        {"the project copied under another name",
         {{copy("p.prj", "p-rev2.prj"), "", db + "program p.prj", 0},
          {{}, "", db + "program p-rev2.prj", 0},
          {{}, "", db + "program p.prj", 0}}},
        {"plain sqlite from a second copy of the project",
         {{copy("p.prj", "a/p.prj"), "", "--production-db sqlite --create program a/p.prj", 0},
          {copy("a/p.prj", "b/p.prj"), "", "--production-db sqlite program b/p.prj", 8},
          // A second store made on purpose starts from the copy's mark, past the first.
          {{}, "", "--production-db sqlite --create program b/p.prj", 0}}},
        {"one station forgetting --production-db",
         {{{}, "", db + "program p.prj", 0},
          {{}, "", "--auto-uid program p.prj", 0},
          // The store is behind the project now, and the station says so.
          {{}, "", db + "program p.prj", 0, "is ahead of the store's 00000011"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts clean: a project at 0x10 and a freshly made store.
        fs::remove_all(dir);
        fs::create_directories(dir);
        makeProject(0x10);
        initStore("sqlite:" + (dir / "line.sqlite").string());
        std::set<std::string> uids;
        int programmed = 0;
        for (std::size_t i = 0; i < c.steps.size(); ++i) {
            const Step& step = c.steps[i];
            SCOPED_TRACE("step " + std::to_string(i) + ": " + step.arguments);
            if (step.before)
                step.before(dir);
            // A state folder per step gives every run its own blank chip, so a refused run can be
            // shown to have left its chip untouched.
            const std::string state = (dir / ("chip" + std::to_string(i))).string();
            const CliRun run =
                cli("virtual:state=" + state, "--json " + step.arguments, step.environment);
            EXPECT_EQ(run.code, step.code) << run.out << run.err;
            EXPECT_NE(run.err.find(step.warning), std::string::npos) << run.err;
            if (run.code == 0) {
                ++programmed;
                uids.insert(member(run.out, "uid"));
                EXPECT_EQ(chipUid(state, 1, 0), member(run.out, "uid"));
            } else {
                EXPECT_NE(run.out.find("nothing was programmed"), std::string::npos) << run.out;
                EXPECT_EQ(cli("virtual:state=" + state, "blank-check").code, 0);
            }
        }
        // Equal counts mean no two successful runs in a case reported the same UID. In the last
        // case, step 0 takes 0x10 from the store, leaving the store at 0x11. Step 1, without a
        // store, takes the project's 0x11. Step 2 then finds the project at 0x12, ahead of the
        // store's 0x11, and says so.
        EXPECT_EQ(static_cast<int>(uids.size()), programmed);
    }
}

// Without a store the project's counter stops at the end of its range as the store's does:
// FFFFFFFE is the last UID, and the run after it is refused before touching a chip instead of
// going on at 00000000.
TEST_F(ProductionCliTest, TheProjectsCounterStopsAtTheEndOfItsRange)
{
    // Starts three below the top: FFFFFFFD and FFFFFFFE are handed out, and FFFFFFFF is never a
    // UID.
    makeProject(0xFFFFFFFD);
    for (const unsigned counter : {0xFFFFFFFDu, 0xFFFFFFFEu}) {
        const CliRun run = cli("virtual:state=none", "--json --auto-uid program p.prj");
        ASSERT_EQ(run.code, 0) << run.out << run.err;
        EXPECT_EQ(member(run.out, "uid"), counterUid(counter));
    }
    const std::string state = (dir / "end").string();
    // Its own state folder lets the check after it show that the refused run left its chip blank.
    const CliRun refused = cli("virtual:state=" + state, "--json --auto-uid program p.prj");
    EXPECT_EQ(refused.code, 1) << refused.out << refused.err;
    EXPECT_NE(member(refused.out, "error").find("used up"), std::string::npos) << refused.out;
    EXPECT_EQ(cli("virtual:state=" + state, "blank-check").code, 0);
    // The counter rests at FFFFFFFF instead of wrapping to 0.
    EXPECT_EQ(cli("virtual:state=none", "uid show --project p.prj").out,
              counterUid(0xFFFFFFFF) + "\n");
}

// A full-size KR80B10S project, so that a gang with the USB timing takes a while to program.
void makeBigProject(const fs::path& dir)
{
    // Writes 16384 bytes as 1024 Intel HEX data records of 16 bytes each, then the end-of-file
    // record.
    std::ofstream hex(dir / "big.hex");
    for (unsigned address = 0; address < 16384; address += 16) {
        // The record checksum covers the byte count (16), both address bytes, the record type 0
        // and every data byte. For example, at address 0x0120 the sum starts at 16 + 0x01 + 0x20 =
        // 49.
        unsigned sum = 16 + (address >> 8) + (address & 0xFF);
        char line[64];
        // A record is 44 characters with its newline (a colon, 8 heading digits, 32 data digits, 2
        // checksum digits), so 64 is enough.
        int at = std::snprintf(line, sizeof line, ":10%04X00", address);
        for (unsigned i = 0; i < 16; ++i) {
            const unsigned byte = (address / 16 + i * 7) & 0xFF;
            sum += byte;
            at += std::snprintf(line + at, sizeof line - static_cast<std::size_t>(at), "%02X",
                                byte);
        }
        // The two's complement of the sum's low byte makes all the record's bytes add to zero
        // modulo 256.
        std::snprintf(line + at, sizeof line - static_cast<std::size_t>(at), "%02X\n",
                      (0x100 - (sum & 0xFF)) & 0xFF);
        hex << line;
    }
    hex << ":00000001FF\n";
}

// The line's PostgreSQL server goes away while a gang of four is programming, after the UIDs
// were reserved: restarted at once, the run reconnects and completes every record; out for
// longer than the run tries, the good chips end "programmed, record pending" (exit 9), their
// records wait in the station's journal and reach the store by `production sync` or by the
// next run. No record is lost and no good chip is reported failed.
TEST_F(ProductionCliTest, AServerOutageMidGangLosesNoRecordAndFailsNoChip)
{
    std::string why;
    // This test needs the shared server rather than only a fresh database, because it halts and
    // resumes that server.
    if (kfp::production::testing::sharedPostgres(why).empty())
        GTEST_SKIP() << "PostgreSQL tests skipped: " << why;
    enum class Back { AtOnce, BySync, ByTheNextRun };
    // Each way the server comes back gets a fresh folder and a fresh database.
    for (const Back back : {Back::AtOnce, Back::BySync, Back::ByTheNextRun}) {
        SCOPED_TRACE(static_cast<int>(back));
        fs::remove_all(dir);
        fs::create_directories(dir);
        const std::string store = freshPostgresDatabase("outage", why);
        ASSERT_FALSE(store.empty()) << why;
        std::ofstream(dir / "app.hex") << ":0400000001020304F2\n:00000001FF\n";
        makeBigProject(dir);
        ASSERT_EQ(cli("virtual:state=none", "project new p.prj --model KR80B10S --pee big.hex").code,
                  0);
        ASSERT_EQ(cli("virtual:state=none", "uid set " + counterUid(0x70) + " --project p.prj").code,
                  0);
        initStore(store);
        const std::string state = (dir / "g").string();
        // usb latency slows the gang so the outage falls inside the run. KFP_PRODUCTION_RETRY is
        // 60 when the server returns after half a second, so the run outlasts the outage; it is 1
        // otherwise, so the run gives up while the server is still down.
        Process gang(dir, "gang", "virtual:count=4,latency=usb,state=" + state,
                     "--json --all-devices --station G --production-db " + quoted(store) +
                         " program p.prj",
                     back == Back::AtOnce ? "export KFP_PRODUCTION_RETRY=60; "
                                          : "export KFP_PRODUCTION_RETRY=1; ");
        // The four UIDs are reserved before any chip is touched: then the server goes.
        bool reserved = false;
        // Polls up to 600 times at 20 ms, about 12 seconds. The DO block raises an error until
        // four reserved rows exist, and runSql's empty result means there was no error.
        for (int i = 0; i < 600 && !reserved; ++i) {
            const std::string counted = kfp::production::testing::runSql(
                store, "DO $$ BEGIN IF (SELECT count(*) FROM kfp_chip_record"
                       " WHERE status = 'reserved') < 4 THEN RAISE 'not yet'; END IF; END $$");
            reserved = counted.empty();
            if (!reserved)
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        ASSERT_TRUE(reserved);
        ASSERT_TRUE(kfp::production::testing::haltSharedPostgres());
        if (back == Back::AtOnce) {
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
            ASSERT_TRUE(kfp::production::testing::resumeSharedPostgres());
        }
        // For BySync and ByTheNextRun the server is resumed only after the gang has exited, so it
        // stays down for the rest of that run.
        const CliRun run = gang.finish();
        if (back != Back::AtOnce) {
            ASSERT_TRUE(kfp::production::testing::resumeSharedPostgres());
        }
        const auto out = lines(run.out);
        // Four device lines and a summary line.
        ASSERT_EQ(out.size(), 5u) << run.out << run.err;
        if (back == Back::AtOnce) {
            EXPECT_EQ(run.code, 0) << run.out << run.err;
        } else {
            EXPECT_EQ(run.code, 9) << run.out << run.err;
            for (int i = 0; i < 4; ++i)
                EXPECT_EQ(member(out[static_cast<std::size_t>(i)], "result"), "record-pending");
            EXPECT_EQ(member(out[4], "failed"), "0");
            EXPECT_EQ(member(out[4], "recordPending"), "4");
            // The pending records reach the store either through production sync or through a
            // following program run at the same station, which reports the delivery on stderr.
            const CliRun delivered =
                back == Back::BySync
                    ? cli("virtual:state=none",
                          "--json --production-db " + quoted(store) + " production sync")
                    : cli("virtual:state=none",
                          "--json --station G --production-db " + quoted(store) + " program p.prj");
            EXPECT_EQ(delivered.code, 0) << delivered.out << delivered.err;
            if (back == Back::BySync) {
                EXPECT_EQ(member(delivered.out, "delivered"), "4") << delivered.out;
            } else {
                EXPECT_NE(delivered.err.find("delivered 4 record(s)"), std::string::npos)
                    << delivered.err;
            }
        }
        std::vector<Row> rows = report(store);
        // The following run programs one more chip, which adds a fifth record.
        ASSERT_EQ(rows.size(), back == Back::ByTheNextRun ? 5u : 4u);
        for (const Row& row : rows) {
            EXPECT_EQ(row.result, "ok") << row.programmer;
            // Chips are compared only in the four-row cases, since the fifth record's run used
            // state=none.
            if (row.station == "G" && rows.size() == 4) {
                EXPECT_EQ(chipUid(state, 4, row.programmer), row.uid);
            }
        }
    }
}

// A line's PostgreSQL roles as docs/production.md sets them up: a station with row rights only
// programs; the supervisor's read-only role reports but cannot take UIDs (refused before any
// chip); a station behind another connection holding the counter row fails after its
// lock_timeout, naming the row, instead of hanging.
TEST_F(ProductionCliTest, PostgresStationsWorkWithRowRightsAndNeverWaitSilently)
{
    std::string why;
    const std::string store = freshPostgresDatabase("roles", why);
    if (store.empty())
        GTEST_SKIP() << "PostgreSQL tests skipped: " << why;
    makeProject(0x30);
    initStore(store);
    // The database name is everything after dbname=, so it must be the last key in the store text.
    // Naming the roles after it gives each fresh database its own roles.
    const std::string database = store.substr(store.rfind("dbname=") + 7);
    const std::string station = "cli_station_" + database;
    const std::string reader = "cli_reader_" + database;
    // The station role gets row rights on the three tables plus use of the record id sequence; the
    // reader role gets SELECT only. An empty runSql result means the statements succeeded.
    ASSERT_EQ(kfp::production::testing::runSql(
                  store, "CREATE ROLE " + station + " LOGIN; CREATE ROLE " + reader + " LOGIN;"
                         "GRANT SELECT, INSERT, UPDATE ON kfp_schema, kfp_uid_counter,"
                         " kfp_chip_record TO " + station + ";"
                         "GRANT USAGE ON SEQUENCE kfp_chip_record_id_seq TO " + station + ";"
                         "GRANT SELECT ON kfp_schema, kfp_uid_counter, kfp_chip_record TO " +
                         reader),
              "");
    // Replaces user=kfp (8 characters) with the given role, appends extra libpq options, and
    // quotes the result for the shell.
    const auto as = [&](const std::string& role, const std::string& options = {}) {
        std::string text = store;
        text.replace(text.find("user=kfp"), 8, "user=" + role);
        return quoted(text + options);
    };
    const std::string state = (dir / "c").string();

    const CliRun programmed =
        cli("virtual:state=" + state, "--json --production-db " + as(station) + " program p.prj");
    ASSERT_EQ(programmed.code, 0) << programmed.out << programmed.err;
    EXPECT_EQ(member(programmed.out, "uid"), counterUid(0x30));

    // The reader cannot take UIDs. It is refused with exit 8, and its chip folder r is then
    // checked to be blank.
    const CliRun refused = cli("virtual:state=" + (dir / "r").string(),
                               "--json --production-db " + as(reader) + " program p.prj");
    EXPECT_EQ(refused.code, 8) << refused.out << refused.err;
    EXPECT_NE(refused.out.find("lacks a right"), std::string::npos) << refused.out;
    EXPECT_EQ(cli("virtual:state=" + (dir / "r").string(), "blank-check").code, 0);

    const CliRun report = cli("virtual:state=none",
                              "--json --production-db " + as(reader) + " production report");
    EXPECT_EQ(report.code, 0) << report.out << report.err;
    EXPECT_NE(report.out.find(counterUid(0x30)), std::string::npos) << report.out;

    // The libpq connection text is the store text after the postgresql: prefix.
    PGconn* holder = PQconnectdb(store.substr(std::string("postgresql:").size()).c_str());
    ASSERT_EQ(PQstatus(holder), CONNECTION_OK);
    // Inside an open transaction, SELECT ... FOR UPDATE holds the counter row's lock until
    // ROLLBACK. cli waits for the station's run, so the lock is held for that whole run.
    PQclear(PQexec(holder, "BEGIN"));
    PGresult* held = PQexec(holder, "SELECT next_uid FROM kfp_uid_counter FOR UPDATE");
    ASSERT_EQ(PQresultStatus(held), PGRES_TUPLES_OK);
    PQclear(held);
    // A 300 ms lock_timeout passed through the libpq options makes the station's wait for the row
    // fail instead of blocking; the message must name both the row and the timeout.
    const CliRun waited =
        cli("virtual:state=" + (dir / "w").string(),
            "--json --production-db " + as(station, " options='-c lock_timeout=300'") +
                " program p.prj");
    // The rollback releases the lock before the connection is closed.
    PQclear(PQexec(holder, "ROLLBACK"));
    PQfinish(holder);
    EXPECT_EQ(waited.code, 8) << waited.out << waited.err;
    EXPECT_NE(waited.out.find("holds the UID counter row"), std::string::npos) << waited.out;
    EXPECT_NE(waited.out.find("lock_timeout 300ms"), std::string::npos) << waited.out;
    EXPECT_EQ(cli("virtual:state=" + (dir / "w").string(), "blank-check").code, 0);
}

// A station killed while its gang is programming leaves a trace of every UID it took: the
// records stay 'reserved' (station, programmer, time), the report counts them as unfinished, and
// the next run goes on after them.
TEST_F(ProductionCliTest, AKilledRunLeavesEveryTakenUidReserved)
{
    // A full-size program with usb latency keeps the gang busy long enough to be killed mid-run.
    makeBigProject(dir);
    ASSERT_EQ(cli("virtual:state=none", "project new p.prj --model KR80B10S --pee big.hex").code, 0);
    ASSERT_EQ(cli("virtual:state=none", "uid set " + counterUid(0x50) + " --project p.prj").code,
              0);
    const std::string store = "sqlite:" + (dir / "line.sqlite").string();
    initStore(store);
    Process gang(dir, "gang", "virtual:count=4,latency=usb,state=" + (dir / "g").string(),
                 "--json --all-devices --station K --production-db " + quoted(store) +
                     " program p.prj");
    // Counts reserved rows straight from the SQLite file, read-only, while the gang writes to it.
    // The busy timeout lets a read wait up to a second for the writer's lock instead of failing at
    // once. Any failure yields 0, so the poll simply tries again. sqlite3_finalize and
    // sqlite3_close accept null handles.
    const auto reservedRows = [&] {
        sqlite3* db = nullptr;
        int count = 0;
        if (sqlite3_open_v2((dir / "line.sqlite").c_str(), &db, SQLITE_OPEN_READONLY, nullptr) ==
            SQLITE_OK) {
            sqlite3_busy_timeout(db, 1000);
            sqlite3_stmt* q = nullptr;
            if (sqlite3_prepare_v2(db,
                                   "SELECT count(*) FROM kfp_chip_record WHERE status = 'reserved'",
                                   -1, &q, nullptr) == SQLITE_OK &&
                sqlite3_step(q) == SQLITE_ROW)
                count = sqlite3_column_int(q, 0);
            sqlite3_finalize(q);
        }
        sqlite3_close(db);
        return count;
    };
    int reserved = 0;
    // Up to 600 polls, 20 ms apart.
    for (int i = 0; i < 600 && reserved < 4; ++i) {
        reserved = reservedRows();
        if (reserved < 4)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_EQ(reserved, 4);
    // Kills kfp-cli only once all four UIDs are reserved; the shell then ends, and finish collects
    // it.
    gang.killCli();
    const CliRun killed = gang.finish();
    EXPECT_NE(killed.code, 0);
    const std::vector<Row> rows = report(store);
    ASSERT_EQ(rows.size(), 4u);
    std::set<std::string> uids;
    // Every record stays reserved at station K; its result comes from the status column.
    for (const Row& row : rows) {
        EXPECT_EQ(row.station, "K");
        EXPECT_EQ(row.result, "reserved");
        uids.insert(row.uid);
    }
    EXPECT_EQ(uids, (std::set<std::string>{counterUid(0x50), counterUid(0x51), counterUid(0x52),
                                           counterUid(0x53)}));
    // The next run skips past all four reserved UIDs and takes 0x54.
    const CliRun next =
        cli("virtual:state=none", "--json --station K --production-db " + quoted(store) +
                                      " program p.prj");
    ASSERT_EQ(next.code, 0) << next.out << next.err;
    EXPECT_EQ(member(next.out, "uid"), counterUid(0x54));
}

} // namespace
