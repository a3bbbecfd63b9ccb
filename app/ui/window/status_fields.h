// The connection's state as the window shows it beside the command buttons: the programmer
// (its USB index), its firmware version, ICP on or off and the chip identified in ICP mode.
// Each field is its own label, so screen readers and tests read them one by one.
#pragma once

#include "app/engine/engine_host.h"

#include <QWidget>

class QLabel;

namespace kfp::ui {

class WindowHost;

class StatusFields : public QWidget {
    Q_OBJECT
public:
    StatusFields(WindowHost& host, QWidget* parent = nullptr);

    // Shows `state` in the current language.
    void show(const engine::ConnectionState& state);
    // The texts again, after a language switch.
    void refreshTexts() { show(m_state); }

    QLabel* programmer() const { return m_programmer; }
    QLabel* firmware() const { return m_firmware; }
    QLabel* icp() const { return m_icp; }
    QLabel* chip() const { return m_chip; }

private:
    WindowHost& m_host;
    engine::ConnectionState m_state;
    QLabel* m_programmer;
    QLabel* m_firmware;
    QLabel* m_icp;
    QLabel* m_chip;
};

} // namespace kfp::ui
