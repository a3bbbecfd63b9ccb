/*
 * Implements the layout-independent half of a configuration pane. Reading and writing run host
 * checks, a subclass refusal and the subclass's NVR sequence, plus a read-back for writes, and
 * then log the outcome. The UID lives in m_uid and is mirrored into the form's two edit fields:
 * parsing goes from the fields to the value, while decoding and stepping go from the value to the
 * fields. runWrites keeps a completed write list in m_written, which checkWritten compares against
 * the chip.
 */
#include "app/chips/pane_configuration.h"

#include "app/chips/catalogue.h"
#include "app/chips/config_messages.h"
#include "app/chips/nvr_access.h"
#include "app/shell/log_model.h"
#include "app/shell/message_format.h"

namespace kfp::chips {

namespace {

constexpr std::string_view kErrorCaptionKey = "msg_error";
constexpr std::string_view kUidErrorHeadingKey = "conf_pid_err";

} // namespace

shell::Result transferFailure(std::string_view text, std::string_view status)
{
    // The link's status is appended directly after the text, with no separator.
    return shell::Result::failure(std::string(text) + std::string(status));
}

PaneConfiguration::PaneConfiguration(std::unique_ptr<OptionForm> form, int modelIndex)
    : m_form(std::move(form)), m_modelIndex(modelIndex)
{
}

UidFields PaneConfiguration::uidFields() const
{
    const auto textOf = [this](int id) {
        const Control* control = m_form->control(id);
        return control != nullptr ? control->text : std::string();
    };
    return {textOf(m_form->paneIds().uidCounter), textOf(m_form->paneIds().uidSecond)};
}

void PaneConfiguration::setUidFields(const UidFields& fields)
{
    m_form->setText(m_form->paneIds().uidCounter, fields.counter);
    m_form->setText(m_form->paneIds().uidSecond, fields.second);
}

void PaneConfiguration::decodeOptions()
{
    // Decoding uses the form's current mode, so the same bytes can show differently in normal and
    // advanced mode.
    m_form->decodeOptions(codes(), m_form->advanced());
    // The UID fields are rewritten from the stored UID value, not from the configuration bytes.
    setUidFields(m_uid.fields());
}

std::uint32_t PaneConfiguration::computeSeed()
{
    encodeOptions();
    // Encoding first makes the seed follow the controls as they are now.
    return computeSeedOfCodes();
}

void PaneConfiguration::restoreDefaults()
{
    m_form->restoreDefaults();
    setUidFields(UidFields{});
    computeSeed();
}

std::optional<UidError> PaneConfiguration::parseUid()
{
    const UidFields fields = uidFields();
    return m_uid.parse(fields.counter, fields.second);
}

void PaneConfiguration::readConfiguration(ChipHost& host)
{
    // A false check ends the action without any further logging by this method.
    if (!host.requireIcp())
        return;
    if (const auto refusal = readRefusal(host)) {
        host.log(*refusal, false);
        return;
    }
    const shell::Result result = readSequence(host);
    if (!result) {
        reportFailure(host, result.error);
        return;
    }
    // The checksum is recomputed only after a successful read sequence.
    host.recomputeChecksum();
    host.log(shell::formatMessage(host.text("conf_read_ok"), {shell::currentTimeStamp()}) + "\r\n",
             true);
}

void PaneConfiguration::writeConfiguration(ChipHost& host)
{
    if (!host.requireIcp() || !host.checkTarget())
        return;
    if (const auto refusal = writeRefusal(host)) {
        host.log(*refusal, false);
        return;
    }
    shell::Result result = writeSequence(host);
    // What the chip holds must be what was sent: a frame altered on its way would otherwise
    // leave other option bytes, another UID or a wrong checksum word behind a success line.
    if (result)
        result = checkWritten(host);
    // A failure of either writeSequence or the read-back is reported the same way.
    if (!result) {
        reportFailure(host, result.error);
        return;
    }
    host.log(shell::formatMessage(host.text("conf_ok"), {shell::currentTimeStamp()}) + "\r\n",
             true);
}

void PaneConfiguration::reportFailure(ChipHost& host, std::string_view text)
{
    // A failure is logged as a timestamped step and also shown in a message box under the error
    // caption.
    host.log(shell::line::step(shell::currentTimeStamp(), text), false);
    host.showMessage(text, host.text(kErrorCaptionKey));
}

bool PaneConfiguration::parseUidOrShow(ChipHost& host)
{
    if (const auto failure = parseUid()) {
        host.showMessage(host.text(kUidErrorHeadingKey) + "\n" + failure->text(host),
                         host.text(kErrorCaptionKey));
        return false;
    }
    return true;
}

void PaneConfiguration::spinUid(ChipHost& host, int delta)
{
    // A zero delta changes nothing and shows no error box.
    if (delta == 0 || !parseUidOrShow(host))
        return;
    // The spin's arrows report the opposite delta of the way the number goes.
    m_uid.step(delta < 0 ? UidStep::Increment : UidStep::Decrement);
    // Only the counter field is rewritten, so text in the second field stays exactly as typed.
    m_form->setText(m_form->paneIds().uidCounter, m_uid.fields().counter);
}

bool PaneConfiguration::autoIncrementUid(ChipHost& host)
{
    if (!parseUidOrShow(host))
        return false;
    m_uid.step(UidStep::Increment);
    m_form->setText(m_form->paneIds().uidCounter, m_uid.fields().counter);
    return true;
}

std::optional<std::string> PaneConfiguration::prepareWrite(const ChipHost& host,
                                                           std::array<std::uint8_t, 2>& checksum)
{
    if (const auto failure = parseUid())
        return failure->text(host);
    const std::uint16_t word = host.checksumWord();
    // For example, word 0x1234 gives checksum {0x12, 0x34}.
    checksum = {static_cast<std::uint8_t>(word >> 8), static_cast<std::uint8_t>(word & 0xFF)};
    encodeOptions();
    return std::nullopt;
}

shell::Result PaneConfiguration::runWrites(const ChipHost& host,
                                           const std::vector<NvrWrite>& writes)
{
    const int device = host.deviceIndex();
    // m_written is cleared before writing, so a run that fails partway leaves nothing for
    // checkWritten to compare.
    m_written.clear();
    for (const NvrWrite& write : writes) {
        const NvrTransfer transfer = writeNvr(device, write.address, write.bytes);
        if (!transfer)
            return transferFailure(write.failureText, transfer.status);
    }
    // The whole list is copied only after the last write succeeded.
    m_written = writes;
    return shell::Result::success();
}

bool PaneConfiguration::autoIncrementChecked() const
{
    const Control* box = m_form->control(m_form->paneIds().autoIncrement);
    return box != nullptr && box->checked;
}

shell::Result PaneConfiguration::checkWritten(const ChipHost& host) const
{
    const int device = host.deviceIndex();
    for (const NvrWrite& write : m_written) {
        // Reads back exactly as many bytes as were written, at the same address.
        std::vector<std::uint8_t> read(write.bytes.size());
        if (const NvrTransfer transfer = readNvr(device, write.address, read); !transfer)
            return transferFailure(config_text::kReadFail, transfer.status);
        for (std::size_t i = 0; i < read.size(); ++i) {
            // The mismatch message carries the absolute address of the first differing byte, then
            // the value read and the value written. For example, a write at 100 that differs at
            // its third byte reports 102.
            if (read[i] != write.bytes[i])
                return shell::Result::failure(
                    shell::formatMessage(config_text::kNvrMismatch,
                                         {write.address + static_cast<int>(i), int{read[i]},
                                          int{write.bytes[i]}}));
        }
    }
    return shell::Result::success();
}

std::vector<PaneConfiguration::NvrWrite>
PaneConfiguration::uidAndChecksumWrites(int uidAddress,
                                        const std::array<std::uint8_t, 2>& checksum) const
{
    // The checksum word goes directly after the UID, at uidAddress plus the UID length.
    return {
        {uidAddress, m_uid.chipOrder(), config_text::kWriteUid},
        {uidAddress + static_cast<int>(m_uid.length()),
         {checksum.begin(), checksum.end()},
         config_text::kWriteChecksum},
    };
}

std::uint8_t PaneConfiguration::chipTypeCode() const
{
    const auto entry = catalogueEntry(m_modelIndex);
    // A model outside the catalogue gets chip-type code 0.
    return entry ? entry->chipTypeCode : 0;
}

bool PaneConfiguration::offline(const ChipHost& host)
{
    return host.programmerMode() == kProgrammerModeOffline;
}

} // namespace kfp::chips
