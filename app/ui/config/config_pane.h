// The configuration pane of one chip model: its options drawn from the model's option form, the
// configuration bytes they give, the UID with its counter spin and "Auto" box, the checksum word,
// and the buttons that restore the defaults, read the configuration from the chip and write it
// to the chip. A warning shows whenever the options would lock the chip.
#pragma once

#include "app/ui/config/pane_wnd.h"

#include <QString>

class QCheckBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace kfp::chips {
class PaneConfiguration;
} // namespace kfp::chips

namespace kfp::engine {
enum class Command;
} // namespace kfp::engine

namespace kfp::ui {

class OptionFormWidget;
class UidSpin;
class WindowHost;
struct PaneLayout;

class ConfigPane : public CPaneWnd {
    Q_OBJECT
public:
    // The pane of `modelIndex` over host.engine().pane(modelIndex).
    ConfigPane(WindowHost& host, int modelIndex, QWidget* parent = nullptr);

    int modelIndex() const;
    chips::PaneConfiguration& configuration() { return m_configuration; }

    // Shows the form's state again: options, UID fields, configuration bytes, lock warning.
    // For whoever changed the configuration behind the pane's back (a project load). While a
    // launched command runs, the form belongs to its worker: the pane shows it when it ends.
    void refreshFromForm();
    void refreshUidFields();
    // Read and write need programming mode; restoring the defaults does not.
    void setIcpActive(bool active);
    // While a launched command runs, every input of the pane is greyed: the command's worker
    // reads the options (and a configuration read rewrites them), and the chip buttons would
    // talk over it. When it ends, the pane shows the form and the checksum word again and each
    // input takes the enabling the form and the programming mode give.
    void setCommandRunning(bool running);
    void showChecksum(quint16 checksumWord);
    void refreshTexts();
    // Whether writing the current options would lock the chip (flash or EEPROM lock).
    bool locksChip() const;

private:
    QWidget* buildBody();
    QWidget* buildUidGroup();
    void afterOptionChange();
    // Read from MCU / Write to MCU: the engine's command for the pane's model, run on the
    // engine's worker thread.
    void runOnChip(engine::Command command);
    void refreshLockWarning();
    void applyEnabling();
    bool isChecked(int id) const;

    WindowHost& m_host;
    chips::PaneConfiguration& m_configuration;
    const PaneLayout& m_layout;

    OptionFormWidget* m_options = nullptr;
    QGroupBox* m_uidGroup = nullptr;
    QLineEdit* m_uidCounter = nullptr;
    QLineEdit* m_uidSecond = nullptr;
    UidSpin* m_uidSpin = nullptr;
    QCheckBox* m_auto = nullptr;
    QLabel* m_display = nullptr;
    QLineEdit* m_checksum = nullptr;
    QLabel* m_lockWarning = nullptr;
    QLabel* m_lockIcon = nullptr;
    QPushButton* m_restore = nullptr;
    QPushButton* m_read = nullptr;
    QPushButton* m_write = nullptr;
    bool m_icpActive = false;
    bool m_commandRunning = false;
};

} // namespace kfp::ui
