#pragma once

#include "app/data/memory_image.h"
#include "app/data/message.h"

#include <cstddef>
#include <string>
#include <vector>

namespace kfp::data {

enum class MemoryTarget { pee, dee };

// The three edits of the Fill dialog for one image, as typed (hexadecimal).
struct FillTexts {
    std::string start;
    std::string count;
    std::string value;
};

// The edit that gets the focus after a refused fill.
enum class FillField { none, start, count, value };

struct FillResult {
    bool ok = false;
    FillField focus = FillField::none;
    std::size_t written = 0; // bytes written
    std::vector<Notice> notices;
};

// Fills `count` bytes from `start` of the target image with the fill byte, stopping at the
// active length. Empty or unreadable texts and a start at or beyond the active length are
// refused with a message box and leave the image as it was. A PEE fill rescans the used length.
FillResult fillImage(ImageSet& images, MemoryTarget target, const FillTexts& texts);

} // namespace kfp::data
