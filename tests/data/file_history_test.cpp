#include "app/data/history_store.h"
#include "app/shell/settings_locations.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

#include <pugixml.hpp>

#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

using namespace kfp::data;

std::string pathOf(int n)
{
    return "/fw/file" + std::to_string(n) + ".hex";
}

std::vector<std::string> pathsIn(const std::string& xmlPath)
{
    pugi::xml_document document;
    EXPECT_TRUE(document.load_file(xmlPath.c_str()));
    std::vector<std::string> paths;
    for (const auto& node : document.select_nodes("/Data/files/file"))
        paths.push_back(node.node().attribute("path").value());
    return paths;
}

std::vector<std::string> paths(int first, int last)
{
    std::vector<std::string> result;
    for (int n = first; n <= last; ++n)
        result.push_back(pathOf(n));
    return result;
}

TEST(FileHistory, RingKeepsTheNewestTwenty)
{
    FileHistory history;
    EXPECT_FALSE(history.row(0));
    for (int n = 1; n <= 21; ++n)
        history.add(makeFileEntry(pathOf(n)));
    EXPECT_EQ(history.count(), 20);
    EXPECT_TRUE(history.full());
    EXPECT_EQ(history.row(0)->path, pathOf(21));
    EXPECT_EQ(history.row(19)->path, pathOf(2));
    EXPECT_FALSE(history.row(20));
    std::vector<std::string> oldestFirst;
    for (const auto& entry : history.oldestFirst())
        oldestFirst.push_back(entry.path);
    EXPECT_EQ(oldestFirst, paths(2, 21));
}

TEST(FileHistory, TheSamePathTwiceGivesTwoRows)
{
    FileHistory history;
    history.add(makeFileEntry("/fw/a.hex"));
    history.add(makeFileEntry("/fw/a.hex"));
    EXPECT_EQ(history.count(), 2);
    EXPECT_EQ(history.row(0), history.row(1));
}

class HistoryStoreTest : public ::testing::Test {
protected:
    TempDir dir;
    std::string xml = dir.file("data.xml");
};

TEST_F(HistoryStoreTest, FirstStartCreatesAnEmptyHistory)
{
    FileHistory history;
    const HistoryStoreResult result = loadHistory(xml, history);
    EXPECT_TRUE(result.ok);
    EXPECT_TRUE(result.created);
    EXPECT_EQ(history.count(), 0);
    pugi::xml_document document;
    ASSERT_TRUE(document.load_file(xml.c_str()));
    EXPECT_TRUE(document.select_node("/Data/files"));
}

TEST_F(HistoryStoreTest, OpeningTwentyOneFilesKeepsFilesTwoToTwentyOne)
{
    FileHistory history;
    ASSERT_TRUE(loadHistory(xml, history).ok);
    for (int n = 1; n <= 21; ++n) {
        history.add(makeFileEntry(pathOf(n)));
        ASSERT_TRUE(saveHistory(xml, history).ok);
    }
    EXPECT_EQ(pathsIn(xml), paths(2, 21));
    FileHistory reloaded;
    ASSERT_TRUE(loadHistory(xml, reloaded).ok);
    EXPECT_EQ(reloaded.row(0)->path, pathOf(21));
    EXPECT_EQ(dir.names(), std::vector<std::string>{"data.xml"});
}

TEST_F(HistoryStoreTest, TwentyFiveElementsLoadTheLastTwentyAndRewriteKeepsOtherContent)
{
    std::string text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                       "<!-- kept comment -->\n"
                       "<Data version=\"2\">\n  <settings theme=\"dark\">text</settings>\n"
                       "  <files>\n";
    for (int n = 1; n <= 25; ++n)
        text += "    <file path=\"" + pathOf(n) + "\"/>\n";
    text += "  </files>\n  <?app keep?>\n</Data>\n";
    dir.write("data.xml", text);

    FileHistory history;
    ASSERT_TRUE(loadHistory(xml, history).ok);
    EXPECT_EQ(history.count(), 20);
    EXPECT_EQ(history.row(19)->path, pathOf(6));

    history.add(makeFileEntry(pathOf(26)));
    ASSERT_TRUE(saveHistory(xml, history).ok);
    EXPECT_EQ(pathsIn(xml), paths(7, 26));
    const std::string rewritten = TempDir::read(xml);
    EXPECT_NE(rewritten.find("<!-- kept comment -->"), std::string::npos);
    EXPECT_NE(rewritten.find("<Data version=\"2\">"), std::string::npos);
    EXPECT_NE(rewritten.find("<settings theme=\"dark\">text</settings>"), std::string::npos);
    EXPECT_NE(rewritten.find("<?app keep?>"), std::string::npos);
}

TEST_F(HistoryStoreTest, RewriteReplacesOnlyTheHistoryOfData)
{
    // A "files" element elsewhere in the document is other content: it stays as it is, and the
    // history under "Data" is replaced, not added to, on every rewrite.
    dir.write("data.xml", "<Data><settings><files><file path=\"/keep/x.bin\"/></files></settings>"
                          "<files><file path=\"" +
                              pathOf(1) + "\"/></files></Data>");
    FileHistory history;
    history.add(makeFileEntry(pathOf(2)));
    ASSERT_TRUE(saveHistory(xml, history).ok);
    history.add(makeFileEntry(pathOf(3)));
    ASSERT_TRUE(saveHistory(xml, history).ok);

    pugi::xml_document document;
    ASSERT_TRUE(document.load_file(xml.c_str()));
    EXPECT_EQ(document.select_nodes("/Data/files").size(), 1u);
    EXPECT_EQ(pathsIn(xml), paths(2, 3));
    EXPECT_STREQ(document.select_node("/Data/settings/files/file").node().attribute("path").value(),
                 "/keep/x.bin");
}

// Whatever a data.xml holds, a save followed by a load gives exactly the saved history, and
// further saves keep it so; "file" elements outside Data's list stay as other content.
TEST_F(HistoryStoreTest, SavedHistoryLoadsBackExactly)
{
    struct Case {
        std::string text;
        std::vector<std::string> loaded; // what the first load takes
        std::string kept;                // other content still in the file after the saves
    };
    const Case cases[] = {
        {"<file path=\"/old/root.hex\"/>", {"/old/root.hex"}, "<file path=\"/old/root.hex\">"},
        {"<Settings><file path=\"/old/x.hex\"/><file/></Settings>", {"/old/x.hex"},
         "<file path=\"/old/x.hex\" />"},
        {"<Data><settings><files><file path=\"/keep/x.bin\"/></files></settings>"
         "<files><file path=\"/fw/file1.hex\"/></files></Data>",
         {"/fw/file1.hex"}, "<file path=\"/keep/x.bin\" />"},
        {"<Data><files><file path=\"/fw/file1.hex\"/><file path=\"/fw/file1.hex\"/></files></Data>",
         {"/fw/file1.hex", "/fw/file1.hex"}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        dir.write("data.xml", c.text);
        FileHistory history;
        ASSERT_TRUE(loadHistory(xml, history).ok);
        std::vector<std::string> loaded;
        for (const FileEntry& entry : history.oldestFirst())
            loaded.push_back(entry.path);
        EXPECT_EQ(loaded, c.loaded);
        std::vector<std::string> expected = c.loaded;
        for (int n = 7; n <= 8; ++n) {
            history.add(makeFileEntry(pathOf(n)));
            expected.push_back(pathOf(n));
            ASSERT_TRUE(saveHistory(xml, history).ok);
            FileHistory reloaded;
            ASSERT_TRUE(loadHistory(xml, reloaded).ok);
            std::vector<std::string> read;
            for (const FileEntry& entry : reloaded.oldestFirst())
                read.push_back(entry.path);
            EXPECT_EQ(read, expected) << TempDir::read(xml);
        }
        EXPECT_NE(TempDir::read(xml).find(c.kept), std::string::npos) << TempDir::read(xml);
    }
}

TEST_F(HistoryStoreTest, PathsWithMarkupAndNonAsciiSurviveTheRoundTrip)
{
    const std::string odd = "/home/用户/a&b \"<x>\".hex";
    FileHistory history;
    ASSERT_TRUE(loadHistory(xml, history).ok);
    history.add(makeFileEntry(odd));
    ASSERT_TRUE(saveHistory(xml, history).ok);
    FileHistory reloaded;
    ASSERT_TRUE(loadHistory(xml, reloaded).ok);
    ASSERT_EQ(reloaded.count(), 1);
    EXPECT_EQ(reloaded.row(0)->path, odd);
    EXPECT_EQ(reloaded.row(0)->kind, FileKind::hex);
}

// The files in the folder whose names start with "data.xml.bad-".
std::vector<std::string> movedAside(const TempDir& dir)
{
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
        if (entry.path().filename().string().starts_with("data.xml.bad-"))
            names.push_back(entry.path().string());
    return names;
}

// A damaged data.xml is kept, untouched, under "data.xml.bad-<time>" and a fresh one started,
// at start-up and when a change is stored; the notice names where it went.
TEST_F(HistoryStoreTest, DamagedDataXmlIsMovedAsideAndStartedAfresh)
{
    const std::string broken = "<Data><files><file path=\"/fw/a.hex\"></Data";
    for (const bool atLoad : {true, false}) {
        SCOPED_TRACE(atLoad ? "load" : "save");
        for (const std::string& old : movedAside(dir))
            std::filesystem::remove(old);
        dir.write("data.xml", broken);
        FileHistory history;
        history.add(makeFileEntry("/fw/b.hex"));
        const HistoryStoreResult result = atLoad ? loadHistory(xml, history)
                                                 : saveHistory(xml, history);
        EXPECT_TRUE(result.ok);
        EXPECT_FALSE(result.fatal);
        const auto moved = movedAside(dir);
        ASSERT_EQ(moved.size(), 1u);
        EXPECT_EQ(result.movedAside, moved[0]);
        EXPECT_EQ(TempDir::read(moved[0]), broken);
        ASSERT_EQ(result.notices.size(), 1u);
        EXPECT_EQ(result.notices[0].channel, Channel::box);
        EXPECT_EQ(result.notices[0].text.args.at(0), MessageArg(moved[0]));
        EXPECT_EQ(pathsIn(xml), atLoad ? std::vector<std::string>{}
                                       : std::vector<std::string>{"/fw/b.hex"});
    }
}

// When the damaged file cannot be moved (its folder is read-only), the program ends as before
// and the file stays as it was.
TEST_F(HistoryStoreTest, DamagedDataXmlThatCannotBeMovedIsFatalAndKept)
{
    if (::geteuid() == 0)
        GTEST_SKIP() << "root may write into a read-only folder";
    const std::string broken = "<Data><files>";
    dir.write("data.xml", broken);
    ::chmod(dir.path().c_str(), 0555);
    FileHistory history;
    HistoryStoreResult result = loadHistory(xml, history);
    EXPECT_TRUE(result.fatal);
    ASSERT_EQ(result.notices.size(), 1u);
    EXPECT_EQ(result.notices[0].text.fixedFormat,
              "Cannot load file: data.xml!\nProgram will be exit!");
    EXPECT_EQ(result.notices[0].caption.fixedFormat, "Error");
    result = saveHistory(xml, history);
    EXPECT_TRUE(result.fatal);
    EXPECT_EQ(result.notices.at(0).text.fixedFormat,
              "Cannot load file: data.xml!\nThe program will be exit!");
    ::chmod(dir.path().c_str(), 0755);
    EXPECT_EQ(TempDir::read(xml), broken);
}

// A small file nested very deep is refused quickly instead of being re-indented into a huge
// one; a history of normal depth saves to the same bytes every time.
TEST_F(HistoryStoreTest, DeepNestingIsRefusedAndSavesDoNotGrow)
{
    std::string deep;
    for (int i = 0; i < 20000; ++i)
        deep += "<a>";
    dir.write("data.xml", "<Data>" + deep + "</Data>");
    FileHistory history;
    const HistoryStoreResult result = loadHistory(xml, history);
    EXPECT_TRUE(result.ok);
    EXPECT_EQ(movedAside(dir).size(), 1u);
    EXPECT_LT(std::filesystem::file_size(xml), 200u);

    std::string nested = "<Data><files><file path=\"/fw/a.hex\"/></files>";
    for (int i = 0; i < 40; ++i)
        nested += "<k>";
    nested += "text";
    for (int i = 0; i < 40; ++i)
        nested += "</k>";
    dir.write("data.xml", nested + "</Data>");
    ASSERT_TRUE(loadHistory(xml, history).ok);
    ASSERT_TRUE(saveHistory(xml, history).ok);
    const std::string first = TempDir::read(xml);
    ASSERT_TRUE(saveHistory(xml, history).ok);
    EXPECT_EQ(TempDir::read(xml), first);
}

// An installed program on a fresh account: HOME holds nothing, the data folder does not exist
// yet; the first start creates it with an empty history, and opening a file saves it there.
TEST_F(HistoryStoreTest, FirstStartOfAnInstalledProgramCreatesTheDataFolder)
{
    const auto locations = kfp::shell::chooseSettingsLocations(
        "/usr/bin", false, [this](const char* name) -> std::optional<std::string> {
            if (std::string_view(name) == "HOME")
                return dir.path().string();
            return std::nullopt;
        });
    const std::string file = locations.historyFile().string();
    EXPECT_EQ(file, dir.file(".local/share/kfp/data.xml"));
    FileHistory history;
    const HistoryStoreResult loaded = loadHistory(file, history);
    EXPECT_TRUE(loaded.ok);
    EXPECT_FALSE(loaded.fatal);
    history.add(makeFileEntry(pathOf(1)));
    ASSERT_TRUE(saveHistory(file, history).ok);
    EXPECT_EQ(pathsIn(file), paths(1, 1));
}

// A document without "Data" gets one, and everything else in it stays.
TEST_F(HistoryStoreTest, MissingDataElementIsAdded)
{
    struct Case {
        std::string text;
        std::string dataPath; // where the history then lives
        std::string kept;
    };
    const Case cases[] = {
        {"", "/Data/files/file[last()]", ""},
        {"<?xml version=\"1.0\"?>\n<!-- only a comment -->\n", "/Data/files/file[last()]",
         "<!-- only a comment -->"},
        {"<Settings theme=\"dark\"><file path=\"/old/x.hex\"/></Settings>",
         "/Settings/Data/files/file[last()]", "<file path=\"/old/x.hex\" />"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        dir.write("data.xml", c.text);
        FileHistory history;
        ASSERT_TRUE(loadHistory(xml, history).ok);
        history.add(makeFileEntry(pathOf(7)));
        const HistoryStoreResult saved = saveHistory(xml, history);
        ASSERT_TRUE(saved.ok);
        EXPECT_FALSE(saved.fatal);
        pugi::xml_document document;
        ASSERT_TRUE(document.load_file(xml.c_str()));
        EXPECT_STREQ(document.select_node(c.dataPath.c_str()).node().attribute("path").value(),
                     pathOf(7).c_str());
        EXPECT_NE(TempDir::read(xml).find(c.kept), std::string::npos) << TempDir::read(xml);
        // Saving again does not add a second Data element.
        ASSERT_TRUE(saveHistory(xml, history).ok);
        ASSERT_TRUE(document.load_file(xml.c_str()));
        EXPECT_EQ(document.select_nodes("//Data").size(), 1u);
    }
}

// A data.xml written on a Chinese system in its code page reads in that code page and is
// rewritten as UTF-8 with a declaration that says so.
TEST_F(HistoryStoreTest, DeclaredGbkEncodingIsReadAndRewrittenConsistently)
{
    // "/数据/a.hex" in GBK: 数 = CA FD, 据 = BE DD.
    dir.write("data.xml", "<?xml version=\"1.0\" encoding=\"GB2312\"?>\n<Data><files>"
                          "<file path=\"/\xCA\xFD\xBE\xDD/a.hex\"/></files></Data>\n");
    FileHistory history;
    ASSERT_TRUE(loadHistory(xml, history).ok);
    ASSERT_EQ(history.count(), 1);
    EXPECT_EQ(history.row(0)->path, "/数据/a.hex");
    history.add(makeFileEntry("/新/b.bin"));
    ASSERT_TRUE(saveHistory(xml, history).ok);
    const std::string rewritten = TempDir::read(xml);
    EXPECT_NE(rewritten.find("encoding=\"UTF-8\""), std::string::npos) << rewritten;
    EXPECT_EQ(pathsIn(xml), (std::vector<std::string>{"/数据/a.hex", "/新/b.bin"}));
    FileHistory reloaded;
    ASSERT_TRUE(loadHistory(xml, reloaded).ok);
    EXPECT_EQ(reloaded.row(1)->path, "/数据/a.hex");
}

// Something that is not a regular file, or is far too large, is refused at once (a FIFO would
// otherwise block the start, a link to /dev/zero never end) and moved aside like a damaged file.
TEST_F(HistoryStoreTest, NonRegularOrHugeDataXmlIsMovedAsideWithoutWaiting)
{
    ASSERT_EQ(::mkfifo(dir.file("fifo.xml").c_str(), 0600), 0);
    std::filesystem::create_symlink("/dev/zero", dir.file("zero.xml"));
    dir.write("huge.xml", "<Data>" + std::string(2u << 20, ' ') + "</Data>");
    for (const char* name : {"fifo.xml", "zero.xml", "huge.xml"}) {
        SCOPED_TRACE(name);
        FileHistory history;
        const HistoryStoreResult result = loadHistory(dir.file(name), history);
        EXPECT_TRUE(result.ok);
        EXPECT_EQ(result.movedAside.rfind(dir.file(name) + ".bad-", 0), 0u);
        EXPECT_EQ(result.notices.size(), 1u);
        EXPECT_TRUE(std::filesystem::is_regular_file(dir.file(name)));
    }
    // The moved-aside file is the user's, whole.
    for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
        if (entry.path().filename().string().starts_with("huge.xml.bad-")) {
            EXPECT_EQ(entry.file_size(), (2u << 20) + 13);
        }
}

} // namespace
