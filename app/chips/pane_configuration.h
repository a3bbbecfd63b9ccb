// The configuration side of a configuration pane: its option form, the configuration bytes the
// form encodes to, the UID with its two edit fields, the seed, and the read and write of the
// configuration in the chip's NVR. One subclass per layout holds the layout's bytes and NVR map.
#pragma once

#include "app/chips/chip_host.h"
#include "app/chips/option_form.h"
#include "app/chips/uid.h"
#include "app/shell/result.h"

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kfp::chips {

// NVR address of the chip-type code, written in offline mode.
inline constexpr int kChipTypeAddress = 96;

class PaneConfiguration {
public:
    PaneConfiguration(std::unique_ptr<OptionForm> form, int modelIndex);
    virtual ~PaneConfiguration() = default;
    PaneConfiguration(const PaneConfiguration&) = delete;
    PaneConfiguration& operator=(const PaneConfiguration&) = delete;

    Layout layout() const { return m_form->layout(); }
    int modelIndex() const { return m_modelIndex; }
    OptionForm& form() { return *m_form; }
    const OptionForm& form() const { return *m_form; }

    // The configuration bytes CODE0..CODEn as last encoded, decoded or loaded.
    virtual std::span<const std::uint8_t> codes() const = 0;
    // Fills the configuration bytes from the form and sets the fixed bytes around them.
    virtual void encodeOptions() = 0;
    // Sets the form from the configuration bytes (in the form's current mode) and the UID fields
    // from the UID value.
    void decodeOptions();
    // Encodes, then computes and keeps the seed, which it returns.
    std::uint32_t computeSeed();
    virtual std::uint32_t seed() const = 0;
    // The "restore defaults" button: form defaults, zero UID fields, new seed.
    void restoreDefaults();
    std::string displayText() const { return m_form->displayText(); }

    UidValue& uid() { return m_uid; }
    const UidValue& uid() const { return m_uid; }
    // The texts of the form's two UID edit fields.
    UidFields uidFields() const;
    void setUidFields(const UidFields& fields);
    // Reads the UID fields into the UID value; the refusal text on failure (nothing changes).
    std::optional<UidError> parseUid();

    // The read button: reads the configuration from the chip into the form, logs the outcome.
    void readConfiguration(ChipHost& host);
    // The write button: refusals, the write sequence and the read-back of what it wrote, then
    // the outcome in the log (and a box on failure).
    void writeConfiguration(ChipHost& host);
    // Writes UID, configuration and checksum word into the chip's NVR. On failure the text says
    // which write failed (with the link's status) or why the UID was refused.
    virtual shell::Result writeSequence(ChipHost& host) = 0;
    // Reads back every NVR byte the last successful write sequence wrote and compares; the
    // failure names the first differing address (or the read that failed).
    shell::Result checkWritten(const ChipHost& host) const;
    // The pane's "Auto" box: the UID counts up from chip to chip.
    bool autoIncrementChecked() const;

    // The UID spin: delta -1 counts up, +1 counts down; only the counter field is rewritten.
    void spinUid(ChipHost& host, int delta);
    // Counts the UID up after a chip was programmed; false (after the error box) when the UID
    // fields do not hold a valid UID.
    bool autoIncrementUid(ChipHost& host);

protected:
    struct NvrWrite {
        int address;
        std::vector<std::uint8_t> bytes;
        std::string_view failureText;
    };

    // Reads the configuration from the chip and, on success, takes it over, decodes it and
    // computes the seed. On failure nothing in memory changes.
    virtual shell::Result readSequence(ChipHost& host) = 0;
    // A line to log instead of reading or writing (KR80B10S/KR80R20S refusals).
    virtual std::optional<std::string> readRefusal(const ChipHost&) const { return std::nullopt; }
    virtual std::optional<std::string> writeRefusal(const ChipHost&) const { return std::nullopt; }
    virtual std::uint32_t computeSeedOfCodes() = 0;

    // What every write sequence does before its NVR traffic: parse the UID, take the checksum
    // word (high byte first) and encode the options. nullopt and the refusal text on failure.
    std::optional<std::string> prepareWrite(const ChipHost& host,
                                            std::array<std::uint8_t, 2>& checksum);
    // Runs the writes in order; the first failure ends it with its text and the link's status.
    // After a complete run the writes are kept for checkWritten.
    shell::Result runWrites(const ChipHost& host, const std::vector<NvrWrite>& writes);
    // The writes of the UID (chip order) and of the checksum word after it.
    std::vector<NvrWrite> uidAndChecksumWrites(int uidAddress,
                                               const std::array<std::uint8_t, 2>& checksum) const;
    std::uint8_t chipTypeCode() const;
    static bool offline(const ChipHost& host);

    std::unique_ptr<OptionForm> m_form;
    int m_modelIndex;
    UidValue m_uid;

private:
    std::vector<NvrWrite> m_written;
    bool parseUidOrShow(ChipHost& host);
    void reportFailure(ChipHost& host, std::string_view text);
};

// A failed transfer's message: its text and the link's status text.
shell::Result transferFailure(std::string_view text, std::string_view status);

} // namespace kfp::chips
