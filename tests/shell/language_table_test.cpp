#include "app/shell/language_table.h"

#include "app/shell/ini_document.h"
#include "app/shell/message_keys.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <regex>
#include <set>

namespace kfp::shell {
namespace {

using testing::TempDir;

const std::filesystem::path kLanguageFolder = std::filesystem::path(KFP_SOURCE_DIR) / "language";

TEST(LanguageTableTest, LoadsTheStringTableSectionAndLooksTextsUp)
{
    const auto table = LanguageTable::fromBytes("[other]\nmsg_error=not this one\n"
                                                "[String Table]\n"
                                                "msg_error=Error\n"
                                                "msg_conn_ok=[%s] Programmer %d connected\\r\\n\n"
                                                "custom_key=kept too\n",
                                                nullptr, nullptr);
    EXPECT_EQ(table.size(), 3u);
    EXPECT_EQ(table.text("msg_error"), "Error");
    EXPECT_EQ(table.find("custom_key"), "kept too");
    // A missing key: nothing from find (callers that test for the key skip their display), the
    // key itself from text.
    EXPECT_FALSE(table.find("current_mcu"));
    EXPECT_EQ(table.text("current_mcu"), "current_mcu");
    EXPECT_EQ(table.format("msg_conn_ok", {"2024-01-02 03:04:05", 1}),
              "[2024-01-02 03:04:05] Programmer 1 connected\\r\\n");
    EXPECT_EQ(table.keys(), (std::vector<std::string>{"custom_key", "msg_conn_ok", "msg_error"}));
}

TEST(LanguageTableTest, ReadsGbkFiles)
{
    // "错误" and "编程器 %d 连接成功" in code page 936.
    const std::string gbk = "[String Table]\r\nmsg_error=\xB4\xED\xCE\xF3\r\n"
                            "msg_conn_ok=[%s] \xB1\xE0\xB3\xCC\xC6\xF7 %d "
                            "\xC1\xAC\xBD\xD3\xB3\xC9\xB9\xA6\r\n";
    LanguageLoadReport report;
    const auto table = LanguageTable::fromBytes(gbk, nullptr, &report);
    EXPECT_TRUE(report.fileRead);
    EXPECT_EQ(table.text("msg_error"), "错误");
    EXPECT_EQ(table.text("msg_conn_ok"), "[%s] 编程器 %d 连接成功");

    // Bytes that are neither UTF-8 nor GBK give an empty table and say why.
    const auto garbage =
        LanguageTable::fromBytes("[String Table]\nmsg_error=\xFF\xFF\n", nullptr, &report);
    EXPECT_TRUE(garbage.empty());
    EXPECT_FALSE(report.fileRead);
    EXPECT_FALSE(report.error.empty());
}

TEST(LanguageTableTest, TextsThatDoNotFitTheirArgumentsTakeTheOtherLanguagesText)
{
    const auto english = LanguageTable::fromBytes("[String Table]\n"
                                                  "func_rpee_err=Reading Flash block %d failed\n"
                                                  "func_cbpee_err=%s\n", // refused itself
                                                  nullptr, nullptr);
    LanguageLoadReport report;
    const auto edited = LanguageTable::fromBytes("[String Table]\n"
                                                 "func_rpee_err=读取第 %s 块失败\n"
                                                 "func_cbpee_err=%n\n"
                                                 "area_pee=已用 %d / %d\n"
                                                 "msg_error=100% sure\n", // never a format
                                                 &english, &report);
    EXPECT_TRUE(report.fileRead);
    EXPECT_EQ(report.replacedKeys, std::vector<std::string>{"func_rpee_err"});
    EXPECT_EQ(report.droppedKeys, std::vector<std::string>{"func_cbpee_err"});
    EXPECT_EQ(edited.format("func_rpee_err", {2}), "Reading Flash block 2 failed");
    EXPECT_EQ(edited.format("func_cbpee_err", {1, 2, 3, 4}), "func_cbpee_err");
    EXPECT_EQ(edited.format("area_pee", {16, 4096}), "已用 16 / 4096");
    EXPECT_EQ(edited.text("msg_error"), "100% sure");
}

// A file short of a key, or whose text and the other language's both break, never shows the key:
// the other language's text stands in, and a text the program fixes beats a borrowed one.
TEST(LanguageTableTest, KeysTheFileLacksTakeTheOtherLanguagesText)
{
    const auto chinese = LanguageTable::fromBytes("[String Table]\n"
                                                  "func_wpee_err=写Flash第%d块失败: %s\n"
                                                  "need_icp=请先进入ICP再执行此操作\n"
                                                  "func_cbpee_err=%n\n", // refused itself
                                                  nullptr, nullptr);
    LanguageLoadReport report;
    const auto english = LanguageTable::fromBytes("[String Table]\n"
                                                  "msg_error=Error\n"
                                                  "func_cbpee_err=%n\n",
                                                  &chinese, &report);
    EXPECT_EQ(report.filledKeys, (std::vector<std::string>{"func_wpee_err", "need_icp"}));
    EXPECT_EQ(report.droppedKeys, std::vector<std::string>{"func_cbpee_err"});
    EXPECT_EQ(english.format("func_wpee_err", {7, "error.x"}), "写Flash第7块失败: error.x");
    EXPECT_EQ(english.text("msg_error"), "Error");
    // Fixed texts: the program's own one rather than the borrowed Chinese, the file's own when it
    // has one, and the fixed text when neither table has a fitting text.
    EXPECT_EQ(english.fixedText("need_icp", "Enter ICP first"), "Enter ICP first");
    EXPECT_EQ(chinese.fixedText("need_icp", "Enter ICP first"), "请先进入ICP再执行此操作");
    EXPECT_EQ(english.fixedText("func_cbpee_err", "Check failed"), "Check failed");
    EXPECT_EQ(english.fixedText("msg_error", "Fehler"), "Error");

    // An unreadable file gives the other language's texts.
    TempDir dir;
    LanguageLoadReport missing;
    const auto none = LanguageTable::fromFile(dir.path() / "none.ini", &chinese, &missing);
    EXPECT_FALSE(missing.fileRead);
    EXPECT_FALSE(missing.error.empty());
    EXPECT_EQ(none.text("need_icp"), "请先进入ICP再执行此操作");
}

TEST(LanguageTableTest, KeepsEveryKeyOfALongSection)
{
    // Far more than the 4096 bytes a key list once had room for, with long names and texts.
    std::string file = "[String Table]\n";
    for (int i = 0; i < 2000; ++i) {
        file += "key_with_a_rather_long_name_" + std::to_string(i) + std::string(120, 'n') + "=" +
                std::string(2000, 't') + "\n";
    }
    const auto table = LanguageTable::fromBytes(file, nullptr, nullptr);
    EXPECT_EQ(table.size(), 2000u);
    EXPECT_EQ(table.text("key_with_a_rather_long_name_1999" + std::string(120, 'n')).size(), 2000u);
}

TEST(LanguageTableTest, MissingFileGivesAnEmptyTable)
{
    TempDir dir;
    LanguageLoadReport report;
    const auto table = LanguageTable::fromFile(dir.path() / "klingon.ini", nullptr, &report);
    EXPECT_TRUE(table.empty());
    EXPECT_FALSE(report.fileRead);
    EXPECT_FALSE(report.error.empty());
}

TEST(LanguageTableTest, NonRegularFileGivesAnEmptyTableAtOnce)
{
    TempDir dir;
    ASSERT_EQ(::mkfifo((dir.path() / "fifo.ini").c_str(), 0600), 0);
    std::filesystem::create_symlink("/dev/zero", dir.path() / "zero.ini");
    for (const char* name : {"fifo.ini", "zero.ini"}) {
        LanguageLoadReport report;
        const auto table = LanguageTable::fromFile(dir.path() / name, nullptr, &report);
        EXPECT_TRUE(table.empty()) << name;
        EXPECT_FALSE(report.fileRead) << name;
        EXPECT_NE(report.error.find("not a regular file"), std::string::npos) << report.error;
    }
}

// Both shipped language files hold exactly the program's keys, every text fits the arguments its
// callers pass, and no text is left empty.
TEST(LanguageTableTest, ShippedLanguageFilesAreCompleteAndFitTheirArguments)
{
    std::set<std::string> programKeys;
    for (const MessageKey& key : kMessageKeys) {
        EXPECT_TRUE(programKeys.insert(std::string(key.name)).second) << "twice: " << key.name;
    }
    for (const char* language : {"chinese", "english"}) {
        SCOPED_TRACE(language);
        const auto file = kLanguageFolder / (std::string(language) + ".ini");
        LanguageLoadReport report;
        const auto table = LanguageTable::fromFile(file, nullptr, &report);
        ASSERT_TRUE(report.fileRead) << report.error;
        EXPECT_TRUE(report.replacedKeys.empty());
        EXPECT_TRUE(report.droppedKeys.empty());
        const auto keys = table.keys();
        EXPECT_EQ(std::set<std::string>(keys.begin(), keys.end()), programKeys);
        // Each key appears once in the file, so no text is silently shadowed.
        const IniDocument ini(TempDir::read(file));
        EXPECT_EQ(ini.keys(kLanguageSection).size(), table.size());
        for (const MessageKey& key : kMessageKeys) {
            const auto text = table.find(key.name);
            ASSERT_TRUE(text) << key.name;
            EXPECT_FALSE(text->empty()) << key.name;
            const FormatCheck check = checkFormat(*text);
            if (!key.args.empty()) {
                // Every argument is shown.
                EXPECT_TRUE(check.ok) << key.name;
                EXPECT_EQ(check.kinds, key.args) << key.name;
            }
            // Lines made from a key text with a time stamp start with it, so a message box can
            // show the line without it. The file errors are box texts: path first, no stamp; the
            // status joint joins two texts.
            const bool boxText = key.name == "file_read_error" || key.name == "file_write_error" ||
                                 key.name == "update_latest" || key.name == "update_check_failed" ||
                                 key.name == "sw_installer_not_started" ||
                                 key.name == "fw_up_to_date" || key.name == "file_missing" ||
                                 key.name == "status_join" || key.name == "history_moved" ||
                                 // Texts of the engine's step lines and boxes: a model name or a
                                 // reason first; the line gets its stamp around the text.
                                 key.name == "model_selected" || key.name == "icp_left_model" ||
                                 key.name == "target_other_model" ||
                                 key.name == "target_unidentified" ||
                                 key.name == "target_no_answer" ||
                                 key.name == "recovery_question" ||
                                 key.name == "recovery_read_failed" || key.name == "recovery_done" ||
                                 // The saved configuration area of an unfinished erase.
                                 key.name.starts_with("eraseall_copy_") ||
                                 // Why a firmware file is refused: a box, or a step line.
                                 key.name == "fw_file_other_version" ||
                                 // Status bar fields.
                                 key.name == "status_firmware" || key.name == "status_chip" ||
                                 // Boxes of the recent lists, the log's save and dropped files.
                                 key.name == "recent_missing" || key.name == "log_save_failed" ||
                                 key.name == "drop_unknown";
            if (key.args.starts_with("s") && !boxText) {
                EXPECT_TRUE(text->starts_with("[%s]")) << key.name;
            }
        }
    }
    // English mode shows no Chinese: no text of the English file holds a character of the CJK
    // blocks or full-width punctuation (UTF-8 lead bytes E3..E9 and EF BC..EF BF).
    const LanguageTable english =
        LanguageTable::fromFile(kLanguageFolder / "english.ini", nullptr, nullptr);
    for (const std::string& key : english.keys()) {
        const std::string_view text = *english.find(key);
        for (std::size_t i = 0; i < text.size(); ++i) {
            const auto byte = static_cast<unsigned char>(text[i]);
            const bool cjk = byte >= 0xE3 && byte <= 0xE9;
            const bool fullWidth = byte == 0xEF && i + 1 < text.size() &&
                                   static_cast<unsigned char>(text[i + 1]) >= 0xBC;
            EXPECT_FALSE(cjk || fullWidth) << key << ": " << text;
        }
    }
    const std::string selector = TempDir::read(kLanguageFolder / "language.ini");
    EXPECT_EQ(IniDocument(selector).value("settings", "language"), "chinese");
}

// Every key the program's sources look up (text("..."), fixedText("...", ...), format("...", ...),
// keyLine(table, "...", ...) and constants named ...Key) is a key of the tables, so both shipped
// files hold it.
TEST(LanguageTableTest, EveryKeyTheSourcesUseIsInBothTables)
{
    std::set<std::string> programKeys;
    for (const MessageKey& key : kMessageKeys)
        programKeys.insert(std::string(key.name));
    const std::regex lookup(
        R"re((?:\b(?:text|fixedText|format|findText)\(\s*|keyLine\([^,()]*,\s*|Key\s*=\s*)"([a-z][a-z0-9_]*)")re");
    std::set<std::string> used;
    const auto root = std::filesystem::path(KFP_SOURCE_DIR) / "app";
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
        const auto extension = entry.path().extension();
        if (!entry.is_regular_file() || (extension != ".cpp" && extension != ".h"))
            continue;
        const std::string source = TempDir::read(entry.path());
        for (std::sregex_iterator it(source.begin(), source.end(), lookup), end; it != end; ++it) {
            used.insert((*it)[1].str());
            EXPECT_TRUE(programKeys.contains((*it)[1].str()))
                << (*it)[1].str() << " in " << entry.path().lexically_relative(root).string();
        }
    }
    // The scan finds the keys in their usual forms (a regular expression that found nothing would
    // pass any source).
    for (const char* known : {"func_chkram_err", "chkram_model_hint", "need_icp", "fw_file_no_end",
                              "chip_id_read_failed", "reason_chip_locked"})
        EXPECT_TRUE(used.contains(known)) << known;
}

} // namespace
} // namespace kfp::shell
