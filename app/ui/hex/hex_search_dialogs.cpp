#include "app/ui/hex/hex_search_dialogs.h"

#include "app/ui/hex/hex_edit.h"
#include "app/ui/hex/hex_search.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

namespace kfp::ui {

namespace {

QLabel* makeStatus(QWidget* parent)
{
    auto* status = new QLabel(parent);
    status->setObjectName(QStringLiteral("status"));
    status->setWordWrap(true);
    // Screen readers announce what the line says when it changes.
    status->setAccessibleName(QStringLiteral("status"));
    return status;
}

} // namespace

HexGoToDialog::HexGoToDialog(CHexEdit& view)
    : QDialog(&view), m_view(view), m_prompt(new QLabel(this)), m_address(new QLineEdit(this)),
      m_status(makeStatus(this)), m_go(new QPushButton(this)), m_cancel(new QPushButton(this))
{
    setObjectName(QStringLiteral("hexGoTo"));
    setModal(false);
    m_address->setObjectName(QStringLiteral("address"));
    m_address->setMaxLength(12);
    m_prompt->setBuddy(m_address);
    m_go->setObjectName(QStringLiteral("go"));
    m_go->setDefault(true);
    m_cancel->setObjectName(QStringLiteral("cancel"));

    auto* layout = new QVBoxLayout(this);
    auto* row = new QHBoxLayout;
    row->addWidget(m_prompt);
    row->addWidget(m_address, 1);
    layout->addLayout(row);
    layout->addWidget(m_status);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(m_go);
    buttons->addWidget(m_cancel);
    layout->addLayout(buttons);

    connect(m_go, &QPushButton::clicked, this, &HexGoToDialog::go);
    connect(m_cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(m_address, &QLineEdit::textEdited, m_status, &QLabel::clear);
    refreshTexts();
}

void HexGoToDialog::refreshTexts()
{
    const auto text = [this](std::string_view key) { return m_view.uiText(key); };
    setWindowTitle(text("hex_goto_title"));
    m_prompt->setText(text("hex_goto_prompt"));
    m_go->setText(text("hex_goto_button"));
    m_cancel->setText(text("hex_cancel"));
}

QString HexGoToDialog::status() const
{
    return m_status->text();
}

void HexGoToDialog::go()
{
    const QString refusal = m_view.goToAddress(m_address->text());
    m_status->setText(refusal);
    if (!refusal.isEmpty()) {
        m_address->setFocus();
        m_address->selectAll();
        return;
    }
    accept();
    m_view.setFocus();
}

HexFindDialog::HexFindDialog(CHexEdit& view)
    : QDialog(&view), m_view(view), m_prompt(new QLabel(this)), m_pattern(new QLineEdit(this)),
      m_hexMode(new QRadioButton(this)), m_textMode(new QRadioButton(this)),
      m_status(makeStatus(this)), m_next(new QPushButton(this)), m_close(new QPushButton(this))
{
    setObjectName(QStringLiteral("hexFind"));
    setModal(false);
    m_pattern->setObjectName(QStringLiteral("pattern"));
    m_prompt->setBuddy(m_pattern);
    m_hexMode->setObjectName(QStringLiteral("hexMode"));
    m_textMode->setObjectName(QStringLiteral("textMode"));
    m_hexMode->setChecked(true);
    m_next->setObjectName(QStringLiteral("findNext"));
    m_next->setDefault(true);
    m_close->setObjectName(QStringLiteral("close"));

    auto* layout = new QGridLayout(this);
    layout->addWidget(m_prompt, 0, 0);
    layout->addWidget(m_pattern, 0, 1, 1, 2);
    layout->addWidget(m_hexMode, 1, 1);
    layout->addWidget(m_textMode, 1, 2);
    layout->addWidget(m_status, 2, 0, 1, 3);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(m_next);
    buttons->addWidget(m_close);
    layout->addLayout(buttons, 3, 0, 1, 3);
    layout->setColumnStretch(1, 1);
    layout->setColumnStretch(2, 1);

    connect(m_next, &QPushButton::clicked, this, &HexFindDialog::findNext);
    connect(m_close, &QPushButton::clicked, this, &QDialog::reject);
    connect(m_pattern, &QLineEdit::textEdited, m_status, &QLabel::clear);
    refreshTexts();
}

void HexFindDialog::refreshTexts()
{
    const auto text = [this](std::string_view key) { return m_view.uiText(key); };
    setWindowTitle(text("hex_find_title"));
    m_prompt->setText(text("hex_find_prompt"));
    m_hexMode->setText(text("hex_find_hex"));
    m_textMode->setText(text("hex_find_text"));
    m_next->setText(text("hex_find_next"));
    m_close->setText(text("hex_close"));
}

QString HexFindDialog::status() const
{
    return m_status->text();
}

void HexFindDialog::showStatus(const QString& text)
{
    m_status->setText(text);
}

void HexFindDialog::findNext()
{
    const auto text = [this](std::string_view key) { return m_view.uiText(key); };
    const QString input = m_pattern->text();
    std::vector<std::uint8_t> pattern;
    if (m_hexMode->isChecked()) {
        if (input.trimmed().isEmpty()) {
            showStatus(text("hex_find_empty"));
            return;
        }
        const auto bytes = parseHexBytes(input);
        if (!bytes) {
            showStatus(text("hex_find_not_hex"));
            return;
        }
        pattern = *bytes;
    } else {
        if (input.isEmpty()) {
            showStatus(text("hex_find_empty"));
            return;
        }
        const QByteArray utf8 = input.toUtf8();
        pattern.assign(utf8.begin(), utf8.end());
    }
    showStatus(m_view.findResultText(m_view.find(pattern)));
}

} // namespace kfp::ui
