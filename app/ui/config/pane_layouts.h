// What each model's configuration pane looks like around its option form: dialog number, title,
// heights, the ids of its group boxes and labels, and which options lock the chip. The option
// controls themselves come from the form.
#pragma once

#include <span>
#include <string_view>

namespace kfp::ui {

// A group box of the form (by caption) that carries a control id of its own.
struct GroupBoxId {
    std::string_view caption;
    int id;
};

// The label of a drop-down that carries a control id of its own.
struct LabelId {
    int control;
    int id;
};

struct PaneLayout {
    int modelIndex;
    int dialog;             // objectName "dialog<n>"
    std::string_view title; // title label 1225
    int expandedHeight;     // height of the expanded pane until shown otherwise
    int keepHeightAbove;    // a pane shown taller than this keeps that height as expanded
    std::span<const GroupBoxId> groupIds;
    std::span<const LabelId> labelIds;
    int lockFlash; // check boxes whose state locks the chip when written
    int lockEeprom;
};

inline constexpr int kTitleLabelId = 1225;
inline constexpr int kRestoreDefaultsId = 2040;
inline constexpr int kReadConfigurationId = 2041;
inline constexpr int kWriteConfigurationId = 1038;

// Height of a collapsed pane (its title strip); presses above kTitleStripHeight + 1 pixels
// toggle the pane.
inline constexpr int kCollapsedHeight = 30;
inline constexpr int kTitleStripHeight = 30;

// The pane layout of a model index (0..3); the KR80B10S layout for anything else.
const PaneLayout& paneLayoutOf(int modelIndex);

} // namespace kfp::ui
