/*
 * Tests the profile read and write functions against real files in a fresh temporary folder per
 * test. A missing, non-regular or oversized file reads as the caller's default, and a write first
 * reads the file, edits it as an INI document and replaces it whole, so a file that cannot be read
 * is never replaced. The replacement keeps permissions, line ends and symbolic links, and leaves
 * no temporary file behind. The stale temporary file test calls writeFileAtomically directly; the
 * last test checks that concurrent read-modify-write cycles lose no key.
 */
#include "app/shell/ini_file.h"

#include "app/shell/atomic_file.h"

#include "temp_dir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fcntl.h>
#include <sys/stat.h>
#include <thread>
#include <vector>

namespace kfp::shell {
namespace {

using testing::TempDir;

TEST(IniFileTest, MissingFileReadsAsDefaultsAndIsCreatedByAWrite)
{
    TempDir dir;
    const auto file = dir.path() / "DEFAULTCONFIG.ini";
    EXPECT_EQ(readProfileString(file, "DEFAULT", "MCUTYPE", "2"), "2");
    EXPECT_TRUE(readProfileKeys(file, "DEFAULT").empty());

    // The third write edits MCUTYPE in place while LOGIN, added second, goes after a blank line,
    // as the expected text shows.
    ASSERT_TRUE(writeProfileString(file, "DEFAULT", "MCUTYPE", "0"));
    ASSERT_TRUE(writeProfileString(file, "LOGIN", "LOGIN_PWD", "empty"));
    ASSERT_TRUE(writeProfileString(file, "DEFAULT", "MCUTYPE", "3"));
    EXPECT_EQ(TempDir::read(file), "[DEFAULT]\nMCUTYPE=3\n\n[LOGIN]\nLOGIN_PWD=empty\n");
    EXPECT_EQ(readProfileString(file, "DEFAULT", "MCUTYPE", "2"), "3");
    EXPECT_EQ(readProfileSections(file), (std::vector<std::string>{"DEFAULT", "LOGIN"}));
}

// Values read as the profile functions return them: one pair of matching quotes around a value is
// taken off; anything else stays.
TEST(IniFileTest, OnePairOfSurroundingQuotesIsNotPartOfTheValue)
{
    TempDir dir;
    const auto file = dir.write("language.ini", "[settings]\n"
                                                "language=\"english\"\n"
                                                "single='x y'\n"
                                                "blanks =  \" padded \"  \n"
                                                "empty=\"\"\n"
                                                "inner=a \"b\" c\n"
                                                "open=\"half\n"
                                                "mixed=\"a'\n"
                                                "twice=\"\"b\"\"\n");
    // Worked cases: "blanks" has its outer spaces trimmed before its one quote pair comes off,
    // giving " padded "; "twice" loses only the outer pair, giving "b" in quotes; "mixed" and
    // "open" have no matching pair and stay as written.
    const std::pair<const char*, const char*> cases[] = {
        {"language", "english"}, {"single", "x y"},  {"blanks", " padded "},
        {"empty", ""},           {"inner", "a \"b\" c"}, {"open", "\"half"},
        {"mixed", "\"a'"},       {"twice", "\"b\""},
    };
    for (const auto& [key, value] : cases)
        EXPECT_EQ(readProfileString(file, "settings", key, "-"), value) << key;
}

// Only a regular file of sensible size is read: a FIFO, a link to a device and a huge file read
// as defaults at once, and a write never replaces a file it could not read.
TEST(IniFileTest, NonRegularAndHugeFilesReadAsDefaultsAndAreNotReplaced)
{
    TempDir dir;
    ASSERT_EQ(::mkfifo((dir.path() / "fifo.ini").c_str(), 0600), 0);
    std::filesystem::create_symlink("/dev/zero", dir.path() / "zero.ini");
    // The header is 20 bytes, so the file is kSettingsFileLimit + 20 bytes long and is refused on
    // size alone, even though its key is readable.
    const std::string huge = "[DEFAULT]\nMCUTYPE=3\n" + std::string(kSettingsFileLimit, ';');
    dir.write("huge.ini", huge);
    for (const char* name : {"fifo.ini", "zero.ini", "huge.ini"}) {
        SCOPED_TRACE(name);
        const auto file = dir.path() / name;
        EXPECT_EQ(readProfileString(file, "DEFAULT", "MCUTYPE", "2"), "2");
        // A write must read the file first, so each of these is refused too.
        EXPECT_FALSE(writeProfileString(file, "DEFAULT", "MCUTYPE", "5"));
    }
    // The refused write left the huge file byte for byte and the FIFO still a FIFO rather than a
    // regular file.
    EXPECT_EQ(TempDir::read(dir.path() / "huge.ini"), huge);
    EXPECT_TRUE(std::filesystem::is_fifo(dir.path() / "fifo.ini"));
}

TEST(IniFileTest, AWriteReplacesTheFileWholeAndKeepsItsPermissions)
{
    TempDir dir;
    const std::string original = "; Keil settings\r\n[C51]\r\nTDRV0=BIN\\MON51.DLL\r\n";
    const auto file = dir.write("TOOLS.INI", original);
    ASSERT_EQ(::chmod(file.c_str(), 0640), 0);

    ASSERT_TRUE(writeProfileString(file, "C51", "TDRV1", "BIN\\ZTQ_Keil.dll"));
    // The new key goes after the section's last line and takes the file's CR LF line end.
    EXPECT_EQ(TempDir::read(file), original + "TDRV1=BIN\\ZTQ_Keil.dll\r\n");
    struct stat info {};
    ASSERT_EQ(::stat(file.c_str(), &info), 0);
    // The 07777 mask also covers the setuid, setgid and sticky bits, not just rwx.
    EXPECT_EQ(info.st_mode & 07777, 0640u);
    // No temporary file is left beside it.
    std::size_t entries = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir.path())) {
        ++entries;
    }
    // Exactly one entry means the temporary file was renamed over the target or removed.
    EXPECT_EQ(entries, 1u);
}

TEST(IniFileTest, ALinkedSettingsFileIsWrittenWhereItPoints)
{
    TempDir dir;
    const auto real = dir.write("shared/DEFAULTCONFIG.ini", "[DEFAULT]\nMCUTYPE=1\n");
    const auto link = dir.path() / "DEFAULTCONFIG.ini";
    std::filesystem::create_symlink(real, link);
    ASSERT_TRUE(writeProfileString(link, "DEFAULT", "MCUTYPE", "3"));
    // The link itself stays a link; only the file it points to is rewritten.
    EXPECT_TRUE(std::filesystem::is_symlink(link));
    EXPECT_EQ(TempDir::read(real), "[DEFAULT]\nMCUTYPE=3\n");
}

TEST(IniFileTest, FailedWritesChangeNothing)
{
    TempDir dir;
    // The folder does not exist: nothing is created.
    const auto nowhere = dir.path() / "missing" / "x.ini";
    const Result missingFolder = writeProfileString(nowhere, "A", "k", "v");
    EXPECT_FALSE(missingFolder);
    EXPECT_FALSE(missingFolder.error.empty());
    // No missing folder is created on the way.
    EXPECT_FALSE(std::filesystem::exists(nowhere.parent_path()));

    // A refused value leaves the file as it was.
    const auto file = dir.write("a.ini", "[A]\nk=v\n");
    // The newline would add a line to the file, so the document refuses it before anything is
    // written.
    EXPECT_FALSE(writeProfileString(file, "A", "k", "two\nlines"));
    EXPECT_EQ(TempDir::read(file), "[A]\nk=v\n");
}

// A save killed half-way leaves its hidden temporary file; the next save of the same file removes
// those older than a minute, and leaves young ones (a save in progress elsewhere), other
// patterns and links alone.
TEST(IniFileTest, StaleTemporaryFilesOfAKilledSaveAreRemovedByTheNextSave)
{
    TempDir dir;
    const auto file = dir.write("a.ini", "[A]\nk=v\n");
    const auto old = std::filesystem::file_time_type::clock::now() - std::chrono::minutes(5);
    const auto stale = dir.write(".a.ini.Ab3xYz", "partial");
    const auto young = dir.write(".a.ini.Qw9rTy", "in progress");
    const auto otherName = dir.write(".b.ini.Ab3xYz", "someone else's");
    const auto longer = dir.write(".a.ini.Ab3xYz7", "not our pattern");
    const auto target = dir.write("elsewhere", "kept");
    const auto link = dir.path() / ".a.ini.Lk4sOp";
    std::filesystem::create_symlink(target, link);
    // The link's target is aged as well, so only its being a link, not its age seen through it,
    // can keep the link.
    for (const auto& path : {stale, otherName, longer, target})
        std::filesystem::last_write_time(path, old);
    // last_write_time follows links, so the link's own times are set with utimensat and
    // AT_SYMLINK_NOFOLLOW, both to 300 seconds ago.
    const timespec fiveMinutesAgo[2] = {{::time(nullptr) - 300, 0}, {::time(nullptr) - 300, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, link.c_str(), fiveMinutesAgo, AT_SYMLINK_NOFOLLOW), 0);
    // Only stale matches the pattern of a dot, the name, a dot and six characters while being old
    // and not a link.
    ASSERT_TRUE(writeFileAtomically(file, "[A]\nk=w\n"));
    EXPECT_FALSE(std::filesystem::exists(stale));
    for (const auto& kept : {young, otherName, longer, target, link}) {
        SCOPED_TRACE(kept.string());
        // symlink_status checks the link itself, so a link whose target exists still fails here if
        // the link was removed.
        EXPECT_TRUE(std::filesystem::exists(std::filesystem::symlink_status(kept)));
    }
    EXPECT_EQ(TempDir::read(file), "[A]\nk=w\n");
}

TEST(IniFileTest, WritesFromSeveralThreadsAreAllKept)
{
    TempDir dir;
    const auto file = dir.path() / "settings.ini";
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        // Each thread writes its own keys K<t>_<k>; capturing file by reference is fine because
        // every thread is joined before the test ends.
        threads.emplace_back([&file, t] {
            for (int k = 0; k < 10; ++k) {
                const std::string key = "K" + std::to_string(t) + "_" + std::to_string(k);
                EXPECT_TRUE(writeProfileString(file, "S", key, std::to_string(k)));
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    // 40 keys from 4 threads by 10 writes means no write replaced the file from a read made before
    // another thread's write.
    EXPECT_EQ(readProfileKeys(file, "S").size(), 40u);
}

} // namespace
} // namespace kfp::shell
