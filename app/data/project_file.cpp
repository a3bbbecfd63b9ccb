#include "app/data/project_file.h"

#include "app/chips/catalogue.h"
#include "app/data/file_io.h"

#include <algorithm>
#include <cstdio>

namespace kfp::data {

namespace {

constexpr std::uint8_t kMagic = 0x56;    // "V", written
constexpr std::uint8_t kOldMagic = 0x55; // "U", still read
constexpr std::uint8_t kVersion = 6;
constexpr std::uint8_t kChipTypeKr80m21k = 3;
constexpr std::uint8_t kChipTypeKr80m34k = 4;
constexpr std::uint8_t kChipTypeOldKr80m34k = 5;
constexpr std::uint8_t kChipTypeKr80hq09s = 6;
constexpr std::size_t kIdentificationBlockSize = 10;
constexpr std::size_t kReservedBlockSize = 16;
constexpr std::uint8_t kFillByte = 0xFF;
// Larger than any project layout; bytes past it would be ignored anyway.
constexpr std::size_t kReadLimit = 0x10000;

constexpr const char* kNeedsAdvancedUserText =
    "当前系统权限不足，无法打开此项目文件，请先进入高级模式后再打开！";
constexpr const char* kOldFormatText = "当前系统已不支持旧prj项目文件，请更新最新prj项目文件";

// Moves through the file's bytes; copies stop at the end of the file.
class ByteCursor {
public:
    explicit ByteCursor(std::span<const std::uint8_t> bytes) : m_bytes(bytes) {}

    bool has(std::size_t count) const { return m_bytes.size() - m_position >= count; }
    std::uint8_t take() { return m_bytes[m_position++]; }
    void skip(std::size_t count) { m_position = std::min(m_bytes.size(), m_position + count); }
    // Copies as much of `target` as the file still holds; false when it ended first.
    bool copyInto(std::span<std::uint8_t> target)
    {
        const std::size_t count = std::min(target.size(), m_bytes.size() - m_position);
        std::copy_n(m_bytes.begin() + static_cast<std::ptrdiff_t>(m_position), count,
                    target.begin());
        m_position += count;
        return count == target.size();
    }

private:
    std::span<const std::uint8_t> m_bytes;
    std::size_t m_position = 0;
};

bool isKr80m34kSelector(std::uint8_t selector)
{
    return selector == 1 || selector == 2;
}

ProjectOpenResult refusedOpen(ProjectOpenStatus status, Notice notice)
{
    ProjectOpenResult result;
    result.status = status;
    result.notices.push_back(std::move(notice));
    return result;
}

Notice plainBox(Message text)
{
    return messageBox(std::move(text), Message{}, BoxIcon::none);
}

Notice shortFileError(const std::string& path)
{
    return logLine(Channel::logError,
                   Message::fromKey("prj_open_short", {TimeStampArg{}, path}, "\r\n"));
}

// The configuration block the file carries for chip-type code and model selector, if any.
std::optional<chips::Layout> storedLayout(std::uint8_t chipType, std::uint8_t selector)
{
    if (chipType == kChipTypeKr80m21k)
        return chips::Layout::Kr80m21k;
    if (chipType == kChipTypeKr80m34k && isKr80m34kSelector(selector))
        return chips::Layout::Kr80m34k;
    if (chipType == kChipTypeKr80hq09s)
        return chips::Layout::Kr80hq09s;
    return std::nullopt;
}

} // namespace

ProjectOpenResult readProject(std::span<const std::uint8_t> bytes, const std::string& path,
                              ImageSet& images, ProjectConfiguration& configuration,
                              bool advancedLevel2)
{
    ByteCursor cursor(bytes);
    const std::uint8_t magic = cursor.has(1) ? cursor.take() : 0;
    if (magic != kMagic && magic != kOldMagic) {
        const Message text = Message::fromKey("prj_open_error", {TimeStampArg{}, path}, "\r\n");
        ProjectOpenResult result = refusedOpen(ProjectOpenStatus::wrongMagic, plainBox(text));
        result.notices.push_back(logLine(Channel::logError, text));
        return result;
    }
    if (!cursor.has(2))
        return refusedOpen(ProjectOpenStatus::truncated, shortFileError(path));
    const std::uint8_t version = cursor.take();
    const std::uint8_t chipType = cursor.take();

    if (chipType == kChipTypeKr80hq09s && !advancedLevel2) {
        return refusedOpen(
            ProjectOpenStatus::needsAdvancedUser,
            plainBox(Message::fixedText("prj_needs_advanced", kNeedsAdvancedUserText)));
    }

    std::optional<std::uint16_t> storedChecksum;
    std::uint8_t selector = 0;
    if (version >= 2) {
        if (!cursor.has(3))
            return refusedOpen(ProjectOpenStatus::truncated, shortFileError(path));
        const std::uint8_t high = cursor.take();
        const std::uint8_t low = cursor.take();
        storedChecksum = static_cast<std::uint16_t>(high << 8 | low);
        selector = cursor.take();
    }

    if (version < 5 && (chipType == kChipTypeKr80m34k || chipType == kChipTypeOldKr80m34k) &&
        selector <= 1) {
        return refusedOpen(ProjectOpenStatus::oldFormat,
                           plainBox(Message::fixedText("prj_old_format", kOldFormatText)));
    }

    // Header complete: from here on the file's contents are taken.
    const bool hasIdentification =
        version >= 4 && chipType == kChipTypeKr80m34k && isKr80m34kSelector(selector);
    if (hasIdentification) {
        if (!cursor.has(kIdentificationBlockSize + kReservedBlockSize))
            return refusedOpen(ProjectOpenStatus::truncated, shortFileError(path));
        cursor.copyInto(configuration.subVersionBytes());
        cursor.copyInto(configuration.identificationString());
        configuration.identify();
        cursor.skip(1 + kReservedBlockSize);
    } else if (version >= 2) {
        if (!cursor.has(kIdentificationBlockSize))
            return refusedOpen(ProjectOpenStatus::truncated, shortFileError(path));
        cursor.skip(kIdentificationBlockSize);
    }

    ProjectOpenResult result;
    result.status = ProjectOpenStatus::loaded;
    result.version = version;
    result.storedChecksum = storedChecksum;

    int model = -1;
    if (chipType == kChipTypeKr80m21k)
        model = chips::kModelKr80m21k;
    else if (chipType == kChipTypeKr80m34k && selector == 1)
        model = chips::kModelKr80b10s;
    else if (chipType == kChipTypeKr80m34k && selector == 2)
        model = chips::kModelKr80r20s;
    else if (chipType == kChipTypeKr80hq09s)
        model = chips::kModelKr80hq09s;
    if (model >= 0)
        result.modelSelected = images.selectModel(model);
    if (chipType == kChipTypeKr80m21k || chipType == kChipTypeKr80m34k ||
        chipType == kChipTypeKr80hq09s)
        result.chipTypeCode = chipType;

    bool complete = cursor.copyInto(images.pee().active());
    images.rescanUsedLength();
    complete = cursor.copyInto(images.dee().active()) && complete;
    if (const auto layout = storedLayout(chipType, selector)) {
        for (std::span<std::uint8_t> piece : configuration.projectPieces(*layout))
            complete = cursor.copyInto(piece) && complete;
    }
    result.shortFile = !complete;

    const std::uint32_t seed = configuration.applyLoaded(chips::layoutOfModel(images.modelIndex()));
    result.notices.push_back(logLine(
        Channel::logNormal, Message::fromKey("prj_open_ok", {TimeStampArg{}, path}, "\r\n")));
    if (result.shortFile)
        result.notices.push_back(shortFileError(path));
    const std::uint16_t word = images.recomputeChecksum(seed).word;
    if (storedChecksum && *storedChecksum != word) {
        result.notices.push_back(logLine(
            Channel::logError, Message::fromKey("prj_io_checksum_fail",
                                                {TimeStampArg{}, std::uint64_t{word}}, "\r\n")));
    }
    return result;
}

ProjectOpenResult openProjectFile(const std::string& path, ImageSet& images,
                                  ProjectConfiguration& configuration, bool advancedLevel2)
{
    const FileReadResult file = readFileBytes(path, kReadLimit);
    if (file.status != FileReadResult::Status::ok) {
        const Message text = Message::fromKey("prj_open_error", {TimeStampArg{}, path}, "\r\n");
        ProjectOpenResult result = refusedOpen(ProjectOpenStatus::unreadable, plainBox(text));
        result.notices.push_back(logLine(Channel::logError, text));
        return result;
    }
    return readProject(file.bytes, path, images, configuration, advancedLevel2);
}

std::optional<std::vector<std::uint8_t>> buildProject(const ImageSet& images,
                                                      ProjectConfiguration& configuration)
{
    const int model = images.modelIndex();
    const auto entry = chips::catalogueEntry(model);
    if (!entry)
        return std::nullopt;
    const chips::Layout layout = chips::layoutOfModel(model);
    const std::vector<std::span<std::uint8_t>> pieces = configuration.projectPieces(layout);
    const std::span<const std::size_t> sizes = projectPieceSizes(layout);
    if (!std::ranges::equal(pieces, sizes, {}, &std::span<std::uint8_t>::size))
        return std::nullopt;

    const bool kr80m34k = layout == chips::Layout::Kr80m34k;
    const std::uint16_t word = images.checksumWord();
    std::vector<std::uint8_t> bytes{kMagic,
                                    kVersion,
                                    entry->chipTypeCode,
                                    static_cast<std::uint8_t>(word >> 8),
                                    static_cast<std::uint8_t>(word & 0xFF),
                                    entry->modelSelector};
    if (kr80m34k) {
        const auto subVersion = configuration.subVersionBytes();
        const auto identification = configuration.identificationString();
        bytes.insert(bytes.end(), subVersion.begin(), subVersion.end());
        bytes.insert(bytes.end(), identification.begin(), identification.end());
        bytes.push_back(kFillByte);
        bytes.insert(bytes.end(), kReservedBlockSize, kFillByte);
    } else {
        bytes.insert(bytes.end(), kIdentificationBlockSize, kFillByte);
    }
    const auto pee = images.pee().active();
    const auto dee = images.dee().active();
    bytes.insert(bytes.end(), pee.begin(), pee.end());
    bytes.insert(bytes.end(), dee.begin(), dee.end());
    for (std::span<const std::uint8_t> piece : pieces)
        bytes.insert(bytes.end(), piece.begin(), piece.end());
    return bytes;
}

namespace {

Notice saveErrorBox(Message text)
{
    return messageBox(std::move(text), Message::fromKey("msg_error"), BoxIcon::error);
}

// "prj_save_error", a line feed and the reason.
Notice saveErrorBox(const std::string& reason)
{
    return saveErrorBox(Message::fixed("%s\n%s", {KeyTextArg{"prj_save_error"}, reason}));
}

// A KR80B10S or KR80R20S project is saved only for a chip identified as that model.
bool chipFitsModel(int model, const ProjectConfiguration& configuration)
{
    if (model == chips::kModelKr80b10s)
        return configuration.chipSubType() == 2;
    if (model == chips::kModelKr80r20s)
        return configuration.chipSubType() == 1;
    return true;
}

ProjectSaveResult withStatus(ProjectSaveStatus status)
{
    ProjectSaveResult result;
    result.status = status;
    return result;
}

std::optional<ProjectSaveResult> prepared(const ImageSet& images,
                                          ProjectConfiguration& configuration)
{
    if (const auto failure = configuration.prepareForSave(chips::layoutOfModel(images.modelIndex()))) {
        ProjectSaveResult result = withStatus(ProjectSaveStatus::refused);
        std::vector<std::int64_t> numbers;
        if (failure->kind == chips::UidError::Kind::Length)
            numbers.push_back(static_cast<std::int64_t>(failure->digits));
        result.notices.push_back(saveErrorBox(Message::fixed(
            "%s\n%s", {KeyTextArg{"prj_save_error"},
                       FixedTextArg{std::string(failure->key()),
                                    std::string(failure->chineseFormat()), numbers, "\n"}})));
        return result;
    }
    return std::nullopt;
}

ProjectSaveResult writeProject(const std::string& path, const ImageSet& images,
                               ProjectConfiguration& configuration)
{
    const auto bytes = buildProject(images, configuration);
    if (!bytes) {
        ProjectSaveResult result = withStatus(ProjectSaveStatus::failed);
        result.notices.push_back(saveErrorBox(std::string("configuration layout mismatch")));
        return result;
    }
    const FileWriteResult written = writeFileAtomically(path, *bytes);
    if (!written.ok) {
        ProjectSaveResult result = withStatus(ProjectSaveStatus::failed);
        result.notices.push_back(saveErrorBox(path + ": " + written.error));
        return result;
    }
    return withStatus(ProjectSaveStatus::saved);
}

} // namespace

ProjectSaveResult saveProject(const std::string& currentPath, const ImageSet& images,
                              ProjectConfiguration& configuration)
{
    if (!chipFitsModel(images.modelIndex(), configuration))
        return withStatus(ProjectSaveStatus::needsOfflineHelp);
    if (auto refusal = prepared(images, configuration))
        return *refusal;
    if (currentPath.empty()) {
        ProjectSaveResult result = withStatus(ProjectSaveStatus::refused);
        result.notices.push_back(saveErrorBox(Message::fromKey("prj_save_error")));
        return result;
    }
    ProjectSaveResult result = writeProject(currentPath, images, configuration);
    if (result.status == ProjectSaveStatus::saved) {
        result.notices.push_back(
            logLine(Channel::logNormal, Message::fromKey("prj_save_ok", {TimeStampArg{}}, "\r\n")));
    }
    return result;
}

ProjectSaveResult prepareProjectSaveAs(const ImageSet& images, ProjectConfiguration& configuration)
{
    if (auto refusal = prepared(images, configuration))
        return *refusal;
    if (!chipFitsModel(images.modelIndex(), configuration))
        return withStatus(ProjectSaveStatus::needsOfflineHelp);
    return withStatus(ProjectSaveStatus::saved);
}

ProjectSaveResult saveProjectAs(const std::string& chosenPath, const ImageSet& images,
                                ProjectConfiguration& configuration)
{
    ProjectSaveResult result = writeProject(chosenPath, images, configuration);
    if (result.status == ProjectSaveStatus::saved) {
        result.notices.push_back(
            logLine(Channel::logNormal,
                    Message::fixed("[%s] %s\r\n%s\r\n",
                                   {TimeStampArg{}, KeyTextArg{"prj_saveas_ok"}, chosenPath})));
    }
    return result;
}

std::string defaultProjectName(int modelIndex, std::uint16_t checksumWord)
{
    const auto entry = chips::catalogueEntry(modelIndex);
    const std::string name = entry ? std::string(entry->name) : std::string();
    char word[8];
    std::snprintf(word, sizeof word, "%02x", static_cast<unsigned>(checksumWord));
    return name + "_" + word + "_";
}

} // namespace kfp::data
