/*
 * Decides what a firmware check leads to, from the programmer's reported version and two settings,
 * and carries it out. parseTargetVersion reads four numbers at fixed offsets of the target-version
 * text. decideFirmwareCheck maps the query result, the comparison and whether the user asked into
 * one action. Engine::checkFirmware queries the device, records the version under m_firmwareMutex,
 * publishes the connection state, reads both settings and performs the chosen action through the
 * host.
 */
#include "app/engine/firmware_check.h"

#include "app/engine/engine.h"
#include "app/engine/fixed_texts.h"
#include "app/shell/message_format.h"
#include "link/hidlink.h"

#include <array>
#include <cstring>

namespace kfp::engine {

namespace {

constexpr std::array<std::size_t, 4> kVersionPositions{0, 2, 4, 6};

// Reads a decimal number as the C library's atoi would from `position`: blanks, a sign, digits.
std::uint8_t numberAt(std::string_view text, std::size_t position)
{
    if (position >= text.size())
        return 0;
    std::size_t i = position;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t'))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    unsigned value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i)
        value = (value * 10 + static_cast<unsigned>(text[i] - '0')) & 0xFFFF;
    if (negative)
        value = 0x10000 - value;
    return static_cast<std::uint8_t>(value & 0xFF);
}

} // namespace

FirmwareVersion parseTargetVersion(std::string_view text)
{
    FirmwareVersion version{};
    for (std::size_t i = 0; i < version.size(); ++i)
        version[i] = numberAt(text, kVersionPositions[i]);
    return version;
}

FirmwareCheckAction decideFirmwareCheck(const FirmwareCheckInput& input)
{
    if (!input.queryOk)
        return input.manual ? FirmwareCheckAction::QueryFailedBox : FirmwareCheckAction::Nothing;
    if (parseTargetVersion(input.targetText) != input.programmerVersion) {
        // A difference is offered on a manual check, or on an automatic one when the notify
        // setting begins with '1'.
        if (input.manual || input.notifyUserText.starts_with('1'))
            return FirmwareCheckAction::OfferUpdate;
        return FirmwareCheckAction::Nothing;
    }
    return input.manual ? FirmwareCheckAction::UpToDateBox : FirmwareCheckAction::Nothing;
}

std::string upToDateText(std::string_view targetText)
{
    return shell::formatMessage(kFirmwareUpToDateFormat, {targetText});
}

// Same as the form above, but the format is looked up in the language table under
// kFirmwareUpToDateKey, with the built-in format passed alongside.
std::string upToDateText(const shell::LanguageTable& language, std::string_view targetText)
{
    return shell::formatMessage(language.fixedText(kFirmwareUpToDateKey, kFirmwareUpToDateFormat),
                                {targetText});
}

void Engine::checkFirmware(bool manual)
{
    std::array<char, kCheckStatusSize> status{};
    unsigned int raw = 0;
    FirmwareCheckInput input;
    input.manual = manual;
    input.queryOk = MCU_DFU_Check_Version(m_deviceIndex, &raw, status.data()) != 0;
    // The four version bytes are in the variable in the order the programmer sent them.
    std::memcpy(input.programmerVersion.data(), &raw, input.programmerVersion.size());
    if (input.queryOk) {
        {
            // The inner block releases the lock before publishConnection is called.
            const std::lock_guard lock(m_firmwareMutex);
            m_firmwareVersion = input.programmerVersion;
        }
        publishConnection();
    }
    // Both keys are read with room for 7 characters.
    input.targetText = m_settings.read(shell::setting::kFirmwareVersion).substr(0, 7);
    input.notifyUserText = m_settings.read(shell::setting::kFirmwareNotifyUser).substr(0, 7);

    switch (decideFirmwareCheck(input)) {
    case FirmwareCheckAction::Nothing:
        break;
    case FirmwareCheckAction::QueryFailedBox:
        // Fields in order: text, an empty caption, no icon, a single OK button, and not the plain
        // system box.
        m_host.messageBox({fixedText(kVersionQueryFailedKey, kVersionQueryFailedText),
                           {},
                           BoxIcon::None,
                           BoxButtons::Ok,
                           false});
        break;
    case FirmwareCheckAction::OfferUpdate:
        m_host.offerFirmwareUpdate(manual, input.programmerVersion);
        break;
    case FirmwareCheckAction::UpToDateBox:
        m_host.messageBox({upToDateText(*m_host.language(), input.targetText),
                           {},
                           BoxIcon::None,
                           BoxButtons::Ok,
                           false});
        break;
    }
}

} // namespace kfp::engine
