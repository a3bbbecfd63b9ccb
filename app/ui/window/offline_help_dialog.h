// The offline-download help: five steps explaining how a project for standalone programming of
// KR80B10S/KR80R20S chips is prepared, with two small pictures. It has no logic of its own.
#pragma once

#include <QDialog>

namespace kfp::ui {

class CR20SHelpDialog : public QDialog {
    Q_OBJECT
public:
    explicit CR20SHelpDialog(QWidget* parent = nullptr);
};

} // namespace kfp::ui
