// The offline-download help: five steps explaining how a project for standalone programming of
// KR80B10S/KR80R20S chips is prepared, with two small pictures. It has no logic of its own.
#pragma once

#include <QDialog>

namespace kfp::ui {

class WindowHost;

class CR20SHelpDialog : public QDialog {
    Q_OBJECT
public:
    // With a host, the texts follow its language; without one they are the Chinese ones.
    explicit CR20SHelpDialog(QWidget* parent = nullptr, const WindowHost* host = nullptr);
};

} // namespace kfp::ui
