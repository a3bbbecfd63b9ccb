/*
 * Implements the engine's host for a terminal: log lines, message boxes and progress all go to
 * stderr. A mutex shared by every host keeps their output from interleaving, while each host's own
 * mutex guards the failure state the session reads back. Only the first failing text is kept, as
 * firstError. Message boxes are answered without asking: OK, or Cancel for a destructive one
 * unless m_destructiveGoAhead is set. The progress bar is redrawn in place on one line; each
 * logged line erases it and draws it again below.
 */
#include "app/cli/terminal_host.h"

#include "app/cli/report.h"
#include "app/shell/text_encoding.h"

#include <cstdio>
#include <iostream>

namespace kfp::cli {

namespace {

// The number of cells in the bar; for example, 50% fills 20 of them with '#'.
constexpr int kBarWidth = 40;

// Dropping every CR turns CRLF line ends into LF.
std::string withUnixLineEnds(std::string_view text)
{
    std::string out;
    for (const char c : text)
        if (c != '\r')
            out += c;
    return out;
}

} // namespace

std::mutex& terminalMutex()
{
    // A function-local static shared by all hosts and created on first use.
    static std::mutex mutex;
    return mutex;
}

TerminalHost::TerminalHost(std::shared_ptr<const shell::LanguageTable> language, std::string prefix,
                           bool progressBar)
    : m_language(std::move(language)), m_prefix(std::move(prefix)), m_progressBar(progressBar)
{
}

void TerminalHost::resetOutcome()
{
    {
        // The two locks are taken one after the other, never held together.
        const std::lock_guard lock(m_mutex);
        m_failed = false;
        m_firstError.clear();
    }
    const std::lock_guard lock(terminalMutex());
    m_phaseKey.clear();
}

std::string TerminalHost::firstError() const
{
    const std::lock_guard lock(m_mutex);
    return m_firstError;
}

std::string TerminalHost::lastBox() const
{
    const std::lock_guard lock(m_mutex);
    return m_lastBox;
}

void TerminalHost::noteFailure(std::string_view text)
{
    const std::lock_guard lock(m_mutex);
    // Only the first failure's text is kept, flattened to one line; later failures only keep the
    // flag set.
    if (!m_failed)
        m_firstError = plainText(shell::displayText(text));
    m_failed = true;
}

void TerminalHost::writeLine(std::string_view text)
{
    // The link's status texts are GBK; the terminal reads UTF-8.
    std::string lines = withUnixLineEnds(shell::displayText(text));
    while (!lines.empty() && lines.back() == '\n')
        lines.pop_back();
    const std::lock_guard lock(terminalMutex());
    // The bar's line is erased first so text does not mix with it, and the bar is redrawn beneath
    // the new lines.
    if (m_barShown)
        std::cerr << "\r\033[K";
    std::size_t start = 0;
    // Splits the text at each '\n' and skips empty pieces. For example, "a\n\nb" prints two
    // prefixed lines, "a" and "b".
    while (start <= lines.size()) {
        const auto end = std::min(lines.find('\n', start), lines.size());
        const std::string_view one = std::string_view(lines).substr(start, end - start);
        if (!one.empty())
            std::cerr << m_prefix << one << '\n';
        start = end + 1;
    }
    if (m_barShown)
        drawBar();
    std::cerr << std::flush;
}

void TerminalHost::log(std::string_view text, bool success)
{
    if (!success)
        noteFailure(text);
    writeLine(text);
}

void TerminalHost::drawBar()
{
    // The whole command's percentage when the engine reports it, else the phase's own.
    const int percent = m_percent >= 0 ? m_percent
                        : m_maximum > 0 ? std::min(100, m_position * 100 / m_maximum)
                                        : 0;
    const int filled = percent * kBarWidth / 100;
    std::cerr << '\r' << m_prefix << '[' << std::string(static_cast<std::size_t>(filled), '#')
              << std::string(static_cast<std::size_t>(kBarWidth - filled), ' ') << "] " << percent
              << '%';
    if (!m_phase.empty())
        std::cerr << ' ' << m_phase << "\033[K";
    std::cerr << std::flush;
}

void TerminalHost::progressShow(bool visible)
{
    // Without a bar nothing is drawn, though range, position and phase values are still stored by
    // the other calls.
    if (!m_progressBar)
        return;
    const std::lock_guard lock(terminalMutex());
    if (visible && !m_barShown) {
        m_barShown = true;
        drawBar();
    } else if (!visible && m_barShown) {
        m_barShown = false;
        // Resets the percent to -1, so the next bar falls back to position over maximum until the
        // engine reports a percentage again.
        m_percent = -1;
        m_phase.clear();
        std::cerr << "\r\033[K" << std::flush;
    }
}

void TerminalHost::progressRange(int maximum)
{
    const std::lock_guard lock(terminalMutex());
    m_maximum = maximum;
}

void TerminalHost::commandProgress(const engine::CommandProgress& progress)
{
    // The translation is looked up before taking the lock, which keeps the lock short.
    const std::string phase = m_language->text(progress.phaseKey);
    const std::lock_guard lock(terminalMutex());
    m_percent = progress.percent;
    m_phase = phase;
    // The raw key is kept for lastPhaseKey, and the translated text for display.
    m_phaseKey = std::string(progress.phaseKey);
    if (m_barShown)
        drawBar();
}

std::string TerminalHost::lastPhaseKey() const
{
    const std::lock_guard lock(terminalMutex());
    return m_phaseKey;
}

void TerminalHost::progressPosition(int position)
{
    const std::lock_guard lock(terminalMutex());
    m_position = position;
    if (m_barShown)
        drawBar();
}

void TerminalHost::operationResult(bool success, std::string_view text)
{
    if (!success)
        noteFailure(text);
}

engine::BoxAnswer TerminalHost::messageBox(const engine::MessageBoxRequest& request)
{
    {
        const std::lock_guard lock(m_mutex);
        // The text of every box is remembered, including boxes that are not failures.
        m_lastBox = plainText(request.text);
    }
    // Boxes that stop a command (an error, or the plain precondition boxes) count as its failure;
    // questions are answered with OK and information only shown.
    if (request.icon == engine::BoxIcon::Error || request.plain)
        noteFailure(request.text);
    if (request.icon != engine::BoxIcon::Question)
        writeLine(request.caption.empty() ? request.text : request.caption + ": " + request.text);
    // The refusal comes after the text was written, so a cancelled destructive box is still shown.
    if (request.destructive && !m_destructiveGoAhead)
        return engine::BoxAnswer::Cancel;
    return engine::BoxAnswer::Ok;
}

void TerminalHost::openOfflineHelp()
{
    noteFailure("the programmer is in offline mode and the chip was never identified online: "
                "connect the chip to a programmer in online mode once (see the offline-download "
                "help)");
    writeLine("offline mode: the chip must be identified online first");
}

void TerminalHost::offerFirmwareUpdate(bool, const engine::FirmwareVersion& version)
{
    m_firmwareOffered = true;
    // snprintf truncates the message if it would pass the 96-byte buffer; the first parameter is
    // unused.
    char text[96];
    std::snprintf(text, sizeof text,
                  "The programmer runs firmware %u.%u.%u.%u; run \"kfp-cli firmware update\" to "
                  "update it.",
                  version[0], version[1], version[2], version[3]);
    writeLine(text);
}

} // namespace kfp::cli
