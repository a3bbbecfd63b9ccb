/*
 * Tests for the log line builders and for LogModel. The builders make time stamps and fixed line
 * shapes, and keyLine turns one escaped line end in a language text into a real one. LogModel
 * keeps a bounded list of coloured segments, one segment per append, and counts lines across
 * appends. It calls an observer with each added segment and the number of texts dropped to stay
 * under the line limit. Appends from several threads are also tested.
 */
#include "app/shell/log_model.h"

#include <gtest/gtest.h>

#include <thread>

namespace kfp::shell {
namespace {

// Nineteen characters: a date, a space and a time.
constexpr std::string_view kStamp = "2024-03-05 07:08:09";

TEST(LogModelTest, TimeStampIsNineteenCharactersOfLocalTime)
{
    std::tm time{};
    // tm_year counts years from 1900 and tm_mon counts from zero, so 2 is March.
    time.tm_year = 2024 - 1900;
    time.tm_mon = 2;
    time.tm_mday = 5;
    time.tm_hour = 7;
    time.tm_min = 8;
    time.tm_sec = 9;
    EXPECT_EQ(formatTimeStamp(time), kStamp);
    EXPECT_EQ(currentTimeStamp().size(), 19u);
}

TEST(LogModelTest, LineForms)
{
    EXPECT_EQ(line::step(kStamp, "读取FLASH完成"), "[2024-03-05 07:08:09] 读取FLASH完成\r\n");
    // The failed-check form appends an exclamation mark to the name.
    EXPECT_EQ(line::stepFailedCheck(kStamp, "RAM"), "[2024-03-05 07:08:09] RAM!\r\n");
    // The confirmation form ends with an empty line.
    EXPECT_EQ(line::icpConfirmed(kStamp, "ICP"), "[2024-03-05 07:08:09] ICP\r\n\r\n");
    // The two lines with fixed Chinese parts: the fixed text without a table, the language's
    // text with one.
    const LanguageTable none;
    const LanguageTable english = LanguageTable::fromBytes(
        "[String Table]\nstatus_join=%s, %s\nmodel_mismatch=Wrong model.\n", nullptr, nullptr);
    // Without a table, the fixed Chinese join with a full-width comma is used. With a table,
    // status_join ("%s, %s") joins the two parts.
    EXPECT_EQ(line::withStatus(none, kStamp, "整片擦除失败", "error.Target_Board_No_Ack!"),
              "[2024-03-05 07:08:09] 整片擦除失败，error.Target_Board_No_Ack!\r\n");
    EXPECT_EQ(line::withStatus(english, kStamp, "Erase failed", "error.Target_Board_No_Ack!"),
              "[2024-03-05 07:08:09] Erase failed, error.Target_Board_No_Ack!\r\n");
    // This form has no space after the bracketed stamp.
    EXPECT_EQ(line::modelMismatch(english, kStamp), "[2024-03-05 07:08:09]Wrong model.\r\n");
    // This form ends with a bare LF, and checkConfigFail ends with a space and an LF.
    EXPECT_EQ(line::keilDone(kStamp, "Keil"), "[2024-03-05 07:08:09] Keil\n");
    EXPECT_EQ(line::modelMismatch(none, kStamp), "[2024-03-05 07:08:09]当前芯片型号不匹配.\r\n");
    EXPECT_EQ(line::checkConfigFail(kStamp), "[2024-03-05 07:08:09]Check Config Fail \n");
}

TEST(LogModelTest, OnlyTheFirstEscapedLineEndAfterTheStartBecomesCrLf)
{
    const struct {
        const char* text;
        const char* expected;
    } cases[] = {
        {"[%s] ok\\r\\n", "[%s] ok\r\n"},
        {"a\\r\\nb\\r\\n", "a\r\nb\\r\\n"},
        {"\\r\\nat the start", "\\r\\nat the start"},
        {"no escape", "no escape"},
        {"half \\r only", "half \\r only"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(expandEscapedLineEnd(c.text), c.expected) << c.text;
    }
}

TEST(LogModelTest, KeyLinesExpandTheEscapeOnlyForTheListedKeys)
{
    // The \\r\\n in these strings reach the table as backslash sequences, not as control
    // characters.
    const auto table = LanguageTable::fromBytes("[String Table]\n"
                                                "msg_conn_ok=[%s] Programmer %d connected\\r\\n\n"
                                                "conf_ok=[%s] Written\\r\\n\n",
                                                nullptr, nullptr);
    const std::string connected = keyLine(table, "msg_conn_ok", {kStamp, 0});
    EXPECT_EQ(connected, "[2024-03-05 07:08:09] Programmer 0 connected\r\n");
    // conf_ok is not among the keys whose escape is expanded, so its backslashes stay.
    EXPECT_EQ(keyLine(table, "conf_ok", {kStamp}), "[2024-03-05 07:08:09] Written\\r\\n");
    // The box shows the line without its time stamp; a line without one stays whole.
    EXPECT_EQ(withoutTimeStamp(connected), " Programmer 0 connected\r\n");
    EXPECT_EQ(withoutTimeStamp("编程器未连接"), "编程器未连接");
    EXPECT_EQ(withoutTimeStamp("short"), "short");
}

TEST(LogModelTest, KeepsTheNewestTenThousandLinesDroppingWholeTextsOldestFirst)
{
    LogModel log;
    std::vector<std::size_t> droppedSeen;
    log.setObserver([&droppedSeen](const LogModel::Segment&, std::size_t dropped) {
        droppedSeen.push_back(dropped);
    });
    for (int i = 0; i < 10000; ++i) {
        // The second argument true gives the grey colour. No text is dropped while the log holds
        // at most ten thousand lines.
        ASSERT_EQ(log.append(line::step(kStamp, "line " + std::to_string(i)), true), 0u);
    }
    EXPECT_EQ(log.segments().size(), 10000u);
    EXPECT_EQ(log.lineCount(), 10001u); // the empty line after the last line end
    // The next line pushes out the oldest one only.
    EXPECT_EQ(log.append(line::step(kStamp, "line 10000"), false), 1u);
    auto segments = log.segments();
    ASSERT_EQ(segments.size(), 10000u);
    EXPECT_EQ(segments.front().text, "[2024-03-05 07:08:09] line 1\r\n");
    EXPECT_EQ(segments.back().text, "[2024-03-05 07:08:09] line 10000\r\n");
    EXPECT_EQ(segments.back().colour, kFailureColour);
    EXPECT_EQ(droppedSeen.back(), 1u);
    // A text of three lines drops three one-line texts; texts are never cut.
    EXPECT_EQ(log.append("a\nb\nc\n", true), 3u);
    segments = log.segments();
    EXPECT_EQ(segments.front().text, "[2024-03-05 07:08:09] line 4\r\n");
    EXPECT_EQ(log.lineCount(), 10001u);
    // A single text longer than the limit stays whole; everything before it goes.
    log.setLineLimit(5);
    // All 9,998 earlier texts are dropped, and the seven-line text stays whole although the limit
    // is five.
    EXPECT_EQ(log.append("1\n2\n3\n4\n5\n6\n7\n", true), 9998u);
    ASSERT_EQ(log.segments().size(), 1u);
    EXPECT_EQ(log.text(), "1\n2\n3\n4\n5\n6\n7\n");
    log.clear();
    EXPECT_TRUE(log.segments().empty());
    // An empty log still counts one, empty, line.
    EXPECT_EQ(log.lineCount(), 1u);
}

TEST(LogModelTest, ColoursAndLineCounting)
{
    LogModel log;
    std::vector<std::pair<std::string, std::size_t>> seen;
    log.setObserver([&seen](const LogModel::Segment& added, std::size_t dropped) {
        seen.emplace_back(added.text, dropped);
    });
    log.append("grey ", true);
    log.append("red\r", false);
    // The leading LF completes the CR from the previous append. The lines are "grey red", "LF
    // only", "CR only" and the empty one after the final CR, four in all.
    log.append("\nLF only\nCR only\r", true);
    const auto segments = log.segments();
    // Each append makes one segment, whatever line ends it holds.
    ASSERT_EQ(segments.size(), 3u);
    EXPECT_EQ(segments[0].colour, (Rgb{0x46, 0x46, 0x46}));
    EXPECT_EQ(segments[1].colour, (Rgb{0xFF, 0x00, 0x00}));
    EXPECT_EQ(log.text(), "grey red\r\nLF only\nCR only\r");
    // A CR LF split across two appends is one line end.
    EXPECT_EQ(log.lineCount(), countLines(log.text()));
    EXPECT_EQ(log.lineCount(), 4u);
    // The observer is called once for each append.
    EXPECT_EQ(seen.size(), 3u);
}

TEST(LogModelTest, TextsAppendedFromSeveralThreadsStayWhole)
{
    LogModel log;
    std::vector<std::thread> threads;
    // Four threads each append 20 lines, 80 in all, which is far below the limit.
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&log, t] {
            for (int i = 0; i < 20; ++i) {
                log.append(line::step(kStamp, "thread " + std::to_string(t)), true);
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    // 80 lines: nothing was dropped and each segment is one whole line.
    const auto segments = log.segments();
    ASSERT_EQ(segments.size(), 80u);
    for (const auto& segment : segments) {
        EXPECT_TRUE(segment.text.starts_with("[2024-03-05 07:08:09] thread ")) << segment.text;
        EXPECT_TRUE(segment.text.ends_with("\r\n"));
    }
}

} // namespace
} // namespace kfp::shell
