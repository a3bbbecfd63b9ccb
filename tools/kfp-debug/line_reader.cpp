/*
 * Reads prompt lines through libedit when standard input is a terminal, and with plain getline
 * from std::cin otherwise. Only the terminal case keeps history: the constructor loads it from the
 * state folder, read adds each non-empty line, and the destructor saves it back.
 */
#include "tools/kfp-debug/line_reader.h"

#include <editline/readline.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <unistd.h>

namespace kfp::debug {
namespace {

constexpr int kHistoryLines = 1000;

std::string historyPath()
{
    std::filesystem::path dir;
    // A set, non-empty XDG_STATE_HOME wins over HOME; with neither, the empty path turns history
    // saving off.
    if (const char* state = std::getenv("XDG_STATE_HOME"); state && *state)
        dir = state;
    else if (const char* home = std::getenv("HOME"); home && *home)
        dir = std::filesystem::path(home) / ".local" / "state";
    else
        return {};
    dir /= "kfp";
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    // If the folder cannot be made, the empty result also disables history.
    return ec ? std::string() : (dir / "kfp-debug-history").string();
}

} // namespace

LineReader::LineReader(std::string prompt) : m_prompt(std::move(prompt))
{
    m_interactive = isatty(STDIN_FILENO) != 0;
    if (!m_interactive)
        return;
    using_history();
    // Stifled before read_history, so a loaded file also keeps at most 1000 lines.
    stifle_history(kHistoryLines);
    m_historyPath = historyPath();
    if (!m_historyPath.empty())
        read_history(m_historyPath.c_str());
}

LineReader::~LineReader()
{
    if (!m_interactive || m_historyPath.empty())
        return;
    // Written aside and renamed over the old file, so a failed write keeps the old history.
    const std::string aside = m_historyPath + ".new";
    if (write_history(aside.c_str()) == 0)
        std::rename(aside.c_str(), m_historyPath.c_str());
    else
        std::remove(aside.c_str());
}

std::optional<std::string> LineReader::read()
{
    if (!m_interactive) {
        std::string line;
        if (!std::getline(std::cin, line))
            return std::nullopt;
        return line;
    }
    char* raw = readline(m_prompt.c_str());
    if (!raw)
        return std::nullopt;
    std::string line(raw);
    // readline returns a malloc'd buffer, so it is freed once copied.
    std::free(raw);
    if (!line.empty())
        add_history(line.c_str());
    return line;
}

} // namespace kfp::debug
