// The Keil installer's logic: TOOLS.INI entries with the next free number, the rest of the file
// kept byte for byte, and the support-file copy.
#include "app/shell/atomic_file.h"
#include "app/update/keil_copy.h"
#include "app/update/keil_registration.h"
#include "tests/update/update_test_support.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <vector>

namespace kfp::test {
namespace {

namespace fs = std::filesystem;
using update::KeilRegistration;

const std::string kDatabaseLine = "UV4\\KORVEX.CDB (\"KORVEX MCU Database\")";
const std::string kDriverLine = "BIN\\ZTQ_Keil.dll (\"Korvex MCU Driver\")";
const std::atomic<bool> kNotCancelled{false};

void writeFile(const fs::path& file, const std::string& bytes)
{
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << bytes;
}

std::string readFile(const fs::path& file)
{
    return shell::readWholeFile(file).value_or("<missing>");
}

TEST(KeilRegistration, AddsEachEntryUnderTheNextFreeNumber)
{
    struct Case {
        const char* name;
        std::string before;
        std::string after;
        const char* databaseKey;
        const char* driverKey;
    };
    const std::string uv2 = "[UV2]\r\nORGANIZATION=x\r\nCDB0=UV4\\A.CDB (\"A\")\r\n"
                            "CDB1=a\r\nCDB2=b\r\nCDB3=c\r\n";
    std::string c51 = "[C51]\r\nPATH=\"C:\\Keil\\C51\\\"\r\n";
    for (int i = 0; i <= 7; ++i)
        c51 += "TDRV" + std::to_string(i) + "=BIN\\D" + std::to_string(i) + ".DLL (\"D\")\r\n";
    const std::string tail = "[ARM]\r\n; kept as it is\r\nPATH=y\r\n";
    const Case cases[] = {
        {"CDB0..3 and TDRV0..7", uv2 + c51 + tail,
         uv2 + "CDB4=" + kDatabaseLine + "\r\n" + c51 + "TDRV8=" + kDriverLine + "\r\n" + tail,
         "CDB4", "TDRV8"},
        {"no keys yet", "[UV2]\r\nX=1\r\n[C51]\r\n",
         "[UV2]\r\nX=1\r\nCDB0=" + kDatabaseLine + "\r\n[C51]\r\nTDRV0=" + kDriverLine + "\r\n",
         "CDB0", "TDRV0"},
        // Names compare without regard to case, so "cdb5" must not be overwritten by CDB5.
        {"lower-case key", "[UV2]\ncdb5=other\n[C51]\nTDRV2=x\n",
         "[UV2]\ncdb5=other\nCDB6=" + kDatabaseLine + "\n[C51]\nTDRV2=x\nTDRV3=" + kDriverLine +
             "\n",
         "CDB6", "TDRV3"},
        {"database already there", "[UV2]\nCDB7=" + kDatabaseLine + "\n[C51]\n",
         "[UV2]\nCDB7=" + kDatabaseLine + "\n[C51]\nTDRV0=" + kDriverLine + "\n", "", "TDRV0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path keil = freshFolder() / c.name;
        writeFile(keil / "TOOLS.INI", c.before);
        const KeilRegistration first = update::registerWithKeil(keil);
        ASSERT_EQ(first.status, KeilRegistration::Status::Registered) << first.error;
        EXPECT_EQ(first.addedDatabaseKey, c.databaseKey);
        EXPECT_EQ(first.addedDriverKey, c.driverKey);
        EXPECT_EQ(readFile(keil / "TOOLS.INI"), c.after);

        // A second run finds both entries and changes nothing.
        const KeilRegistration second = update::registerWithKeil(keil);
        EXPECT_EQ(second.status, KeilRegistration::Status::Registered);
        EXPECT_EQ(second.addedDatabaseKey, "");
        EXPECT_EQ(second.addedDriverKey, "");
        EXPECT_EQ(readFile(keil / "TOOLS.INI"), c.after);
    }
}

TEST(KeilRegistration, AFolderWithoutToolsIniIsLeftAlone)
{
    const fs::path folder = freshFolder();
    writeFile(folder / "tools.txt", "x");
    EXPECT_EQ(update::registerWithKeil(folder).status, KeilRegistration::Status::NotKeil);
    EXPECT_EQ(update::registerWithKeil(folder / "missing").status,
              KeilRegistration::Status::NotKeil);
    std::vector<fs::path> left;
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        left.push_back(entry.path());
    EXPECT_EQ(left, std::vector<fs::path>{folder / "tools.txt"});
}

TEST(KeilCopy, CopiesNestedTreesAndSkipsDotFolders)
{
    const fs::path root = freshFolder();
    const fs::path support = root / "keil";
    writeFile(support / "C51/BIN/ZTQ_Keil.dll", "driver");
    writeFile(support / "C51/INC/deep/er/x.h", "x");
    writeFile(support / "C51/.svn/entries", "skip me");
    writeFile(support / "C51/.hidden-file", "dot files are copied");
    writeFile(support / "KORVEX/KR80.H", "sfr");
    writeFile(support / "UV4/KORVEX.CDB", "db");
    const fs::path keil = root / "Keil";
    writeFile(keil / "C51/BIN/ZTQ_Keil.dll", "old driver");
    writeFile(keil / "C51/BIN/other.dll", "untouched");

    const update::CopyReport report = update::copyKeilSupportFiles(support, keil, kNotCancelled);
    EXPECT_TRUE(report.errors.empty());
    EXPECT_EQ(report.files, 5u);
    EXPECT_EQ(readFile(keil / "C51/BIN/ZTQ_Keil.dll"), "driver");
    EXPECT_EQ(readFile(keil / "C51/BIN/other.dll"), "untouched");
    EXPECT_EQ(readFile(keil / "C51/INC/deep/er/x.h"), "x");
    EXPECT_EQ(readFile(keil / "C51/.hidden-file"), "dot files are copied");
    EXPECT_FALSE(fs::exists(keil / "C51/.svn"));
    EXPECT_EQ(readFile(keil / "C51/INC/KORVEX/KR80.H"), "sfr");
    EXPECT_EQ(readFile(keil / "UV4/KORVEX.CDB"), "db");
    // Missing sources (AStyle, Tools) leave nothing behind, not even an empty file.
    EXPECT_FALSE(fs::exists(keil / "AStyle"));
    EXPECT_FALSE(fs::exists(keil / "Tools"));
}

TEST(KeilCopy, ErrorsAreReportedAndTheRestIsCopied)
{
    const fs::path root = freshFolder();
    writeFile(root / "keil/UV4/KORVEX.CDB", "db");
    writeFile(root / "keil/UV4/more.txt", "more");
    writeFile(root / "keil/C51/BIN/ZTQ_Keil.dll", "driver");
    // A file where the folder UV4 should be, and a folder where a file should go.
    writeFile(root / "Keil/UV4", "in the way");
    fs::create_directories(root / "Keil/C51/BIN/ZTQ_Keil.dll");

    const update::CopyReport report =
        update::copyKeilSupportFiles(root / "keil", root / "Keil", kNotCancelled);
    ASSERT_EQ(report.errors.size(), 2u);
    EXPECT_EQ(report.errors[0].path, root / "Keil/C51/BIN/ZTQ_Keil.dll");
    EXPECT_EQ(report.errors[1].path, root / "Keil/UV4");
    EXPECT_EQ(readFile(root / "Keil/UV4"), "in the way");
}

// Links inside the chosen Keil folder that lead out of it are not written through: the folders
// and files behind them stay as they were, each link is reported, and the rest is copied.
TEST(KeilCopy, LinksInsideTheKeilFolderAreNotFollowed)
{
    const fs::path root = freshFolder();
    writeFile(root / "keil/KORVEX/KR80.H", "sfr");
    writeFile(root / "keil/UV4/KORVEX.CDB", "db");
    writeFile(root / "keil/C51/BIN/ZTQ_Keil.dll", "driver");
    const fs::path keil = root / "Keil";
    fs::create_directories(keil / "C51/INC");
    fs::create_directories(root / "outside");
    fs::create_directory_symlink("../../../outside", keil / "C51/INC/KORVEX");
    fs::create_directory_symlink(root / "outside", keil / "UV4");
    writeFile(root / "outside-driver", "not ours");
    fs::create_directories(keil / "C51/BIN");
    fs::create_symlink(root / "outside-driver", keil / "C51/BIN/ZTQ_Keil.dll");

    const update::CopyReport report = update::copyKeilSupportFiles(root / "keil", keil, kNotCancelled);
    EXPECT_EQ(report.files, 0u);
    std::vector<fs::path> refused;
    for (const auto& error : report.errors)
        refused.push_back(error.path);
    EXPECT_EQ(refused, (std::vector<fs::path>{keil / "C51/INC/KORVEX",
                                              keil / "C51/BIN/ZTQ_Keil.dll", keil / "UV4"}));
    EXPECT_TRUE(fs::is_empty(root / "outside"));
    EXPECT_EQ(readFile(root / "outside-driver"), "not ours");
}

// A TOOLS.INI that links out of the Keil folder is not edited; one linking inside it is.
TEST(KeilRegistration, AToolsIniLinkedOutOfTheFolderIsRefused)
{
    const fs::path root = freshFolder();
    const std::string tools = "[UV2]\nORGANIZATION=\"x\"\n";
    writeFile(root / "elsewhere/TOOLS.INI", tools);
    fs::create_directories(root / "Keil");
    fs::create_symlink(root / "elsewhere/TOOLS.INI", root / "Keil/TOOLS.INI");
    const KeilRegistration refused = update::registerWithKeil(root / "Keil");
    EXPECT_NE(refused.status, KeilRegistration::Status::Registered);
    EXPECT_NE(refused.error.find("symbolic link"), std::string::npos);
    EXPECT_EQ(readFile(root / "elsewhere/TOOLS.INI"), tools);

    writeFile(root / "Keil/real/TOOLS.INI", tools);
    fs::remove(root / "Keil/TOOLS.INI");
    fs::create_symlink("real/TOOLS.INI", root / "Keil/TOOLS.INI");
    EXPECT_EQ(update::registerWithKeil(root / "Keil").status, KeilRegistration::Status::Registered);
    EXPECT_NE(readFile(root / "Keil/real/TOOLS.INI"), tools);
}

TEST(KeilCopy, ACancelledCopyStopsBeforeTheNextFile)
{
    const fs::path root = freshFolder();
    writeFile(root / "keil/UV4/KORVEX.CDB", "db");
    writeFile(root / "keil/C51/BIN/ZTQ_Keil.dll", "driver");
    const std::atomic<bool> cancelled{true};

    const update::CopyReport report =
        update::copyKeilSupportFiles(root / "keil", root / "Keil", cancelled);
    EXPECT_TRUE(report.cancelled);
    EXPECT_EQ(report.files, 0u);
    EXPECT_TRUE(report.errors.empty());
    EXPECT_FALSE(fs::exists(root / "Keil"));

    const update::CopyReport whole =
        update::copyKeilSupportFiles(root / "keil", root / "Keil", kNotCancelled);
    EXPECT_FALSE(whole.cancelled);
    EXPECT_EQ(whole.files, 2u);
}

TEST(KeilCopy, TheShippedSupportFolderIsFound)
{
    const fs::path root = freshFolder();
    shell::SettingsLocations locations;
    locations.programDir = root / "bin";
    locations.shippedDataDirs = {root / "bin", root / "share"};
    locations.shippedLibraryDirs = {root / "lib"};
    EXPECT_FALSE(update::findKeilSupportFolder(locations));
    // An installation keeps the folder, which holds the driver, in its library folder.
    fs::create_directories(root / "lib/keil");
    EXPECT_EQ(update::findKeilSupportFolder(locations), root / "lib/keil");
    fs::create_directories(root / "share/keil");
    EXPECT_EQ(update::findKeilSupportFolder(locations), root / "share/keil");
    fs::create_directories(root / "bin/keil");
    EXPECT_EQ(update::findKeilSupportFolder(locations), root / "bin/keil");
}

} // namespace
} // namespace kfp::test
