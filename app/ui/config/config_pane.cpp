#include "app/ui/config/config_pane.h"

#include "app/chips/pane_configuration.h"
#include "app/chips/uid.h"
#include "app/engine/engine.h"
#include "app/shell/localization.h"
#include "app/ui/config/control_names.h"
#include "app/ui/config/option_form_widget.h"
#include "app/ui/config/pane_layouts.h"
#include "app/ui/config/uid_spin.h"
#include "app/ui/skin.h"
#include "app/ui/window_host.h"

#include <QCheckBox>
#include <QFontDatabase>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QScrollArea>
#include <QStyle>
#include <QVBoxLayout>

namespace kfp::ui {

namespace {

QLineEdit* uidEdit(int id, int digits, QWidget* parent)
{
    auto* edit = new QLineEdit(parent);
    edit->setObjectName(controlName(id));
    edit->setMaxLength(digits);
    edit->setValidator(new QRegularExpressionValidator(
        QRegularExpression(QStringLiteral("[0-9A-Fa-f]{0,%1}").arg(digits)), edit));
    edit->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    const int width = edit->fontMetrics().horizontalAdvance(QString(digits + 2, QLatin1Char('D')));
    edit->setMinimumWidth(width);
    return edit;
}

QPushButton* button(int id, const char* text, QWidget* parent)
{
    auto* b = new QPushButton(QString::fromUtf8(text), parent);
    b->setObjectName(controlName(id));
    return b;
}

} // namespace

ConfigPane::ConfigPane(WindowHost& host, int modelIndex, QWidget* parent)
    : CPaneWnd(paneLayoutOf(modelIndex).expandedHeight, paneLayoutOf(modelIndex).keepHeightAbove,
               parent),
      m_host(host), m_configuration(host.engine().pane(modelIndex)),
      m_layout(paneLayoutOf(modelIndex))
{
    setObjectName(dialogName(m_layout.dialog));
    setBody(buildBody());

    connect(&host, &WindowHost::icpStateUpdated, this, &ConfigPane::setIcpActive);
    connect(&host, &WindowHost::commandRunningChanged, this, &ConfigPane::setCommandRunning);
    connect(&host, &WindowHost::advancedModeUpdated, this, [this] { refreshFromForm(); });
    connect(&host, &WindowHost::uidFieldsUpdated, this, [this](int model) {
        if (model == this->modelIndex())
            refreshUidFields();
    });
    connect(&host, &WindowHost::checksumChanged, this, [this](quint16 word) {
        if (m_host.engine().modelIndex() == this->modelIndex())
            showChecksum(word);
    });
    connect(&host, &WindowHost::languageChanged, this, &ConfigPane::refreshTexts);

    m_commandRunning = host.engine().busy();
    setIcpActive(host.engine().icpActive());
    refreshTexts(); // and the form's state
}

int ConfigPane::modelIndex() const
{
    return m_configuration.modelIndex();
}

QWidget* ConfigPane::buildBody()
{
    auto* body = new QWidget(this);
    auto* layout = new QVBoxLayout(body);
    layout->setContentsMargins(8, 0, 8, 8);
    layout->setSpacing(6);

    // The options and the UID scroll when the pane is lower than they are.
    auto* content = new QWidget;
    auto* contentLayout = new QVBoxLayout(content);
    contentLayout->setContentsMargins(0, 0, 4, 0);
    m_options =
        new OptionFormWidget(m_configuration.form(), m_layout.groupIds, m_layout.labelIds, content);
    contentLayout->addWidget(m_options);
    contentLayout->addWidget(buildUidGroup());
    contentLayout->addStretch(1);
    auto* scroll = new QScrollArea(body);
    scroll->setObjectName(QStringLiteral("optionsScroll"));
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setWidget(content);
    layout->addWidget(scroll, 1);

    m_lockWarning = new QLabel(body);
    m_lockWarning->setObjectName(QStringLiteral("lockWarning"));
    m_lockWarning->setWordWrap(true);
    QFont bold = m_lockWarning->font();
    bold.setBold(true);
    m_lockWarning->setFont(bold);
    skinWindow(m_lockWarning, kSkinLabel, "lockWarning");
    auto* warningRow = new QHBoxLayout;
    m_lockIcon = new QLabel(body);
    m_lockIcon->setObjectName(QStringLiteral("lockWarningIcon"));
    m_lockIcon->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxWarning).pixmap(20, 20));
    warningRow->addWidget(m_lockIcon, 0, Qt::AlignTop);
    warningRow->addWidget(m_lockWarning, 1);
    layout->addLayout(warningRow);

    const chips::PaneIds& ids = m_configuration.form().paneIds();
    auto* bytesRow = new QHBoxLayout;
    m_display = new QLabel(body);
    m_display->setObjectName(controlName(ids.display));
    m_display->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    m_display->setTextInteractionFlags(Qt::TextSelectableByMouse);
    skinWindow(m_display, kSkinLabel, "StaticMessage");
    m_checksum = new QLineEdit(body);
    m_checksum->setObjectName(controlName(ids.checksum));
    m_checksum->setReadOnly(true);
    m_checksum->setAlignment(Qt::AlignCenter);
    m_checksum->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    m_checksum->setFixedWidth(m_checksum->fontMetrics().horizontalAdvance(QStringLiteral("0000")) +
                              24);
    auto* checksumLabel = new QLabel(QStringLiteral("CheckSum"), body);
    checksumLabel->setBuddy(m_checksum);
    bytesRow->addWidget(m_display, 1);
    bytesRow->addWidget(checksumLabel);
    bytesRow->addWidget(m_checksum);
    layout->addLayout(bytesRow);

    auto* buttons = new QHBoxLayout;
    m_restore = button(kRestoreDefaultsId, "恢复默认配置(&U)", body);
    m_read = button(kReadConfigurationId, "从MCU读取配置(&M)", body);
    m_write = button(kWriteConfigurationId, "烧写配置到MCU(&O)", body);
    buttons->addWidget(m_restore);
    buttons->addStretch(1);
    buttons->addWidget(m_read);
    buttons->addWidget(m_write);
    layout->addLayout(buttons);

    connect(m_options, &OptionFormWidget::optionChanged, this, [this] { afterOptionChange(); });
    connect(m_restore, &QPushButton::clicked, this, [this] {
        m_configuration.restoreDefaults();
        m_host.engine().recomputeChecksum();
        refreshFromForm();
    });
    connect(m_read, &QPushButton::clicked, this,
            [this] { runOnChip(engine::Command::ReadConfiguration); });
    connect(m_write, &QPushButton::clicked, this,
            [this] { runOnChip(engine::Command::WriteConfiguration); });
    return body;
}

QWidget* ConfigPane::buildUidGroup()
{
    const chips::PaneIds& ids = m_configuration.form().paneIds();
    auto* group = new QGroupBox(
        QString::fromUtf8(ids.uidGroup.data(), static_cast<qsizetype>(ids.uidGroup.size())));
    m_uidGroup = group;
    auto* row = new QHBoxLayout(group);
    m_uidCounter = uidEdit(ids.uidCounter, static_cast<int>(chips::kUidCounterDigits), group);
    m_uidSecond = uidEdit(ids.uidSecond, static_cast<int>(chips::kUidSecondDigits), group);
    m_uidSpin = new UidSpin(group);
    m_uidSpin->setObjectName(controlName(ids.uidSpin));
    m_auto = new QCheckBox(QStringLiteral("Auto"), group);
    m_auto->setObjectName(controlName(ids.autoIncrement));
    row->addWidget(m_uidCounter);
    row->addWidget(m_uidSpin);
    row->addWidget(m_uidSecond, 1);
    row->addWidget(m_auto);

    chips::OptionForm& form = m_configuration.form();
    for (QLineEdit* edit : {m_uidCounter, m_uidSecond}) {
        const int id = edit == m_uidCounter ? ids.uidCounter : ids.uidSecond;
        connect(edit, &QLineEdit::textEdited, this,
                [&form, id](const QString& text) { form.setText(id, text.toStdString()); });
    }
    connect(m_uidSpin, &UidSpin::stepped, this, [this](int delta) {
        m_configuration.spinUid(m_host.engine(), delta);
        refreshUidFields();
    });
    const int autoId = ids.autoIncrement;
    // Toggled, not clicked: a screen reader's toggle action changes the box without a click.
    // Showing the form's state again (refreshFromForm) toggles it to what the form holds.
    connect(m_auto, &QCheckBox::toggled, this, [this, &form, autoId](bool checked) {
        const chips::Control* control = form.control(autoId);
        if (control == nullptr || control->checked == checked)
            return;
        form.click(autoId);
        afterOptionChange();
    });
    return group;
}

void ConfigPane::afterOptionChange()
{
    m_configuration.computeSeed();
    m_host.engine().recomputeChecksum();
    refreshFromForm();
}

void ConfigPane::runOnChip(engine::Command command)
{
    engine::Engine& engine = m_host.engine();
    // The command works on the selected model. The window shows only the selected model's pane,
    // but a pane shown on its own makes its model the selected one first, as the model list
    // would (not while a command runs: the gate refuses the command then).
    if (engine.modelIndex() != modelIndex() && !engine.busy())
        engine.selectModel(modelIndex());
    // The gate (no programmer, busy) and the launch; the pane greys itself when the command
    // starts and shows the form again when it has ended (setCommandRunning).
    engine.command(command);
}

void ConfigPane::refreshFromForm()
{
    // A running command's worker may be writing the form (a configuration read); the pane shows
    // it once the command has ended (setCommandRunning).
    if (m_commandRunning)
        return;
    m_options->refresh();
    m_auto->setChecked(isChecked(m_configuration.form().paneIds().autoIncrement));
    refreshUidFields();
    m_display->setText(QString::fromStdString(m_configuration.displayText()));
    refreshLockWarning();
}

void ConfigPane::refreshUidFields()
{
    const chips::UidFields fields = m_configuration.uidFields();
    m_uidCounter->setText(QString::fromStdString(fields.counter));
    m_uidSecond->setText(QString::fromStdString(fields.second));
}

void ConfigPane::setIcpActive(bool active)
{
    m_icpActive = active;
    applyEnabling();
}

void ConfigPane::setCommandRunning(bool running)
{
    m_commandRunning = running;
    if (!running) {
        // The command's worker may have changed the form (a configuration read, a UID step);
        // it has finished with it now.
        refreshFromForm();
        if (m_host.engine().modelIndex() == modelIndex())
            showChecksum(m_host.engine().checksumWord());
    }
    applyEnabling();
}

void ConfigPane::applyEnabling()
{
    // Greying the containers greys every control inside them; a control the form disabled keeps
    // its own flag and stays greyed when the container is enabled again.
    const bool idle = !m_commandRunning;
    m_options->setEnabled(idle);
    m_uidGroup->setEnabled(idle);
    m_restore->setEnabled(idle);
    m_read->setEnabled(idle && m_icpActive);
    m_write->setEnabled(idle && m_icpActive);
}

void ConfigPane::showChecksum(quint16 checksumWord)
{
    m_checksum->setText(QStringLiteral("%1").arg(checksumWord, 4, 16, QLatin1Char('0')));
}

bool ConfigPane::isChecked(int id) const
{
    const chips::Control* box = m_configuration.form().control(id);
    return box != nullptr && box->checked;
}

bool ConfigPane::locksChip() const
{
    return isChecked(m_layout.lockFlash) || isChecked(m_layout.lockEeprom);
}

void ConfigPane::refreshTexts()
{
    // "MCU芯片配置 - <model>": the caption in the current language, then the model's name.
    const std::string_view title = m_layout.title;
    const std::size_t dash = title.find(" - ");
    const QString model = QString::fromUtf8(title.substr(dash + 3).data(),
                                            static_cast<qsizetype>(title.size() - dash - 3));
    if (m_host.localization().languageName() == shell::kEnglish)
        setTitle(m_host.text("cfg_title") + QStringLiteral(" - ") + model);
    else
        setTitle(QString::fromUtf8(title.data(), static_cast<qsizetype>(title.size())));
    m_restore->setText(m_host.fixedText("cfg_restore", "恢复默认配置(&U)"));
    m_read->setText(m_host.fixedText("cfg_read", "从MCU读取配置(&M)"));
    m_write->setText(m_host.fixedText("cfg_write", "烧写配置到MCU(&O)"));
    m_options->setUnitFormats(m_host.fixedText("unit_seconds", "%1秒"),
                              m_host.fixedText("unit_minutes", "%1分"));
    // The option texts and the warning come from the form: while a command runs, they follow
    // with the refresh at its end.
    refreshFromForm();
}

void ConfigPane::refreshLockWarning()
{
    QStringList parts;
    if (isChecked(m_layout.lockFlash))
        parts << QStringLiteral("Flash");
    if (isChecked(m_layout.lockEeprom))
        parts << QStringLiteral("EEPROM");
    const QString text = m_host.fixedText(
        "cfg_lock_warning", "写入此配置将锁定芯片（%1 加锁）：锁定后的存储区将无法再读出。");
    m_lockWarning->setText(text.arg(parts.join(QStringLiteral(" + "))));
    const bool locks = !parts.isEmpty();
    m_lockWarning->setVisible(locks);
    m_lockIcon->setVisible(locks);
}

} // namespace kfp::ui
