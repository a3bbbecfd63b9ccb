/*
 * Reads, checks and writes project files. A file holds a header (magic, version and chip type, and
 * from version 2 on a big-endian checksum word and a model selector), an identification area, the
 * active PEE and DEE images, and the configuration block whose pieces ProjectConfiguration
 * supplies. readProject validates the header, the exact length, the unused UID bytes and the
 * stored checksum before it writes anything, then copies into the images and the configuration and
 * recomputes the checksum word. Saving runs prepareForSave, then buildProject, which writes the
 * newest version, then an atomic write; each outcome returns as a status plus notices for the
 * front end.
 */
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
constexpr std::uint8_t kFirstVersion = 1;
constexpr std::uint8_t kChipTypeKr80m21k = 3;
constexpr std::uint8_t kChipTypeKr80m34k = 4;
constexpr std::uint8_t kChipTypeOldKr80m34k = 5;
constexpr std::uint8_t kChipTypeKr80hq09s = 6;
constexpr std::size_t kShortHeaderSize = 3; // magic, version, chip type (version 1)
constexpr std::size_t kHeaderSize = 6;      // ... checksum word, model selector (versions 2 on)
// The identification area follows the header from version 2 on. KR80M34K files from version 4 keep
// the sub-version (3) and the string (6) in it, plus one fill byte; other projects carry it as
// fill.
constexpr std::size_t kIdentificationBlockSize = 10;
// The reserved block follows the identification area in KR80M34K files from version 4 on. It is
// skipped when read and written as fill.
constexpr std::size_t kReservedBlockSize = 16;
constexpr std::size_t kSubVersionSize = 3;
constexpr std::size_t kIdentificationStringSize = 6;
// The project carries UID bytes 0..15; bytes from the UID's 14-byte length on are always 0.
constexpr std::size_t kStoredUidBytes = 16;
constexpr std::size_t kUidLength = 14;
constexpr std::uint8_t kFillByte = 0xFF;
// Larger than any project layout: a file of this size or more is refused as too long.
constexpr std::size_t kReadLimit = 0x10000;

constexpr const char* kNeedsAdvancedUserText =
    "当前系统权限不足，无法打开此项目文件，请先进入高级模式后再打开！";
constexpr const char* kOldFormatText = "当前系统已不支持旧prj项目文件，请更新最新prj项目文件";

// A refusal with one notice; callers may append more, as the wrong-magic and unreadable paths add
// an error log line.
ProjectOpenResult refusedOpen(ProjectOpenStatus status, Notice notice)
{
    ProjectOpenResult result;
    result.status = status;
    result.notices.push_back(std::move(notice));
    return result;
}

// A box with no caption and no icon.
Notice plainBox(Message text)
{
    return messageBox(std::move(text), Message{}, BoxIcon::none);
}

// A file refused for `field`: a box and an error line, both naming the field and the path.
ProjectOpenResult refusedField(ProjectOpenStatus status, ProjectField field,
                               const std::string& path, FixedTextArg problem)
{
    ProjectOpenResult result;
    result.status = status;
    result.field = field;
    // The problem becomes a separate message from the fixed text, with its numbers added again as
    // integer arguments; the tail is not carried into it.
    result.problem = Message::fixedText(problem.key, problem.chinese);
    for (std::int64_t number : problem.numbers)
        result.problem->args.emplace_back(number);
    // The same line goes to both the box and the error log, and the problem is its third argument
    // after the time stamp and the path.
    const Message line =
        Message::fromKey("prj_refused", {TimeStampArg{}, path, std::move(problem)}, "\r\n");
    result.notices.push_back(
        messageBox(line, Message::fromKey("msg_error"), BoxIcon::error));
    result.notices.push_back(logLine(Channel::logError, line));
    return result;
}

ProjectOpenResult refusedLength(const std::string& path, std::size_t size, std::size_t needed)
{
    // A 4-byte version-2 file against the 6-byte header is truncated and quotes both sizes. A file
    // one byte longer than needed is damaged, and its text quotes only the needed size.
    if (size < needed) {
        return refusedField(ProjectOpenStatus::truncated, ProjectField::length, path,
                            FixedTextArg{"prj_bad_short",
                                         "文件只有 %d 字节，短于其格式所需的 %d 字节",
                                         {static_cast<std::int64_t>(size),
                                          static_cast<std::int64_t>(needed)},
                                         ""});
    }
    return refusedField(ProjectOpenStatus::damaged, ProjectField::length, path,
                        FixedTextArg{"prj_bad_long",
                                     "文件长于其格式的 %d 字节，末尾有多余的数据",
                                     {static_cast<std::int64_t>(needed)},
                                     ""});
}

// The model a chip-type code and model selector stand for; nullopt when they name none.
std::optional<int> projectModel(std::uint8_t chipType, std::uint8_t selector)
{
    // Only these four pairs name a model. Chip type 4 with selector 0 at version 5 or later names
    // none, so that file is refused as damaged.
    if (chipType == kChipTypeKr80m21k && selector == 0)
        return chips::kModelKr80m21k;
    if (chipType == kChipTypeKr80m34k && selector == 1)
        return chips::kModelKr80b10s;
    if (chipType == kChipTypeKr80m34k && selector == 2)
        return chips::kModelKr80r20s;
    if (chipType == kChipTypeKr80hq09s && selector == 0)
        return chips::kModelKr80hq09s;
    return std::nullopt;
}

// Where the parts of a checked project lie in its bytes.
struct ProjectParts {
    int model = 0;
    chips::Layout layout = chips::Layout::Kr80m21k;
    std::span<const std::uint8_t> identification; // sub-version bytes and string; may be empty
    std::span<const std::uint8_t> pee;
    std::span<const std::uint8_t> dee;
    // The configuration block is projectBlockSize(layout) bytes long, with its pieces in file
    // order.
    std::span<const std::uint8_t> block;
};

} // namespace

// Returns status loaded only after every check has passed. advancedLevel2 gates only KR80HQ09S
// files.
ProjectOpenResult readProject(std::span<const std::uint8_t> bytes, const std::string& path,
                              ImageSet& images, ProjectConfiguration& configuration,
                              bool advancedLevel2)
{
    // Everything is checked before anything is taken: a refused file changes nothing.
    const std::uint8_t magic = bytes.empty() ? 0 : bytes[0];
    // An empty file reads as magic 0 and is refused here with the open-error text, not with a
    // length message.
    if (magic != kMagic && magic != kOldMagic) {
        const Message text = Message::fromKey("prj_open_error", {TimeStampArg{}, path}, "\r\n");
        ProjectOpenResult result = refusedOpen(ProjectOpenStatus::wrongMagic, plainBox(text));
        result.notices.push_back(logLine(Channel::logError, text));
        return result;
    }
    // Past this check bytes[1] and bytes[2] exist; a 1- or 2-byte file with a valid magic is
    // truncated against the 3-byte short header.
    if (bytes.size() < kShortHeaderSize)
        return refusedLength(path, bytes.size(), kShortHeaderSize);
    const std::uint8_t version = bytes[1];
    const std::uint8_t chipType = bytes[2];
    // Only versions 1 to 6 are read; 0, or 7 and above, is refused.
    if (version < kFirstVersion || version > kVersion) {
        return refusedField(ProjectOpenStatus::damaged, ProjectField::version, path,
                            FixedTextArg{"prj_bad_version",
                                         "版本号 %d 不是本程序能读取的项目版本（1 至 6）",
                                         {version},
                                         ""});
    }

    // This check comes before the length and checksum checks, so a KR80HQ09S file opened without
    // level-2 access is refused for access even if it is also damaged.
    if (chipType == kChipTypeKr80hq09s && !advancedLevel2) {
        return refusedOpen(
            ProjectOpenStatus::needsAdvancedUser,
            plainBox(Message::fixedText("prj_needs_advanced", kNeedsAdvancedUserText)));
    }

    std::optional<std::uint16_t> storedChecksum;
    std::uint8_t selector = 0;
    std::size_t offset = kShortHeaderSize;
    // Version 1 has only the short header. It has no stored checksum, so the checksum check below
    // is skipped, and its selector stays 0.
    if (version >= 2) {
        if (bytes.size() < kHeaderSize)
            return refusedLength(path, bytes.size(), kHeaderSize);
        // The word is big-endian: bytes 12 34 give 0x1234.
        storedChecksum = static_cast<std::uint16_t>(bytes[3] << 8 | bytes[4]);
        selector = bytes[5];
        offset = kHeaderSize;
    }

    // Before version 5, chip type 5 with selector 0 or 1, or type 4 with selector 0 or 1, is the
    // old format. A version-1 file has selector 0, so each version-1 file of type 4 or 5 ends
    // here.
    if (version < 5 && (chipType == kChipTypeKr80m34k || chipType == kChipTypeOldKr80m34k) &&
        selector <= 1) {
        return refusedOpen(ProjectOpenStatus::oldFormat,
                           plainBox(Message::fixedText("prj_old_format", kOldFormatText)));
    }
    // An unknown code is refused here, and so is chip type 5 from version 5 on.
    if (chipType != kChipTypeKr80m21k && chipType != kChipTypeKr80m34k &&
        chipType != kChipTypeKr80hq09s) {
        return refusedField(ProjectOpenStatus::damaged, ProjectField::chipType, path,
                            FixedTextArg{"prj_bad_chip_type",
                                         "芯片类型 %d 不是已知的芯片类型（3、4 或 6）",
                                         {chipType},
                                         ""});
    }
    const std::optional<int> model = projectModel(chipType, selector);
    if (!model) {
        return refusedField(ProjectOpenStatus::damaged, ProjectField::modelSelector, path,
                            FixedTextArg{"prj_bad_selector",
                                         "型号选择 %d 不属于芯片类型 %d 的任何型号",
                                         {selector, chipType},
                                         ""});
    }

    ProjectParts parts;
    parts.model = *model;
    parts.layout = chips::layoutOfModel(parts.model);
    const auto entry = chips::catalogueEntry(parts.model);
    const std::size_t peeSize = static_cast<std::size_t>(entry->peeSize);
    const std::size_t deeSize = static_cast<std::size_t>(entry->deeSize);
    // From version 2 on, headerEnd is 6 + 10 = 16, or 6 + 10 + 16 = 32 for KR80M34K files from
    // version 4; for version 1 it is 3. A version 2 or 3 KR80M34K file has no reserved block.
    std::size_t headerEnd = offset;
    if (version >= 4 && chipType == kChipTypeKr80m34k)
        headerEnd += kIdentificationBlockSize + kReservedBlockSize;
    else if (version >= 2)
        headerEnd += kIdentificationBlockSize;
    const std::size_t blockSize = projectBlockSize(parts.layout);
    // The size must match exactly: a shorter file is truncated and a longer one damaged. Example
    // for KR80HQ09S at version 6: 16 + PEE + DEE + 23.
    const std::size_t needed = headerEnd + peeSize + deeSize + blockSize;
    if (bytes.size() != needed)
        return refusedLength(path, bytes.size(), needed);
    // Only KR80M34K files from version 4 carry identification; its first 9 bytes are taken and the
    // tenth is not.
    if (version >= 4 && chipType == kChipTypeKr80m34k)
        parts.identification = bytes.subspan(offset, kSubVersionSize + kIdentificationStringSize);
    parts.pee = bytes.subspan(headerEnd, peeSize);
    parts.dee = bytes.subspan(headerEnd + peeSize, deeSize);
    parts.block = bytes.subspan(headerEnd + peeSize + deeSize, blockSize);

    // The block's last 16 bytes are the stored UID; subspan(14) leaves its final two bytes, which
    // must be zero.
    const auto unusedUid = parts.block.last(kStoredUidBytes).subspan(kUidLength);
    if (std::ranges::any_of(unusedUid, [](std::uint8_t byte) { return byte != 0; })) {
        return refusedField(ProjectOpenStatus::damaged, ProjectField::uid, path,
                            FixedTextArg{"prj_bad_uid",
                                         "UID 第 14、15 字节为 %02X %02X，应为 00 00",
                                         {unusedUid[0], unusedUid[1]},
                                         ""});
    }

    // The seed is computed from the stored block alone, so a mismatch leaves the live
    // configuration untouched.
    if (storedChecksum) {
        const std::uint16_t word =
            computeChecksum(parts.model, parts.pee, parts.dee,
                            configuration.seedOfStoredBlock(parts.layout, parts.block))
                .word;
        if (word != *storedChecksum) {
            return refusedField(
                ProjectOpenStatus::damaged, ProjectField::checksum, path,
                FixedTextArg{"prj_bad_checksum",
                             "保存的校验字 %04x 与程序区、数据区和配置的校验字 %04x 不符",
                             {*storedChecksum, word},
                             ""});
        }
    }
    // The file is whole: take it.
    if (!parts.identification.empty()) {
        // The sub-version bytes come first, then the 6-byte string. identify() sets the chip
        // sub-type from both, and chipFitsModel later reads it when a KR80B10S or KR80R20S project
        // is saved.
        std::ranges::copy(parts.identification.first(kSubVersionSize),
                          configuration.subVersionBytes().begin());
        std::ranges::copy(parts.identification.subspan(kSubVersionSize),
                          configuration.identificationString().begin());
        configuration.identify();
    }

    ProjectOpenResult result;
    result.status = ProjectOpenStatus::loaded;
    result.version = version;
    result.storedChecksum = storedChecksum;
    // The copies below rely on the active lengths set here, which come from the same catalogue
    // entry as the part sizes.
    result.modelSelected = images.selectModel(parts.model);
    result.chipTypeCode = chipType;

    std::ranges::copy(parts.pee, images.pee().active().begin());
    // The file stores no used length; it is derived from the loaded PEE bytes.
    images.rescanUsedLength();
    std::ranges::copy(parts.dee, images.dee().active().begin());
    std::span<const std::uint8_t> rest = parts.block;
    // Each piece takes the next bytes of the block; once the block is used up, later pieces get
    // nothing.
    for (std::span<std::uint8_t> piece : configuration.projectPieces(parts.layout)) {
        const std::size_t count = std::min(piece.size(), rest.size());
        std::copy_n(rest.begin(), count, piece.begin());
        rest = rest.subspan(count);
    }

    // applyLoaded runs after every piece is written, because it decodes the options from those
    // bytes. Its seed then enters the recomputed word.
    const std::uint32_t seed = configuration.applyLoaded(parts.layout);
    result.notices.push_back(logLine(
        Channel::logNormal, Message::fromKey("prj_open_ok", {TimeStampArg{}, path}, "\r\n")));
    // The options decoded and encoded again may give other codes than the file's (values the
    // current user level cannot show): the word then differs, and the log says so.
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
    // kReadLimit caps the read. Any status other than ok gives the same open-error box and log
    // line as a wrong magic.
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
    // Returns nullopt for a model outside the catalogue or for piece sizes that differ from
    // projectPieceSizes(). Example for KR80M21K: 6 header + 10 identification + PEE + DEE + 32
    // block bytes.
    const int model = images.modelIndex();
    const auto entry = chips::catalogueEntry(model);
    if (!entry)
        return std::nullopt;
    const chips::Layout layout = chips::layoutOfModel(model);
    const std::vector<std::span<std::uint8_t>> pieces = configuration.projectPieces(layout);
    const std::span<const std::size_t> sizes = projectPieceSizes(layout);
    // Both the number of pieces and each piece's size must match, since the projection compares
    // span sizes.
    if (!std::ranges::equal(pieces, sizes, {}, &std::span<std::uint8_t>::size))
        return std::nullopt;

    const bool kr80m34k = layout == chips::Layout::Kr80m34k;
    // The word comes from the last recomputation and is not recomputed here, so the file holds
    // whatever that computation produced.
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
        // This is the tenth identification byte; the 16 reserved bytes follow, all fill.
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
    // The reason is a plain argument, never used as a format.
    return saveErrorBox(Message::fixed("%s\n%s", {KeyTextArg{"prj_save_error"}, reason}));
}

// A KR80B10S or KR80R20S project is saved only for a chip identified as that model.
bool chipFitsModel(int model, const ProjectConfiguration& configuration)
{
    // Models other than these two need no chip identification to be saved.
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
    // For a refused UID text, only a length error adds its digit count as the number for the
    // error's fixed text. The key and the Chinese format come from the error itself.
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
    // A layout mismatch and a failed write both give status failed with an error box; nothing is
    // logged in either case.
    const auto bytes = buildProject(images, configuration);
    if (!bytes) {
        ProjectSaveResult result = withStatus(ProjectSaveStatus::failed);
        result.notices.push_back(saveErrorBox(std::string("configuration layout mismatch")));
        return result;
    }
    const FileWriteResult written = writeFileAtomically(path, *bytes);
    if (!written.ok) {
        ProjectSaveResult result = withStatus(ProjectSaveStatus::failed);
        // The write's error text is shown after the path.
        result.notices.push_back(saveErrorBox(path + ": " + written.error));
        return result;
    }
    return withStatus(ProjectSaveStatus::saved);
}

} // namespace

ProjectSaveResult saveProject(const std::string& currentPath, const ImageSet& images,
                              ProjectConfiguration& configuration)
{
    // A chip that does not fit its model stops here, before prepareForSave runs. An empty current
    // path is refused only after preparation has run.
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
    // Runs before a name is chosen: preparation first, then the chip check. Status saved only
    // means saveProjectAs may follow, because nothing is written here.
    if (auto refusal = prepared(images, configuration))
        return *refusal;
    if (!chipFitsModel(images.modelIndex(), configuration))
        return withStatus(ProjectSaveStatus::needsOfflineHelp);
    return withStatus(ProjectSaveStatus::saved);
}

ProjectSaveResult saveProjectAs(const std::string& chosenPath, const ImageSet& images,
                                ProjectConfiguration& configuration)
{
    // Runs neither prepareForSave nor the chip check; those run in prepareProjectSaveAs. The
    // success line puts the chosen path on a line of its own.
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
    // %02x pads only to two digits. A name N with word 0x0A3F gives "N_a3f_", and word 0x0005
    // gives "N_05_". A model outside the catalogue gives "_a3f_".
    std::snprintf(word, sizeof word, "%02x", static_cast<unsigned>(checksumWord));
    return name + "_" + word + "_";
}

} // namespace kfp::data
