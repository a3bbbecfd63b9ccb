#include "app/ui/window/status_fields.h"

#include "app/chips/catalogue.h"
#include "app/shell/message_format.h"
#include "app/ui/window_host.h"

#include <QLabel>
#include <QVBoxLayout>

namespace kfp::ui {

StatusFields::StatusFields(WindowHost& host, QWidget* parent)
    : QWidget(parent), m_host(host), m_programmer(new QLabel(this)), m_firmware(new QLabel(this)),
      m_icp(new QLabel(this)), m_chip(new QLabel(this))
{
    setObjectName(QStringLiteral("statusFields"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    for (auto [label, name] : {std::pair{m_programmer, "statusProgrammer"},
                               std::pair{m_firmware, "statusFirmware"},
                               std::pair{m_icp, "statusIcp"}, std::pair{m_chip, "statusChip"}}) {
        label->setObjectName(QString::fromLatin1(name));
        label->setTextFormat(Qt::PlainText);
        layout->addWidget(label);
    }
    layout->addStretch();
    show(m_state);
}

void StatusFields::show(const engine::ConnectionState& state)
{
    m_state = state;
    const auto table = m_host.language();
    const auto format = [&](std::string_view key, std::initializer_list<shell::FormatArg> args) {
        return QString::fromStdString(shell::formatMessage(table->text(key), args));
    };
    m_programmer->setText(state.connected ? format("status_programmer", {state.programmerIndex})
                                          : m_host.text("status_no_programmer"));
    if (state.connected && state.firmware) {
        const auto& v = *state.firmware;
        const std::string version = std::to_string(v[0]) + "." + std::to_string(v[1]) + "." +
                                    std::to_string(v[2]) + "." + std::to_string(v[3]);
        m_firmware->setText(format("status_firmware", {version}));
    } else {
        m_firmware->clear();
    }
    m_icp->setText(m_host.text(state.icpActive ? "status_icp_on" : "status_icp_off"));
    m_icp->setProperty("icpActive", state.icpActive);
    const auto entry = chips::catalogueEntry(state.identifiedModel);
    m_chip->setText(state.icpActive && entry
                        ? format("status_chip", {std::string(entry->name)})
                        : m_host.text("status_no_chip"));
}

} // namespace kfp::ui
