#include "app/data/image_file.h"

#include "app/data/file_io.h"
#include "app/data/hex_format.h"

#include <algorithm>
#include <cstdio>
#include <limits>
#include <string_view>
#include <utility>

namespace kfp::data {

namespace {

Notice fileErrorBox(Message text)
{
    return messageBox(std::move(text), Message::fixedText(kFileErrorCaptionKey, kFileErrorCaption),
                      BoxIcon::error);
}

Notice readErrorBox(const std::string& path, const std::string& reason)
{
    return fileErrorBox(Message::fromKey("file_read_error", {path, reason}));
}

// Blanks the active part of the image and copies the file's first bytes over it. Returns where
// the file's data lay.
ImageContent loadRaw(MemoryImage& image, const std::vector<std::uint8_t>& bytes)
{
    image.blankActive();
    const std::size_t size = std::min(bytes.size(), image.activeLength());
    std::copy_n(bytes.begin(), size, image.active().begin());
    ImageContent content;
    content.ranges.add(0, size);
    const auto beyond = std::find_if(bytes.begin() + static_cast<std::ptrdiff_t>(size), bytes.end(),
                                     [](std::uint8_t b) { return b != kBlankByte; });
    if (beyond != bytes.end())
        content.droppedFirst = static_cast<std::uint64_t>(beyond - bytes.begin());
    return content;
}

} // namespace

std::optional<std::uint64_t> ImageContent::firstOutside(std::uint64_t memorySize) const
{
    const std::optional<std::uint64_t> listed = ranges.firstFrom(memorySize);
    if (!droppedFirst)
        return listed;
    // Dropped bytes were never loaded: outside of any memory the image is written to.
    return listed ? std::min(*listed, *droppedFirst) : droppedFirst;
}

ImageFit imageFit(const ImageContent& content, std::uint64_t memorySize)
{
    ImageFit fit;
    fit.noData = content.empty();
    fit.outsideFirst = content.firstOutside(memorySize);
    return fit;
}

ImageLoadResult ImageFileLoader::load(const FileEntry& entry, ImageSet& images)
{
    ImageLoadResult result;
    result.kind = entry.kind;
    if (!fileExists(entry.path)) {
        result.status = ImageLoadStatus::missing;
        if (m_missingSeen) {
            result.notices.push_back(fileErrorBox(
                Message::fixedText("file_missing", "文件 \"%s\" 不存在！", {entry.path})));
        }
        m_missingSeen = true;
        return result;
    }
    if (entry.kind == FileKind::other)
        return result;

    // A HEX text larger than any image's records could be is refused. Raw files are loaded up
    // to the active length; what follows is read (up to the same limit) only to learn whether it
    // holds data the memory cannot take.
    const FileReadResult file =
        entry.kind == FileKind::hex
            ? readFileBytes(entry.path, shell::kHexFileLimit, shell::Oversize::refuse)
            : readFileBytes(entry.path, shell::kHexFileLimit);
    if (file.status != FileReadResult::Status::ok) {
        result.status = ImageLoadStatus::unreadable;
        result.notices.push_back(readErrorBox(entry.path, file.error));
        return result;
    }

    switch (entry.kind) {
    case FileKind::hex: {
        // Read into a copy so that a malformed file leaves the image as it was.
        MemoryImage staged = images.pee();
        staged.blankActive();
        const std::string_view text(reinterpret_cast<const char*>(file.bytes.data()),
                                    file.bytes.size());
        const HexReadResult read = readHex(text, staged.bytes(), staged.activeLength());
        if (!read.ok) {
            result.status = ImageLoadStatus::malformed;
            result.notices.push_back(fileErrorBox(hexLineError(read.errorLine)));
            return result;
        }
        images.pee() = staged;
        images.setUsedLength(static_cast<std::int32_t>(
            std::min<std::int64_t>(read.usedLength, std::numeric_limits<std::int32_t>::max())));
        images.limitUsedLength();
        result.content.ranges = read.data;
        if (read.beyondFirst) {
            // The chip cannot hold that data: say so, with the addresses, rather than load quietly.
            char range[48];
            std::snprintf(range, sizeof range, "0x%llX-0x%llX",
                          static_cast<unsigned long long>(*read.beyondFirst),
                          static_cast<unsigned long long>(*read.beyondLast));
            const std::vector<MessageArg> args{TimeStampArg{}, std::string(range)};
            result.notices.push_back(
                logLine(Channel::logError, Message::fromKey("hex_beyond_chip", args, "\r\n")));
            result.notices.push_back(messageBox(Message::fromKey("hex_beyond_chip", args),
                                                Message::fromKey("msg_error"), BoxIcon::error));
        }
        break;
    }
    case FileKind::bin:
        result.content = loadRaw(images.pee(), file.bytes);
        images.rescanUsedLength();
        break;
    case FileKind::dee:
        result.content = loadRaw(images.dee(), file.bytes);
        break;
    case FileKind::other:
        break;
    }
    result.status = ImageLoadStatus::loaded;
    result.fit =
        imageFit(result.content, entry.kind == FileKind::dee ? images.dee().activeLength()
                                                             : images.pee().activeLength());
    return result;
}

namespace {

ImageSaveResult writeImage(const std::string& path, std::span<const std::uint8_t> bytes,
                           const char* okKey)
{
    ImageSaveResult result;
    const FileWriteResult written = writeFileAtomically(path, bytes);
    if (!written.ok) {
        result.notices.push_back(
            messageBox(Message::fromKey("file_write_error", {path, written.error}),
                       Message::fromKey("msg_error"), BoxIcon::error));
        return result;
    }
    result.ok = true;
    result.written = true;
    result.notices.push_back(
        logLine(Channel::logNormal, Message::fromKey(okKey, {TimeStampArg{}})));
    return result;
}

// A name whose kind this save cannot write: nothing is written, and the user is told so rather
// than shown the saved line.
ImageSaveResult nothingWritten(const std::string& path)
{
    ImageSaveResult result;
    Message line = Message::fixedText(
        "save_bad_suffix",
        "[%s] Not saved: the name \"%s\" does not end in a suffix this data can be saved as",
        {TimeStampArg{}, path});
    line.tail = "\r\n";
    result.notices.push_back(logLine(Channel::logError, line));
    return result;
}

} // namespace

ImageSaveResult savePeeAs(const ImageSet& images, const std::string& path)
{
    constexpr const char* kOkKey = "msg_pee_save_ok";
    switch (fileKindOf(path)) {
    case FileKind::hex: {
        const std::string text = writeHex(images.pee().active());
        return writeImage(
            path, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()),
            kOkKey);
    }
    case FileKind::bin:
        return writeImage(path, images.pee().active(), kOkKey);
    case FileKind::dee:
        return writeImage(path, images.dee().active(), kOkKey);
    case FileKind::other:
        break;
    }
    return nothingWritten(path);
}

ImageSaveResult saveDeeAs(const ImageSet& images, const std::string& path)
{
    constexpr const char* kOkKey = "msg_dee_save_ok";
    if (fileKindOf(path) == FileKind::dee)
        return writeImage(path, images.dee().active(), kOkKey);
    return nothingWritten(path);
}

} // namespace kfp::data
