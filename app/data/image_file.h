#pragma once

#include "app/data/file_entry.h"
#include "app/data/hex_format.h"
#include "app/data/memory_image.h"
#include "app/data/message.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kfp::data {

enum class ImageLoadStatus {
    loaded,     // the image of the file's kind holds the file now
    missing,    // no file at the path; nothing changed
    unreadable, // the file exists but could not be read; nothing changed
    malformed,  // a HEX line is not a well-formed record; nothing changed
    ignored,    // a file of kind other; nothing changed
};

// Where a loaded file put its data, by address in its memory, so that it can be checked against
// the memory of whichever model the image is written for.
struct ImageContent {
    // HEX: the addresses of all its data records. BIN, DEE: its bytes up to the image's active
    // length, the part that was loaded.
    AddressRanges ranges;
    // BIN, DEE: the address of the first byte beyond the active length that is not blank (0xFF);
    // such bytes are not loaded. Blank padding after the memory's end is no data.
    std::optional<std::uint64_t> droppedFirst;

    bool empty() const { return ranges.empty() && !droppedFirst; }
    // The first address at or above `memorySize` that the file had data for; nullopt when all of
    // its data lies below.
    std::optional<std::uint64_t> firstOutside(std::uint64_t memorySize) const;
};

// How a file's data fits a memory of a given size.
struct ImageFit {
    bool noData = false;                       // the file held no data at all
    std::optional<std::uint64_t> outsideFirst; // the first address of data outside the memory
    bool fits() const { return !noData && !outsideFirst; }
};
ImageFit imageFit(const ImageContent& content, std::uint64_t memorySize);

struct ImageLoadResult {
    ImageLoadStatus status = ImageLoadStatus::ignored;
    FileKind kind = FileKind::other;
    std::vector<Notice> notices;
    // For a loaded file: where its data lay, and how that fits the memory of the model selected
    // while loading (the active length of its image). Writing an image whose file does not fit
    // would write less than the file holds, or a blank memory.
    ImageContent content;
    ImageFit fit;
};

// Loads single image files into the images. It remembers whether a missing file was met: the
// first one is passed over silently (it is usually the newest history entry loaded at start-up),
// later ones are reported.
class ImageFileLoader {
public:
    // HEX and BIN files go to the PEE image and set the used length, DEE files to the DEE image.
    // Only the active length is blanked and filled; a file that fails to load leaves the images
    // and the used length as they were. The caller shows the path and recomputes the checksum
    // word after a load.
    ImageLoadResult load(const FileEntry& entry, ImageSet& images);

private:
    bool m_missingSeen = false;
};

struct ImageSaveResult {
    bool ok = false;
    bool written = false; // false for a file kind that the command does not write
    std::vector<Notice> notices;
};

// "FLASH数据另存为": by the kind of the chosen name, HEX text or raw BIN of the active PEE image,
// or (a name ending in "e") the raw active DEE image; other names write nothing.
ImageSaveResult savePeeAs(const ImageSet& images, const std::string& path);

// "EEPROM数据另存为": only a name of kind DEE writes the raw active DEE image.
ImageSaveResult saveDeeAs(const ImageSet& images, const std::string& path);

} // namespace kfp::data
