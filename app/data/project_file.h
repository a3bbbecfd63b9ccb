#pragma once

#include "app/data/memory_image.h"
#include "app/data/message.h"
#include "app/data/project_configuration.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace kfp::data {

enum class ProjectOpenStatus {
    loaded,            // images, model and configuration come from the file now
    unreadable,        // the file could not be opened or read; nothing changed
    wrongMagic,        // first byte neither "U" nor "V"; nothing changed
    needsAdvancedUser, // KR80HQ09S project without the level-2 login; nothing changed
    oldFormat,         // old KR80B10S/KR80R20S project; nothing changed
    truncated,         // shorter than its layout; nothing changed
    damaged,           // a field out of its range or the checksum does not match; nothing changed
};

// The part of a project file a `truncated` or `damaged` refusal is about.
enum class ProjectField {
    none,
    length,        // the file ends before its layout does, or goes on after it
    version,       // not one of the versions 1 to 6
    chipType,      // not 3 (KR80M21K), 4 (KR80B10S/KR80R20S) or 6 (KR80HQ09S)
    modelSelector, // not the selector of a model of the chip type
    checksum,      // the stored checksum word differs from the word of the images and configuration
    uid,           // UID bytes 14 and 15, which no model uses, are not 0
};

struct ProjectOpenResult {
    ProjectOpenStatus status = ProjectOpenStatus::unreadable;
    int version = 0;
    // The chip-type code to keep beside the model index; nullopt leaves it as it was.
    std::optional<std::uint8_t> chipTypeCode;
    bool modelSelected = false; // the model index came from the file
    std::optional<std::uint16_t> storedChecksum; // versions 2 and later
    // truncated and damaged: the field and what is wrong with it, without time stamp or path (the
    // notices carry the full line).
    ProjectField field = ProjectField::none;
    std::optional<Message> problem;
    std::vector<Notice> notices;
};

// Reads a project file's bytes. First checks the whole file without changing anything: the
// header fields are within their ranges, the length is exactly that of the version's layout and
// the stored checksum word (versions 2 and later) is the word of the stored images and
// configuration; any failure refuses the file naming the field. Then selects the project's model
// in `images`, fills both images and the model's configuration, runs the configuration's decode
// and seed and recomputes the checksum word; a word that differs from the stored one after the
// decode adds an error line. `path` is only used in messages.
ProjectOpenResult readProject(std::span<const std::uint8_t> bytes, const std::string& path,
                              ImageSet& images, ProjectConfiguration& configuration,
                              bool advancedLevel2);

// Opens and reads the file at `path`.
ProjectOpenResult openProjectFile(const std::string& path, ImageSet& images,
                                  ProjectConfiguration& configuration, bool advancedLevel2);

// The bytes of a version-6 project of the images' model with the checksum word as held; nullopt
// when the configuration's pieces do not have the layout's sizes.
std::optional<std::vector<std::uint8_t>> buildProject(const ImageSet& images,
                                                      ProjectConfiguration& configuration);

enum class ProjectSaveStatus {
    saved,
    needsOfflineHelp, // the identified chip does not fit the KR80B10S/KR80R20S model; show help
    refused,          // UID text refused or no project path; nothing written
    failed,           // the file could not be written; the old file is intact
};

struct ProjectSaveResult {
    ProjectSaveStatus status = ProjectSaveStatus::failed;
    std::vector<Notice> notices;
};

// "保存": saves to the current project path. The caller has copied the hex views back into the
// images before.
ProjectSaveResult saveProject(const std::string& currentPath, const ImageSet& images,
                              ProjectConfiguration& configuration);

// "当前项目另存为", before the save dialog: prepares the configuration and checks the chip.
// Anything but `saved` ends the command before the dialog.
ProjectSaveResult prepareProjectSaveAs(const ImageSet& images, ProjectConfiguration& configuration);

// "当前项目另存为", after the dialog returned `chosenPath` and the views were copied back.
ProjectSaveResult saveProjectAs(const std::string& chosenPath, const ImageSet& images,
                                ProjectConfiguration& configuration);

// The save dialog's initial name: model name, "_", the checksum word as "%02x", "_".
std::string defaultProjectName(int modelIndex, std::uint16_t checksumWord);

} // namespace kfp::data
