#include "app/engine/link_token_text.h"

#include <array>
#include <utility>

namespace kfp::engine {

namespace {

constexpr std::string_view kPrefix = "error.";
constexpr std::string_view kNoDevice = "link_no_device";
constexpr std::string_view kNoAck = "link_no_ack";
constexpr std::string_view kUsbError = "link_usb_error";
constexpr std::string_view kOther = "link_error_other";

// Status texts of the exchange itself, which are sentences with spaces rather than one word.
constexpr std::array<std::pair<std::string_view, std::string_view>, 4> kPhrases{{
    {"error.read data from usb fail", kUsbError}, // no reply in time, or a reply cut short
    {"error.write data to usb fail", kUsbError},
    {"error.device maybe not connnected", kNoDevice},
    {"error.test fail", kOther},
}};

// Words with a meaning of their own; any other word is an error the programmer reported.
// A command's word may be followed by one of these ("error.Write_NVR_Error,Target_Board_No_Ack!"),
// which then says why the command failed.
constexpr std::array<std::pair<std::string_view, std::string_view>, 6> kWords{{
    {"No_Device_Connected", kNoDevice},
    {"deviceIndex_exceed_total_deviceNum", kNoDevice},
    {"Target_Board_No_Ack", kNoAck},
    {"power_error", kNoAck},
    {"cannot_opening_usb_device", kUsbError},
    {"usb_commumication_error", kUsbError},
}};

bool isWordChar(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
}

std::size_t wordLength(std::string_view text, std::size_t at)
{
    std::size_t end = at;
    while (end < text.size() && isWordChar(text[end]))
        ++end;
    return end - at;
}

std::string_view keyOfWord(std::string_view word)
{
    for (const auto& [known, key] : kWords) {
        if (word == known)
            return key;
    }
    return {};
}

// A status word stands on its own: not inside a file name or a path ("/tmp/error.log",
// "build_error.txt"). Bytes of other scripts (the full-width comma of a Chinese line) may
// precede it.
bool startsAWord(std::string_view text, std::size_t at)
{
    if (at == 0)
        return true;
    const char before = text[at - 1];
    const bool ascii = static_cast<unsigned char>(before) < 0x80;
    return !ascii || !(isWordChar(before) || (before >= '0' && before <= '9') || before == '/' ||
                       before == '\\' || before == '.' || before == '-');
}

// The link's words are written with capitals or underscores ("Read_Code_Error",
// "usb_commumication_error"); "error.log" and "error.hex" are file names.
bool looksLikeStatusWord(std::string_view word)
{
    for (const char c : word) {
        if (c == '_' || (c >= 'A' && c <= 'Z'))
            return true;
    }
    return false;
}

// The length of the status word that starts at `at` (which starts with "error."), 0 when none
// does there.
std::size_t tokenLength(std::string_view text, std::size_t at)
{
    if (!startsAWord(text, at))
        return 0;
    const std::string_view rest = text.substr(at);
    for (const auto& phrase : kPhrases) {
        if (rest.starts_with(phrase.first))
            return phrase.first.size();
    }
    const std::size_t first = wordLength(rest, kPrefix.size());
    if (first == 0 || !looksLikeStatusWord(rest.substr(kPrefix.size(), first)))
        return 0;
    std::size_t end = kPrefix.size() + first;
    // ",Target_Board_No_Ack" or ":Target_Board_No_Ack" belongs to the word before it.
    while (end < rest.size() && (rest[end] == ',' || rest[end] == ':')) {
        const std::size_t next = wordLength(rest, end + 1);
        if (next == 0 || keyOfWord(rest.substr(end + 1, next)).empty())
            break;
        end += 1 + next;
    }
    return end;
}

} // namespace

std::string_view linkTokenKey(std::string_view token)
{
    for (const auto& [phrase, key] : kPhrases) {
        if (token.starts_with(phrase))
            return key;
    }
    if (token.starts_with(kPrefix))
        token.remove_prefix(kPrefix.size());
    // The most telling word decides: "Write_NVR_Error,Target_Board_No_Ack" is a board that did
    // not answer.
    std::size_t at = 0;
    while (at < token.size()) {
        const std::size_t length = wordLength(token, at);
        if (const std::string_view key = keyOfWord(token.substr(at, length)); !key.empty())
            return key;
        at += length + 1;
    }
    return kOther;
}

std::string explainLinkTokens(std::string_view text, const shell::LanguageTable& language)
{
    std::string explained;
    explained.reserve(text.size());
    std::size_t done = 0;
    std::size_t at = text.find(kPrefix);
    while (at != std::string_view::npos) {
        const std::size_t length = tokenLength(text, at);
        if (length == 0) {
            at = text.find(kPrefix, at + kPrefix.size());
            continue;
        }
        const std::size_t end = at + length;
        const std::string sentence =
            " (" + language.text(linkTokenKey(text.substr(at, length))) + ")";
        explained.append(text.substr(done, end - done));
        explained.append(sentence);
        // A word explained before keeps its one sentence.
        done = text.substr(end).starts_with(sentence) ? end + sentence.size() : end;
        at = text.find(kPrefix, done);
    }
    explained.append(text.substr(done));
    return explained;
}

} // namespace kfp::engine
