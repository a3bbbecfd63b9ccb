// kfp-cli run as a process against the virtual programmer: exit codes, JSON on stdout, files.
#include "tests/support/report_trace.h"
#include "tests/update/firmware_hex.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;

struct CliRun {
    int code = -1;
    std::string out;
    std::vector<std::string> lines() const
    {
        std::vector<std::string> result;
        std::istringstream in(out);
        for (std::string line; std::getline(in, line);)
            result.push_back(line);
        return result;
    }
};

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

// The string value of a member of a one-line JSON object (enough for the flat members read here).
std::string member(const std::string& json, const std::string& name)
{
    const std::regex pattern("\"" + name + "\":(\"([^\"]*)\"|[-0-9a-z]+)");
    std::smatch match;
    if (!std::regex_search(json, match, pattern))
        return "<missing " + name + ">";
    return match[2].matched ? match[2].str() : match[1].str();
}

std::vector<std::uint8_t> pattern(std::size_t size, int seed)
{
    std::vector<std::uint8_t> bytes(size);
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<std::uint8_t>(seed + static_cast<int>(i) * 7);
    return bytes;
}

std::string hexText(const std::vector<std::uint8_t>& bytes)
{
    std::string text;
    for (std::size_t at = 0; at < bytes.size(); at += 16) {
        const std::size_t n = std::min<std::size_t>(16, bytes.size() - at);
        std::vector<unsigned> record{static_cast<unsigned>(n), static_cast<unsigned>(at >> 8),
                                     static_cast<unsigned>(at & 0xFF), 0};
        for (std::size_t i = 0; i < n; ++i)
            record.push_back(bytes[at + i]);
        unsigned sum = 0;
        char digits[4];
        text += ':';
        for (const unsigned b : record) {
            sum += b;
            std::snprintf(digits, sizeof digits, "%02X", b);
            text += digits;
        }
        std::snprintf(digits, sizeof digits, "%02X", (0x100 - (sum & 0xFF)) & 0xFF);
        text += digits;
        text += "\n";
    }
    return text + ":00000001FF\n";
}

class CliTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir = fs::path(::testing::TempDir()) /
              ("cli-" + std::to_string(::getpid()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        fs::create_directories(dir);
        programmer = "virtual:state=" + (dir / "chip").string();
    }
    void TearDown() override { fs::remove_all(dir); }

    // Runs kfp-cli with the arguments (already quoted where needed) in the test's folder. The
    // locale variables are those of `locale` only, whatever the machine's are; `environment`
    // holds further NAME=value assignments.
    CliRun cli(const std::string& arguments, const std::string& environment = {})
    {
        const std::string command =
            "cd " + shellQuoted(dir.string()) + " && env -u LC_ALL -u LC_MESSAGES -u LANG " +
            locale + " KFP_PROGRAMMER=" + shellQuoted(programmer) + " " + environment + " " +
            shellQuoted(KFP_CLI_BINARY) + " --config-dir " +
            shellQuoted((dir / "config").string()) + " " + arguments + " >out.txt 2>err.txt";
        CliRun run;
        const int status = std::system(command.c_str());
        run.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        run.out = readText(dir / "out.txt");
        return run;
    }

    void write(const std::string& name, const std::string& bytes)
    {
        std::ofstream(dir / name, std::ios::binary) << bytes;
    }

    // A KR80B10S project from a HEX file with 300 program bytes and a DEE file of 256 bytes.
    void makeProject(const std::string& name = "p.prj")
    {
        write("app.hex", hexText(pattern(300, 3)));
        const auto dee = pattern(256, 9);
        write("data.dee", std::string(dee.begin(), dee.end()));
        const CliRun made =
            cli("--json project new " + name + " --model KR80B10S --pee app.hex --dee data.dee");
        ASSERT_EQ(made.code, 0) << made.out << readText(dir / "err.txt");
    }

    fs::path dir;
    std::string programmer;
    // The runs speak Chinese unless a test sets other locale variables.
    std::string locale = "LANG=zh_CN.UTF-8";
};

// Every command on a chip of every model, without a project: the model given by --model reaches
// the chip from the first ICP entry on (its RAM-check code differs per model).
TEST_F(CliTest, EveryCommandWorksOnEveryModel)
{
    // A level-2 login for KR80HQ09S with the password of the shipped reference.
    write("pw.txt", "ckylwvenb9877\n");
    ASSERT_EQ(cli("login < pw.txt").code, 0) << readText(dir / "err.txt");

    struct Model {
        std::string name;
        std::size_t peeSize;
        std::size_t deeSize;
    };
    const Model models[] = {
        {"KR80M21K", 4096, 128},
        {"KR80B10S", 16384, 256},
        {"KR80R20S", 16384, 256},
        {"KR80HQ09S", 12288, 4096},
    };
    for (const Model& m : models) {
        SCOPED_TRACE(m.name);
        programmer = "virtual:chip=" + m.name + ",state=" + (dir / ("chip-" + m.name)).string();
        const auto pee = pattern(m.peeSize - 5, 11);
        const auto dee = pattern(m.deeSize - 3, 5);
        write("app.hex", hexText(pee));
        write("data.dee", std::string(dee.begin(), dee.end()));
        const std::string model = "--json --model " + m.name + " ";
        for (const char* command :
             {"list", "write pee app.hex", "write dee data.dee", "verify --pee app.hex --dee data.dee",
              "read pee back.bin", "read dee back.dee", "config write", "config read",
              "erase pee", "erase dee", "erase all", "blank-check"}) {
            SCOPED_TRACE(command);
            const CliRun run = cli(model + command);
            EXPECT_EQ(run.code, 0) << run.out << readText(dir / "err.txt");
            if (std::string_view(command) == "list") {
                // The listed programmer entered ICP mode with the model's check.
                EXPECT_EQ(run.out.find("\"error\":\""), std::string::npos) << run.out;
                EXPECT_NE(run.out.find("\"mode\":\"online\""), std::string::npos) << run.out;
            } else {
                EXPECT_EQ(member(run.out, "model"), m.name);
            }
            if (std::string_view(command) == "read pee back.bin") {
                std::vector<std::uint8_t> expected = pee;
                expected.resize(m.peeSize, 0xFF);
                const std::string back = readText(dir / "back.bin");
                EXPECT_EQ(std::vector<std::uint8_t>(back.begin(), back.end()), expected);
            }
            if (std::string_view(command) == "read dee back.dee") {
                std::vector<std::uint8_t> expected = dee;
                expected.resize(m.deeSize, 0xFF);
                const std::string back = readText(dir / "back.dee");
                EXPECT_EQ(std::vector<std::uint8_t>(back.begin(), back.end()), expected);
            }
        }
    }
}

TEST_F(CliTest, ProgramsAProjectAndReadsItBackIdentical)
{
    makeProject();
    const CliRun programmed = cli("--json program p.prj");
    ASSERT_EQ(programmed.code, 0) << programmed.out << readText(dir / "err.txt");
    EXPECT_EQ(member(programmed.out, "result"), "ok");
    EXPECT_EQ(member(programmed.out, "model"), "KR80B10S");

    const CliRun pee = cli("--json read pee back.bin");
    ASSERT_EQ(pee.code, 0) << pee.out;
    const CliRun dee = cli("--json read dee back.dee");
    ASSERT_EQ(dee.code, 0) << dee.out;
    // The chip holds exactly the project: the files' bytes with the rest blank, and the
    // configuration verifies too.
    const CliRun verified = cli("--json verify p.prj");
    EXPECT_EQ(verified.code, 0) << verified.out;
    EXPECT_EQ(member(verified.out, "checksum"), member(programmed.out, "checksum"));
    std::vector<std::uint8_t> expected = pattern(300, 3);
    expected.resize(16384, 0xFF);
    const std::string back = readText(dir / "back.bin");
    EXPECT_EQ(std::vector<std::uint8_t>(back.begin(), back.end()), expected);
    const auto deeExpected = pattern(256, 9);
    EXPECT_EQ(readText(dir / "back.dee"), std::string(deeExpected.begin(), deeExpected.end()));

    // A read whose replies come back altered, once per memory, still writes what the chip holds.
    const CliRun altered = cli("read pee altered.bin",
                               "KFP_PROGRAMMER=" + shellQuoted(programmer + ",fail=A2@3:corrupt"));
    ASSERT_EQ(altered.code, 0) << altered.out << readText(dir / "err.txt");
    const std::string alteredBack = readText(dir / "altered.bin");
    EXPECT_EQ(std::vector<std::uint8_t>(alteredBack.begin(), alteredBack.end()), expected);
    ASSERT_EQ(cli("read dee altered.dee",
                  "KFP_PROGRAMMER=" + shellQuoted(programmer + ",fail=A5@1:corrupt"))
                  .code,
              0);
    EXPECT_EQ(readText(dir / "altered.dee"), std::string(deeExpected.begin(), deeExpected.end()));

    // The HEX written by read pee verifies against the chip.
    ASSERT_EQ(cli("read pee back.hex").code, 0);
    EXPECT_EQ(cli("--json verify --pee back.hex").code, 0);
}

// A damaged project is refused by program, verify and project info alike, naming the field, and
// the chip keeps what it held.
TEST_F(CliTest, DamagedProjectIsRefusedAndTheChipIsUntouched)
{
    makeProject();
    ASSERT_EQ(cli("program p.prj").code, 0);
    const std::string good = readText(dir / "p.prj");
    const std::string chipBefore = readText(dir / "chip");
    ASSERT_FALSE(chipBefore.empty());
    const std::size_t pee = 32;
    const std::size_t dee = pee + 16384;
    struct Case {
        const char* what;
        std::size_t at; // the byte changed, SIZE_MAX for none
        char value;
        std::size_t appended;
        const char* named; // the words of the error that name the field
    };
    const auto flipped = [&](std::size_t at) { return static_cast<char>(good[at] ^ 0x04); };
    const Case cases[] = {
        {"program image byte", pee + 7, flipped(pee + 7), 0, "stored checksum"},
        {"data image byte", dee + 3, flipped(dee + 3), 0, "stored checksum"},
        {"stored checksum", 3, flipped(3), 0, "stored checksum"},
        {"UID byte 14", good.size() - 2, 0x30, 0, "UID bytes 14 and 15"},
        {"chip type 0", 2, 0, 0, "chip type 0"},
        {"chip type 5", 2, 5, 0, "chip type 5"},
        {"chip type 7", 2, 7, 0, "chip type 7"},
        {"model selector 0", 5, 0, 0, "model selector 0"},
        {"model selector 9", 5, 9, 0, "model selector 9"},
        {"version 7", 1, 7, 0, "version 7"},
        {"version 255", 1, static_cast<char>(255), 0, "version 255"},
        {"1 MB appended", SIZE_MAX, 0, std::size_t{1} << 20, "after the 16709 bytes"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string bytes = good;
        if (c.at != SIZE_MAX)
            bytes[c.at] = c.value;
        bytes.append(c.appended, '\x5A');
        write("bad.prj", bytes);
        const CliRun programmed = cli("--json --language English program bad.prj");
        EXPECT_EQ(programmed.code, 6) << programmed.out;
        EXPECT_EQ(member(programmed.out, "result"), "bad-file");
        const std::string error = member(programmed.out, "error");
        EXPECT_NE(error.find(c.named), std::string::npos) << error;
        EXPECT_EQ(readText(dir / "chip"), chipBefore);
        EXPECT_EQ(member(cli("--json --language English project info bad.prj").out, "error"),
                  error);
    }
    const CliRun verified = cli("--json --language English verify bad.prj");
    EXPECT_EQ(verified.code, 6) << verified.out;
    EXPECT_NE(member(verified.out, "error").find("after the 16709 bytes"), std::string::npos);
    EXPECT_EQ(readText(dir / "chip"), chipBefore);
}

// Projects of every version the format has had are programmed: each is laid out from a project
// of the current version the way that version's writer laid it out.
TEST_F(CliTest, ProjectsOfEveryKnownVersionAreProgrammed)
{
    write("app.hex", hexText(pattern(300, 3)));
    ASSERT_EQ(cli("project new b10s.prj --model KR80B10S --pee app.hex").code, 0);
    ASSERT_EQ(cli("project new r20s.prj --model KR80R20S --pee app.hex").code, 0);
    ASSERT_EQ(cli("project new m21k.prj --model KR80M21K --pee app.hex").code, 0);
    const std::string b10s = readText(dir / "b10s.prj");
    const std::string r20s = readText(dir / "r20s.prj");
    const std::string m21k = readText(dir / "m21k.prj");
    const auto withVersion = [](std::string bytes, int version) {
        bytes[1] = static_cast<char>(version);
        return bytes;
    };
    struct Case {
        std::string name;
        std::string chip;
        std::string bytes;
    };
    std::vector<Case> cases;
    for (int version = 2; version <= 6; ++version) {
        cases.push_back({"m21k", "KR80M21K", withVersion(m21k, version)});
        // Before version 4 a KR80R20S project had the short identification block of 10 bytes.
        std::string r20 = withVersion(r20s, version);
        if (version < 4)
            r20.erase(16, 16);
        cases.push_back({"r20s", "KR80R20S", r20});
    }
    // Version 1: magic "U", version, chip type, then the images at once.
    cases.push_back({"m21k", "KR80M21K", std::string("U\x01\x03") + m21k.substr(16)});
    for (int version = 5; version <= 6; ++version)
        cases.push_back({"b10s", "KR80B10S", withVersion(b10s, version)});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name + " version " + std::to_string(static_cast<int>(c.bytes[1])));
        programmer = "virtual:chip=" + c.chip + ",state=" + (dir / ("chip-" + c.chip)).string();
        write("old.prj", c.bytes);
        const CliRun programmed = cli("--json program old.prj");
        EXPECT_EQ(programmed.code, 0) << programmed.out << readText(dir / "err.txt");
        EXPECT_EQ(member(programmed.out, "model"), c.chip);
        EXPECT_EQ(cli("--json verify old.prj").code, 0);
    }
}

TEST_F(CliTest, ConfigurationSetWrittenAndReadBackIsTheSame)
{
    makeProject();
    const CliRun set = cli(
        "--json config set --project p.prj 'WDT Function=Disable' HIRC=12MHz 'LVR Threshold=2.7v'");
    ASSERT_EQ(set.code, 0) << set.out << readText(dir / "err.txt");
    EXPECT_NE(set.out.find(R"("label":"WDT Function","value":"Disable")"), std::string::npos);
    EXPECT_NE(set.out.find(R"("label":"HIRC Frequency","value":"12MHz")"), std::string::npos);

    ASSERT_EQ(cli("--json config write --project p.prj").code, 0);
    const CliRun read = cli("--json config read");
    ASSERT_EQ(read.code, 0) << read.out;
    EXPECT_EQ(member(read.out, "codes"), member(set.out, "codes"));
    const auto options = [](const std::string& json) {
        return json.substr(json.find("\"options\":"),
                           json.find("\"uid\":") - json.find("\"options\":"));
    };
    EXPECT_EQ(options(read.out), options(set.out));

    // Refusals leave the project as it was.
    const std::string before = readText(dir / "p.prj");
    for (const char* bad : {"'WDT Function=Sometimes'", "'No Such Option=1'", "HIRC"}) {
        SCOPED_TRACE(bad);
        const CliRun refused = cli(std::string("--json config set --project p.prj ") + bad);
        EXPECT_EQ(refused.code, 2);
        EXPECT_EQ(member(refused.out, "result"), "usage-error");
    }
    EXPECT_EQ(readText(dir / "p.prj"), before);
}

// What config set and uid save is a project kfp itself accepts: the checksum word is brought up
// to date after the options changed. Negative counts step the UID down.
TEST_F(CliTest, ChangedProjectsOpenWithAGoodChecksumWord)
{
    makeProject();
    write("m.hex", hexText(pattern(100, 1)));
    ASSERT_EQ(cli("project new m.prj --model KR80M21K --pee m.hex").code, 0);
    struct Case {
        std::string arguments;
        std::string shows; // a line config show prints afterwards
    };
    const Case cases[] = {
        {"config set --project p.prj 'WDT Function=Disable' HIRC=12MHz", "HIRC Frequency=12MHz"},
        {"config set --project p.prj 'LVR Threshold=2.7v' 'ICD Debug Enable=on'", "ICD Debug Enable=on"},
        {"config set --project m.prj XTAL=on 'XTAL Option Range=1M'", "XTAL Option Range=1M"},
        {"config set --project m.prj 'use res=off'", "Use RES=off"},
        {"uid set 0000010000000000000000000007 --project p.prj", ""},
        {"uid step -1 --project p.prj", ""},
        {"uid step -0x2 --project m.prj", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments);
        const std::string project = c.arguments.find("m.prj") != std::string::npos ? "m.prj" : "p.prj";
        const CliRun changed = cli("--json " + c.arguments);
        if (c.arguments.find("0x2") != std::string::npos) {
            // A negative number is a value, and this one is not a count.
            EXPECT_EQ(changed.code, 2);
            EXPECT_NE(member(changed.out, "error").find("uid step takes a count"), std::string::npos)
                << changed.out;
            continue;
        }
        ASSERT_EQ(changed.code, 0) << changed.out << readText(dir / "err.txt");
        const CliRun info = cli("--json project info " + project);
        EXPECT_EQ(info.code, 0) << info.out;
        EXPECT_EQ(member(info.out, "storedChecksum"), member(info.out, "checksum"));
        EXPECT_EQ(member(info.out, "checksum"), member(changed.out, "checksum"));
        if (!c.shows.empty()) {
            const CliRun shown = cli("config show --project " + project);
            EXPECT_NE(shown.out.find(c.shows + "\n"), std::string::npos) << shown.out;
        }
    }
    EXPECT_EQ(member(cli("--json uid show --project p.prj").out, "uid"),
              "000000FF00000000000000000007"); // the counter 00000100 stepped down once
}

TEST_F(CliTest, ExitCodesAndJsonOfTheOutcomes)
{
    makeProject();
    write("bad.hex", ":10000000ZZ\n");
    // A FIFO would wait for a writer, a 1.2 GB (sparse) HEX would exhaust memory: both are
    // refused at once.
    ASSERT_EQ(::mkfifo((dir / "fifo.hex").c_str(), 0600), 0);
    write("huge.hex", ":0100000011EE\n");
    fs::resize_file(dir / "huge.hex", 1200ull << 20);
    ASSERT_EQ(cli("program p.prj").code, 0);
    struct Case {
        std::string arguments;
        std::string environment;
        int code;
        std::string result;
    };
    const Case cases[] = {
        {"--json verify --pee app.hex", "", 0, "ok"},
        {"--json program p.prj", "KFP_PROGRAMMER=usb", 3, "no-programmer"},
        {"--json --device 4 blank-check", "", 3, "no-programmer"},
        // The third program-memory read comes back with a corrupted byte, and so does its
        // second read (one altered reply alone is read again and passes).
        {"--json verify --pee app.hex",
         "KFP_PROGRAMMER=" + shellQuoted(programmer + ",fail=A2@3:corrupt+A2@4:corrupt"), 5,
         "verify-mismatch"},
        {"--json verify --pee app.hex",
         "KFP_PROGRAMMER=" + shellQuoted(programmer + ",fail=A2@3:corrupt"), 0, "ok"},
        // Erase-all whose chip RAM check fails erases nothing and must not say "ok" (connecting
        // sends three RAM checks; the fourth is erase-all's).
        {"--json erase all", "KFP_PROGRAMMER=" + shellQuoted(programmer + ",fail=AE@4:noack"), 1,
         "failed"},
        {"--json write pee bad.hex", "", 6, "bad-file"},
        {"--json write pee missing.hex", "", 6, "bad-file"},
        {"--json write pee fifo.hex", "", 6, "bad-file"},
        {"--json verify --pee huge.hex", "", 6, "bad-file"},
        {"--json program nothing.prj", "", 6, "bad-file"},
        {"--json frobnicate", "", 2, "usage-error"},
        {"--json read pee out.txt", "", 2, "usage-error"},
        {"--json list extra", "", 2, "usage-error"},
        {"--json --language klingon blank-check", "", 2, "usage-error"},
        {"--json --language ../../etc/passwd uid show --project p.prj", "", 2, "usage-error"},
        {"--json --language English uid show --project p.prj", "", 0, "ok"},
        {"--json --model KR80HQ09S blank-check", "", 7, "not-permitted"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments + " " + c.environment);
        const CliRun run = cli(c.arguments, c.environment);
        EXPECT_EQ(run.code, c.code) << run.out << readText(dir / "err.txt");
        EXPECT_EQ(member(run.out, "result"), c.result);
        EXPECT_EQ(member(run.out, "exitCode"), std::to_string(c.code));
        if (c.code != 0) {
            EXPECT_NE(member(run.out, "error"), "null");
        }
    }
    // The chip is untouched by the refused write.
    EXPECT_EQ(cli("verify --pee app.hex").code, 0);
}

// ---- Image files with data outside the chip's memory, or with no data ----

// One Intel HEX record with its checksum, and a CR LF line end.
std::string hexRecord(unsigned type, unsigned address, const std::vector<std::uint8_t>& data)
{
    std::vector<unsigned> bytes{static_cast<unsigned>(data.size()), address >> 8 & 0xFF,
                                address & 0xFF, type};
    bytes.insert(bytes.end(), data.begin(), data.end());
    unsigned sum = 0;
    std::string line = ":";
    char digits[4];
    for (const unsigned b : bytes) {
        sum += b;
        std::snprintf(digits, sizeof digits, "%02X", b);
        line += digits;
    }
    std::snprintf(digits, sizeof digits, "%02X", (0x100 - (sum & 0xFF)) & 0xFF);
    return line + digits + "\r\n";
}

// A file whose data the chip cannot take, or that holds none, is refused before the programmer
// is opened: the chip keeps what it held, and the failure names the first address outside.
TEST_F(CliTest, WriteRefusesImagesOutsideTheChipOrWithoutData)
{
    const auto before = pattern(300, 3);
    write("app.hex", hexText(before));
    ASSERT_EQ(cli("--model KR80B10S write pee app.hex").code, 0) << readText(dir / "err.txt");
    const auto d = pattern(200, 1);
    write("data.dee", std::string(d.begin(), d.end()));
    ASSERT_EQ(cli("--model KR80B10S write dee data.dee").code, 0) << readText(dir / "err.txt");

    // Linear address 0x0001: the data lands at 0x10000, not at 0.
    write("page1.hex",
          hexRecord(4, 0, {0x00, 0x01}) + hexRecord(0, 0, {0x12, 0x34}) + ":00000001FF\r\n");
    write("beyond.hex", hexRecord(0, 0x3FF0, std::vector<std::uint8_t>(32, 0x55)));
    write("end-only.hex", ":00000001FF\r\n");
    write("empty.dee", "");
    std::string longDee(300, '\x22');
    write("long.dee", longDee);
    const std::string pee = " program memory (0x0000-0x3FFF); nothing was ";
    struct Case {
        std::string arguments;
        std::string environment;
        std::string error;
    };
    const Case cases[] = {
        {"write pee page1.hex", "",
         "page1.hex: data at 0x10000 lies outside the KR80B10S" + pee + "written"},
        {"write pee beyond.hex", "",
         "beyond.hex: data at 0x4000 lies outside the KR80B10S" + pee + "written"},
        {"write pee end-only.hex", "", "end-only.hex: holds no data; nothing was written"},
        {"write dee empty.dee", "", "empty.dee: holds no data; nothing was written"},
        {"write dee long.dee", "",
         "long.dee: data at 0x100 lies outside the KR80B10S data EEPROM (0x0000-0x00FF); "
         "nothing was written"},
        // Refused before any programmer is looked for.
        {"write pee page1.hex", "KFP_PROGRAMMER=usb",
         "page1.hex: data at 0x10000 lies outside the KR80B10S" + pee + "written"},
        {"verify --pee page1.hex", "",
         "page1.hex: data at 0x10000 lies outside the KR80B10S" + pee + "verified"},
        {"verify --pee end-only.hex", "", "end-only.hex: holds no data; nothing was verified"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments + " " + c.environment);
        const CliRun run = cli("--json --model KR80B10S " + c.arguments, c.environment);
        EXPECT_EQ(run.code, 6) << run.out << readText(dir / "err.txt");
        EXPECT_EQ(member(run.out, "result"), "bad-file");
        EXPECT_EQ(member(run.out, "error"), c.error);
    }
    // The failure line on stderr without --json.
    const CliRun plain = cli("--model KR80B10S write pee page1.hex");
    EXPECT_EQ(plain.code, 6);
    EXPECT_NE(readText(dir / "err.txt").find("page1.hex: data at 0x10000 lies outside"),
              std::string::npos)
        << readText(dir / "err.txt");

    // The chip still holds what was written first.
    ASSERT_EQ(cli("--model KR80B10S read pee back.bin").code, 0);
    ASSERT_EQ(cli("--model KR80B10S read dee back.dee").code, 0);
    std::vector<std::uint8_t> expectedPee = before;
    expectedPee.resize(0x4000, 0xFF);
    std::vector<std::uint8_t> expectedDee = d;
    expectedDee.resize(0x100, 0xFF);
    const std::string backPee = readText(dir / "back.bin");
    const std::string backDee = readText(dir / "back.dee");
    EXPECT_EQ(std::vector<std::uint8_t>(backPee.begin(), backPee.end()), expectedPee);
    EXPECT_EQ(std::vector<std::uint8_t>(backDee.begin(), backDee.end()), expectedDee);
}

// --allow-outside writes the part inside the chip; a file as vendors' tools write it (an address
// record for upper address 0, CR LF line ends, the end-of-file record) writes without it.
TEST_F(CliTest, AllowOutsideAndVendorFilesWrite)
{
    write("app.hex", hexText(pattern(64, 5)));
    ASSERT_EQ(cli("--model KR80B10S write pee app.hex").code, 0) << readText(dir / "err.txt");
    const std::vector<std::uint8_t> inside{0xA1, 0xA2, 0xA3};
    write("mixed.hex", hexRecord(0, 0x0100, inside) + hexRecord(4, 0, {0x00, 0x01}) +
                           hexRecord(0, 0, {0x12, 0x34}) + ":00000001FF\r\n");
    const std::vector<std::uint8_t> code{0x02, 0x00, 0x03, 0x75, 0x81, 0x07, 0x80, 0xFE};
    write("vendor.hex", hexRecord(4, 0, {0x00, 0x00}) + hexRecord(0, 0, code) + ":00000001FF\r\n");

    std::vector<std::uint8_t> expected(0x4000, 0xFF);
    std::copy(inside.begin(), inside.end(), expected.begin() + 0x100);
    CliRun run = cli("--json --model KR80B10S --allow-outside write pee mixed.hex");
    EXPECT_EQ(run.code, 0) << run.out << readText(dir / "err.txt");
    ASSERT_EQ(cli("--model KR80B10S read pee back.bin").code, 0);
    std::string back = readText(dir / "back.bin");
    EXPECT_EQ(std::vector<std::uint8_t>(back.begin(), back.end()), expected);
    EXPECT_EQ(cli("--model KR80B10S --allow-outside verify --pee mixed.hex").code, 0);

    run = cli("--json --model KR80B10S write pee vendor.hex");
    EXPECT_EQ(run.code, 0) << run.out << readText(dir / "err.txt");
    std::fill(expected.begin(), expected.end(), 0xFF);
    std::copy(code.begin(), code.end(), expected.begin());
    ASSERT_EQ(cli("--model KR80B10S read pee back.bin").code, 0);
    back = readText(dir / "back.bin");
    EXPECT_EQ(std::vector<std::uint8_t>(back.begin(), back.end()), expected);

    // A HEX file saved by read ends with the end-of-file record and writes back as it is.
    ASSERT_EQ(cli("--model KR80B10S read pee saved.hex").code, 0);
    const std::string saved = readText(dir / "saved.hex");
    EXPECT_TRUE(saved.ends_with("\r\n:00000001FF\r\n"));
    EXPECT_EQ(cli("--model KR80B10S write pee saved.hex").code, 0) << readText(dir / "err.txt");
}

TEST_F(CliTest, VerifyListsEveryDifferingRange)
{
    makeProject();
    ASSERT_EQ(cli("program p.prj").code, 0);
    auto changed = pattern(300, 3);
    changed[0x10] ^= 0xFF;
    changed[0x11] ^= 0xFF;
    changed[0x120] ^= 0x01;
    write("changed.hex", hexText(changed));
    const CliRun run = cli("--json verify --pee changed.hex --all-diffs");
    EXPECT_EQ(run.code, 5);
    EXPECT_NE(run.out.find(R"({"memory":"pee","start":"0x0010","end":"0x0011","bytes":2})"),
              std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find(R"({"memory":"pee","start":"0x0120","end":"0x0120","bytes":1})"),
              std::string::npos);
    EXPECT_EQ(member(run.out, "diffRanges"), "2");
}

TEST_F(CliTest, GangProgrammingReportsExactlyTheFaultyProgrammer)
{
    makeProject();
    // The second programmer holds a KR80R20S, which a KR80B10S project must not program.
    programmer = "virtual:state=none,count=3,chip=KR80B10S+KR80R20S+KR80B10S";
    const CliRun run = cli("--json --all-devices program p.prj");
    EXPECT_EQ(run.code, 1);
    const auto lines = run.lines();
    ASSERT_EQ(lines.size(), 4u) << run.out;
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(member(lines[static_cast<std::size_t>(i)], "device"), std::to_string(i));
        EXPECT_EQ(member(lines[static_cast<std::size_t>(i)], "result"), i == 1 ? "failed" : "ok");
    }
    EXPECT_EQ(member(lines[3], "operation"), "program-all");
    EXPECT_EQ(member(lines[3], "failed"), "1");
    EXPECT_EQ(member(lines[3], "ok"), "2");
}

TEST_F(CliTest, ProductionLogGetsConsecutiveUids)
{
    makeProject();
    ASSERT_EQ(cli("uid set 000000FE00000000000000000000 --project p.prj").code, 0);
    programmer = "virtual:state=none,count=3";
    const CliRun gang = cli("--all-devices --auto-uid --log-csv log.csv program p.prj");
    ASSERT_EQ(gang.code, 0) << gang.out << readText(dir / "err.txt");
    programmer = "virtual:state=none";
    ASSERT_EQ(cli("--auto-uid --log-csv log.csv program p.prj").code, 0);
    ASSERT_EQ(cli("--log-csv log.csv program p.prj").code, 0);

    std::istringstream log(readText(dir / "log.csv"));
    std::string header;
    std::getline(log, header);
    EXPECT_EQ(header, "time,device,model,uid,checksum,result,error");
    std::vector<std::string> rows;
    for (std::string row; std::getline(log, row);)
        rows.push_back(row);
    ASSERT_EQ(rows.size(), 5u);
    std::vector<std::string> gangUids;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        std::vector<std::string> fields;
        std::istringstream in(rows[i]);
        for (std::string field; std::getline(in, field, ',');)
            fields.push_back(field);
        ASSERT_GE(fields.size(), 6u) << rows[i];
        EXPECT_EQ(fields[2], "KR80B10S");
        EXPECT_EQ(fields[5], "ok");
        if (i < 3)
            gangUids.push_back(fields[3]);
        else
            rows[i] = fields[3];
    }
    std::sort(gangUids.begin(), gangUids.end());
    const std::string rest(20, '0');
    EXPECT_EQ(gangUids,
              (std::vector<std::string>{"000000FE" + rest, "000000FF" + rest, "00000100" + rest}));
    // The next run goes on from there; without --auto-uid the UID stays.
    EXPECT_EQ(rows[3], "00000101" + rest);
    EXPECT_EQ(rows[4], "00000102" + rest);
}

// The firmware check answers in the language chosen; the Chinese text is the window's, byte for byte.
TEST_F(CliTest, FirmwareCheckSpeaksTheChosenLanguage)
{
    const struct {
        const char* language;
        const char* expected;
    } cases[] = {
        {"English", "The programmer's firmware (v 1.0.0.1) is up to date.\n"},
        {"Chinese", "\xE5\xBD\x93\xE5\x89\x8D\xE5\x9B\xBA\xE4\xBB\xB6\xE7\x89\x88\xE6\x9C\xAC"
                    "(v 1.0.0.1)\xE5\xB7\xB2\xE6\x98\xAF\xE6\x9C\x80\xE6\x96\xB0\xE7\x89\x88\xE6"
                    "\x9C\xAC.\n"},
    };
    for (const auto& c : cases) {
        const CliRun run = cli(std::string("--language ") + c.language + " firmware check");
        EXPECT_EQ(run.code, 0) << c.language;
        EXPECT_EQ(run.out, c.expected) << c.language;
    }
}

// A firmware file as a vendor ships it (no mark of ours) is written and the restarted programmer
// reports the new version; files that cannot be programmer firmware are refused (exit 6) before
// the programmer is even opened.
TEST_F(CliTest, FirmwareUpdateTakesAVendorImageAndRefusesOthers)
{
    programmer = "virtual:fw=1.0.0.0,restart=50,state=" + (dir / "chip").string();
    const std::string vendor = kfp::test::vendorFirmwareHex(0x3000);
    write("vendor.hex", vendor);
    write("app.hex", hexText(pattern(300, 1)));
    write("cut.hex", vendor.substr(0, vendor.size() / 2 - (vendor.size() / 2 - 17) % 77));
    write("beyond.hex", kfp::test::vendorFirmwareHex(0x1000, false) +
                            kfp::test::hexRecord(0x7FF8, 0, pattern(16, 2)) +
                            kfp::test::hexRecord(0, 1, {}));
    const struct {
        const char* file;
        const char* says;
    } refusals[] = {
        {"app.hex", "app.hex: holds 300 data bytes, fewer than the 1024 of any programmer firmware"},
        {"cut.hex", "cut.hex: ends before its end-of-file record"},
        {"beyond.hex", "beyond.hex, line 130: data beyond the 32 KB firmware area"},
    };
    for (const auto& c : refusals) {
        const CliRun run = cli(std::string("--json firmware update ") + c.file);
        EXPECT_EQ(run.code, 6) << c.file;
        EXPECT_NE(member(run.out, "error").find(c.says), std::string::npos) << run.out;
    }
    const CliRun updated = cli("--json firmware update vendor.hex");
    EXPECT_EQ(updated.code, 0) << updated.out << readText(dir / "err.txt");
    EXPECT_EQ(member(updated.out, "blocks"), "192");
}

// Without --language or a language the user saved, kfp-cli speaks the locale's language: the
// first non-empty of LC_ALL, LC_MESSAGES and LANG decides. It saves no choice of its own.
TEST_F(CliTest, LanguageFollowsTheLocaleUnlessOneIsChosen)
{
    const std::string chinese = "编程器 0 连接成功";
    const std::string english = "Programmer 0 connected";
    struct Case {
        std::string locale;
        std::string options;
        bool savedEnglish;
        const std::string& said;
    };
    const Case cases[] = {
        {"LANG=zh_CN.UTF-8", "", false, chinese},
        {"LANG=en_US.UTF-8", "", false, english},
        {"LANG=C", "", false, english},
        {"", "", false, english},
        {"LC_ALL=zh_CN.UTF-8 LANG=en_US", "", false, chinese},
        {"LC_ALL=en_US.UTF-8 LANG=zh_CN", "", false, english},
        {"LC_MESSAGES=zh_TW LANG=C", "", false, chinese},
        {"LC_ALL= LANG=zh_CN", "", false, chinese},
        {"LANG=en_US.UTF-8", "--language chinese", false, chinese},
        {"LANG=zh_CN.UTF-8", "", true, english},
        {"LANG=en_US.UTF-8", "--language chinese", true, chinese},
    };
    const fs::path selector = dir / "config" / "language" / "language.ini";
    for (const Case& c : cases) {
        SCOPED_TRACE("locale '" + c.locale + "' " + c.options +
                     (c.savedEnglish ? " saved english" : ""));
        fs::remove_all(dir / "config");
        if (c.savedEnglish) {
            fs::create_directories(selector.parent_path());
            std::ofstream(selector) << "[settings]\nlanguage=english\n";
        }
        locale = c.locale;
        const CliRun run = cli(c.options + " blank-check");
        EXPECT_EQ(run.code, 0) << readText(dir / "err.txt");
        const std::string err = readText(dir / "err.txt");
        const std::string first = err.substr(0, err.find('\n'));
        const std::size_t text = first.find("] ");
        ASSERT_NE(text, std::string::npos) << err;
        EXPECT_EQ(first.substr(text + 2), c.said);
        EXPECT_EQ(fs::exists(selector), c.savedEnglish);
    }
}

// A configuration transfer that fails keeps the programmer's status word in its error and says
// what it means, in the language of the run.
TEST_F(CliTest, ConfigurationFailureExplainsTheStatusWord)
{
    const struct {
        const char* language;
        const char* meaning;
    } cases[] = {
        {"english", "the target board does not answer"},
        {"chinese", "目标板无应答"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.language);
        // The configuration's first NVR write gets the no-ack.
        programmer = "virtual:chip=KR80M21K,fail=AC@1:noack,state=" + (dir / "chip").string();
        const CliRun written =
            cli(std::string("--json --language ") + c.language + " --model KR80M21K config write");
        EXPECT_EQ(written.code, 1) << written.out;
        const std::string error = member(written.out, "error");
        EXPECT_NE(error.find("Update Config Fail:Write CODE0_1_2 error!"), std::string::npos)
            << error;
        EXPECT_NE(error.find("error.Write_NVR_Error,Target_Board_No_Ack (" +
                             std::string(c.meaning)),
                  std::string::npos)
            << error;
    }
}

TEST_F(CliTest, VersionIsTheBuildVersion)
{
    const CliRun run = cli("--version");
    EXPECT_EQ(run.code, 0);
    EXPECT_EQ(run.out, std::string("kfp-cli ") + KFP_TEST_PROJECT_VERSION + "\n");
}

// Overwrites bytes of one memory of the virtual chip in its state file, as a fault in the chip
// would leave them.
void patchChipState(const fs::path& stateFile, const std::string& memory, std::size_t at,
                    const std::vector<std::uint8_t>& bytes)
{
    std::string text = readText(stateFile);
    const std::string key = "\n" + memory + " ";
    const std::size_t line = text.find(key);
    ASSERT_NE(line, std::string::npos) << stateFile;
    const std::size_t first = line + key.size();
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        char digits[3];
        std::snprintf(digits, sizeof digits, "%02X", bytes[i]);
        text.replace(first + 2 * (at + i), 2, digits);
    }
    std::ofstream(stateFile, std::ios::binary | std::ios::trunc) << text;
}

// Inverts one byte of a memory of the virtual chip in its state file.
void invertChipByte(const fs::path& stateFile, const std::string& memory, std::size_t at)
{
    const std::string text = readText(stateFile);
    const std::size_t line = text.find("\n" + memory + " ");
    ASSERT_NE(line, std::string::npos);
    const std::size_t digits = line + memory.size() + 2 + 2 * at;
    const auto value = static_cast<std::uint8_t>(std::stoul(text.substr(digits, 2), nullptr, 16));
    patchChipState(stateFile, memory, at, {static_cast<std::uint8_t>(value ^ 0xFF)});
}

// A KR80B10S whose NVR got another model's configuration (its trim reference and sub-version
// bytes overwritten) fails its check at every entry; only erase all --force brings it back, and
// it then takes the project like a new chip.
TEST_F(CliTest, BrickedChipComesBackThroughForcedEraseAll)
{
    makeProject();
    ASSERT_EQ(cli("program p.prj").code, 0);
    std::vector<std::uint8_t> foreign(32, 0x00);
    const std::vector<std::uint8_t> kr80m21kBlock{0x00, 0xAA, 0x55, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                                  0x00, 0x00, 0x00, 0xFF, 0xFF, 0x82, 0x00, 0xFD};
    std::copy(kr80m21kBlock.begin(), kr80m21kBlock.end(), foreign.begin() + 16);
    patchChipState(dir / "chip", "nvr", 32, foreign);
    const std::string bricked = readText(dir / "chip");

    locale = "LANG=en_US.UTF-8";
    const CliRun refused = cli("--json erase all");
    EXPECT_EQ(refused.code, 4) << refused.out;
    EXPECT_NE(refused.out.find("erase all --force"), std::string::npos) << refused.out;
    EXPECT_EQ(cli("--json program p.prj").code, 4);
    EXPECT_EQ(cli("--json erase pee --force").code, 2);
    EXPECT_EQ(readText(dir / "chip"), bricked);

    const CliRun recovered = cli("--json erase all --force");
    ASSERT_EQ(recovered.code, 0) << recovered.out << readText(dir / "err.txt");
    EXPECT_NE(readText(dir / "err.txt").find("own trim 0x84 was kept"), std::string::npos);
    const CliRun programmed = cli("--json program p.prj");
    EXPECT_EQ(programmed.code, 0) << programmed.out << readText(dir / "err.txt");
    EXPECT_EQ(cli("--json verify p.prj").code, 0) << readText(dir / "err.txt");
}

// A chip of another model than the one asked for is never written: the refusal names both.
TEST_F(CliTest, WriteToAChipOfAnotherModelIsRefused)
{
    locale = "LANG=en_US.UTF-8";
    write("app.hex", hexText(pattern(64, 1)));
    ASSERT_EQ(cli("--model KR80B10S blank-check").code, 0);
    const std::string before = readText(dir / "chip");
    // Same family (one RAM-check code): ICP is entered, the identification refuses the write.
    const CliRun refused = cli("--json --model KR80R20S write pee app.hex");
    EXPECT_EQ(refused.code, 1) << refused.out;
    EXPECT_NE(member(refused.out, "error").find(
                  "The chip in the socket is a KR80B10S; KR80R20S is selected"),
              std::string::npos)
        << refused.out;
    EXPECT_EQ(readText(dir / "chip"), before);
}

// After programming with counted UIDs, verify --auto-uid holds each chip to what the project
// promises (marker, checksum word, the UID's fixed digits); every kind of mismatch is exit 5, in
// either language.
TEST_F(CliTest, VerifyComparesWhatTheProjectPromises)
{
    makeProject();
    ASSERT_EQ(cli("uid set 000000100000000000000000ABCD --project p.prj").code, 0);
    for (int chip = 0; chip < 3; ++chip) {
        SCOPED_TRACE(chip);
        const CliRun programmed = cli("--json program --auto-uid p.prj");
        ASSERT_EQ(programmed.code, 0) << programmed.out << readText(dir / "err.txt");
        const CliRun verified = cli("--json verify --auto-uid p.prj");
        EXPECT_EQ(verified.code, 0) << verified.out << readText(dir / "err.txt");
    }
    // Without --auto-uid the project's own (next) UID is expected: a mismatch.
    EXPECT_EQ(cli("--json verify p.prj").code, 5);

    struct Case {
        const char* memory;
        std::size_t at;
    };
    const std::string programmedState = readText(dir / "chip");
    for (const char* language : {"english", "chinese"}) {
        for (const Case& c : {Case{"pee", 0x0010}, Case{"dee", 0x20},
                              Case{"nvr", 125},  // a configuration byte (CODE2)
                              Case{"nvr", 113},  // the NVR marker
                              Case{"nvr", 70},   // a fixed UID digit
                              Case{"nvr", 78}}) { // the checksum word
            SCOPED_TRACE(std::string(language) + " " + c.memory + " " + std::to_string(c.at));
            std::ofstream(dir / "chip", std::ios::binary | std::ios::trunc) << programmedState;
            invertChipByte(dir / "chip", c.memory, c.at);
            const CliRun mismatch =
                cli(std::string("--json --language ") + language + " verify --auto-uid p.prj");
            EXPECT_EQ(mismatch.code, 5) << mismatch.out;
        }
    }
    // The counting digits of the UID differ from chip to chip: not a mismatch with --auto-uid.
    std::ofstream(dir / "chip", std::ios::binary | std::ios::trunc) << programmedState;
    patchChipState(dir / "chip", "nvr", 64, {0x12});
    EXPECT_EQ(cli("--json verify --auto-uid p.prj").code, 0) << readText(dir / "err.txt");
}


// The chip's NVR line of a virtual programmer's state file.
std::string nvrLine(const fs::path& stateFile)
{
    const std::string text = readText(stateFile);
    const std::size_t line = text.find("\nnvr ");
    return line == std::string::npos ? std::string()
                                     : text.substr(line + 1, text.find('\n', line + 1) - line - 1);
}

// A locked KR80B10S is erased as a whole, its configuration area (trim, UID) with it. kfp-cli
// killed at any exchange of Erase All, up to the first read of the blank check that follows the
// area's restore: the next plain run of Erase All finishes the job, and the chip ends as a run
// that was never killed leaves it, its trim and UID included, with no copy left behind.
TEST_F(CliTest, EraseAllOfALockedChipSurvivesAKillAtAnyExchange)
{
    ASSERT_EQ(cli("--model KR80B10S erase all").code, 0); // the chip's state file
    std::vector<std::uint8_t> userBytes(47);
    for (std::size_t i = 0; i < userBytes.size(); ++i)
        userBytes[i] = static_cast<std::uint8_t>(i * 5 + 1);
    patchChipState(dir / "chip", "nvr", 64, userBytes);
    patchChipState(dir / "chip", "nvr", 127, {0x02}); // CODE0: flash and EEPROM locks on
    const std::string locked = readText(dir / "chip");
    const fs::path copies = dir / "config" / "erase-all";

    const CliRun clean =
        cli("--model KR80B10S erase all", "KFP_HID_TRACE=" + shellQuoted((dir / "trace").string()));
    ASSERT_EQ(clean.code, 0) << readText(dir / "err.txt");
    const std::string erased = nvrLine(dir / "chip");
    std::string userHex;
    for (const std::uint8_t byte : userBytes) {
        char digits[3];
        std::snprintf(digits, sizeof digits, "%02x", byte);
        userHex += digits;
    }
    ASSERT_NE(erased.find(userHex), std::string::npos) << erased;
    const auto codes = kfp::test::frameCodes(dir / "trace");
    const auto fill = std::find(codes.begin(), codes.end(), 0xA6);
    ASSERT_NE(fill, codes.end());
    const auto lastKill = std::find(fill, codes.end(), 0xA2);
    ASSERT_NE(lastKill, codes.end());

    std::map<std::uint8_t, unsigned> seen;
    for (auto frame = codes.begin(); frame <= lastKill; ++frame) {
        char fault[32];
        std::snprintf(fault, sizeof fault, "%02X@%u:kill", *frame, ++seen[*frame]);
        SCOPED_TRACE(fault);
        std::ofstream(dir / "chip", std::ios::binary | std::ios::trunc) << locked;
        fs::remove_all(copies);
        const std::string programmerBefore = programmer;
        programmer += std::string(",fail=") + fault;
        const CliRun killed = cli("--model KR80B10S erase all");
        programmer = programmerBefore;
        EXPECT_NE(killed.code, 0);

        const CliRun again = cli("--model KR80B10S erase all");
        EXPECT_EQ(again.code, 0) << readText(dir / "err.txt");
        EXPECT_EQ(nvrLine(dir / "chip"), erased) << readText(dir / "err.txt");
        EXPECT_TRUE(fs::is_empty(copies)) << readText(dir / "err.txt");
    }
}

} // namespace
