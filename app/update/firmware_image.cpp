/*
 * Turns Intel HEX text into a FirmwareImage and judges whether that image can be the programmer's
 * firmware. loadFirmwareFile caps and reads the file, then hands the text to readFirmwareText.
 * readFirmwareText splits the text into lines and feeds each one to readFirmwareRecord against a
 * fresh image, copying the result out only when every line was accepted. checkFirmwareImage runs
 * afterwards on the finished image, and firmwareFile finds the file by name.
 */
#include "app/update/firmware_image.h"

#include "app/data/hex_format.h"
#include "app/shell/atomic_file.h"

#include <system_error>
#include <vector>

namespace kfp::update {

namespace {

constexpr std::uint8_t kDataRecord = 0x00;
constexpr std::uint8_t kEndOfFileRecord = 0x01;
constexpr std::uint8_t kSegmentAddressRecord = 0x02;
constexpr std::uint8_t kLinearAddressRecord = 0x04;
// Firmware files are small; a bigger one is not a firmware file for the programmer.
constexpr std::size_t kFirmwareFileLimit = 1 << 20;

FirmwareFileError malformed(std::string detail)
{
    return {FirmwareFileError::Kind::Malformed, 0, std::move(detail), {}};
}

} // namespace

std::optional<FirmwareFileError> readFirmwareRecord(std::string_view line, FirmwareImage& image)
{
    // Trailing CR, LF, spaces and tabs are trimmed so Windows line ends never reach the decoder; a
    // line holding only these counts as blank.
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n' || line.back() == ' ' ||
                             line.back() == '\t'))
        line.remove_suffix(1);
    if (line.empty())
        return std::nullopt;
    // The code below reads the count at bytes[0], the address at bytes[1..2], the type at bytes[3]
    // and `count` data bytes from bytes[4]. It relies on the decoder having checked the byte count
    // and checksum against that layout.
    const auto record = data::decodeHexRecord(line);
    if (!record)
        return malformed("not a well-formed HEX record (digits, byte count or checksum)");
    const std::vector<std::uint8_t>& bytes = *record;
    const std::size_t count = bytes[0];
    // The address is big-endian: address bytes 0x12 0x34 give 0x1234.
    const std::size_t address = static_cast<std::size_t>(bytes[1]) << 8 | bytes[2];
    const std::uint8_t type = bytes[3];
    // This is checked before the type, so a second end-of-file record is refused as well, and the
    // image is left as it was.
    if (image.endRecord)
        return malformed("a record after the end-of-file record");
    if (type == kEndOfFileRecord) {
        image.endRecord = true;
        return std::nullopt;
    }
    // An extended address of zero is accepted and ignored. Any other value would move the 16-bit
    // addresses at least 64 KB up, past the 0x8000 area.
    if (type == kSegmentAddressRecord || type == kLinearAddressRecord) {
        if (count != 2)
            return malformed("an address record without two address bytes");
        if (bytes[4] != 0 || bytes[5] != 0)
            return FirmwareFileError{FirmwareFileError::Kind::BeyondArea, 0,
                                     "an extended address places data beyond 0x8000", {}};
        return std::nullopt;
    }
    // Any other record type, such as a start-address record, is skipped without effect.
    if (type != kDataRecord)
        return std::nullopt;
    // The bound is checked before any byte is stored, so a refused record leaves the image
    // unchanged. For example, address 0x7FF0 with 16 bytes ends at 0x8000 and is taken; with 17
    // bytes it is refused.
    if (address + count > kFirmwareImageSize)
        return FirmwareFileError{FirmwareFileError::Kind::BeyondArea, 0,
                                 "data beyond the 32 KB firmware area", {}};
    // A later record at the same address overwrites the earlier bytes, and a stored bit is only
    // ever set, never cleared.
    for (std::size_t k = 0; k < count; ++k) {
        image.bytes[address + k] = bytes[4 + k];
        image.stored.set(address + k);
    }
    // A record overlapping the end also raises it, so none of its bytes is left unsent.
    if (address + count > image.end)
        image.end = address + count;
    return std::nullopt;
}

std::optional<FirmwareFileError> readFirmwareText(std::string_view text, FirmwareImage& image)
{
    // Records go into a fresh image, so the caller's image is only replaced when every line was
    // accepted.
    FirmwareImage loaded;
    int lineNumber = 0;
    std::size_t start = 0;
    while (start < text.size()) {
        // A last line without a newline is still read. A text ending in '\n' stops once start
        // reaches its size, and blank lines still count toward the line numbers.
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos)
            end = text.size();
        ++lineNumber;
        if (auto error = readFirmwareRecord(text.substr(start, end - start), loaded)) {
            error->line = lineNumber;
            return error;
        }
        start = end + 1;
    }
    image = loaded;
    return std::nullopt;
}

std::optional<FirmwareFileError> loadFirmwareFile(const std::filesystem::path& file,
                                                  FirmwareImage& image)
{
    std::error_code error;
    const auto size = std::filesystem::file_size(file, error);
    // When the size cannot be read, the file is not refused here; readWholeFile still applies the
    // same limit.
    if (!error && size > kFirmwareFileLimit)
        return malformed("the file is too big for a firmware file");
    // A FIFO or device is refused rather than waited on.
    const auto text = shell::readWholeFile(file, kFirmwareFileLimit);
    if (!text)
        return FirmwareFileError{FirmwareFileError::Kind::Missing, 0, "cannot be opened", {}};
    return readFirmwareText(*text, image);
}

namespace {

std::string versionText(const std::array<std::uint8_t, 4>& version)
{
    std::string text;
    for (std::size_t i = 0; i < version.size(); ++i)
        text += (i > 0 ? "." : "") + std::to_string(version[i]);
    return text;
}

// The version named after the mark ("a.b.c.d", one digit per part as the settings write it), if
// the image carries the mark followed by such a version.
std::optional<std::string> markedVersion(const FirmwareImage& image)
{
    // Only the bytes below `end` are searched. Each mark found is tried in turn, so a false match
    // earlier in the image does not hide a later one.
    const std::string_view bytes(reinterpret_cast<const char*>(image.bytes.data()), image.end);
    for (std::size_t at = bytes.find(kFirmwareIdentityMark); at != std::string_view::npos;
         at = bytes.find(kFirmwareIdentityMark, at + 1)) {
        const std::string_view version = bytes.substr(at + kFirmwareIdentityMark.size(), 7);
        bool dotted = version.size() == 7;
        for (std::size_t i = 0; dotted && i < version.size(); ++i)
            dotted = i % 2 == 0 ? version[i] >= '0' && version[i] <= '9' : version[i] == '.';
        if (dotted)
            return std::string(version);
    }
    return std::nullopt;
}

} // namespace

std::optional<FirmwareFileError> checkFirmwareImage(const FirmwareImage& image,
                                                    const std::array<std::uint8_t, 4>& target)
{
    const auto refuse = [](FirmwareFileError::Kind kind, std::string detail) {
        return FirmwareFileError{kind, 0, std::move(detail), {}};
    };
    if (!image.endRecord)
        return refuse(FirmwareFileError::Kind::NoEndRecord,
                      "ends before its end-of-file record: the file may be cut short");
    // This counts distinct stored addresses, so bytes written twice by overlapping records count
    // only once.
    const std::size_t count = image.stored.count();
    if (count < kFirmwareMinimumBytes)
        return refuse(FirmwareFileError::Kind::TooSmall,
                      "holds " + std::to_string(count) + " data bytes, fewer than the " +
                          std::to_string(kFirmwareMinimumBytes) +
                          " of any programmer firmware: not a programmer firmware image");
    bool blank = true;
    // Only addresses that some record stored are judged; gaps below `end` are ignored.
    for (std::size_t i = 0; blank && i < image.end; ++i)
        blank = !image.stored.test(i) || image.bytes[i] == 0xFF;
    if (blank)
        return refuse(FirmwareFileError::Kind::Blank,
                      "holds only blank bytes (0xFF): not a programmer firmware image");
    const std::string wanted = versionText(target);
    // An image without the mark passes; only a version the image names and that differs from the
    // target is refused.
    if (const auto version = markedVersion(image); version && *version != wanted) {
        FirmwareFileError error =
            refuse(FirmwareFileError::Kind::OtherVersion,
                   "is programmer firmware " + *version + ", not the expected " + wanted);
        error.version = *version;
        return error;
    }
    return std::nullopt;
}

std::optional<std::filesystem::path> firmwareFile(const shell::SettingsLocations& locations,
                                                  std::string_view name)
{
    // The name comes from a settings file: it may only name a file, not a path.
    if (name.empty() || name == "." || name == ".." ||
        name.find_first_of("/\\") != std::string_view::npos)
        return std::nullopt;
    // When the file is found in neither place, the path beside the program is still returned, so
    // loading it reports Missing.
    const std::string fileName = std::string(name) + ".hex";
    std::error_code error;
    if (std::filesystem::is_regular_file(locations.programDir / fileName, error))
        return locations.programDir / fileName;
    if (const auto shipped = locations.findShippedFile(fileName))
        return shipped;
    return locations.programDir / fileName;
}

std::string describe(const FirmwareFileError& error, const std::filesystem::path& file)
{
    // The line number is added only for errors that carry one, that is, when it is above 0.
    const std::string where =
        error.line > 0 ? file.string() + ", line " + std::to_string(error.line) : file.string();
    return where + ": " + error.detail;
}

} // namespace kfp::update
