/*
 * Saves and loads one virtual programmer's chip, stand-alone store and firmware version as a
 * line-based text file. The file holds a fixed header line, then "key hexdigits" lines for the
 * chip model, the firmware and each of four memories of both chips. Saving writes the whole text
 * to PATH.tmp and renames it over PATH, so a half-written file never replaces a good one. Loading
 * checks the header and the model, decodes every field into copies, and assigns them only when all
 * fields decode; a file that fails a check is renamed aside rather than deleted.
 */
#include "sim/state_file.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

namespace kfp::sim {
namespace {

// The first line must equal this exactly, so changing it makes every existing file be moved aside
// as .bad.
constexpr char kHeader[] = "kfp-virtual-programmer 1";

// Two lower-case digits per byte, high nibble first: {0x1F, 0xA0} becomes "1fa0".
std::string hex(std::span<const std::uint8_t> bytes)
{
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text;
    text.reserve(bytes.size() * 2);
    for (std::uint8_t byte : bytes) {
        text += kDigits[byte >> 4];
        text += kDigits[byte & 0x0F];
    }
    return text;
}

// Fails unless there are exactly two digits per output byte, so a memory saved at another size is
// rejected; either letter case is accepted. A failure can leave `out` partly written, which is why
// the loader decodes into copies.
bool unhex(const std::string& text, std::span<std::uint8_t> out)
{
    if (text.size() != out.size() * 2)
        return false;
    auto digit = [](char c) -> int {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        if (c >= 'A' && c <= 'F')
            return c - 'A' + 10;
        return -1;
    };
    for (std::size_t i = 0; i < out.size(); ++i) {
        const int high = digit(text[2 * i]);
        const int low = digit(text[2 * i + 1]);
        if (high < 0 || low < 0)
            return false;
        out[i] = static_cast<std::uint8_t>(high << 4 | low);
    }
    return true;
}

// The store's lines use the same keys with a "store." prefix; save and load both walk this table,
// so every memory listed here is written and also required on load.
const std::pair<const char*, Memory> kMemories[] = {
    {"pee", Memory::Pee}, {"dee", Memory::Dee}, {"nvr", Memory::Nvr}, {"eeoption", Memory::EeOption}};

// A failed rename is ignored; the caller reports the problem either way.
void moveAside(const std::string& path, const std::string& suffix)
{
    std::error_code ignored;
    std::filesystem::rename(path, path + suffix, ignored);
}

// The model name a file claims, fit to end a file name: a name of letters and digits as the
// models have, else "unknown" (the file's text must not choose a folder or a hidden name).
std::string fileNameOfModel(const std::string& claimed)
{
    // "KR80B10S" passes unchanged, while "../x" or an empty name gives "unknown", so the
    // moved-aside file stays in the same folder.
    const bool plain = !claimed.empty() && claimed.size() <= 32 &&
                       std::all_of(claimed.begin(), claimed.end(), [](unsigned char c) {
                           return std::isalnum(c) || c == '-' || c == '_';
                       });
    return plain ? claimed : std::string("unknown");
}

} // namespace

bool saveProgrammerState(const std::string& path, const Chip& chip, const Chip& store,
                         const std::array<std::uint8_t, 4>& firmware)
{
    std::ostringstream text;
    text << kHeader << '\n';
    text << "chip " << chip.model().name << '\n';
    text << "firmware " << hex(firmware) << '\n';
    for (const auto& [name, which] : kMemories) {
        text << name << ' ' << hex(chip.memory(which)) << '\n';
        text << "store." << name << ' ' << hex(store.memory(which)) << '\n';
    }

    std::error_code error;
    const std::filesystem::path target(path);
    // Its error is not checked here; a folder that could not be made shows up as the temporary
    // file failing below.
    if (target.has_parent_path())
        std::filesystem::create_directories(target.parent_path(), error);
    // The temporary file sits beside the target, so the rename stays within one folder.
    const std::string temporary = path + ".tmp";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out << text.str();
        // Flushing before testing the stream catches write errors still held in its buffer; the
        // block closes the file before the rename.
        out.flush();
        if (!out) {
            std::filesystem::remove(temporary, error);
            return false;
        }
    }
    // Until this single step the previous state file stays intact.
    std::filesystem::rename(temporary, target, error);
    if (error) {
        std::filesystem::remove(temporary, error);
        return false;
    }
    return true;
}

std::optional<std::array<std::uint8_t, 4>> loadProgrammerState(const std::string& path, Chip& chip,
                                                               Chip& store, std::string& problem)
{
    // No result with an empty problem means there was no file at all.
    problem.clear();
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::nullopt;
    std::map<std::string, std::string> fields;
    std::string line;
    if (!std::getline(in, line) || line != kHeader) {
        problem = "not a virtual programmer state file; moved aside to .bad";
        in.close();
        moveAside(path, ".bad");
        return std::nullopt;
    }
    // Lines without a space are skipped and a repeated key keeps its last value; a missing key
    // reads as an empty string and then fails to decode.
    while (std::getline(in, line)) {
        const auto space = line.find(' ');
        if (space != std::string::npos)
            fields[line.substr(0, space)] = line.substr(space + 1);
    }
    in.close();

    // Checked before any decoding, so a file for another model is kept whole under PATH.<model>.
    if (fields["chip"] != chip.model().name) {
        const std::string claimed = fileNameOfModel(fields["chip"]);
        problem = "holds a " + claimed + " chip, not a " + std::string(chip.model().name) +
                  "; moved aside and starting with a fresh chip";
        moveAside(path, "." + claimed);
        return std::nullopt;
    }
    // Decode everything into copies first: a damaged file changes nothing.
    Chip chipCopy = chip;
    Chip storeCopy = store;
    std::array<std::uint8_t, 4> firmware{};
    // Once `ok` is false the chained && skips every later decode.
    bool ok = unhex(fields["firmware"], firmware);
    for (const auto& [name, which] : kMemories) {
        ok = ok && unhex(fields[name], chipCopy.memory(which));
        ok = ok && unhex(fields[std::string("store.") + name], storeCopy.memory(which));
    }
    if (!ok) {
        problem = "damaged; moved aside to .bad and starting with a fresh chip";
        moveAside(path, ".bad");
        return std::nullopt;
    }
    // Reached only when every field decoded, so the chips change all at once or not at all.
    chip = chipCopy;
    store = storeCopy;
    return firmware;
}

} // namespace kfp::sim
