#include "app/ui/window/main_window.h"

#include "app/chips/catalogue.h"
#include "app/chips/model_selection.h"
#include "app/data/history_store.h"
#include "app/engine/engine.h"
#include "app/engine/message_text.h"
#include "app/ui/config/config_pane.h"
#include "app/ui/config/left_pane.h"
#include "app/ui/hex/buffer_commands.h"
#include "app/ui/hex/memory_pane.h"
#include "app/ui/hex/notice_output.h"
#include "app/ui/hex/project_pane.h"
#include "app/ui/hex/selection_pane.h"
#include "app/ui/skin.h"
#include "app/ui/update/connection_timer_hold.h"
#include "app/ui/update/update_commands.h"
#include "app/ui/window/connection_dialog.h"
#include "app/ui/window/display_scale.h"
#include "app/ui/window/file_drop.h"
#include "app/ui/window/help_location.h"
#include "app/ui/window/log_commands.h"
#include "app/ui/window/log_pane.h"
#include "app/ui/window/login_dialog.h"
#include "app/ui/window/offline_help_dialog.h"
#include "app/ui/window/recent_files.h"
#include "app/ui/window/right_pane.h"
#include "app/ui/window/splitter.h"
#include "app/ui/window/status_fields.h"
#include "app/ui/window/window_keys.h"
#include "app/ui/window_host.h"
#include "app/update/update_source.h"

#include <QAction>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QProgressBar>
#include <QScreen>
#include <QStyle>
#include <QToolButton>
#include <QUrl>

#include <ctime>

namespace kfp::ui {

namespace {

struct ButtonDef {
    int id;
    const char* resourceText;
    const char* textKey;
    const char* tipKey; // nullptr: no tip
    const char* skinElement;
    int command; // 0: the ICP toggle
};

// In their order from left to right.
constexpr ButtonDef kButtons[] = {
    {1014, "载入", "load_file", "load_file_tip", "TitleBtn_OpenFile", command::kOpen},
    {1009, "读FLASH", "read_flash", "read_flash_tip", "TitleBtn_ReadPEE", 32795},
    {1013, "读EEP", "read_eep", "read_eep_tip", "TitleBtn_ReadDEE", 32796},
    {1017, "擦除所有区域", "btn_erase_all", nullptr, "TitleBtn_ERASEALL", 32803},
    {1010, "校验", "check", "check_tip", "TitleBtn_Check", 32805},
    {1011, "烧FLASH", "write_falsh", "write_flash_tip", "TitleBtn_DownPEE", 32798},
    {1012, "烧EEP", "write_eep", "write_eep_tip", "TitleBtn_DownDEE", 32799},
    {1015, "一键烧录", "write_all", "write_all_tip", "TitleBtn_DownPRO", 32816},
    {1016, "ICP", "icp", "icp_tip", "TitleBtn_EnterICP", 0},
};
// The first button's left edge, the least width of a button and the gap between two.
constexpr int kButtonLeft = 20;
constexpr int kButtonWidth = 86;
constexpr int kButtonGap = 9;

// The buttons that follow the ICP state.
constexpr int kOperationButtons[] = {1009, 1013, 1017, 1010, 1011, 1012, 1015};

struct MenuEntry {
    int command; // 0: separator
    const char* key;
    const char* resourceText;
};

struct PopupDef {
    const char* key;
    const char* resourceText;
    std::initializer_list<MenuEntry> entries;
};

const PopupDef kPopups[] = {
    {"menu_file",
     "文件",
     {{command::kOpen, "menu_open", "打开"},
      {command::kSavePeeAs, "menu_pee_saveas", "FLASH数据另存为"},
      {command::kSaveDeeAs, "menu_dee_saveas", "EEPROM数据另存为"},
      {0, nullptr, nullptr},
      {command::kOpenProject, "menu_prj_open", "打开项目"},
      {command::kSaveProject, "menu_prj_save", "保存项目"},
      {command::kSaveProjectAs, "menu_prj_saveas", "项目另存为"}}},
    {"menu_buffer",
     "缓冲区",
     {{command::kEditMode, "menu_buf_edit", "编辑"},
      {command::kClear, "menu_buf_clear", "清除"},
      {command::kFill, "menu_buf_fill", "填充"}}},
    {"menu_program",
     "编程",
     {{32795, "menu_pro_rpee", "读FLASH"},
      {32796, "menu_pro_rdee", "读EEPROM"},
      {32797, "menu_pro_rpd", "读FLASH和EEPROM"},
      {0, nullptr, nullptr},
      {32798, "menu_pro_wpee", "烧FLASH"},
      {32799, "menu_pro_wdee", "烧EEPROM"},
      {32800, "menu_pro_wpd", "烧FLASH和EEPROM"},
      {0, nullptr, nullptr},
      {32801, "menu_pro_epee", "擦除FLASH"},
      {32802, "menu_pro_edee", "擦除EEPROM"},
      {32803, "menu_pro_epd", "擦除所有区域"},
      {0, nullptr, nullptr},
      {32804, "menu_pro_checke", "查空"},
      {32805, "menu_pro_check", "校验"},
      {0, nullptr, nullptr},
      {32816, "menu_pro_wa", "一键烧录"}}},
    {"menu_config",
     "配置",
     {{command::kConnection, "menu_port", "通信口设置"},
      {command::kFirmwareCheck, "menu_update", "固件检查更新"},
      {command::kKeil, "menu_add_keil", "添加MCU到Keil设备列表"},
      {command::kLogin, "menu_vip", "高级用户"}}},
    {"menu_help",
     "帮助",
     {{command::kHelp, "menu_seehelp", "查看帮助"},
      {command::kSoftwareUpdate, "menu_soft_update", "检查软件更新"}}},
};

constexpr int kProgramPopup = 2;

QString idName(int id)
{
    return QStringLiteral("id%1").arg(id);
}

} // namespace

CDlgMain::CDlgMain(WindowHost& host, Options options, QWidget* parent)
    : QWidget(parent), m_host(host), m_options(std::move(options)), m_login(host.settings())
{
    setObjectName(QStringLiteral("dialog130"));
    // The build's one version, as the About and update dialogs and the update check show it.
    setWindowTitle(
        QStringLiteral(" Korvex-ICP(v%1)").arg(QString::fromStdString(update::ownVersion())));
    skinWindow(this, kSkinDialog, "DlgMain");
    m_host.setDialogOwner(this);
    for (QTimer* timer : {&m_startupTimer, &m_idleTimer, &m_updateTimer})
        timer->setSingleShot(true);
    connect(&m_startupTimer, &QTimer::timeout, this, &CDlgMain::startupSelection);
    connect(&m_updateTimer, &QTimer::timeout, this, [this] { checkSoftwareUpdate(m_host, false); });
}

CDlgMain::~CDlgMain()
{
    shutDown();
}

QMenu* CDlgMain::popup(int position) const
{
    return position >= 0 && position < 5 ? m_popups[position] : nullptr;
}

bool CDlgMain::initialise()
{
    m_idleTimer.start(5000);
    // The model of the last run, read before anything here selects a model (which stores it).
    m_storedModelCode = m_host.settings().read(shell::setting::kMcuType);
    const int level = m_login.restore(std::time(nullptr));

    const data::HistoryStoreResult history =
        data::loadHistory(m_host.historyFile().string(), m_host.history());
    if (history.fatal) {
        std::string text;
        for (const data::Notice& notice : history.notices) {
            if (!text.empty())
                text += "\n";
            text += engine::messageText(notice.text, *m_host.language());
        }
        engine::MessageBoxRequest box;
        box.text = text;
        box.caption = "Error";
        box.icon = engine::BoxIcon::Error;
        m_host.messageBox(box);
        return false;
    }
    // A damaged data.xml was moved aside and a new one started: the user is told where it went.
    showNotices(m_host, history.notices);

    const QScreen* screen = this->screen();
    m_scale = displayScale(static_cast<int>(screen ? screen->logicalDotsPerInchX() : 96),
                           static_cast<int>(screen ? screen->logicalDotsPerInchY() : 96));

    createPanes();
    createButtons();
    createMenu();
    connectHost();

    // A login of the last day is taken over quietly.
    if (m_login.advanced()) {
        m_advanced = true;
        engine::applyLogin(m_host.engine(), level, false);
    }

    m_host.engine().selectModel(chips::kModelKr80b10s);
    m_startupTimer.start(500);
    applyLanguage();
    m_host.engine().startUp(); // device notices and the connect timer (1000 ms)
    setUpKeyboard();
    // Ctrl+S saves the project from anywhere in the application, modal dialogs included (a
    // shortcut would not reach past a modal dialog), so the key is taken before any widget.
    qApp->installEventFilter(this);
    setAttribute(Qt::WA_AlwaysShowToolTips);
    sizeToScreen();
    if (m_advanced)
        m_actions.value(command::kLogin)->setText(m_host.text("menu_vip_exist"));
    if (m_options.checkSoftwareUpdate)
        m_updateTimer.start(3000);
    return true;
}

void CDlgMain::createPanes()
{
    m_left = new LeftPane(m_host, this);
    m_log = new CPaneRightBottom(this);
    m_memory = new MemoryPane(m_host, this);
    m_project = new ProjectPane(m_host, this);
    m_selection = new SelectionPane(m_host, this);
    m_right = new CPaneRight(m_scale, this);
    m_right->setPanes(m_project, m_memory, m_log);
    attachFilePanes();
    linkFilePanes(*m_project, *m_selection);
    m_left->setFilePanes(m_selection, m_selection->historyList());
    connect(m_selection, &SelectionPane::historyToggled, m_left, &LeftPane::showHistory);
    // A project brings its own configuration: the selected model's pane shows it.
    connect(m_project, &ProjectPane::projectOpened, this, [this] {
        if (ConfigPane* pane = m_left->configPane(m_host.engine().modelIndex()))
            pane->refreshFromForm();
    });
    m_selection->refreshHistoryList();

    m_splitter = new CMySplitter(Qt::Vertical, this);
    m_splitter->setRange(658, scaled(1000, m_scale));
    connect(m_splitter, &CMySplitter::moved, this, [this](int x, int) { onSplitterMoved(x); });

    m_status = new QLabel(QStringLiteral("就绪"), this);
    m_status->setObjectName(QStringLiteral("id1026"));
    skinWindow(m_status, kSkinLabel, "savepathInfo");
    m_progress = new QProgressBar(this);
    m_progress->setObjectName(QStringLiteral("id1030"));
    m_progress->setTextVisible(false);
    m_progress->hide();
    m_programmerBadge = new QLabel(m_options.programmerLabel, this);
    m_programmerBadge->setObjectName(QStringLiteral("programmerBadge"));
    m_programmerBadge->setProperty("virtualProgrammer", m_options.virtualProgrammer);
    m_programmerBadge->setVisible(!m_options.programmerLabel.isEmpty());
    m_statusFields = new StatusFields(m_host, this);
}

void CDlgMain::createButtons()
{
    for (const ButtonDef& def : kButtons) {
        auto* button = new QToolButton(this);
        button->setObjectName(idName(def.id));
        button->setText(QString::fromUtf8(def.resourceText));
        button->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
        button->setAutoRaise(false);
        skinWindow(button, kSkinTitleButton, def.skinElement);
        if (def.id == 1016)
            setDrawItemImage(button, QStringLiteral("imgdata"), QStringLiteral("dlgmain.icp_off"));
        else
            setDrawItemImage(button, QStringLiteral("title"), QString::fromLatin1(def.skinElement));
        const int commandId = def.command;
        connect(button, &QToolButton::clicked, this, [this, commandId] {
            if (commandId == 0)
                m_host.engine().toggleIcp();
            else
                runCommand(commandId);
        });
        m_buttons.insert(def.id, button);
    }
}

void CDlgMain::createMenu()
{
    m_menuBar = new QMenuBar(this);
    m_menuBar->setObjectName(QStringLiteral("menu136"));
    m_menuBar->setNativeMenuBar(false);
    skinWindow(m_menuBar, kSkinDialog, "menutoolbar");
    int position = 0;
    for (const PopupDef& def : kPopups) {
        QMenu* popup = m_menuBar->addMenu(QString::fromUtf8(def.resourceText));
        popup->setObjectName(QStringLiteral("popup%1").arg(position));
        for (const MenuEntry& entry : def.entries) {
            if (entry.command == 0) {
                popup->addSeparator();
                continue;
            }
            QAction* action = popup->addAction(QString::fromUtf8(entry.resourceText));
            action->setObjectName(idName(entry.command));
            const int commandId = entry.command;
            connect(action, &QAction::triggered, this,
                    [this, commandId] { runCommand(commandId); });
            m_actions.insert(commandId, action);
        }
        m_popups[position++] = popup;
    }
    m_actions.value(command::kEditMode)->setCheckable(true);
    m_recent->addMenus(*m_popups[0]);
    // "语言/Language" keeps its caption in every language (Alt+L in the Help menu).
    m_languageMenu = m_popups[4]->addMenu(QStringLiteral("语言/&Language"));
    for (const MenuEntry& entry : {MenuEntry{command::kChinese, "menu_chinese", "简体中文"},
                                   MenuEntry{command::kEnglish, "menu_en", "英语"}}) {
        QAction* action = m_languageMenu->addAction(QString::fromUtf8(entry.resourceText));
        action->setObjectName(idName(entry.command));
        action->setCheckable(true);
        const int commandId = entry.command;
        connect(action, &QAction::triggered, this, [this, commandId] { runCommand(commandId); });
        m_actions.insert(commandId, action);
    }
}

void CDlgMain::connectHost()
{
    connect(&m_host, &WindowHost::logAppended, m_log, &CPaneRightBottom::append);
    connect(&m_host, &WindowHost::progressVisibilityChanged, m_progress, &QWidget::setVisible);
    // The bar shows the whole command (its phase and one percentage), not each phase's blocks.
    connect(&m_host, &WindowHost::commandProgressChanged, this, &CDlgMain::showCommandProgress);
    connect(&m_host, &WindowHost::connectionStateUpdated, this, &CDlgMain::showConnectionState);
    connect(&m_host, &WindowHost::icpStateUpdated, this, &CDlgMain::onIcpState);
    connect(&m_host, &WindowHost::commandRunningChanged, this, &CDlgMain::onCommandRunning);
    connect(&m_host, &WindowHost::icpButtonImageUpdated, this, [this](bool on) {
        setDrawItemImage(m_buttons.value(1016), QStringLiteral("imgdata"),
                         on ? QStringLiteral("dlgmain.icp_on") : QStringLiteral("dlgmain.icp_off"));
    });
    connect(&m_host, &WindowHost::modelChanged, this, &CDlgMain::onModelChanged);
    connect(&m_host, &WindowHost::advancedModeUpdated, this,
            [this](bool advanced, int) { m_advanced = advanced; });
    m_host.setOfflineHelpHandler([this] {
        CR20SHelpDialog dialog(this, &m_host);
        dialog.exec();
    });
    m_host.setFirmwareOfferHandler([this](bool manual, const engine::FirmwareVersion& version) {
        showFirmwareUpdateDialog(m_host, manual, version);
    });
}

void CDlgMain::applyLanguage()
{
    for (const ButtonDef& def : kButtons) {
        QToolButton* button = m_buttons.value(def.id);
        button->setText(m_host.text(def.textKey));
        if (def.tipKey != nullptr)
            button->setToolTip(m_host.text(def.tipKey));
    }
    int position = 0;
    for (const PopupDef& def : kPopups) {
        m_popups[position++]->setTitle(m_host.text(def.key));
        for (const MenuEntry& entry : def.entries) {
            if (entry.command != 0)
                m_actions.value(entry.command)->setText(m_host.text(entry.key));
        }
    }
    m_actions.value(command::kChinese)->setText(m_host.text("menu_chinese"));
    m_actions.value(command::kEnglish)->setText(m_host.text("menu_en"));
    const bool english = m_host.localization().languageName() == shell::kEnglish;
    m_actions.value(command::kChinese)->setChecked(!english);
    m_actions.value(command::kEnglish)->setChecked(english);
    onModelChanged(m_host.engine().modelIndex());
    m_selection->historyList()->setToolTip(m_host.fixedText("history_tip", "打开文件的历史记录"));
    if (m_status->text() == QString::fromUtf8("就绪") ||
        m_status->text() == m_host.text("status_ready"))
        m_status->setText(m_host.fixedText("status_ready", "就绪"));
    if (!m_options.programmerLabel.isEmpty()) {
        m_programmerBadge->setText(m_options.virtualProgrammer
                                       ? m_host.fixedText("badge_virtual", "虚拟编程器（模拟芯片）")
                                       : m_host.fixedText("badge_usb", "USB编程器"));
        m_programmerBadge->setToolTip(
            m_options.virtualProgrammer
                ? m_host.fixedText("badge_virtual_tip", "虚拟编程器：不使用任何硬件")
                : m_host.fixedText("badge_usb_tip", "USB编程器"));
        m_programmerBadge->adjustSize();
    }
    m_statusFields->refreshTexts();
    // The button captions changed width.
    layoutChildren();
    m_left->refreshTexts();
    m_memory->refreshTexts();
    m_project->refreshTexts();
    m_selection->refreshTexts();
}

void CDlgMain::switchLanguage(const char* name)
{
    // The panes follow the host's languageChanged; the window's own texts are set here.
    m_host.switchLanguage(name);
    applyLanguage();
}

void CDlgMain::runCommand(int id)
{
    engine::Engine& engine = m_host.engine();
    switch (id) {
    case command::kOpen:
    case command::kOpenFromPane:
        m_selection->openImageFile(0);
        return;
    case command::kSavePeeAs:
        savePeeAs(m_host);
        return;
    case command::kSaveDeeAs:
        saveDeeAs(m_host);
        return;
    case command::kOpenProject:
        m_project->openProject();
        return;
    case command::kSaveProject:
        m_project->saveProject();
        return;
    case command::kSaveProjectAs:
        m_project->saveProjectAs();
        return;
    case command::kEditMode: {
        const bool on = !m_host.editMode();
        m_actions.value(command::kEditMode)->setChecked(on);
        m_host.setEditMode(on);
        return;
    }
    case command::kClear:
        clearImages(m_host);
        return;
    case command::kFill:
        showFillDialog(m_host);
        return;
    case command::kConnection:
        runConnectionDialog(m_host, this);
        return;
    case command::kFirmwareCheck:
        engine.command(engine::Command::FirmwareCheck);
        return;
    case command::kKeil:
        runKeilInstaller(m_host);
        return;
    case command::kLogin:
        toggleLogin();
        return;
    case command::kHelp:
        openHelp();
        return;
    case command::kChinese:
        switchLanguage("chinese");
        return;
    case command::kEnglish:
        switchLanguage("english");
        return;
    case command::kSoftwareUpdate:
        checkSoftwareUpdate(m_host, true);
        return;
    default:
        break;
    }
    if (id < 32795 || id > 32816)
        return;
    const auto command = static_cast<engine::Command>(id);
    // Writing an image whose file put data outside the chip, or held none, writes less than the
    // file or a blank memory: the user confirms that first (a busy engine refuses it anyway).
    const bool pee = command == engine::Command::WritePee ||
                     command == engine::Command::WriteBoth || command == engine::Command::OneKey;
    const bool dee = command == engine::Command::WriteDee ||
                     command == engine::Command::WriteBoth || command == engine::Command::OneKey;
    if ((pee || dee) && !engine.busy() && !m_selection->confirmWrite(pee, dee))
        return;
    engine.command(command);
}

void CDlgMain::toggleLogin()
{
    if (!m_advanced) {
        CFrmLogin dialog(m_host, m_login, this);
        const ScopedDialogOwner owner(m_host, &dialog);
        if (dialog.exec() == QDialog::Accepted)
            m_actions.value(command::kLogin)->setText(m_host.text("menu_vip_exist"));
        return;
    }
    m_login.logout();
    m_actions.value(command::kLogin)->setText(m_host.text("menu_vip"));
    engine::applyLogout(m_host.engine());
}

void CDlgMain::openHelp()
{
    const QString manual = helpLocation(m_host.settings());
    if (manual.isEmpty() || !QDesktopServices::openUrl(QUrl::fromLocalFile(manual)))
        m_host.showError(m_host.text("help_missing"));
}

void CDlgMain::onIcpState(bool active)
{
    // The icon shows the state as soon as it is known, also while a box or dialog that the
    // connect opens (the firmware offer) is still waiting.
    setDrawItemImage(m_buttons.value(1016), QStringLiteral("imgdata"),
                     active ? QStringLiteral("dlgmain.icp_on") : QStringLiteral("dlgmain.icp_off"));
    for (const int id : kOperationButtons)
        m_buttons.value(id)->setEnabled(active);
    for (QAction* action : m_popups[kProgramPopup]->actions())
        action->setEnabled(active);
}

void CDlgMain::onCommandRunning(bool running)
{
    // The programmer belongs to the running command: the ICP button, the connection dialog and a
    // connect or removal run would put their frames between the worker's. They wait for its end.
    m_buttons.value(1016)->setEnabled(!running);
    m_actions.value(command::kConnection)->setEnabled(!running);
    if (running) {
        if (!m_commandHold)
            m_commandHold = std::make_unique<ConnectionTimerHold>(m_host);
    } else {
        m_commandHold.reset(); // restarts a connect or removal that came meanwhile
    }
}

void CDlgMain::onModelChanged(int modelIndex)
{
    const auto label = m_host.findText("current_mcu");
    const auto entry = chips::catalogueEntry(modelIndex);
    if (!label || !entry)
        return;
    m_status->setText(
        QString::fromStdString(*label) + QStringLiteral(": ") +
        QString::fromLatin1(entry->name.data(), static_cast<qsizetype>(entry->name.size())));
}

void CDlgMain::startupSelection()
{
    if (!m_options.startupFile.isEmpty()) {
        m_project->openProjectFile(m_options.startupFile);
        return;
    }
    const int model = chips::modelFromSettingsCode(m_storedModelCode, m_host.engine().loginLevel());
    m_left->selectModel(model);
}

void CDlgMain::sizeToScreen()
{
    const QRect available = screen() ? screen()->availableGeometry() : QRect(0, 0, 1920, 1080);
    const int width = qMin(scaled(1100, m_scale), available.width());
    const int height = qMin(scaled(800, m_scale), available.height());
    resize(width, height);
    move(available.center() - QPoint(width / 2, height / 2));
    m_splitterPosition = 658;
    layoutChildren();
}

void CDlgMain::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    layoutChildren();
}

void CDlgMain::layoutChildren()
{
    if (m_left == nullptr)
        return;
    const int w = width();
    const int h = height();
    const int left = fittedLeftWidth(qMax(m_splitterPosition, 658));
    m_status->setGeometry(10, h - 35, 200, 35);
    // The buttons stand in a row, each at least 86 pixels wide and wider where its caption as
    // drawn needs it (the Alt letter's "(A)" of a Chinese caption, a large font): the style's
    // own measure, which counts the style sheet's bold face, border and padding.
    int buttonX = kButtonLeft;
    for (const ButtonDef& def : kButtons) {
        QToolButton* button = m_buttons.value(def.id);
        const int buttonWidth = qMax(kButtonWidth, button->sizeHint().width() + 4);
        button->setGeometry(buttonX, 60, buttonWidth, 75);
        buttonX += buttonWidth + kButtonGap;
    }
    m_menuBar->setGeometry(5, 25, scaled(360, m_scale), 28);
    m_left->setGeometry(5, 140, left, h - 180);
    m_splitter->setGeometry(left + 6, scaled(135, m_scale), 5, h - 175);
    m_right->setGeometry(left + 12, 140, w - (left + 6) - 11, h - 180);
    m_progress->setGeometry(scaled(250, m_scale), h - 35, scaled(400, m_scale), 20);
    const int badgeX = scaled(250, m_scale) + scaled(400, m_scale) + 12;
    m_programmerBadge->adjustSize();
    m_programmerBadge->move(badgeX, h - 35);
    // Right of the command buttons, as far as the window reaches.
    const int fieldsX = buttonX - kButtonGap + 14;
    m_statusFields->setGeometry(fieldsX, 58, qMax(0, w - fieldsX - 8), 80);
}

void CDlgMain::attachFilePanes()
{
    attachLogPane(m_host, *m_log);
    m_recent = new RecentFiles(m_host, *m_selection, *m_project, this);
    m_drop = new FileDrop(m_host, *m_selection, *m_project, *this);
}

int CDlgMain::fittedLeftWidth(int preferred) const
{
    // The right side keeps room for whole rows of 16 byte columns in the hex views, at the
    // smallest face they shrink to (8 pt fixed pitch: address, 16 byte columns), their frame,
    // scroll bar and the memory pane's margins; the left pane gives up width for that, down to
    // the least width its own layout needs.
    QFont hex(QStringLiteral("Courier New"), 8);
    hex.setStyleHint(QFont::TypeWriter);
    hex.setFixedPitch(true);
    const int rowCells = 9 + 3 * 16;
    const int rightNeeds = rowCells * QFontMetrics(hex).horizontalAdvance(QLatin1Char('0')) +
                           style()->pixelMetric(QStyle::PM_ScrollBarExtent) + 4 + 10;
    const int room = width() - 17 - rightNeeds;
    return qMax(m_left->minimumSizeHint().width(), qMin(preferred, room));
}

void CDlgMain::onSplitterMoved(int x)
{
    // Dragging moves the panes until the next resize lays them out again by the table.
    m_left->setGeometry(5, 135, x - 6, m_left->height());
    m_right->setGeometry(x + 4, 135, width() - x - 10, m_right->height());
}

bool CDlgMain::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::KeyPress &&
        static_cast<QKeyEvent*>(event)->matches(QKeySequence::Save) && !m_shutDown) {
        m_project->saveProject();
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

void CDlgMain::closeEvent(QCloseEvent* event)
{
    if (!mayClose()) {
        event->ignore();
        return;
    }
    shutDown();
    QWidget::closeEvent(event);
}

void CDlgMain::shutDown()
{
    if (m_shutDown || !m_host.hasEngine())
        return;
    m_shutDown = true;
    // Nothing starts any more: no connect after the programmer is closed, no start-up step.
    for (QTimer* timer : {&m_host.connectTimer(), &m_host.removalTimer(), &m_startupTimer,
                          &m_updateTimer, &m_idleTimer})
        timer->stop();
    m_host.beginClosing();
    // A running command may be waiting for this thread; keep serving it until it has ended, but
    // take no more clicks.
    while (m_host.engine().busy())
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents, 20);
    m_host.engine().shutDown();
}

} // namespace kfp::ui

namespace kfp::ui {

void CDlgMain::showConnectionState(const engine::ConnectionState& state)
{
    m_statusFields->show(state);
    // Every control follows the one state, so none can show ICP on (or offer a command) for a
    // programmer the engine no longer counts as connected.
    setDrawItemImage(m_buttons.value(1016), QStringLiteral("imgdata"),
                     state.icpActive ? QStringLiteral("dlgmain.icp_on")
                                     : QStringLiteral("dlgmain.icp_off"));
    for (const int id : kOperationButtons)
        m_buttons.value(id)->setEnabled(state.icpActive);
    for (QAction* action : m_popups[kProgramPopup]->actions())
        action->setEnabled(state.icpActive);
}

void CDlgMain::showCommandProgress(const QString& phase, int percent)
{
    m_progress->setRange(0, 100);
    m_progress->setValue(percent);
    // The phase's text is plain: a percent sign in it would be taken for a placeholder.
    m_progress->setFormat(QString(phase).replace(QLatin1Char('%'), QStringLiteral("%%")) +
                          QStringLiteral(" %p%"));
    m_progress->setTextVisible(true);
}

void CDlgMain::setUpKeyboard()
{
    installWindowKeys(*this);
    QList<QWidget*> buttons;
    for (const ButtonDef& def : kButtons)
        buttons.append(m_buttons.value(def.id));
    orderTabStops(buttons, {m_left, m_project, m_memory, m_log}, {m_project});
}

bool CDlgMain::mayClose()
{
    // Closing by the program itself (shut down already) asks nothing.
    if (m_shutDown || !m_host.hasEngine())
        return true;
    return m_host.confirmBufferReplace();
}

} // namespace kfp::ui
