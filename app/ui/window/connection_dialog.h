// The connection dialog: lists the attached programmers and opens the chosen one. It neither
// enters nor leaves ICP mode.
#pragma once

#include <QDialog>

class QComboBox;

namespace kfp::ui {

class WindowHost;

class CFrmConn : public QDialog {
    Q_OBJECT
public:
    CFrmConn(WindowHost& host, QWidget* parent = nullptr);

    // Fills the list; with no programmer attached it says so in the log and a box and the dialog
    // is not to be shown (returns false).
    bool prepare();
    QComboBox* list() const { return m_list; }

    void accept() override;
    void reject() override;

private:
    WindowHost& m_host;
    QComboBox* m_list;
};

// Opens the dialog modally (command 32794).
void runConnectionDialog(WindowHost& host, QWidget* owner);

} // namespace kfp::ui
