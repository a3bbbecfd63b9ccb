#include "app/ui/config/left_pane.h"

#include "app/chips/catalogue.h"
#include "app/chips/model_selection.h"
#include "app/chips/pane_configuration.h"
#include "app/engine/engine.h"
#include "app/shell/settings.h"
#include "app/ui/config/config_pane.h"
#include "app/ui/config/control_names.h"
#include "app/ui/config/wheel_guard.h"
#include "app/ui/skin.h"
#include "app/ui/window_host.h"

#include <QComboBox>
#include <QGridLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace kfp::ui {

namespace {

constexpr int kDialog = 137;
constexpr int kCaptionId = 1018;
constexpr int kModelListId = 1106;
constexpr int kSubVersionId = 1282;
// The file name field of the selection pane takes the focus after a model selection.
constexpr int kSelectionFocusId = 1012;

} // namespace

LeftPane::LeftPane(WindowHost& host, QWidget* parent) : QWidget(parent), m_host(host)
{
    setObjectName(dialogName(kDialog));
    skinWindow(this, kSkinPane, "PaneLeft");

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(8, 8, 8, 8);
    layout->setSpacing(8);

    auto* header = new QGridLayout;
    m_caption = new QLabel(this);
    m_caption->setObjectName(controlName(kCaptionId));
    m_caption->setAlignment(Qt::AlignCenter);
    m_models = new QComboBox(this);
    m_models->setObjectName(controlName(kModelListId));
    m_models->setMinimumWidth(160);
    m_caption->setBuddy(m_models);
    m_subVersion = new QLabel(QStringLiteral("(sub version1-3:[00-00-00])"), this);
    m_subVersion->setObjectName(controlName(kSubVersionId));
    m_subVersion->hide();
    header->addWidget(m_caption, 0, 0);
    header->addWidget(m_models, 0, 1);
    header->addWidget(m_subVersion, 0, 2);
    header->setColumnStretch(3, 1);
    layout->addLayout(header);

    m_selectionSlot = new QVBoxLayout;
    layout->addLayout(m_selectionSlot);
    // One configuration pane shows at a time (all four until the first selection) and takes the
    // height left below the file panes; only its options scroll, inside the pane, so its buttons
    // stay in sight at any window height the pane's least height fits.
    auto* paneArea = new QWidget(this);
    paneArea->setObjectName(QStringLiteral("paneArea"));
    m_paneSlot = new QVBoxLayout(paneArea);
    m_paneSlot->setContentsMargins(0, 0, 0, 0);
    m_paneSlot->setSpacing(6);
    for (int model = 0; model < chips::kModelCount; ++model) {
        auto* pane = new ConfigPane(host, model, paneArea);
        m_panes[static_cast<std::size_t>(model)] = pane;
        // An expanded pane takes the height the left side leaves (its options scroll inside);
        // a collapsed one leaves it to the closing stretch.
        pane->setFillsHeight(true);
        m_paneSlot->addWidget(pane, 1);
    }
    m_paneSlot->addStretch();
    layout->addWidget(paneArea, 1);

    fillModelList();
    connect(m_models, &QComboBox::currentIndexChanged, this, [this](int position) {
        if (!m_filling)
            onListSelection(position, m_selectingForProgram ? Chooser::Program : Chooser::User);
    });
    connect(&host, &WindowHost::modelChanged, this, &LeftPane::followModel);
    connect(&host, &WindowHost::subVersionUpdated, this, &LeftPane::refreshSubVersion);
    connect(&host, &WindowHost::advancedModeUpdated, this, &LeftPane::onAdvancedModeChanged);
    // The worker of a launched command reads the selected model; it stays put meanwhile.
    connect(&host, &WindowHost::commandRunningChanged, m_models,
            [this](bool running) { m_models->setEnabled(!running); });
    m_models->setEnabled(!host.engine().busy());
    connect(&host, &WindowHost::languageChanged, this, &LeftPane::refreshTexts);
    refreshTexts();
    // The wheel scrolls the panes; it turns the model list or an option only once the user has
    // given it the focus.
    guardWheel(this);
}

void LeftPane::setFilePanes(QWidget* selectionPane, QWidget* historyList)
{
    if (selectionPane != nullptr) {
        m_selectionPane = selectionPane;
        m_selectionSlot->addWidget(selectionPane);
    }
    if (historyList != nullptr) {
        m_historyList = historyList;
        // Before the closing stretch; with its own stretch it takes the height the panes leave.
        m_paneSlot->insertWidget(m_paneSlot->count() - 1, historyList, 1);
        historyList->setVisible(m_historyShown);
    }
    guardWheel(this);
}

void LeftPane::showHistory(bool shown)
{
    m_historyShown = shown;
    if (m_historyList != nullptr)
        m_historyList->setVisible(shown);
    showSelectedPane();
}

ConfigPane* LeftPane::configPane(int modelIndex)
{
    if (!chips::isValidModelIndex(modelIndex))
        return nullptr;
    return m_panes[static_cast<std::size_t>(modelIndex)];
}

int LeftPane::fillModelList()
{
    m_filling = true;
    m_models->clear();
    for (const std::string_view name : chips::modelListEntries(m_host.engine().loginLevel()))
        m_models->addItem(QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size())));
    int model = m_host.engine().modelIndex();
    if (model < 0 || model >= m_models->count())
        model = chips::kModelKr80m21k;
    m_models->setCurrentIndex(model);
    m_filling = false;
    return model;
}

void LeftPane::rebuildModelList()
{
    onListSelection(fillModelList(), Chooser::Program);
}

void LeftPane::onAdvancedModeChanged(bool advanced, int loginLevel)
{
    if (!advanced) {
        // The logout selects the model itself right after telling the window; that selection
        // runs the handling once.
        fillModelList();
        return;
    }
    if (loginLevel != chips::kLoginLevelAllModels)
        return;
    // A login taken over at start-up comes before any model is selected: the start-up selection
    // follows and must find the remembered model untouched, so only the list changes.
    if (!m_selected) {
        fillModelList();
        return;
    }
    rebuildModelList();
}

bool LeftPane::selectModel(int modelIndex)
{
    if (modelIndex < 0 || modelIndex >= m_models->count())
        return false;
    if (m_models->currentIndex() == modelIndex) {
        // The list does not report a selection that stays the same; the handling runs anyway.
        onListSelection(modelIndex, Chooser::Program);
    } else {
        m_selectingForProgram = true;
        m_models->setCurrentIndex(modelIndex);
        m_selectingForProgram = false;
    }
    return true;
}

void LeftPane::onListSelection(int position, Chooser chooser)
{
    // List positions are catalogue positions: the one model the list may leave out is the last.
    if (position < 0)
        return;
    if (chooser == Chooser::User)
        m_host.engine().selectModelByUser(position);
    else
        m_host.engine().selectModel(position);
}

void LeftPane::followModel(int modelIndex)
{
    ConfigPane* pane = configPane(modelIndex);
    if (pane == nullptr)
        return;
    engine::Engine& engine = m_host.engine();
    if (modelIndex < m_models->count() && m_models->currentIndex() != modelIndex) {
        m_filling = true;
        m_models->setCurrentIndex(modelIndex);
        m_filling = false;
    }
    m_selected = true;
    showSelectedPane();

    // The two KR80M34K panes share the configuration bytes: the selected one encodes them again.
    if (modelIndex == chips::kModelKr80b10s || modelIndex == chips::kModelKr80r20s)
        engine.pane(modelIndex).computeSeed();
    pane->refreshFromForm();
    engine.recomputeChecksum();
    refreshSubVersion();

    if (m_selectionPane != nullptr) {
        if (QWidget* field = m_selectionPane->findChild<QWidget*>(controlName(kSelectionFocusId)))
            field->setFocus();
    }
    // Remembering the selection is a convenience; a settings file that cannot be written only
    // loses it.
    (void)m_host.settings().write(shell::setting::kMcuType, chips::settingsCodeOf(modelIndex));
}

void LeftPane::showSelectedPane()
{
    const int selected = m_host.engine().modelIndex();
    for (int model = 0; model < chips::kModelCount; ++model) {
        const bool shown = !m_historyShown && (!m_selected || model == selected);
        m_panes[static_cast<std::size_t>(model)]->setVisible(shown);
    }
}

void LeftPane::refreshSubVersion()
{
    const int model = m_host.engine().modelIndex();
    const bool identifiable = model == chips::kModelKr80b10s || model == chips::kModelKr80r20s;
    m_subVersion->setVisible(identifiable);
    m_subVersion->setText(QString::fromStdString(
        chips::subVersionDisplayText(model, m_host.engine().chip().chipSubType)));
}

void LeftPane::refreshTexts()
{
    m_caption->setText(m_host.text("sele_mcu"));
    for (ConfigPane* pane : m_panes)
        pane->refreshTexts();
}

} // namespace kfp::ui
