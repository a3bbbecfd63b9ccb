#include "app/ui/window/connection_dialog.h"

#include "app/engine/engine.h"
#include "app/ui/skin.h"
#include "app/ui/window_host.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace kfp::ui {

CFrmConn::CFrmConn(WindowHost& host, QWidget* parent)
    : QDialog(parent), m_host(host), m_list(new QComboBox(this))
{
    setObjectName(QStringLiteral("dialog141"));
    setWindowTitle(host.fixedText("conn_title", "通信端口设置"));
    skinWindow(this, kSkinDialog, "ModalDlg");
    m_list->setObjectName(QStringLiteral("id1013"));
    m_list->setMinimumWidth(160);

    auto* form = new QFormLayout;
    form->addRow(new QLabel(QStringLiteral("USB Device"), this), m_list);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons->button(QDialogButtonBox::Ok)->setObjectName(QStringLiteral("id1"));
    buttons->button(QDialogButtonBox::Cancel)->setObjectName(QStringLiteral("id2"));
    connect(buttons, &QDialogButtonBox::accepted, this, &CFrmConn::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &CFrmConn::reject);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(buttons);
}

bool CFrmConn::prepare()
{
    const engine::ProgrammerList programmers = m_host.engine().listProgrammers();
    if (programmers.entries.empty()) {
        m_host.showError(QString::fromStdString(programmers.boxText));
        return false;
    }
    // The entries end in a line break ("USB:%d\r\n"); the list shows one line per entry and keeps
    // the entry's own text beside it.
    for (const std::string& entry : programmers.entries) {
        const QString text = QString::fromStdString(entry);
        m_list->addItem(text.trimmed(), text);
    }
    m_list->setCurrentIndex(0);
    return true;
}

void CFrmConn::accept()
{
    const int index = m_list->currentIndex();
    if (index < 0)
        return; // no choice: nothing to open
    if (const auto refusal = m_host.engine().chooseProgrammer(index)) {
        m_host.showError(QString::fromStdString(*refusal));
        return; // the dialog stays open for another choice
    }
    QDialog::accept();
}

void CFrmConn::reject()
{
    m_host.engine().cancelConnectionDialog();
    QDialog::reject();
}

void runConnectionDialog(WindowHost& host, QWidget* owner)
{
    CFrmConn dialog(host, owner);
    // The "no programmer" box belongs to the window: the dialog is not shown yet.
    if (!dialog.prepare())
        return;
    const ScopedDialogOwner boxesOwner(host, &dialog);
    dialog.exec();
}

} // namespace kfp::ui
