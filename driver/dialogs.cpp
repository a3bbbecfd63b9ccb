/*
 * Describes three dialogs as static control tables that a registered host draws and runs. The
 * driver keeps each dialog's open flag and the checked state of its check boxes. The host reads
 * the tables through ZTQ_Dialog, reports clicks and moves back, and runs modal and modeless
 * dialogs and message boxes through the callbacks it registered with ZTQ_SetDialogHost. The
 * "Option" dialog's check boxes are a working copy of three option bits. They are loaded from
 * currentOptions() before the dialog runs and written back only when it closes with OK. Without a
 * host, modal dialogs count as cancelled and message boxes as accepted.
 */
#include "driver/dialogs.h"

#include "driver/commands.h"
#include "driver/connection.h"
#include "driver/options.h"
#include "driver/session.h"

#include <cstdio>
#include <iterator>

namespace ztq::dialogs {
namespace {

// Several labels and the group share this id, so control() would only ever find the first of them;
// it is never used for lookups.
constexpr std::int32_t kStatic = -1;
// Ids only need to be unique within their own dialog; control() finds check boxes by dialog and id
// together.
constexpr std::int32_t kMatchEnable = 3000, kValueEdit = 3001, kMaskEdit = 3002, kEraseBox = 3003,
                       kProgramBox = 3004, kVerifyBox = 3005;

// The tables are mutable because ZTQ_DialogClick flips the checked field in place, and the host
// reads that same storage through ZTQ_Dialog.
ZtqControl g_debugSetControls[] = {
    {kStatic, ZTQ_CONTROL_TEXT, "Bread Point Set", 0},
    {kMatchEnable, ZTQ_CONTROL_CHECKBOX, "Match Enable", 0},
    {kStatic, ZTQ_CONTROL_TEXT, "Value:", 0},
    {kValueEdit, ZTQ_CONTROL_EDIT, "", 0},
    {kStatic, ZTQ_CONTROL_TEXT, "Mask:", 0},
    {kMaskEdit, ZTQ_CONTROL_EDIT, "", 0},
    {ZTQ_ID_OK, ZTQ_CONTROL_BUTTON, "OK", 0},
    {ZTQ_ID_CANCEL, ZTQ_CONTROL_BUTTON, "Cancel", 0},
};
// The checked fields of these three boxes are kept in step with the option bits by showOptionBoxes
// and commitOptionBoxes.
ZtqControl g_optionControls[] = {
    {kStatic, ZTQ_CONTROL_GROUP, "Download Option", 0},
    {kEraseBox, ZTQ_CONTROL_CHECKBOX, "Erase", 0},
    {kProgramBox, ZTQ_CONTROL_CHECKBOX, "Program", 0},
    {kVerifyBox, ZTQ_CONTROL_CHECKBOX, "Verify", 0},
    {ZTQ_ID_OK, ZTQ_CONTROL_BUTTON, "OK", 0},
    {ZTQ_ID_CANCEL, ZTQ_CONTROL_BUTTON, "Cancel", 0},
};
// Only the About button does anything here; ZTQ_DialogClick handles it while the dialog is open.
ZtqControl g_versionControls[] = {
    {kStatic, ZTQ_CONTROL_TEXT, "DLL VERSION: V0.1", 0},
    {kStatic, ZTQ_CONTROL_TEXT, "NO ITEM CAN BE SET", 0},
    {ZTQ_ID_OK, ZTQ_CONTROL_BUTTON, "OK", 0},
    {ZTQ_ID_ABOUT, ZTQ_CONTROL_BUTTON, "About", 0},
};

// The control counts come from std::size, so adding a control to a table keeps its count right;
// ZTQ_DialogMoved stores the host's positions into these entries.
ZtqDialog g_dialogs[] = {
    {ZTQ_DIALOG_DEBUG_SET, "Debug Set", "CTestDlg",
     static_cast<std::uint32_t>(std::size(g_debugSetControls)), g_debugSetControls, 0, 0},
    {ZTQ_DIALOG_OPTION, "Option", "CSetupFD",
     static_cast<std::uint32_t>(std::size(g_optionControls)), g_optionControls, 0, 0},
    {ZTQ_DIALOG_VERSION, "Version", "SetupDlg",
     static_cast<std::uint32_t>(std::size(g_versionControls)), g_versionControls, 0, 0},
};
// Parallel to g_dialogs by index; clicks on a dialog whose flag is false are ignored.
bool g_open[std::size(g_dialogs)] = {};

ZtqDialogHost g_host = {};
// Every call to the host checks this flag and also the individual callback pointer.
bool g_hasHost = false;

// The option bit each check box of the "Option" dialog stands for.
struct OptionBox {
    std::int32_t id;
    std::int64_t bit;
};
constexpr OptionBox kOptionBoxes[] = {
    {kEraseBox, Options::kErase}, {kProgramBox, Options::kProgram}, {kVerifyBox, Options::kVerify}};

// Linear search that returns -1 for an unknown id. toggleModeless, closeAll and reportActive index
// with the result unchecked, which relies on the debug-set dialog being in the table.
std::ptrdiff_t indexOf(std::int32_t dialogId)
{
    for (std::size_t i = 0; i < std::size(g_dialogs); ++i)
        if (g_dialogs[i].id == dialogId)
            return static_cast<std::ptrdiff_t>(i);
    return -1;
}

// Returns the first control with the id, or null for an unknown dialog or control.
ZtqControl* control(std::int32_t dialogId, std::int32_t controlId)
{
    const std::ptrdiff_t i = indexOf(dialogId);
    if (i < 0)
        return nullptr;
    ZtqDialog& dialog = g_dialogs[i];
    for (std::uint32_t c = 0; c < dialog.controlCount; ++c)
        if (dialog.controls[c].id == controlId)
            return const_cast<ZtqControl*>(&dialog.controls[c]);
    return nullptr;
}

// The result of control() is dereferenced unchecked, which relies on all three box ids being in
// g_optionControls. For example, with kErase and kVerify set, Erase and Verify become checked and
// Program unchecked.
void showOptionBoxes()
{
    for (const OptionBox& box : kOptionBoxes)
        control(ZTQ_DIALOG_OPTION, box.id)->checked = (currentOptions().o & box.bit) != 0;
}

// The boxes are the dialog's working copy; only OK puts them into the options.
void commitOptionBoxes()
{
    // A reference, so each box's bit is set or cleared directly in the live options.
    std::int64_t& o = currentOptions().o;
    for (const OptionBox& box : kOptionBoxes)
        o = control(ZTQ_DIALOG_OPTION, box.id)->checked ? (o | box.bit) : (o & ~box.bit);
}

// The slot is the one the IDE handed over with AG_INIT_ACTIVE_DIALOG; without it nothing is
// reported.
void reportActive(bool active)
{
    if (void** location = session().activeDialog)
        *location = active ? &g_dialogs[indexOf(ZTQ_DIALOG_DEBUG_SET)] : nullptr;
}

} // namespace

bool runModal(std::int32_t dialogId)
{
    const std::ptrdiff_t i = indexOf(dialogId);
    if (i < 0)
        return false;
    // Reloading first means the dialog starts from the current options, not from an earlier
    // cancelled edit.
    if (dialogId == ZTQ_DIALOG_OPTION)
        showOptionBoxes();
    // The flag is raised only for the duration of the host call, so clicks are accepted only while
    // the dialog runs.
    g_open[i] = true;
    // With no host or no runModal callback the result is false, and callers treat the dialog as
    // cancelled.
    const bool ok =
        g_hasHost && g_host.runModal && g_host.runModal(g_host.context, dialogId) == ZTQ_ID_OK;
    g_open[i] = false;
    // On cancel the boxes are reloaded, which discards the edits made in the dialog.
    if (dialogId == ZTQ_DIALOG_OPTION) {
        if (ok)
            commitOptionBoxes();
        else
            showOptionBoxes();
    }
    return ok;
}

// Returning true without a host means confirmation prompts are taken as accepted.
bool messageBox(const char* text, const char* caption, std::uint32_t kind)
{
    if (!g_hasHost || !g_host.messageBox)
        return true;
    return g_host.messageBox(g_host.context, text, caption, kind) == ZTQ_ID_OK;
}

// Flips the state, reports it to the IDE's active-dialog slot, then asks the host to show (1) or
// hide (0) the dialog.
void toggleModeless()
{
    const std::ptrdiff_t i = indexOf(ZTQ_DIALOG_DEBUG_SET);
    g_open[i] = !g_open[i];
    reportActive(g_open[i]);
    if (g_hasHost && g_host.modeless)
        g_host.modeless(g_host.context, ZTQ_DIALOG_DEBUG_SET, g_open[i] ? 1 : 0);
}

// Closes only an open dialog, since toggling a closed one would open it.
void closeAll()
{
    const std::ptrdiff_t i = indexOf(ZTQ_DIALOG_DEBUG_SET);
    if (g_open[i])
        toggleModeless();
}

void showAbout()
{
    // The text stays empty when the version cannot be read, and the box is still shown.
    char text[64] = "";
    const auto format = [&text](std::uint16_t version) {
        // Each nibble is one digit, with the high byte read as two decimal digits. For example,
        // 0x1234 gives major 0x12 → 1*10+2 = 12 and minor 0x34 → 3 and 4, so the text reads
        // "12.34".
        const unsigned major = version >> 8, minor = version & 0xFF;
        std::snprintf(text, sizeof text, "Korvex Firmware HID version: %d.%d%d\n",
                      (major >> 4) * 10 + (major & 0x0F), minor >> 4, minor & 0x0F);
    };
    if (session().connected) {
        // Opening a link of its own would initialise the emulator (resetting the target) and
        // closing it would end the session's link: ask over the session's link instead.
        if (connection::reach())
            if (const auto version = cmd::firmwareVersion())
                format(*version);
    } else if (connection::openLink()) {
        if (const auto version = cmd::firmwareVersion())
            format(*version);
        Link::instance().close();
    }
    messageBox(text, "Firmware Version", ZTQ_BOX_INFO);
}

} // namespace ztq::dialogs

using namespace ztq;

extern "C" {

// The host structure is copied, so the caller's copy need not outlive the call; null unregisters
// the host.
ZTQ_API void ZTQ_SetDialogHost(const ZtqDialogHost* host)
{
    dialogs::g_hasHost = host != nullptr;
    dialogs::g_host = host ? *host : ZtqDialogHost{};
}

// Returns a pointer into the static table that stays valid for the process; the host draws from
// its controls and checked flags.
ZTQ_API const ZtqDialog* ZTQ_Dialog(int32_t dialogId)
{
    const std::ptrdiff_t i = dialogs::indexOf(dialogId);
    return i < 0 ? nullptr : &dialogs::g_dialogs[i];
}

// Returns 1 when the click was handled. A closed dialog, an unknown control, or any control that
// is not a check box (OK and Cancel among them) gives 0 and is left to the host.
ZTQ_API int32_t ZTQ_DialogClick(int32_t dialogId, int32_t controlId)
{
    const std::ptrdiff_t i = dialogs::indexOf(dialogId);
    if (i < 0 || !dialogs::g_open[i])
        return 0;
    if (dialogId == ZTQ_DIALOG_VERSION && controlId == ZTQ_ID_ABOUT) {
        dialogs::showAbout();
        return 1;
    }
    ZtqControl* box = dialogs::control(dialogId, controlId);
    if (!box || box->kind != ZTQ_CONTROL_CHECKBOX)
        return 0;
    box->checked = !box->checked;
    return 1;
}

// Moves of unknown dialogs are ignored.
ZTQ_API void ZTQ_DialogMoved(int32_t dialogId, int32_t x, int32_t y)
{
    const std::ptrdiff_t i = dialogs::indexOf(dialogId);
    if (i < 0)
        return;
    dialogs::g_dialogs[i].x = x;
    dialogs::g_dialogs[i].y = y;
}

ZTQ_API uint32_t ZTQ_MenuCount(void)
{
    // Must match the number of entries in kItems of ZTQ_MenuText.
    return 2;
}

ZTQ_API const char* ZTQ_MenuText(uint32_t index)
{
    static const char* const kItems[] = {"Target Settings", "Modeless Dialog"};
    return index < 2 ? kItems[index] : nullptr;
}

// Item 0 snapshots the options, runs the version dialog, and restores the snapshot if they changed
// and the confirmation is declined. Without a host the confirmation counts as accepted, so the
// changes stay. Item 1 toggles the modeless dialog; other indices return 0.
ZTQ_API int32_t ZTQ_MenuSelect(uint32_t index)
{
    if (index == 0) {
        const Options before = currentOptions();
        dialogs::runModal(ZTQ_DIALOG_VERSION);
        if (!(currentOptions() == before) &&
            !dialogs::messageBox("Configuration has been changed, take new values ?",
                                 "Target Monitor Notification", ZTQ_BOX_OK_CANCEL))
            currentOptions() = before;
        return 1;
    }
    if (index == 1) {
        dialogs::toggleModeless();
        return 1;
    }
    return 0;
}

} // extern "C"
