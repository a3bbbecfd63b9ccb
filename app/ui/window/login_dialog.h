// The advanced-user login dialog: a password field, OK and Cancel. OK checks the password and
// keeps the dialog open with a box when it is empty or wrong.
#pragma once

#include <QDialog>

#include <functional>

class QLabel;
class QLineEdit;
class QPushButton;

namespace kfp::engine {
class AdvancedLogin;
}

namespace kfp::ui {

class WindowHost;

class CFrmLogin : public QDialog {
    Q_OBJECT
public:
    CFrmLogin(WindowHost& host, engine::AdvancedLogin& login, QWidget* parent = nullptr);

    QLineEdit* passwordField() const { return m_password; }
    void accept() override;

private:
    WindowHost& m_host;
    engine::AdvancedLogin& m_login;
    QLineEdit* m_password;
    QLabel* m_label;
    QPushButton* m_ok;
    QPushButton* m_cancel;
};

} // namespace kfp::ui
