// Line operations around the store: the project lock's time limit and permissions, the gang's
// opening, connection strings (redaction, passwords left to libpq), and the supervisor's report
// (groupings, first-pass yield, filters, escaping, the HTML page read back from a real browser).
#include "production_fixture.h"

#include "app/production/gang_opening.h"
#include "app/production/line_report.h"
#include "app/production/project_lock.h"
#include "app/production/store.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <spawn.h>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace kfp::production;
using kfp::production::testing::testFolder;

std::string readText(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

std::string shellQuoted(const std::string& text)
{
    std::string out = "'";
    for (const char c : text)
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

struct CliResult {
    int code = -1;
    std::string out;
    std::string err;
};

// One shell command in `dir`, its output collected.
CliResult shell(const fs::path& dir, const std::string& command)
{
    const fs::path out = dir / "run.out";
    const fs::path err = dir / "run.err";
    const std::string line = "cd " + shellQuoted(dir.string()) + " && { " + command + "; } >" +
                             shellQuoted(out.string()) + " 2>" + shellQuoted(err.string());
    const char* argv[] = {"/bin/sh", "-c", line.c_str(), nullptr};
    pid_t pid = -1;
    CliResult run;
    int status = 0;
    if (::posix_spawn(&pid, "/bin/sh", nullptr, nullptr, const_cast<char**>(argv), environ) == 0 &&
        ::waitpid(pid, &status, 0) == pid && WIFEXITED(status))
        run.code = WEXITSTATUS(status);
    run.out = readText(out);
    run.err = readText(err);
    return run;
}

// kfp-cli on the virtual programmer, in English, with no store from the environment.
CliResult cli(const fs::path& dir, const std::string& programmer, const std::string& arguments,
              const std::string& environment = "")
{
    return shell(dir, "unset KFP_PRODUCTION_DB KFP_LOCK_TIMEOUT PGPASSWORD LC_ALL LC_MESSAGES; "
                      "export LANG=C.UTF-8; " +
                          environment + " " + shellQuoted(KFP_CLI_BINARY) +
                          " --config-dir config --language english --programmer " +
                          shellQuoted(programmer) + " " + arguments);
}

// ---- the project lock ----------------------------------------------------------------------

TEST(ProjectLockWaitTest, AHeldLockIsGivenUpOnAfterTheWaitNamingTheLockFile)
{
    const fs::path dir = testFolder();
    const fs::path project = dir / "p.prj";
    ProjectLock holder;
    ASSERT_TRUE(holder.acquire(project).ok);
    for (const auto wait : {std::chrono::milliseconds(0), std::chrono::milliseconds(300)}) {
        SCOPED_TRACE(wait.count());
        ProjectLock second;
        const auto started = std::chrono::steady_clock::now();
        const auto refused = second.acquire(project, wait);
        const auto waited = std::chrono::steady_clock::now() - started;
        EXPECT_FALSE(refused.ok);
        EXPECT_NE(refused.error.find(ProjectLock::lockFileOf(project).string()), std::string::npos)
            << refused.error;
        EXPECT_NE(refused.error.find("held this lock"), std::string::npos) << refused.error;
        EXPECT_GE(waited, wait);
        EXPECT_LT(waited, wait + std::chrono::seconds(5));
    }
    // Released within the wait: taken.
    ProjectLock third;
    std::thread release([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        holder.release();
    });
    EXPECT_TRUE(third.acquire(project, std::chrono::seconds(10)).ok);
    release.join();
    fs::remove_all(dir);
}

TEST(ProjectLockWaitTest, TheLockFileIsGroupWritableWhateverTheUmask)
{
    const fs::path dir = testFolder();
    const mode_t old = ::umask(077);
    {
        ProjectLock created;
        ASSERT_TRUE(created.acquire(dir / "new.prj").ok);
    }
    // A lock file left 0644 by an earlier version is opened up as well.
    const fs::path earlier = ProjectLock::lockFileOf(dir / "old.prj");
    std::ofstream(earlier).put('\n');
    fs::permissions(earlier, fs::perms(0644));
    {
        ProjectLock opened;
        ASSERT_TRUE(opened.acquire(dir / "old.prj").ok);
    }
    ::umask(old);
    for (const fs::path& file : {ProjectLock::lockFileOf(dir / "new.prj"), earlier}) {
        struct stat info {};
        ASSERT_EQ(::stat(file.c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0664u) << file;
    }
    fs::remove_all(dir);
}

TEST(ProjectLockWaitTest, TheWaitComesFromTheOptionTheEnvironmentOrTheDefault)
{
    const struct {
        std::optional<std::string> option;
        const char* environment; // nullptr: unset
        bool ok;
        long long ms;
    } cases[] = {
        {std::nullopt, nullptr, true, 30000},    {std::string("0.5"), nullptr, true, 500},
        {std::string("0"), "7", true, 0},        {std::nullopt, "7", true, 7000},
        {std::string("-1"), nullptr, false, 0},  {std::string("3601"), nullptr, false, 0},
        {std::string("abc"), nullptr, false, 0}, {std::string(""), nullptr, false, 0},
        {std::nullopt, "soon", false, 0},        {std::string("nan"), nullptr, false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.option.value_or("(none)") + " / " + (c.environment ? c.environment : "-"));
        if (c.environment != nullptr)
            ::setenv("KFP_LOCK_TIMEOUT", c.environment, 1);
        else
            ::unsetenv("KFP_LOCK_TIMEOUT");
        std::chrono::milliseconds wait{-1};
        const auto chosen = lockWaitFrom(c.option, wait);
        EXPECT_EQ(chosen.ok, c.ok) << chosen.error;
        if (c.ok) {
            EXPECT_EQ(wait.count(), c.ms);
            continue;
        }
        EXPECT_NE(chosen.error.find(c.option ? "--lock-timeout" : "KFP_LOCK_TIMEOUT"),
                  std::string::npos)
            << chosen.error;
    }
    ::unsetenv("KFP_LOCK_TIMEOUT");
}

// A station whose project lock another process holds fails within its wait, saying which file.
TEST(ProjectLockWaitTest, AutoUidBehindAHeldLockFailsWithinTheWait)
{
    const fs::path dir = testFolder();
    std::ofstream(dir / "app.hex") << ":0400000001020304F2\n:00000001FF\n";
    ASSERT_EQ(
        cli(dir, "virtual:state=none", "project new p.prj --model KR80B10S --pee app.hex").code, 0);
    ProjectLock holder;
    ASSERT_TRUE(holder.acquire(dir / "p.prj").ok);
    const auto started = std::chrono::steady_clock::now();
    const CliResult run =
        cli(dir, "virtual:state=none", "--json --auto-uid program p.prj", "KFP_LOCK_TIMEOUT=0.3");
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(60));
    EXPECT_EQ(run.code, 1) << run.out << run.err;
    EXPECT_NE(run.out.find("p.prj.lock"), std::string::npos) << run.out;
    holder.release();
    fs::remove_all(dir);
}

// A second user programming from a project folder they share with the first: the lock file the
// first left (0644, not theirs) is still locked, and the next UID taken.
TEST(ProjectLockWaitTest, ASecondUserLocksInASharedProjectFolder)
{
    if (::geteuid() != 0 || shell(::testing::TempDir(), "command -v setpriv").code != 0)
        GTEST_SKIP() << "needs root and setpriv to run kfp-cli as a second user";
    const fs::path dir = testFolder();
    std::ofstream(dir / "app.hex") << ":0400000001020304F2\n:00000001FF\n";
    ASSERT_EQ(
        cli(dir, "virtual:state=none", "project new p.prj --model KR80B10S --pee app.hex").code, 0);
    {
        const mode_t old = ::umask(022);
        std::ofstream(ProjectLock::lockFileOf(dir / "p.prj")).put('\n');
        ::umask(old);
    }
    fs::permissions(ProjectLock::lockFileOf(dir / "p.prj"), fs::perms(0644));
    fs::permissions(dir, fs::perms::all); // the shared folder
    const CliResult run = shell(
        dir, "unset KFP_PRODUCTION_DB KFP_LOCK_TIMEOUT; export LANG=C.UTF-8 HOME=" +
                 shellQuoted(dir.string()) +
                 "; setpriv --reuid=65534 --regid=65534 --clear-groups " +
                 shellQuoted(KFP_CLI_BINARY) +
                 " --config-dir second-user --language english --programmer virtual:state=none "
                 "--json --auto-uid program p.prj");
    EXPECT_EQ(run.code, 0) << run.out << run.err;
    EXPECT_NE(run.out.find("\"nextUid\":\"00000001"), std::string::npos) << run.out;
    fs::remove_all(dir);
}

// ---- the gang's opening --------------------------------------------------------------------

TEST(GangOpeningTest, OnlyABusChangeThatLeavesIndicesUncertainStopsTheRun)
{
    // Each row: the programmers found, which ones fail to open, the bus count after each
    // opening (last index first), and what must come of it.
    const struct {
        const char* name;
        int count;
        std::vector<bool> opens;   // by index
        std::vector<int> busAfter; // after opening index count-1, count-2, ...
        const char* refusedWith;   // nullptr: not refused
        std::vector<bool> left;    // by index, when not refused
    } cases[] = {
        {"all answer", 4, {true, true, true, true}, {4, 4, 4, 4}, nullptr, {0, 0, 0, 0}},
        {"one does not answer", 4, {true, false, true, true}, {4, 4, 4, 4}, nullptr, {0, 0, 0, 0}},
        {"two fail, all stay", 3, {false, true, false}, {3, 3, 3}, nullptr, {0, 0, 0}},
        {"the one being opened leaves",
         4,
         {true, false, true, true},
         {4, 4, 3, 3},
         nullptr,
         {0, 1, 0, 0}},
        {"one leaves, another does not answer",
         4,
         {false, true, false, true},
         {4, 3, 3, 3},
         nullptr,
         {0, 0, 1, 0}},
        {"one arrives", 4, {true, true, true, true}, {4, 5, 5, 5}, "plugged in", {}},
        {"another one leaves", 4, {true, true, true, true}, {4, 3, 3, 3}, "left the bus", {}},
        {"two leave at once", 4, {true, true, false, true}, {4, 2, 2, 2}, "left the bus", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<int> openedOrder;
        std::size_t counted = 0;
        const GangOpening gang = openGang(
            c.count,
            [&](int index, std::string& why) {
                openedOrder.push_back(index);
                if (!c.opens[static_cast<std::size_t>(index)])
                    why = "error.Error_Checking_MCU_OS";
                return bool(c.opens[static_cast<std::size_t>(index)]);
            },
            [&] { return c.busAfter[std::min(counted++, c.busAfter.size() - 1)]; });
        ASSERT_FALSE(openedOrder.empty());
        EXPECT_EQ(openedOrder.front(), c.count - 1); // the last first
        if (c.refusedWith != nullptr) {
            EXPECT_NE(gang.refused.find(c.refusedWith), std::string::npos) << gang.refused;
            EXPECT_NE(gang.refused.find("nothing was programmed"), std::string::npos);
            continue;
        }
        EXPECT_EQ(gang.refused, "");
        ASSERT_EQ(gang.members.size(), static_cast<std::size_t>(c.count));
        for (int i = 0; i < c.count; ++i) {
            const GangMember& m = gang.members[static_cast<std::size_t>(i)];
            EXPECT_EQ(m.device, i);
            EXPECT_EQ(m.opened, c.opens[static_cast<std::size_t>(i)]) << i;
            EXPECT_EQ(m.left, c.left[static_cast<std::size_t>(i)]) << i;
            EXPECT_EQ(m.status.empty(), m.opened) << i;
        }
    }
}

// A programmer that does not answer when opened fails its own entry with that cause; the
// others are programmed with consecutive UIDs.
TEST(GangOpeningTest, AProgrammerThatDoesNotAnswerFailsOnlyItsOwnEntry)
{
    const fs::path dir = testFolder();
    std::ofstream(dir / "app.hex") << ":0400000001020304F2\n:00000001FF\n";
    ASSERT_EQ(
        cli(dir, "virtual:state=none", "project new p.prj --model KR80B10S --pee app.hex").code, 0);
    for (const char* fault : {"timeout", "refuse"}) {
        SCOPED_TRACE(fault);
        const CliResult run = cli(dir,
                                  "virtual:count=3,timeout=100,fail1=80@1:" + std::string(fault) +
                                      ",state=" + (dir / fault).string(),
                                  "--json --all-devices --auto-uid program p.prj");
        EXPECT_EQ(run.code, 3) << run.out << run.err;
        std::vector<std::string> lines;
        std::istringstream in(run.out);
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
        ASSERT_EQ(lines.size(), 4u) << run.out << run.err;
        EXPECT_NE(lines[0].find("\"result\":\"ok\""), std::string::npos) << lines[0];
        EXPECT_NE(lines[1].find("\"result\":\"no-programmer\""), std::string::npos) << lines[1];
        EXPECT_NE(lines[1].find("programmer 1 "), std::string::npos) << lines[1];
        EXPECT_NE(lines[2].find("\"result\":\"ok\""), std::string::npos) << lines[2];
        EXPECT_EQ(run.out.find("changed"), std::string::npos) << run.out;
        EXPECT_NE(lines[3].find("\"ok\":2"), std::string::npos) << lines[3];
    }
    fs::remove_all(dir);
}

// ---- connection strings --------------------------------------------------------------------

TEST(ConnectionTextTest, PasswordsAreFoundByLibpqAndNothingElseIsMasked)
{
    const struct {
        std::string location;
        std::string shown;
        bool holdsPassword;
    } cases[] = {
        {"postgresql://kfp:hunter2@db.line/prod", "postgresql://kfp:***@db.line/prod", true},
        {"postgres://kfp:p%40ss@db:5432/prod?sslmode=require",
         "postgres://kfp:***@db:5432/prod?sslmode=require", true},
        {"postgresql://db/prod?user=kfp&password=hunter2&sslmode=require",
         "postgresql://kfp:***@db/prod?sslmode=require", true},
        // '?' inside the user part: libpq takes it as part of the password.
        {"postgresql://kfp:pa?ss@db/prod", "postgresql://kfp:***@db/prod", true},
        {"postgresql://kfp:pa%2Fss@db/prod", "postgresql://kfp:***@db/prod", true},
        // A one-letter password: the same letter elsewhere stays as it is.
        {"postgresql://kfp:a@data.line/a", "postgresql://kfp:***@data.line/a", true},
        {"postgresql:host=db user=kfp password=a dbname=data",
         "postgresql:user=kfp password=*** dbname=data host=db", true},
        {"postgresql:host=db password = 'hun ter2' dbname=prod",
         "postgresql:password=*** dbname=prod host=db", true},
        {"postgresql:host=/run/pg dbname='line 3'", "postgresql:dbname='line 3' host=/run/pg",
         false},
        {"postgresql:///prod?host=/run/pg", "postgresql:///prod?host=%2Frun%2Fpg", false},
        {"postgresql://kfp@db/prod", "postgresql://kfp@db/prod", false},
        {"sqlite:/var/kfp/line.sqlite", "sqlite:/var/kfp/line.sqlite", false},
        {"mysql://kfp:hunter2@db", "mysql:...", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.location);
        EXPECT_EQ(redactedLocation(c.location), c.shown);
        EXPECT_EQ(locationHoldsPassword(c.location), c.holdsPassword);
        EXPECT_TRUE(checkConnectionText(c.location).ok);
    }
    // Written so that libpq would not find the password where it was meant (a raw '/' or a
    // second '@' in the user part, a password read as the port) or not parsed at all: refused,
    // and shown by scheme only.
    const char* malformed[] = {
        "postgresql://kfp:pa/ss@db/prod",      "postgresql://kfp:p@ss@db/prod",
        "postgresql://kfp:secret/prod",        "postgresql://kfp:bad%zzsecret@db/prod",
        "postgresql:host=db password='secret", "postgres://kfp:1234/secret@db/prod",
    };
    for (const char* location : malformed) {
        SCOPED_TRACE(location);
        const std::string shown = redactedLocation(location);
        EXPECT_NE(shown.find("malformed"), std::string::npos) << shown;
        const auto refused = checkConnectionText(location);
        EXPECT_FALSE(refused.ok);
        std::unique_ptr<Store> store;
        const auto opened = openStore(location, {}, store);
        EXPECT_FALSE(opened.ok);
        EXPECT_FALSE(store);
        for (const char* secret : {"secret", "pa/ss", "ss@db", "1234", "bad%zz"})
            EXPECT_EQ((shown + refused.error + opened.error).find(secret), std::string::npos)
                << secret << ": " << refused.error;
    }
}

// The password's place is PGPASSWORD, ~/.pgpass or a service file: a connection string holding
// one gets one line of warning, and nothing shows the password.
TEST(ConnectionTextTest, APasswordInTheConnectionStringIsWarnedOfOnce)
{
    const fs::path dir = testFolder();
    const std::string socket = (dir / "nosocket").string();
    const struct {
        std::string arguments;
        std::string environment;
        bool warned;
    } cases[] = {
        {"--production-db " + shellQuoted("postgresql:host=" + socket + " port=1 password=hunter2"),
         "", true},
        {"",
         "KFP_PRODUCTION_DB=" +
             shellQuoted("postgresql://kfp:hunter2@localhost:1/x?host=" + socket),
         true},
        {"--production-db " + shellQuoted("postgresql:host=" + socket + " port=1 user=kfp"),
         "PGPASSWORD=hunter2", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments + c.environment);
        const CliResult run = cli(dir, "virtual:state=none", c.arguments + " production report",
                                  c.environment.empty() ? "" : "export " + c.environment + ";");
        EXPECT_EQ(run.code, 8) << run.out << run.err;
        std::size_t warnings = 0;
        for (std::size_t at = run.err.find("warning"); at != std::string::npos;
             at = run.err.find("warning", at + 1))
            ++warnings;
        EXPECT_EQ(warnings, c.warned ? 1u : 0u) << run.err;
        if (c.warned) {
            EXPECT_NE(run.err.find("PGPASSWORD, ~/.pgpass or a service file"), std::string::npos);
        }
        EXPECT_EQ((run.out + run.err).find("hunter2"), std::string::npos) << run.err;
    }
    fs::remove_all(dir);
}

// ---- the report ----------------------------------------------------------------------------

ChipRecord chip(const std::string& time, const std::string& station, int programmer,
                const std::string& status, const std::string& cause = "")
{
    static int uid = 0;
    ChipRecord r;
    r.time = time;
    r.station = station;
    r.programmer = programmer;
    r.model = "KR80B10S";
    r.project = "lamp.prj";
    r.checksum = "1234";
    r.product = station == "B" ? "KR80B10S/00000000000000000042" : "KR80B10S/00000000000000000001";
    char digits[16];
    std::snprintf(digits, sizeof digits, "%08X", ++uid);
    r.uid = digits + std::string(20, '0');
    r.reserved = status == "reserved";
    r.ok = status == "ok";
    r.cause = cause;
    r.error = r.ok || r.reserved ? "" : cause + " failed";
    r.durationMs = 800;
    return r;
}

// Station A: programmer 0 passes a chip, fails one and passes it on the retry, then fails one
// twice; programmer 1 passes a chip and leaves one unfinished. Station B passes one, fails one
// and passes it a day later.
std::vector<ChipRecord> lineFixture()
{
    return {
        chip("2026-12-10T08:05:00.000Z", "A", 0, "ok"),
        chip("2026-12-10T08:06:00.000Z", "A", 1, "ok"),
        chip("2026-12-10T08:10:00.000Z", "A", 0, "failed", "verify"),
        chip("2026-12-10T08:12:00.000Z", "A", 0, "ok"),
        chip("2026-12-10T09:00:00.000Z", "A", 0, "failed", "write"),
        chip("2026-12-10T09:01:00.000Z", "A", 0, "failed", "write"),
        chip("2026-12-10T09:30:00.000Z", "A", 1, "reserved"),
        chip("2026-12-11T10:00:00.000Z", "B", 0, "ok"),
        chip("2026-12-11T10:05:00.000Z", "B", 0, "failed", "chip-check"),
        chip("2026-12-12T07:00:00.000Z", "B", 0, "ok"),
    };
}

struct Expected {
    std::string key;
    std::int64_t chips, passed, firstPass, failed, unfinished;
    std::string yield, firstPassYield;
};

void expectGroups(const LineSummary& summary, const std::vector<Expected>& expected)
{
    ASSERT_EQ(summary.groups.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const YieldCount& g = summary.groups[i];
        const Expected& e = expected[i];
        SCOPED_TRACE(e.key);
        EXPECT_EQ(g.key, e.key);
        EXPECT_EQ(g.chips, e.chips);
        EXPECT_EQ(g.passed, e.passed);
        EXPECT_EQ(g.firstPass, e.firstPass);
        EXPECT_EQ(g.failedAttempts, e.failed);
        EXPECT_EQ(g.unfinished, e.unfinished);
        EXPECT_EQ(g.yieldText(), e.yield);
        EXPECT_EQ(g.firstPassYieldText(), e.firstPassYield);
    }
}

TEST(LineReportTest, YieldAndFirstPassYieldFollowEachSlotsChip)
{
    const std::vector<ChipRecord> records = lineFixture();
    const LineSummary byStation = summarise(records, Grouping::Station);
    expectGroups(byStation,
                 {{"A", 4, 3, 2, 3, 1, "75.0%", "50.0%"}, {"B", 2, 2, 1, 1, 0, "100.0%", "50.0%"}});
    EXPECT_EQ(byStation.total.chips, 6);
    EXPECT_EQ(byStation.total.yieldText(), "83.3%");
    EXPECT_EQ(byStation.total.firstPassYieldText(), "50.0%");
    EXPECT_EQ(byStation.records, 10);
    EXPECT_EQ(byStation.okRecords, 5);
    EXPECT_EQ(byStation.failedRecords, 4);
    // The Pareto: most frequent first, ties by name.
    ASSERT_EQ(byStation.causes.size(), 3u);
    EXPECT_EQ(byStation.causes[0].cause, "write");
    EXPECT_EQ(byStation.causes[0].count, 2);
    EXPECT_EQ(byStation.causes[1].cause, "chip-check");
    EXPECT_EQ(byStation.causes[2].cause, "verify");

    expectGroups(summarise(records, Grouping::Programmer),
                 {{"A #0", 3, 2, 1, 3, 0, "66.7%", "33.3%"},
                  {"A #1", 1, 1, 1, 0, 1, "100.0%", "100.0%"},
                  {"B #0", 2, 2, 1, 1, 0, "100.0%", "50.0%"}});
    // A chip belongs to the hour and day of its first attempt (B's retry on the 12th counts on
    // the 11th).
    expectGroups(summarise(records, Grouping::Hour),
                 {{"2026-12-10 08:00", 3, 3, 2, 1, 0, "100.0%", "66.7%"},
                  {"2026-12-10 09:00", 1, 0, 0, 2, 1, "0.0%", "0.0%"},
                  {"2026-12-11 10:00", 2, 2, 1, 1, 0, "100.0%", "50.0%"}});
    expectGroups(summarise(records, Grouping::Day),
                 {{"2026-12-10", 4, 3, 2, 3, 1, "75.0%", "50.0%"},
                  {"2026-12-11", 2, 2, 1, 1, 0, "100.0%", "50.0%"}});
    // Only unfinished records: no chips, no yield.
    expectGroups(summarise({records[6]}, Grouping::Station), {{"A", 0, 0, 0, 0, 1, "-", "-"}});
}

TEST(LineReportTest, FiltersTakeTheirWholePeriodAndEscapesShowEveryControlCharacter)
{
    std::vector<ChipRecord> records = lineFixture();
    records[0].product = "KR80B10S/lamp/00000000000000000001"; // programmed with --product lamp
    const struct {
        ReportFilter filter;
        int count;
    } cases[] = {
        {{}, 10},
        {{"2026-12-11", "", "", ""}, 3},
        {{"", "2026-12-10", "", ""}, 7},       // the whole of the 10th
        {{"", "2026-12-10T08:10", "", ""}, 3}, // up to and within that minute
        {{"2026-12-10T09", "2026-12-11", "", ""}, 5},
        {{"", "", "B", ""}, 3},
        {{"", "", "", "KR80B10S/00000000000000000001"}, 6},
        {{"", "", "C", ""}, 0},
        {{"", "", "", "lamp"}, 1},
        {{"", "", "", "KR80B10S"}, 0},
    };
    for (const auto& c : cases) {
        int passed = 0;
        for (const ChipRecord& r : records)
            passed += passesFilter(r, c.filter) ? 1 : 0;
        EXPECT_EQ(passed, c.count) << c.filter.since << " " << c.filter.until << " "
                                   << c.filter.station << " " << c.filter.product;
    }
    EXPECT_EQ(escapedForTerminal("A\n2026  x\x1b[2J\\ \x7f\xc2\x9b\t\r é"),
              "A\\n2026  x\\x1b[2J\\\\ \\x7f\\u009b\\t\\r é");
    for (const char* good : {"2026-12-13", "2024-02-29", "2026-12-13T23:59:59Z"})
        EXPECT_TRUE(validSinceText(good)) << good;
    for (const char* bad : {"2026-13-45", "2026-00-10", "2026-12-00", "2026-02-29", "2026-04-31",
                            "2026-12-13T24:00", "2026-12-13T06:60", "2026-12-13T06:40:60"})
        EXPECT_FALSE(validSinceText(bad)) << bad;
}

class ReportCliTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir = testFolder();
        store = "sqlite:" + (dir / "line.sqlite").string();
        std::unique_ptr<Store> opened;
        const auto made = openStore(store, {}, opened, OpenMode::Init);
        ASSERT_TRUE(made.ok) << made.error;
        for (const ChipRecord& r : lineFixture()) {
            const auto written = opened->record(r);
            ASSERT_TRUE(written.ok) << written.error;
        }
    }
    void TearDown() override { fs::remove_all(dir); }

    CliResult report(const std::string& options)
    {
        return cli(dir, "virtual:state=none",
                   "--production-db " + shellQuoted(store) + " production report " + options);
    }

    fs::path dir;
    std::string store;
};

TEST_F(ReportCliTest, GroupsFiltersAndTheSummaryView)
{
    const struct {
        std::string options;
        std::vector<std::string> lines; // each must be in the output, columns squeezed
        std::vector<std::string> absent;
    } cases[] = {
        {"",
         {"chips: 6 passed: 5 failed attempts: 4 unfinished: 1 yield: 83.3% first-pass yield: "
          "50.0%",
          "station chips passed failed unfinished yield first-pass", "A 4 3 3 1 75.0% 50.0%",
          "B 2 2 1 0 100.0% 50.0%", "write 2 50.0% 50.0%", "chip-check 1 25.0% 75.0%",
          "unfinished - 800"},
         {}},
        {"--by programmer --summary",
         {"A #0 3 2 3 0 66.7% 33.3%", "A #1 1 1 0 1 100.0% 100.0%"},
         {"2026-12-10T08:05"}},
        {"--by day --station A --until 2026-12-10",
         {"2026-12-10 4 3 3 1 75.0% 50.0%"},
         {"2026-12-11"}},
        {"--by hour --since 2026-12-11T00:00Z",
         {"2026-12-11 10:00 2 2 1 0 100.0% 50.0%"},
         {"2026-12-10"}},
        {"--product KR80B10S/00000000000000000042 --summary", {"B 2 2 1 0 100.0% 50.0%"}, {"A 4"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.options);
        const CliResult run = report(c.options);
        ASSERT_EQ(run.code, 0) << run.out << run.err;
        const std::string squeezed = std::regex_replace(run.out, std::regex(" +"), " ");
        for (const std::string& line : c.lines)
            EXPECT_NE(squeezed.find(line), std::string::npos) << line << "\n" << run.out;
        for (const std::string& text : c.absent)
            EXPECT_EQ(squeezed.find(text), std::string::npos) << text << "\n" << run.out;
    }
    const CliResult json = report("--json --by programmer --summary");
    ASSERT_EQ(json.code, 0) << json.err;
    EXPECT_NE(
        json.out.find(R"("counts":{"records":10,"chips":6,"ok":5,"failed":4,"unfinished":1})"),
        std::string::npos)
        << json.out;
    EXPECT_NE(json.out.find(R"({"key":"A #0","chips":3,"passed":2,"firstPass":1,)"),
              std::string::npos)
        << json.out;
    EXPECT_NE(json.out.find(R"("causes":[{"cause":"write","count":2},)"), std::string::npos);
    EXPECT_EQ(json.out.find("\"records\":["), std::string::npos);
    const CliResult csv = report("--csv --station B");
    ASSERT_EQ(csv.code, 0) << csv.err;
    EXPECT_NE(csv.out.find(",failed,chip-check failed,800,chip-check,"), std::string::npos)
        << csv.out;
}

TEST_F(ReportCliTest, BadPathsDatesAndGroupingsAreRefused)
{
    const struct {
        std::string arguments;
        int code;
        std::string says;
    } cases[] = {
        {"--since 2026-13-45", 2, "--since"},
        {"--until 2026-02-30", 2, "--until"},
        {"--since 2026-12-11 --until 2026-12-10", 2, "before"},
        {"--by week", 2, "--by"},
        {"--csv --json", 2, "choose"},
        {"--html x.html --csv", 2, "--html"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments);
        const CliResult run = report(c.arguments);
        EXPECT_EQ(run.code, c.code) << run.out << run.err;
        EXPECT_NE((run.out + run.err).find(c.says), std::string::npos) << run.out << run.err;
    }
    // A mistyped store path is an error, and no store appears there.
    const fs::path missing = dir / "lin.sqlite";
    const CliResult run =
        cli(dir, "virtual:state=none",
            "--production-db " + shellQuoted("sqlite:" + missing.string()) + " production report");
    EXPECT_EQ(run.code, 8) << run.out << run.err;
    EXPECT_FALSE(fs::exists(missing));
}

// Control characters in a station's name cannot forge rows or reach the terminal.
TEST_F(ReportCliTest, ControlCharactersInStoredTextsAreEscaped)
{
    {
        std::unique_ptr<Store> opened;
        ASSERT_TRUE(openStore(store, {}, opened).ok);
        ChipRecord forged =
            chip("2026-12-12T09:00:00.000Z", "C\n2026-12-12T09:00:01.000Z  D  0  KR80B10S\x1b[2J",
                 0, "failed", "write");
        forged.error = "bad\r\nok";
        ASSERT_TRUE(opened->record(forged).ok);
    }
    const CliResult run = report("");
    ASSERT_EQ(run.code, 0) << run.err;
    EXPECT_EQ(run.out.find('\x1b'), std::string::npos);
    EXPECT_EQ(run.out.find('\r'), std::string::npos);
    EXPECT_NE(run.out.find("C\\n2026-12-12T09:00:01.000Z  D  0  KR80B10S\\x1b[2J"),
              std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find("bad\\r\\nok"), std::string::npos);
    // No line starts with the forged time.
    EXPECT_EQ(run.out.find("\n2026-12-12T09:00:01"), std::string::npos) << run.out;
}

// The HTML page: self-contained, and what a real browser renders from it holds the numbers.
TEST_F(ReportCliTest, TheHtmlPageRendersTheNumbersInABrowser)
{
    const CliResult written = report("--html page.html");
    ASSERT_EQ(written.code, 0) << written.out << written.err;
    const std::string page = readText(dir / "page.html");
    ASSERT_FALSE(page.empty());
    for (const char* outside : {"<script", "src=", "href=", "url(", "@import", "<link"})
        EXPECT_EQ(page.find(outside), std::string::npos) << outside;
    // The only address is SVG's namespace name, which is never fetched.
    for (std::size_t at = page.find("http"); at != std::string::npos;
         at = page.find("http", at + 1))
        EXPECT_TRUE(page.compare(at, 26, "http://www.w3.org/2000/svg") == 0 ||
                    page.compare(at, 10, "http-equiv") == 0)
            << page.substr(at, 40);

    const CliResult browser = shell(dir, "command -v chromium");
    if (browser.code != 0)
        GTEST_SKIP() << "chromium is not installed (scripts/install-deps.sh installs it): the "
                        "page was not rendered";
    // The browser runs without the sanitizer settings of this test and with a profile of its own.
    const CliResult rendered =
        shell(dir, "env -i PATH=/usr/bin:/bin HOME=" + shellQuoted(dir.string()) +
                       " timeout 120 chromium --headless --no-sandbox --disable-gpu "
                       "--no-first-run --user-data-dir=" +
                       shellQuoted((dir / "profile").string()) + " --dump-dom " +
                       shellQuoted("file://" + (dir / "page.html").string()));
    ASSERT_EQ(rendered.code, 0) << rendered.err;
    const std::string& dom = rendered.out;
    ASSERT_NE(dom.find("<svg id=\"yield-chart\""), std::string::npos) << dom.substr(0, 2000);

    const auto attributes = [&](const std::string& element, const std::string& pattern) {
        std::vector<std::smatch> found;
        const std::regex re("<" + element + " [^>]*" + pattern);
        for (auto it = std::sregex_iterator(dom.begin(), dom.end(), re);
             it != std::sregex_iterator(); ++it)
            found.push_back(*it);
        return found;
    };
    std::map<std::string, std::string> metrics;
    for (const auto& m : attributes("td", "data-metric=\"([a-z-]+)\">([^<]*)<"))
        metrics[m[1].str()] = m[2].str();
    EXPECT_EQ(metrics["chips"], "6");
    EXPECT_EQ(metrics["passed"], "5");
    EXPECT_EQ(metrics["failed"], "4");
    EXPECT_EQ(metrics["unfinished"], "1");
    EXPECT_EQ(metrics["yield"], "83.3%");
    EXPECT_EQ(metrics["first-pass-yield"], "50.0%");

    // The yield chart: three days, so a point per station and day of first attempts.
    std::map<std::string, std::string> points;
    for (const auto& m : attributes("circle", "data-station=\"([^\"]*)\" data-time=\"([^\"]*)\" "
                                              "data-yield=\"([^\"]*)\""))
        points[m[1].str() + " " + m[2].str()] = m[3].str();
    EXPECT_EQ(points, (std::map<std::string, std::string>{{"A 2026-12-10", "75.0"},
                                                          {"B 2026-12-11", "100.0"}}));
    // The Pareto: bars in order of frequency, with the cumulative share.
    std::vector<std::string> bars;
    for (const auto& m : attributes("rect", "data-cause=\"([^\"]*)\" data-count=\"([0-9]+)\" "
                                            "data-cumulative=\"([0-9.]+)\""))
        bars.push_back(m[1].str() + "=" + m[2].str() + "@" + m[3].str());
    EXPECT_EQ(bars,
              (std::vector<std::string>{"write=2@50.0", "chip-check=1@75.0", "verify=1@100.0"}));
}

} // namespace
