// What the chip operations need from the program around them: the engine and the window
// implement it, the command line implements it for a terminal, tests implement it with a recorder.
// The operations never touch a widget or the link's device table themselves.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kfp::chips {

// Programmer modes as the mode query reports them.
inline constexpr int kProgrammerModeOnline = 1;
inline constexpr int kProgrammerModeOffline = 2;

class ChipHost {
public:
    virtual ~ChipHost() = default;

    // Appends a text that carries its own line end to the log, in the success or failure colour.
    virtual void log(std::string_view text, bool success) = 0;
    // Shows a message box with an OK button and waits until it is closed.
    virtual void showMessage(std::string_view text, std::string_view caption) = 0;
    // The text of a language key in the current language.
    virtual std::string text(std::string_view key) const = 0;
    // A text fixed in Chinese (`chinese`): in the current language, the text of `key` where the
    // language has one, else the fixed text.
    virtual std::string fixedText(std::string_view key, std::string_view chinese) const = 0;

    // The selected model (catalogue position) and the selection of another one, as if the user
    // had picked it in the model list: the whole selection handling runs.
    virtual int modelIndex() const = 0;
    virtual void selectModel(int modelIndex) = 0;

    virtual bool icpActive() const = 0;
    // Shows the "enter ICP first" box and returns false while ICP is off.
    virtual bool requireIcp() = 0;
    // Leaves programming mode and marks ICP as off.
    virtual void leaveIcp() = 0;
    // Mode of the connected programmer (kProgrammerModeOnline or kProgrammerModeOffline).
    virtual int programmerMode() const = 0;
    // The connected programmer's index for the link.
    virtual int deviceIndex() const = 0;
    // 0 not logged in, 2 and 1 the two advanced-user levels.
    virtual int loginLevel() const = 0;

    // The checksum word over images and configuration as last computed, and a request to
    // compute it again (after the configuration seed changed).
    virtual std::uint16_t checksumWord() const = 0;
    virtual void recomputeChecksum() = 0;
    // The identification of the connected chip changed: the sub-version label shows it.
    virtual void refreshSubVersionDisplay() = 0;
    // Before anything is written to the chip: true when the chip in the socket is of the
    // selected model; otherwise false after saying why. Hosts that reach no chip answer true.
    virtual bool checkTarget() { return true; }
};

} // namespace kfp::chips
