#include "app/shell/ini_file.h"

#include "temp_dir.h"

#include <gtest/gtest.h>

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

    ASSERT_TRUE(writeProfileString(file, "DEFAULT", "MCUTYPE", "0"));
    ASSERT_TRUE(writeProfileString(file, "LOGIN", "LOGIN_PWD", "empty"));
    ASSERT_TRUE(writeProfileString(file, "DEFAULT", "MCUTYPE", "3"));
    EXPECT_EQ(TempDir::read(file), "[DEFAULT]\nMCUTYPE=3\n\n[LOGIN]\nLOGIN_PWD=empty\n");
    EXPECT_EQ(readProfileString(file, "DEFAULT", "MCUTYPE", "2"), "3");
    EXPECT_EQ(readProfileSections(file), (std::vector<std::string>{"DEFAULT", "LOGIN"}));
}

TEST(IniFileTest, AWriteReplacesTheFileWholeAndKeepsItsPermissions)
{
    TempDir dir;
    const std::string original = "; Keil settings\r\n[C51]\r\nTDRV0=BIN\\MON51.DLL\r\n";
    const auto file = dir.write("TOOLS.INI", original);
    ASSERT_EQ(::chmod(file.c_str(), 0640), 0);

    ASSERT_TRUE(writeProfileString(file, "C51", "TDRV1", "BIN\\ZTQ_Keil.dll"));
    EXPECT_EQ(TempDir::read(file), original + "TDRV1=BIN\\ZTQ_Keil.dll\r\n");
    struct stat info {};
    ASSERT_EQ(::stat(file.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0640u);
    // No temporary file is left beside it.
    std::size_t entries = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir.path())) {
        ++entries;
    }
    EXPECT_EQ(entries, 1u);
}

TEST(IniFileTest, ALinkedSettingsFileIsWrittenWhereItPoints)
{
    TempDir dir;
    const auto real = dir.write("shared/DEFAULTCONFIG.ini", "[DEFAULT]\nMCUTYPE=1\n");
    const auto link = dir.path() / "DEFAULTCONFIG.ini";
    std::filesystem::create_symlink(real, link);
    ASSERT_TRUE(writeProfileString(link, "DEFAULT", "MCUTYPE", "3"));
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
    EXPECT_FALSE(std::filesystem::exists(nowhere.parent_path()));

    // A refused value leaves the file as it was.
    const auto file = dir.write("a.ini", "[A]\nk=v\n");
    EXPECT_FALSE(writeProfileString(file, "A", "k", "two\nlines"));
    EXPECT_EQ(TempDir::read(file), "[A]\nk=v\n");
}

TEST(IniFileTest, WritesFromSeveralThreadsAreAllKept)
{
    TempDir dir;
    const auto file = dir.path() / "settings.ini";
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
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
    EXPECT_EQ(readProfileKeys(file, "S").size(), 40u);
}

} // namespace
} // namespace kfp::shell
