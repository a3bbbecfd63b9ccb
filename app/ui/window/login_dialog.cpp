#include "app/ui/window/login_dialog.h"

#include "app/engine/engine.h"
#include "app/engine/login.h"
#include "app/ui/skin.h"
#include "app/ui/window_host.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <ctime>

namespace kfp::ui {

CFrmLogin::CFrmLogin(WindowHost& host, engine::AdvancedLogin& login, QWidget* parent)
    : QDialog(parent), m_host(host), m_login(login), m_password(new QLineEdit(this)),
      m_label(new QLabel(this)), m_ok(new QPushButton(this)), m_cancel(new QPushButton(this))
{
    setObjectName(QStringLiteral("dialog143"));
    skinWindow(this, kSkinDialog, "ModalDlg");
    setWindowTitle(host.text("login_title"));
    m_label->setObjectName(QStringLiteral("id1132"));
    m_label->setText(host.text("login_pwd"));
    m_password->setObjectName(QStringLiteral("id1012"));
    m_password->setEchoMode(QLineEdit::Password);
    m_password->setMaxLength(static_cast<int>(engine::kPasswordFieldLimit));
    m_ok->setObjectName(QStringLiteral("id1"));
    m_ok->setText(host.text("ok"));
    m_ok->setDefault(true);
    m_cancel->setObjectName(QStringLiteral("id2"));
    m_cancel->setText(host.text("cancel"));
    connect(m_ok, &QPushButton::clicked, this, &CFrmLogin::accept);
    connect(m_cancel, &QPushButton::clicked, this, &CFrmLogin::reject);

    auto* field = new QHBoxLayout;
    field->addWidget(m_label);
    field->addWidget(m_password, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(m_ok);
    buttons->addWidget(m_cancel);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(field);
    layout->addLayout(buttons);
    setMinimumWidth(300);
}

void CFrmLogin::accept()
{
    const QByteArray typed =
        m_password->text().left(static_cast<int>(engine::kPasswordFieldLimit)).toUtf8();
    const auto outcome =
        m_login.login(std::string_view(typed.constData(), static_cast<std::size_t>(typed.size())),
                      std::time(nullptr));
    switch (outcome) {
    case engine::LoginOutcome::Accepted:
        engine::applyLogin(m_host.engine(), m_login.level());
        QDialog::accept();
        return;
    case engine::LoginOutcome::EmptyPassword:
        m_host.showError(m_host.text("login_pwd_empty"));
        break;
    case engine::LoginOutcome::WrongPassword:
    case engine::LoginOutcome::Unavailable:
        // Without configured references no password can be right.
        m_host.showError(m_host.text("login_pwd_error"));
        break;
    }
    m_password->setFocus();
}

} // namespace kfp::ui
