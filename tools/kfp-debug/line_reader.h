// Line editing and history for the interactive prompt (libedit), with the history kept in the
// user's state folder between runs. Without a terminal it reads plain lines.
#pragma once

#include <optional>
#include <string>

namespace kfp::debug {

class LineReader {
public:
    explicit LineReader(std::string prompt);
    ~LineReader();
    LineReader(const LineReader&) = delete;
    LineReader& operator=(const LineReader&) = delete;

    // The next line, or nothing at the end of the input.
    std::optional<std::string> read();

private:
    std::string m_prompt;
    std::string m_historyPath;
    bool m_interactive = false;
};

} // namespace kfp::debug
