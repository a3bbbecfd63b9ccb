// The log: time-stamped lines in a success or failure colour, as the log pane shows them, with the
// line forms the operations write and the rule that bounds the log (the oldest lines go first).
#pragma once

#include "language_table.h"
#include "message_format.h"

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <deque>
#include <functional>
#include <initializer_list>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace kfp::shell {

struct Rgb {
    std::uint8_t red = 0;
    std::uint8_t green = 0;
    std::uint8_t blue = 0;
    bool operator==(const Rgb&) const = default;
};

inline constexpr Rgb kSuccessColour{0x46, 0x46, 0x46}; // dark grey
inline constexpr Rgb kFailureColour{0xFF, 0x00, 0x00};
inline constexpr std::string_view kLogFontFace = "Tahoma";
inline constexpr int kLogFontPoints = 9;
// The log keeps the newest this many lines: older texts are dropped, oldest first, as new ones
// come in.
inline constexpr std::size_t kLogLineLimit = 10000;
// "[YYYY-MM-DD hh:mm:ss]" at the start of a line.
inline constexpr std::size_t kBracketedTimeStampLength = 21;

// "YYYY-MM-DD hh:mm:ss".
std::string formatTimeStamp(const std::tm& time);
std::string currentTimeStamp();

// Language texts may hold a line end written as the four characters \r\n; the first one, unless
// it opens the text, becomes a real CR LF.
std::string expandEscapedLineEnd(std::string_view text);

// The line forms, each given the time stamp first.
namespace line {
std::string step(std::string_view stamp, std::string_view text);            // "[%s] %s\r\n"
std::string stepFailedCheck(std::string_view stamp, std::string_view text); // "[%s] %s!\r\n"
std::string icpConfirmed(std::string_view stamp, std::string_view text);    // then an empty line
// "[%s] %s，%s\r\n" in Chinese; the joint of text and status is the table's status_join.
std::string withStatus(const LanguageTable& table, std::string_view stamp, std::string_view text,
                       std::string_view status);
std::string keilDone(std::string_view stamp, std::string_view text); // "[%s] %s\n"
// "[%s]当前芯片型号不匹配.\r\n" in Chinese; the sentence is the table's model_mismatch.
std::string modelMismatch(const LanguageTable& table, std::string_view stamp);
std::string checkConfigFail(std::string_view stamp);
} // namespace line

// A line whose whole form is the key's text: the text (escaped line end expanded for the keys
// marked for it) used as the format of the given arguments, the time stamp usually first.
std::string keyLine(const LanguageTable& table, std::string_view key,
                    std::initializer_list<FormatArg> args);

// The text of a line for a message box: without the bracketed time stamp that starts it. A line
// that does not start with one is kept whole.
std::string withoutTimeStamp(std::string_view line);

// Lines in a text as a multi-line text control counts them: line ends (CR LF, CR or LF) plus one.
std::size_t countLines(std::string_view text);

class LogModel {
public:
    struct Segment {
        std::string text;
        Rgb colour;
    };
    // Called after each append, on the appending thread, in the order of the appends, with the
    // number of oldest texts the append dropped. It may read the log but must not append to it.
    using Observer = std::function<void(const Segment& added, std::size_t dropped)>;

    // Adds the text (which carries its own line ends) in the success or failure colour, then
    // drops the oldest texts, each whole, while the log holds more than `lineLimit` line ends
    // (the newest text always stays). Returns how many texts were dropped. Any thread may
    // append; each text stays whole.
    std::size_t append(std::string_view text, bool success);

    std::vector<Segment> segments() const;
    std::string text() const;
    std::size_t lineCount() const;
    void setObserver(Observer observer);
    // Empties the log.
    void clear();
    // kLogLineLimit unless set; at least 1.
    void setLineLimit(std::size_t lines);

private:
    std::mutex m_appendMutex;
    mutable std::mutex m_mutex;
    std::deque<Segment> m_segments;
    std::deque<std::size_t> m_segmentLineEnds; // the line ends each text added
    std::size_t m_lineLimit = kLogLineLimit;
    std::size_t m_lineEnds = 0;
    bool m_endsWithCr = false; // a CR at the end may pair with an LF that opens the next text
    Observer m_observer;
};

} // namespace kfp::shell
