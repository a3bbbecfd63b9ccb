#include "app/shell/ini_document.h"

#include <gtest/gtest.h>

#include <string>

namespace kfp::shell {
namespace {

// A Keil-style TOOLS.INI as another program writes it: CR LF line ends, quotes, parentheses,
// comments, blank lines between sections, and a last line without a line end.
const std::string kToolsIni = "[UV2]\r\n"
                              "ORGANIZATION=\"Acme Embedded\"\r\n"
                              "NAME=Engineer\r\n"
                              "CDB0=UV4\\Default.cdb (\"Default Database\")\r\n"
                              "CDB1=UV4\\ARM.CDB (\"ARM Devices\")\r\n"
                              "\r\n"
                              "[C51]\r\n"
                              "PATH=\"C:\\Keil_v5\\C51\\\"\r\n"
                              "VERSION = V9.60\r\n"
                              "; debug drivers\r\n"
                              "TDRV0=BIN\\MON51.DLL (\"Keil Monitor-51 Driver\")\r\n"
                              "TDRV1=BIN\\ISD51.DLL (\"Keil ISD51 In-System Debugger\")\r\n"
                              "\r\n"
                              "[ARM]\r\n"
                              "PATH=ARM";

TEST(IniDocumentTest, ReadsLikeTheProfileFunctions)
{
    const IniDocument ini(kToolsIni);
    EXPECT_EQ(ini.serialize(), kToolsIni);
    EXPECT_EQ(ini.value("uv2", "name"), "Engineer");
    EXPECT_EQ(ini.value("C51", "version"), "V9.60");
    // One pair of quotes around a value is not part of it.
    EXPECT_EQ(ini.value("C51", "PATH"), "C:\\Keil_v5\\C51\\");
    EXPECT_EQ(ini.value("ARM", "PATH"), "ARM");
    EXPECT_EQ(ini.value("C51", "missing", "fallback"), "fallback");
    EXPECT_EQ(ini.value("NOSECTION", "PATH", "fallback"), "fallback");
    EXPECT_EQ(ini.sectionNames(), (std::vector<std::string>{"UV2", "C51", "ARM"}));
    EXPECT_EQ(ini.keys("C51"), (std::vector<std::string>{"PATH", "VERSION", "TDRV0", "TDRV1"}));
    const auto drivers = ini.entries("c51");
    ASSERT_EQ(drivers.size(), 4u);
    EXPECT_EQ(drivers[3].second, "BIN\\ISD51.DLL (\"Keil ISD51 In-System Debugger\")");
}

TEST(IniDocumentTest, FirstSectionAndFirstKeyWinAndOddLinesAreIgnored)
{
    const std::string text = "orphan=before any section\n"
                             "[A]\n"
                             "k=first\n"
                             "K=second\n"
                             "=no key\n"
                             "just words\n"
                             "#hash=comment\n"
                             "[broken\n"
                             "[a]\n"
                             "k=third\n"
                             "only=in second A\n";
    IniDocument ini(text);
    EXPECT_EQ(ini.value("A", "k"), "first");
    EXPECT_EQ(ini.keys("A"), (std::vector<std::string>{"k"}));
    EXPECT_FALSE(ini.value("A", "only"));
    EXPECT_FALSE(ini.value("A", "#hash"));
    EXPECT_EQ(ini.sectionNames(), (std::vector<std::string>{"A"}));

    ASSERT_TRUE(ini.setValue("a", "K", "changed"));
    std::string expected = text;
    expected.replace(expected.find("k=first"), 7, "k=changed");
    EXPECT_EQ(ini.serialize(), expected);
}

// Each edit of the foreign file changes exactly the bytes of its key and nothing else.
TEST(IniDocumentTest, EditsKeepEveryOtherByteOfAForeignFile)
{
    struct Case {
        const char* section;
        const char* key;
        const char* value;
        std::string expected;
    };
    auto replaced = [](std::string text, const std::string& from, const std::string& to) {
        text.replace(text.find(from), from.size(), to);
        return text;
    };
    const Case cases[] = {
        {"UV2", "CDB2", "UV4\\KORVEX.CDB (\"KORVEX MCU Database\")",
         replaced(kToolsIni, "CDB1=UV4\\ARM.CDB (\"ARM Devices\")\r\n",
                  "CDB1=UV4\\ARM.CDB (\"ARM Devices\")\r\n"
                  "CDB2=UV4\\KORVEX.CDB (\"KORVEX MCU Database\")\r\n")},
        {"C51", "TDRV2", "BIN\\ZTQ_Keil.dll (\"Korvex MCU Driver\")",
         replaced(kToolsIni, "Debugger\")\r\n",
                  "Debugger\")\r\nTDRV2=BIN\\ZTQ_Keil.dll (\"Korvex MCU Driver\")\r\n")},
        // The spacing around '=' of an existing line stays.
        {"c51", "version", "V9.61", replaced(kToolsIni, "VERSION = V9.60", "VERSION = V9.61")},
        // The last line had no line end and the new last line has none either.
        {"ARM", "VERSION", "5", kToolsIni + "\r\nVERSION=5"},
        {"KORVEX", "PATH", "C51\\INC\\KORVEX",
         kToolsIni + "\r\n\r\n[KORVEX]\r\nPATH=C51\\INC\\KORVEX\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.section) + "/" + c.key);
        IniDocument ini(kToolsIni);
        ASSERT_TRUE(ini.setValue(c.section, c.key, c.value));
        EXPECT_EQ(ini.serialize(), c.expected);
        EXPECT_EQ(ini.value(c.section, c.key), c.value);
    }
}

TEST(IniDocumentTest, KeepsByteOrderMarkLineEndStyleAndUnparsedBytes)
{
    const std::string text = std::string("\xEF\xBB\xBF[settings]\rlanguage=english\r") +
                             std::string("\0junk\xFF\n", 7) + "\n";
    IniDocument ini(text);
    EXPECT_EQ(ini.serialize(), text);
    EXPECT_EQ(ini.value("settings", "language"), "english");
    ASSERT_TRUE(ini.setValue("settings", "language", "chinese"));
    std::string expected = text;
    expected.replace(expected.find("english"), 7, "chinese");
    EXPECT_EQ(ini.serialize(), expected);

    // A new file takes LF line ends.
    IniDocument fresh;
    ASSERT_TRUE(fresh.setValue("DEFAULT", "MCUTYPE", "2"));
    EXPECT_EQ(fresh.serialize(), "[DEFAULT]\nMCUTYPE=2\n");
}

// A value reads back exactly as it was set, also one the reader would otherwise trim or unquote;
// those are written inside one more pair of quotes, every other value as it is.
TEST(IniDocumentTest, EveryValueReadsBackAsItWasSet)
{
    const struct {
        std::string value;
        std::string written; // the text after "K="
    } cases[] = {
        {"'a'", "\"'a'\""},
        {"\"a\"", "\"\"a\"\""},
        {"'a' ", "\"'a' \""},
        {"\"a b\"\t", "\"\"a b\"\t\""},
        {" a", "\" a\""},
        {"a ", "\"a \""},
        {"''", "\"''\""},
        {"\"\"", "\"\"\"\""},
        {"\"", "\""},
        {"'a", "'a"},
        {"a\"b'", "a\"b'"},
        {"", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("[" + c.value + "]");
        for (const char* text : {"", "[S]\nK=old\n"}) { // a new key and an existing one
            IniDocument ini(text);
            ASSERT_TRUE(ini.setValue("S", "K", c.value));
            EXPECT_EQ(ini.serialize(), "[S]\nK=" + c.written + "\n");
            EXPECT_EQ(IniDocument(ini.serialize()).value("S", "K"), c.value);
        }
    }
}

TEST(IniDocumentTest, RefusesNamesAndValuesThatWouldChangeTheFileStructure)
{
    const struct {
        const char* section;
        const char* key;
        std::string value;
    } refused[] = {
        {"UV2", "CDB=9", "x"},
        {"UV2", "CDB9", "x\r\n[UV2]\r\nCDB0=evil"},
        {"UV2", "CDB9", "a\nb"},
        {"UV2]", "CDB9", "x"},
        {"", "CDB9", "x"},
        {"UV2", "", "x"},
        {"UV2", ";comment", "x"},
        {"UV2", "[X]", "x"},
        {"UV2", "CDB9", std::string("nul\0byte", 8)},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(std::string(c.section) + "/" + c.key);
        IniDocument ini(kToolsIni);
        EXPECT_FALSE(ini.setValue(c.section, c.key, c.value));
        EXPECT_EQ(ini.serialize(), kToolsIni);
    }
}

} // namespace
} // namespace kfp::shell
