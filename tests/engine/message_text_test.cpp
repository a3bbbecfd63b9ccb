// The data layer's texts fixed in Chinese as the window and kfp-cli show them: each byte for byte
// in Chinese (and with no table at all), the language's text in English.
#include "app/chips/config_messages.h"
#include "app/chips/uid.h"
#include "app/data/hex_format.h"
#include "app/data/image_file.h"
#include "app/data/project_file.h"
#include "app/data/testing/plain_configuration.h"
#include "app/engine/fixed_texts.h"
#include "app/engine/message_text.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <unistd.h>

namespace kfp::test {
namespace {

using namespace kfp::data;

// Builds the table from the language file of that name in the source tree's language folder, the
// same file the running program reads, so the expected strings below check the shipped text
// itself.
shell::LanguageTable shippedTable(const std::string& name)
{
    return shell::LanguageTable::fromFile(KFP_SOURCE_DIR "/language/" + name + ".ini", nullptr,
                                          nullptr);
}

// Gives each test a scratch folder for files the loaders read or write: SetUp creates it and
// TearDown removes it with everything in it.
class FixedMessageTexts : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The process id in the folder name keeps test processes that run at the same time from
        // sharing or deleting each other's files.
        m_folder = std::filesystem::temp_directory_path() /
                   ("kfp-message-text-" + std::to_string(::getpid()));
        std::filesystem::create_directories(m_folder);
    }
    void TearDown() override { std::filesystem::remove_all(m_folder); }

    // Writes `bytes` unchanged (binary mode, so a "\r\n" stays two bytes) into the scratch folder
    // and returns the full path to pass to a loader.
    std::string write(const std::string& name, const std::string& bytes)
    {
        const auto path = m_folder / name;
        // The stream is a temporary, so it is closed and flushed at the end of this statement,
        // before any loader opens the file.
        std::ofstream(path, std::ios::binary) << bytes;
        return path.string();
    }
    // A path inside the scratch folder that no test writes, so loading it meets a file that does
    // not exist.
    std::string missing() const { return (m_folder / "gone.hex").string(); }

private:
    std::filesystem::path m_folder;
};

TEST_F(FixedMessageTexts, ChineseByteForByteEnglishFromTheLanguageFile)
{
    const std::string malformed = write("bad.hex", ":10000000000102\r\n");
    const std::string gone = missing();
    // A project built from three images and a plain configuration; reading it back below is
    // expected to stop with needsAdvancedUser.
    ImageSet hqImages(3);
    testing::PlainConfiguration hqConfiguration;
    const auto hqProject = *buildProject(hqImages, hqConfiguration);

    // What each source gives: the notice whose text (or caption) is shown.
    struct Source {
        const char* what;
        std::function<std::string(const shell::LanguageTable&)> shown;
        std::string chinese;
        std::string english;
    };
    // Each source is run once with each shipped table, so one lambda yields both the Chinese and
    // the English expectation.
    const Source sources[] = {
        {"HEX line error",
         [](const shell::LanguageTable& t) { return engine::messageText(hexLineError(3), t); },
         "读取第 3 行出错，数据格式不正确!",
         "Line 3 could not be read: it is not a valid HEX record!"},
        {"malformed HEX box and its caption",
         [&](const shell::LanguageTable& t) {
             ImageSet images(1);
             ImageFileLoader loader;
             const ImageLoadResult result = loader.load(makeFileEntry(malformed), images);
             EXPECT_EQ(result.notices.size(), 1u);
             if (result.notices.empty())
                 return std::string();
             // The box text and its caption are joined with "|" so a single string comparison
             // checks both.
             return engine::messageText(result.notices[0].text, t) + "|" +
                    engine::messageText(result.notices[0].caption, t);
         },
         "读取第 1 行出错，数据格式不正确!|错误提示信息",
         "Line 1 could not be read: it is not a valid HEX record!|Error"},
        {"missing file box",
         [&](const shell::LanguageTable& t) {
             ImageSet images(1);
             ImageFileLoader loader;
             loader.load(makeFileEntry(gone), images); // the first time says nothing
             const ImageLoadResult result = loader.load(makeFileEntry(gone), images);
             EXPECT_EQ(result.notices.size(), 1u);
             return result.notices.empty() ? std::string()
                                           : engine::messageText(result.notices[0].text, t);
         },
         "文件 \"" + gone + "\" 不存在！", "The file \"" + gone + "\" does not exist!"},
        {"project that needs the advanced login",
         [&](const shell::LanguageTable& t) {
             ImageSet images(0);
             testing::PlainConfiguration configuration;
             const ProjectOpenResult result =
                 readProject(hqProject, "hq.prj", images, configuration, false);
             EXPECT_EQ(result.status, ProjectOpenStatus::needsAdvancedUser);
             return result.notices.empty() ? std::string()
                                           : engine::messageText(result.notices[0].text, t);
         },
         "当前系统权限不足，无法打开此项目文件，请先进入高级模式后再打开！",
         "Opening this project file needs advanced-user rights: log in as an advanced user first, "
         "then open it!"},
        {"project save refused for its UID",
         [&](const shell::LanguageTable& t) {
             ImageSet images(0);
             testing::PlainConfiguration configuration;
             // A UID length error carrying 28, the count that both expected save-refusal texts
             // name.
             configuration.uidFailure = chips::UidError{chips::UidError::Kind::Length, 28};
             const ProjectSaveResult result =
                 saveProject(write("a.prj", ""), images, configuration);
             EXPECT_EQ(result.status, ProjectSaveStatus::refused);
             return result.notices.empty() ? std::string()
                                           : engine::messageText(result.notices[0].text, t);
         },
         "保存项目失败\nUID输入不合法,需要输入28个字符!\n",
         "Saving the project failed\nInvalid UID: enter 28 hexadecimal digits!\n"},
    };
    // An empty table, for the fallback checks after the loop.
    const shell::LanguageTable none;
    const shell::LanguageTable chinese = shippedTable("chinese");
    const shell::LanguageTable english = shippedTable("english");
    for (const Source& source : sources) {
        SCOPED_TRACE(source.what);
        EXPECT_EQ(source.shown(chinese), source.chinese);
        EXPECT_EQ(source.shown(english), source.english);
    }
    // Without a table the fixed text stands (the key text of the save refusal's heading aside).
    EXPECT_EQ(sources[0].shown(none), sources[0].chinese);
    EXPECT_EQ(sources[1].shown(none), sources[1].chinese);
    EXPECT_EQ(sources[3].shown(none), sources[3].chinese);
}

// The keys that stand for the fixed texts the code holds: the Chinese file has each text byte for
// byte, the English file a text without a Chinese character.
TEST(FixedTextKeys, ChineseFileHoldsTheFixedTexts)
{
    const std::pair<std::string_view, std::string_view> pairs[] = {
        {engine::kEnterIcpFirstKey, engine::kEnterIcpFirstText},
        {engine::kConfigRestoreFailedKey, engine::kConfigRestoreFailedText},
        {engine::kVersionQueryFailedKey, engine::kVersionQueryFailedText},
        {engine::kFirmwareUpToDateKey, engine::kFirmwareUpToDateFormat},
        {chips::config_text::kModelMismatchKey, chips::config_text::kModelMismatchText},
        {chips::kUidLengthErrorKey, chips::kUidLengthErrorFormat},
        {chips::kUidHexErrorKey, chips::kUidHexErrorText},
        {kFileErrorCaptionKey, kFileErrorCaption},
    };
    const shell::LanguageTable chinese = shippedTable("chinese");
    const shell::LanguageTable english = shippedTable("english");
    // The Chinese text must equal the constant byte for byte, so editing either the code or the
    // file without the other fails here.
    for (const auto& [key, text] : pairs) {
        EXPECT_EQ(chinese.find(key), text) << key;
        const auto translated = english.find(key);
        ASSERT_TRUE(translated) << key;
        // Every byte below 0x80 means the translation is plain ASCII; any UTF-8 encoded Chinese
        // character has all of its bytes at 0x80 or above, so none can be present.
        EXPECT_TRUE(std::all_of(translated->begin(), translated->end(), [](char c) {
            return static_cast<unsigned char>(c) < 0x80;
        })) << key;
    }
}

} // namespace
} // namespace kfp::test
