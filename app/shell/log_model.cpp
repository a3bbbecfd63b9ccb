/*
 * Builds log line texts and keeps the bounded log itself. The line helpers join a stamp, a text
 * and a line end; keyLine and withStatus take their format from a language table and pass it
 * through formatMessage. LogModel keeps each appended text whole, with its colour and its count of
 * line ends, so trimming drops whole texts from the front. m_appendMutex orders appends and clears
 * together with their notifications, while m_mutex guards the data that readers copy.
 */
#include "log_model.h"

#include "message_keys.h"

#include <cstdio>

namespace kfp::shell {

namespace {

std::string bracketed(std::string_view stamp, std::string_view text)
{
    std::string out = "[";
    out += stamp;
    out += "] ";
    out += text;
    return out;
}

// CR LF counts as one end, a lone CR or LF as one each: "a\r\nb\n" gives 2. An LF at index 0 pairs
// with a CR that ended the previous text.
std::size_t countLineEnds(std::string_view text, bool previousEndsWithCr)
{
    std::size_t count = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r') {
            ++count;
        } else if (text[i] == '\n') {
            const bool pairsWithCr = i > 0 ? text[i - 1] == '\r' : previousEndsWithCr;
            if (!pairsWithCr) {
                ++count;
            }
        }
    }
    return count;
}

} // namespace

std::string formatTimeStamp(const std::tm& time)
{
    char buffer[64];
    // struct tm counts years from 1900 and months from 0, hence the offsets.
    std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02d %02d:%02d:%02d", time.tm_year + 1900,
                  time.tm_mon + 1, time.tm_mday, time.tm_hour, time.tm_min, time.tm_sec);
    return buffer;
}

std::string currentTimeStamp()
{
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    return formatTimeStamp(local);
}

std::string expandEscapedLineEnd(std::string_view text)
{
    constexpr std::string_view kEscaped = "\\r\\n";
    std::string out(text);
    const std::size_t at = out.find(kEscaped);
    // Only the first escaped pair is expanded, and not when it opens the text (at == 0).
    if (at != std::string::npos && at > 0) {
        out.replace(at, kEscaped.size(), "\r\n");
    }
    return out;
}

namespace line {

std::string step(std::string_view stamp, std::string_view text)
{
    return bracketed(stamp, text) + "\r\n";
}

std::string stepFailedCheck(std::string_view stamp, std::string_view text)
{
    return bracketed(stamp, text) + "!\r\n";
}

std::string icpConfirmed(std::string_view stamp, std::string_view text)
{
    return bracketed(stamp, text) + "\r\n\r\n";
}

std::string withStatus(const LanguageTable& table, std::string_view stamp, std::string_view text,
                       std::string_view status)
{
    return "[" + std::string(stamp) + "] " +
           formatMessage(table.fixedText("status_join", "%s，%s"), {text, status}) + "\r\n";
}

std::string keilDone(std::string_view stamp, std::string_view text)
{
    return bracketed(stamp, text) + "\n";
}

std::string modelMismatch(const LanguageTable& table, std::string_view stamp)
{
    return "[" + std::string(stamp) + "]" +
           table.fixedText("model_mismatch", "当前芯片型号不匹配.") + "\r\n";
}

std::string checkConfigFail(std::string_view stamp)
{
    return "[" + std::string(stamp) + "]Check Config Fail \n";
}

} // namespace line

std::string keyLine(const LanguageTable& table, std::string_view key,
                    std::initializer_list<FormatArg> args)
{
    // A missing key yields the key itself, which then serves as the format.
    std::string format = table.text(key);
    const MessageKey* known = findMessageKey(key);
    if (known != nullptr && known->escapedLineEnd) {
        format = expandEscapedLineEnd(format);
    }
    return formatMessage(format, args);
}

std::string withoutTimeStamp(std::string_view text)
{
    // Checks only the '[' at index 0 and the ']' at index 20, not the characters between them.
    const bool stamped = text.size() >= kBracketedTimeStampLength && text.front() == '[' &&
                         text[kBracketedTimeStampLength - 1] == ']';
    if (!stamped) {
        return std::string(text);
    }
    return std::string(text.substr(kBracketedTimeStampLength));
}

std::size_t countLines(std::string_view text)
{
    return countLineEnds(text, false) + 1;
}

std::size_t LogModel::append(std::string_view text, bool success)
{
    Segment added{std::string(text), success ? kSuccessColour : kFailureColour};
    // Held through the notification too, so an observer sees the appends in the log's order.
    const std::lock_guard appendLock(m_appendMutex);
    std::size_t dropped = 0;
    Observer observer;
    {
        const std::lock_guard lock(m_mutex);
        // Counted before m_endsWithCr is updated, since pairing looks at the previous text's last
        // byte.
        const std::size_t ends = countLineEnds(text, m_endsWithCr);
        m_lineEnds += ends;
        // An empty text leaves the CR state alone, so a CR before it still pairs with an LF after
        // it.
        if (!text.empty()) {
            m_endsWithCr = text.back() == '\r';
        }
        m_segments.push_back(added);
        m_segmentLineEnds.push_back(ends);
        // With a limit of 3 and two texts of 2 ends each, the total is 4, so the first text is
        // dropped and 2 remain. The size check keeps the newest text even when it alone exceeds
        // the limit.
        while (m_lineEnds > m_lineLimit && m_segments.size() > 1) {
            m_lineEnds -= m_segmentLineEnds.front();
            m_segments.pop_front();
            m_segmentLineEnds.pop_front();
            ++dropped;
        }
        // Copied so the observer runs after m_mutex is released; it can then call segments() or
        // text(), which take only m_mutex.
        observer = m_observer;
    }
    if (observer) {
        observer(added, dropped);
    }
    return dropped;
}

void LogModel::clear()
{
    const std::lock_guard appendLock(m_appendMutex);
    const std::lock_guard lock(m_mutex);
    m_segments.clear();
    m_segmentLineEnds.clear();
    m_lineEnds = 0;
    m_endsWithCr = false;
}

void LogModel::setLineLimit(std::size_t lines)
{
    const std::lock_guard lock(m_mutex);
    // Zero becomes 1. Trimming happens only in append, so a lower limit takes effect on the next
    // append.
    m_lineLimit = lines == 0 ? 1 : lines;
}

std::vector<LogModel::Segment> LogModel::segments() const
{
    const std::lock_guard lock(m_mutex);
    return {m_segments.begin(), m_segments.end()};
}

std::string LogModel::text() const
{
    const std::lock_guard lock(m_mutex);
    std::string out;
    for (const Segment& segment : m_segments) {
        out += segment.text;
    }
    return out;
}

std::size_t LogModel::lineCount() const
{
    const std::lock_guard lock(m_mutex);
    // Line ends plus one, as countLines counts; an empty log has one line.
    return m_lineEnds + 1;
}

void LogModel::setObserver(Observer observer)
{
    const std::lock_guard lock(m_mutex);
    m_observer = std::move(observer);
}

} // namespace kfp::shell
