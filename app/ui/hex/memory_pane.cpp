#include "app/ui/hex/memory_pane.h"

#include "app/chips/catalogue.h"
#include "app/engine/engine.h"
#include "app/shell/message_format.h"
#include "app/ui/skin.h"

namespace kfp::ui {

namespace {

constexpr int kPeeBytesPerRow = 16;
constexpr int kDeeRowLimit = 25; // page sizes from here on are shown 16 to a row

int deeBytesPerRow(int modelIndex)
{
    const auto entry = chips::catalogueEntry(modelIndex);
    const int pageSize = entry ? entry->deePageSize : kPeeBytesPerRow;
    return pageSize < kDeeRowLimit ? pageSize : kPeeBytesPerRow;
}

CHexEdit* makeView(QWidget* parent, const char* name)
{
    auto* view = new CHexEdit(parent);
    view->setObjectName(QString::fromLatin1(name));
    view->setOptions(true, true, false, false);
    return view;
}

QLabel* makeCaption(QWidget* parent, const char* name)
{
    auto* caption = new QLabel(parent);
    caption->setObjectName(QString::fromLatin1(name));
    skinWindow(caption, kSkinLabel, "static_larger");
    return caption;
}

} // namespace

bool refreshUsedLength(WindowHost& host)
{
    if (!host.findText("area_pee"))
        return false;
    host.usedLengthChanged(host.engine().images().usedLength());
    return true;
}

MemoryPane::MemoryPane(WindowHost& host, QWidget* parent)
    : QWidget(parent), m_host(host), m_tabs(new QTabBar(this)),
      m_peeCaption(makeCaption(this, "id1029")), m_deeCaption(makeCaption(this, "id1030")),
      m_peeView(makeView(this, "id1012")), m_deeView(makeView(this, "id1013"))
{
    setObjectName(QStringLiteral("dialog139"));
    m_tabs->setObjectName(QStringLiteral("id1281"));
    skinWindow(m_tabs, kSkinTab, "tabctrl");
    m_tabs->addTab(QStringLiteral("FLASH"));
    m_tabs->addTab(QStringLiteral("EEPROM"));
    m_tabs->setExpanding(false);
    connect(m_tabs, &QTabBar::currentChanged, this, &MemoryPane::showTab);
    showTab(0);

    m_peeView->setEditable(host.editMode());
    m_deeView->setEditable(host.editMode());
    connect(&host, &WindowHost::editModeChanged, this, [this](bool on) {
        m_peeView->setEditable(on);
        m_deeView->setEditable(on);
    });
    for (CHexEdit* view : {m_peeView, m_deeView}) {
        connect(view, &CHexEdit::edited, this, [this] { m_host.setUnsavedEdits(true); });
        view->setTextLookup(
            [this](std::string_view key) { return m_host.localization().text(key); });
    }
    connect(&host, &WindowHost::viewReloadRequested, this, &MemoryPane::reloadView);
    connect(&host, &WindowHost::modelChanged, this, &MemoryPane::reloadAll);
    connect(&host, &WindowHost::usedLengthUpdated, this, &MemoryPane::refreshTexts);
    connect(&host, &WindowHost::languageChanged, this, &MemoryPane::refreshTexts);
    host.setViewCopier([this](data::ImageSet& images) { copyBack(images); });
    reloadAll();
}

MemoryPane::~MemoryPane()
{
    m_host.setViewCopier({});
}

void MemoryPane::showTab(int index)
{
    const bool pee = index == 0;
    m_peeCaption->setVisible(pee);
    m_peeView->setVisible(pee);
    m_deeCaption->setVisible(!pee);
    m_deeView->setVisible(!pee);
}

void MemoryPane::refreshTexts()
{
    // What screen readers call the views, and the texts of their Go to and Find dialogs.
    m_peeView->setAccessibleName(m_host.text("hex_view_flash"));
    m_deeView->setAccessibleName(m_host.text("hex_view_eeprom"));
    for (CHexEdit* view : {m_peeView, m_deeView})
        view->refreshTexts();
    data::ImageSet& images = m_host.engine().images();
    const auto peeFormat = m_host.findText("area_pee");
    if (!peeFormat)
        return;
    const int used = images.limitUsedLength();
    const auto peeSize = static_cast<int>(images.pee().activeLength());
    m_peeCaption->setText(
        QString::fromStdString(shell::formatMessage(*peeFormat, {used, peeSize})));
    const auto deeFormat = m_host.findText("area_dee");
    if (!deeFormat)
        return;
    const auto deeSize = static_cast<int>(images.dee().activeLength());
    m_deeCaption->setText(QString::fromStdString(shell::formatMessage(*deeFormat, {deeSize})));
}

void MemoryPane::configureViews()
{
    m_peeView->setOptions(true, true, false, false);
    m_peeView->setBytesPerRow(kPeeBytesPerRow);
    m_peeView->setAddressOffset(0);
    m_deeView->setOptions(true, true, false, false);
    m_deeView->setBytesPerRow(deeBytesPerRow(m_host.engine().modelIndex()));
    m_deeView->setAddressOffset(kDeeAddressOffset);
}

void MemoryPane::reloadAll()
{
    configureViews();
    refreshTexts();
    reloadView(engine::HexView::Pee);
    reloadView(engine::HexView::Dee);
}

void MemoryPane::reloadView(engine::HexView view)
{
    data::ImageSet& images = m_host.engine().images();
    if (view == engine::HexView::Pee)
        m_peeView->setData(images.pee().active());
    else
        m_deeView->setData(images.dee().active());
}

void MemoryPane::copyBack(data::ImageSet& images)
{
    m_deeView->getData(images.dee().active());
    m_peeView->getData(images.pee().active());
}

void MemoryPane::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    const int w = width();
    const int h = height();
    m_tabs->setGeometry(0, 3, 300, 28);
    for (QLabel* caption : {m_peeCaption, m_deeCaption})
        caption->setGeometry(10, 31, w - 20, 25);
    for (CHexEdit* view : {m_peeView, m_deeView})
        view->setGeometry(5, 65, w - 10, h - 73);
}

} // namespace kfp::ui
