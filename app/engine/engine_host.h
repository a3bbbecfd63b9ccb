// What the engine needs from the front end it runs in. The Qt window implements it (calls from
// worker threads block until the window thread has handled them), kfp-cli implements it for a
// terminal, and tests implement it with a recorder. The engine never touches a widget.
//
// Calls marked "any thread" may come from an operation's worker thread; all others come from
// the thread that called into the engine.
#pragma once

#include "app/data/memory_image.h"
#include "app/shell/language_table.h"

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace kfp::engine {

enum class BoxIcon { None, Error, Question, Information };
enum class BoxButtons { Ok, OkCancel };
enum class BoxAnswer { Ok, Cancel };

struct MessageBoxRequest {
    std::string text;
    std::string caption;
    BoxIcon icon = BoxIcon::None;
    BoxButtons buttons = BoxButtons::Ok;
    // A plain system box rather than the skinned one (the ICP precondition and the configuration
    // restore failure use it).
    bool plain = false;
    // With two buttons: Yes/No rather than OK/Cancel (Yes answers Ok).
    bool yesNo = false;
    // A question whose OK destroys something that cannot be had back (a chip's factory trim):
    // front ends without a user to ask answer Cancel unless told beforehand to go ahead.
    bool destructive = false;
};

enum class HexView { Pee, Dee };

using FirmwareVersion = std::array<std::uint8_t, 4>;

// What a front end shows of the programmer. The engine sends it whole at every change, so a
// front end never has to piece it together from separate notices.
struct ConnectionState {
    bool connected = false;
    int programmerIndex = 0;
    std::optional<FirmwareVersion> firmware; // once the programmer has told its version
    bool icpActive = false;                  // never true while not connected
    int identifiedModel = -1; // the chip in ICP mode, checked as this model; -1: none
};

// Where a running command stands as a whole: the language key of its phase ("phase_write_pee")
// and the share of the whole command done, 0..100, never decreasing within one command (so a
// verify pass after a write goes on from where the write ended).
struct CommandProgress {
    std::string_view phaseKey;
    int percent = 0;
};

class EngineHost {
public:
    virtual ~EngineHost() = default;

    // The current language table (any thread). The engine keeps the pointer only for one line.
    virtual std::shared_ptr<const shell::LanguageTable> language() const = 0;

    // Appends a text that carries its own line end, success or failure colour (any thread).
    virtual void log(std::string_view text, bool success) = 0;

    // The progress bar (any thread).
    virtual void progressShow(bool visible) = 0;
    virtual void progressRange(int maximum) = 0;
    virtual void progressPosition(int position) = 0;

    // Operation result: the text of the outcome; a failure is shown in an error box titled with
    // the msg_error text, a success only noted (any thread).
    virtual void operationResult(bool success, std::string_view text) = 0;
    // The checksum word was recomputed; show it (any thread).
    virtual void checksumRefresh(std::uint16_t checksumWord) = 0;
    // A message box; returns the button pressed (any thread).
    virtual BoxAnswer messageBox(const MessageBoxRequest& request) = 0;
    // Loads a hex view from its image (any thread).
    virtual void reloadView(HexView view) = 0;
    // The used length of the program image changed: refresh the program-area caption.
    virtual void usedLengthChanged(std::int32_t usedLength) = 0;
    // Copies the bytes of both hex views back into the images (at most the active lengths), so
    // edits made in the views reach the chip.
    virtual void copyViewsBack(data::ImageSet& images) = 0;

    // A launched command started (true, on the calling thread) or ended (false, on its worker).
    // Front ends that let the user change the images or options grey those controls meanwhile.
    virtual void commandRunning(bool /*running*/) {}

    // The connection, the programmer's firmware, the ICP state or the identified chip changed
    // (any thread). Front ends show it (status bar, ICP button, greyed commands) from this alone.
    virtual void connectionStateChanged(const ConnectionState& /*state*/) {}
    // The running command moved on (any thread); sent beside progressPosition, whose range
    // restarts with every phase.
    virtual void commandProgress(const CommandProgress& /*progress*/) {}

    // The ICP state changed: enable or grey the programming commands and tell the panes.
    virtual void icpStateChanged(bool active) = 0;
    // The ICP button shows its "on" or "off" image.
    virtual void icpButtonImage(bool on) = 0;

    // The offline-download help, modal.
    virtual void openOfflineHelp() = 0;
    // A model became the selected one: status line, model list, panes and hex views follow.
    virtual void modelSelected(int modelIndex) = 0;
    // The sub-version label of the identified chip changed.
    virtual void subVersionChanged() = 0;
    // The advanced-user mode changed: the login menu entry, the panes' advanced controls and the
    // model list (the first level offers every model) follow.
    virtual void advancedModeChanged(bool advanced, int loginLevel) = 0;
    // The UID fields of a configuration pane changed (after the automatic step; any thread).
    virtual void uidFieldsChanged(int modelIndex) = 0;

    // The one-shot timers the front end owns: (re)start them with the given delay; when one
    // fires the front end calls Engine::connect() or Engine::removal(). Any thread: device
    // notices arrive on the notification thread.
    virtual void startConnectTimer(int delayMs) = 0;
    virtual void startRemovalTimer(int delayMs) = 0;

    // The firmware dialog, modal: offered after a version difference, with the programmer's
    // version and whether the user asked for it.
    virtual void offerFirmwareUpdate(bool manual, const FirmwareVersion& programmerVersion) = 0;
};

} // namespace kfp::engine
