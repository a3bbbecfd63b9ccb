/*
 * Turns a SavedChipCopy into a text of key=value lines ending in a SHA-256 check line, reads such
 * a text back, stores it under a time-ordered file name, gathers the copies that match a chip, and
 * deletes one. serializeCopy and parseCopy are inverses: parseCopy recomputes the hash over
 * everything before "check=" and reads the fields only when it matches. saveCopy fills savedAt and
 * file before serializing, so the save time is covered by the hash. copiesForChip runs each
 * candidate file through parseCopy and sorts the survivors by file name.
 */
#include "app/engine/erase_all_copy.h"

#include "app/shell/atomic_file.h"
#include "app/shell/hex_digit.h"

#include <openssl/evp.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cstdio>
#include <ctime>
#include <system_error>
#include <unistd.h>

namespace kfp::engine {

namespace {

constexpr std::string_view kHeader = "kfp erase-all copy 1";
constexpr std::string_view kExtension = ".copy";
// A copy file is a few hundred bytes; anything far larger is not one.
constexpr std::size_t kCopyFileLimit = 4096;

std::string sha256Hex(std::string_view text)
{
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int length = 0;
    // On a digest failure the hash text is empty rather than an error.
    if (EVP_Digest(text.data(), text.size(), digest.data(), &length, EVP_sha256(), nullptr) != 1)
        return {};
    return shell::hexOfBytes(std::span<const std::uint8_t>(digest.data(), length));
}

// The local time now, for the user ("2026-12-13 15:20:07") and for file names
// ("20261213-152007"), which then sort by time.
std::string localTime(bool forFileName)
{
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char text[64] = {};
    const std::size_t written = forFileName
                                    ? std::strftime(text, sizeof text, "%Y%m%d-%H%M%S", &local)
                                    : std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
    // strftime returns 0 when the text does not fit the buffer, and "unknown" stands in then.
    return written == 0 ? std::string("unknown") : std::string(text);
}

bool readArea(std::string_view hex, std::array<std::uint8_t, kCopyAreaSize>& out)
{
    const auto bytes = shell::bytesOfHex(hex);
    // The text must decode to exactly kCopyAreaSize bytes. On failure `out` is left untouched.
    if (!bytes || bytes->size() != out.size())
        return false;
    std::copy(bytes->begin(), bytes->end(), out.begin());
    return true;
}

} // namespace

std::string serializeCopy(const SavedChipCopy& copy)
{
    std::string body = std::string(kHeader) + "\n";
    body += "model=" + std::to_string(copy.model) + "\n";
    body += "saved=" + copy.savedAt + "\n";
    body += "factory=" + shell::hexOfBytes(copy.factoryArea) + "\n";
    body += "user=" + shell::hexOfBytes(copy.userArea) + "\n";
    // The hash covers the header and all four lines, each with its newline. The check line itself
    // is outside it.
    return body + "check=" + sha256Hex(body) + "\n";
}

std::optional<SavedChipCopy> parseCopy(std::string_view text, std::string& problem)
{
    // The last "check=" is taken, and it must begin a line. The other values are digits, hex and
    // the time, so the last one is the check line.
    const auto checkAt = text.rfind("check=");
    if (!text.starts_with(kHeader) || checkAt == std::string_view::npos ||
        (checkAt > 0 && text[checkAt - 1] != '\n')) {
        problem = "not a saved chip copy";
        return std::nullopt;
    }
    // The 6 skips "check=". Trailing line ends are stripped so that the file's final newline is
    // not part of the compared value.
    std::string_view check = text.substr(checkAt + 6);
    while (!check.empty() && (check.back() == '\n' || check.back() == '\r'))
        check.remove_suffix(1);
    // The body runs up to and including the newline before "check=", which is exactly what
    // serializeCopy hashed.
    const std::string_view body = text.substr(0, checkAt);
    if (check != sha256Hex(body)) {
        problem = "its check sum does not match its contents (the file is damaged)";
        return std::nullopt;
    }
    SavedChipCopy copy;
    bool model = false, factory = false, user = false, saved = false;
    // Starts past the header and its newline.
    std::size_t at = kHeader.size() + 1;
    while (at < body.size()) {
        std::size_t end = body.find('\n', at);
        if (end == std::string_view::npos)
            end = body.size();
        const std::string_view line = body.substr(at, end - at);
        at = end + 1;
        const auto equals = line.find('=');
        // Lines without '=' and unknown keys are ignored. For a repeated key, its last line
        // decides.
        if (equals == std::string_view::npos)
            continue;
        const std::string_view key = line.substr(0, equals);
        const std::string_view value = line.substr(equals + 1);
        if (key == "model") {
            const auto parsed = std::from_chars(value.data(), value.data() + value.size(), copy.model);
            // Refused when the text is not wholly digits ("3x"), overflows int, or is negative
            // ("-1" parses but fails the >= 0 test).
            model = parsed.ec == std::errc() && parsed.ptr == value.data() + value.size() &&
                    copy.model >= 0;
        } else if (key == "saved") {
            copy.savedAt = std::string(value);
            saved = true;
        } else if (key == "factory") {
            factory = readArea(value, copy.factoryArea);
        } else if (key == "user") {
            user = readArea(value, copy.userArea);
        }
    }
    // All four fields are required. A valid model alone is not enough.
    if (!model || !factory || !user || !saved) {
        problem = "a field is missing or malformed";
        return std::nullopt;
    }
    return copy;
}

shell::Result saveCopy(const std::filesystem::path& folder, SavedChipCopy& copy)
{
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (error)
        return shell::Result::failure(folder.string() + ": " + error.message());
    // Shared by every call in the process and incremented atomically, so two saves never get the
    // same number. The first save gets 1, written "00000001".
    static std::atomic<unsigned> counter{0};
    copy.savedAt = localTime(false);
    // The counter is zero-padded so that the names of one process sort in the order of saving.
    char sequence[16];
    std::snprintf(sequence, sizeof sequence, "%08u", ++counter);
    // The process id in the name keeps two processes saving within the same second from colliding.
    const std::string name = "chip-" + localTime(true) + "-" + std::to_string(::getpid()) + "-" +
                             sequence + std::string(kExtension);
    // Set before the write, so copy.file names the intended file even when the write fails.
    copy.file = folder / name;
    // Written to a temporary file, flushed, and renamed: the copy is either whole or absent.
    return shell::writeFileAtomically(copy.file, serializeCopy(copy));
}

std::vector<SavedChipCopy> copiesForChip(const std::filesystem::path& folder, int model,
                                         std::span<const std::uint8_t> factoryArea)
{
    std::vector<SavedChipCopy> found;
    std::error_code error;
    // With the error_code overload, a missing or unreadable folder yields no entries and an empty
    // result rather than an exception.
    for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
        if (entry.path().extension() != kExtension)
            continue;
        const auto bytes = shell::readWholeFile(entry.path(), kCopyFileLimit);
        if (!bytes)
            continue;
        std::string problem;
        auto copy = parseCopy(*bytes, problem);
        // An empty factoryArea matches any copy of this model. Otherwise the four-iterator
        // std::equal also requires the lengths to match, so only a span of exactly 64 equal bytes
        // passes.
        if (!copy || copy->model != model ||
            (!factoryArea.empty() &&
             !std::equal(factoryArea.begin(), factoryArea.end(), copy->factoryArea.begin(),
                         copy->factoryArea.end())))
            continue;
        // parseCopy leaves file empty, so it is taken from the directory entry.
        copy->file = entry.path();
        found.push_back(std::move(*copy));
    }
    // Names begin with the time of the save: in reverse order of names the newest comes first.
    std::sort(found.begin(), found.end(), [](const SavedChipCopy& a, const SavedChipCopy& b) {
        // The time part has a fixed width, so descending name order puts later saves first.
        return a.file.filename() > b.file.filename();
    });
    return found;
}

bool removeCopy(const SavedChipCopy& copy)
{
    std::error_code error;
    // remove returns false when nothing was removed, including when the file was already gone.
    return std::filesystem::remove(copy.file, error) && !error;
}

} // namespace kfp::engine
