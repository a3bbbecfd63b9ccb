/*
 * The pane turns a chosen path into a history entry, writes the history file, then loads that
 * entry by rebuilding the list and loading its current row, so every load started here passes
 * through pickRow and loadImageFile. m_replaceAgreed is raised around that rebuild so the
 * unsaved-edits question, already answered by the caller, is not asked twice. loadImageFile leaves
 * its outcome in m_lastLoad, which addAndLoad and openImagePath read afterwards, and keeps each
 * image's loaded content for confirmWrite until a view reload drops it. The two read-only edits
 * show which file each image came from.
 */
#include "app/ui/hex/selection_pane.h"

#include "app/chips/catalogue.h"
#include "app/data/history_store.h"
#include "app/engine/engine.h"
#include "app/engine/message_text.h"
#include "app/ui/hex/busy_gate.h"
#include "app/ui/hex/control_text.h"
#include "app/ui/hex/file_chooser.h"
#include "app/ui/hex/memory_pane.h"
#include "app/ui/hex/notice_output.h"
#include "app/ui/skin.h"

#include <QGridLayout>
#include <QLabel>
#include <QPainter>

#include <array>
#include <cstdio>

namespace kfp::ui {

namespace {

// Height hint of every history row; the width 0 leaves the width to the list.
constexpr int kRowHeight = 30;

// Indexed by the Filter values (0 all, 1 program, 2 data files); each string lists description and
// pattern pairs separated by '|' and closed by '||'.
constexpr std::array<const char*, 3> kOpenFilters{
    "All Valid Files(*.hex;*.bin;*.dee)|*.hex;*.bin;*.dee|Hex Files (*.hex)|*.hex|"
    "Bin Files(*.bin)|*.bin|DEE Files(*.dee)|*.dee||",
    "Hex Files (*.hex)|*.hex|Bin Files(*.bin)|*.bin||",
    "DEE Files(*.dee)|*.dee||",
};

// The kind's image from the theme, or a small badge with the kind's name in the palette's
// highlight colours when the theme has none.
QIcon kindIcon(data::FileKind kind, const QPalette& palette)
{
    // Both stay null only for FileKind::other, which returns before they are used.
    const char* name = nullptr;
    const char* label = nullptr;
    switch (kind) {
    case data::FileKind::hex:
        name = "feature.hex";
        label = "HEX";
        break;
    case data::FileKind::bin:
        name = "feature.bin";
        label = "BIN";
        break;
    case data::FileKind::dee:
        name = "feature.dee";
        label = "DEE";
        break;
    case data::FileKind::other:
        return {};
    }
    // skinImage returns a null pixmap for a set and name it does not paint; only then is the badge
    // drawn.
    const QPixmap themed = skinImage(QStringLiteral("listboxFile"), QString::fromLatin1(name), 24);
    if (!themed.isNull())
        return QIcon(themed);
    QPixmap badge(24, 24);
    badge.fill(Qt::transparent);
    QPainter painter(&badge);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(palette.color(QPalette::Highlight));
    // The half-pixel offset puts the antialiased edges on pixel centres; the text box at y 4, 16
    // high, covers this 15-high rectangle.
    painter.drawRoundedRect(QRectF(0.5, 4.5, 23, 15), 3, 3);
    QFont font = painter.font();
    font.setPixelSize(9);
    font.setBold(true);
    painter.setFont(font);
    painter.setPen(palette.color(QPalette::HighlightedText));
    painter.drawText(QRect(0, 4, 24, 16), Qt::AlignCenter, QString::fromLatin1(label));
    return QIcon(badge);
}

} // namespace

SelectionPane::SelectionPane(WindowHost& host, QWidget* parent)
    : QWidget(parent), m_host(host), m_history(new QListWidget(this)),
      m_programPath(new QLineEdit(this)), m_deePath(new QLineEdit(this))
{
    // Object names are how setControlText finds the title and buttons again in refreshTexts.
    setObjectName(QStringLiteral("dialog146"));
    auto* title = new QLabel(this);
    title->setObjectName(QStringLiteral("id1130"));
    auto* openFlash = new QPushButton(this);
    openFlash->setObjectName(QStringLiteral("id1037"));
    auto* openEep = new QPushButton(this);
    openEep->setObjectName(QStringLiteral("id1038"));
    auto* history = new QPushButton(this);
    history->setObjectName(QStringLiteral("id1039"));
    m_programPath->setObjectName(QStringLiteral("id1012"));
    m_deePath->setObjectName(QStringLiteral("id1042"));
    // Paths are only shown here; they change only through a load or clearPaths.
    for (QLineEdit* edit : {m_programPath, m_deePath})
        edit->setReadOnly(true);

    auto* grid = new QGridLayout(this);
    grid->addWidget(title, 0, 0, 1, 2);
    grid->addWidget(history, 0, 2);
    grid->addWidget(openFlash, 1, 0);
    grid->addWidget(m_programPath, 1, 1, 1, 2);
    grid->addWidget(openEep, 2, 0);
    grid->addWidget(m_deePath, 2, 1, 1, 2);
    // Column 1 takes the spare width, so the path edits grow with the pane; the title spans
    // columns 0 and 1 above them.
    grid->setColumnStretch(1, 1);

    m_history->setObjectName(QStringLiteral("id1028"));
    skinWindow(m_history, kSkinList, "listboxFile");
    // Without mouse tracking itemEntered fires only with a button held, and the path tooltip would
    // not follow the pointer.
    m_history->setMouseTracking(true);
    m_history->setIconSize(QSize(24, 24));
    m_history->setUniformItemSizes(true);
    m_history->hide();

    for (QWidget* widget : std::initializer_list<QWidget*>{openFlash, openEep, m_history})
        greyWhileBusy(host, widget);
    connect(openFlash, &QPushButton::clicked, this, [this] { openImageFile(kProgramFiles); });
    connect(openEep, &QPushButton::clicked, this, [this] { openImageFile(kDeeFiles); });
    connect(history, &QPushButton::clicked, this, &SelectionPane::toggleHistory);
    // A row change is what loads a file: clicking a row loads it, while rebuildHistoryRows blocks
    // this signal so a rebuild loads nothing by itself.
    connect(m_history, &QListWidget::currentRowChanged, this, &SelectionPane::pickRow);
    connect(m_history, &QListWidget::itemEntered, this, &SelectionPane::showRowTip);
    connect(&host, &WindowHost::languageChanged, this, &SelectionPane::refreshTexts);
    // A view is reloaded when its image was replaced (a read, a project, Clear, Fill, a file):
    // it no longer holds the file loaded before. A file load remembers its own after reloading.
    connect(&host, &WindowHost::viewReloadRequested, this, [this](engine::HexView view) {
        (view == engine::HexView::Pee ? m_peeContent : m_deeContent).reset();
    });
    refreshTexts();
}

void SelectionPane::refreshTexts()
{
    const auto set = [this](const char* name, const char* key) {
        setControlText(*this, name, m_host.text(key));
    };
    set("id1130", "sele_title");
    set("id1037", "sele_open_flash");
    set("id1038", "sele_open_eep");
    set("id1039", "sele_history");
}

// The busy refusal and the unsaved-edits question come before the dialog, so a refusal leaves the
// history and buffer untouched. The filter is clamped: 5 gives 2, -1 gives 0.
void SelectionPane::openImageFile(int filter)
{
    if (refuseWhileBusy(m_host) || !m_host.confirmBufferReplace())
        return;
    FileRequest request;
    request.filter =
        QString::fromLatin1(kOpenFilters[static_cast<std::size_t>(std::clamp(filter, 0, 2))]);
    request.parent = m_host.dialogOwner();
    const QString chosen = chooseFile(m_host, request);
    if (chosen.isEmpty())
        return;
    addAndLoad(chosen);
}

// The result is read from m_lastLoad, which loadImageFile sets during addAndLoad; a refusal
// returns false before any load.
bool SelectionPane::openImagePath(const QString& path)
{
    if (refuseWhileBusy(m_host) || !m_host.confirmBufferReplace())
        return false;
    addAndLoad(path);
    return m_lastLoad == data::ImageLoadStatus::loaded;
}

void SelectionPane::addAndLoad(const QString& chosen)
{
    const std::string path = chosen.toStdString();
    data::FileHistory& history = m_host.history();
    history.add(data::makeFileEntry(path));
    const data::HistoryStoreResult stored =
        data::saveHistory(m_host.historyFile().string(), history);
    showNotices(m_host, stored.notices);
    // Notices are shown first so the user sees why the window closes; no load is tried.
    if (stored.fatal) {
        // data.xml can no longer be used: the application ends, as it does at start-up.
        if (QWidget* owner = m_host.dialogOwner())
            owner->window()->close();
        return;
    }
    // Reset first: if the rebuild loads nothing (empty history or a busy refusal in pickRow),
    // m_lastLoad stays ignored and the "not loaded" line is logged. m_replaceAgreed is true only
    // for the rebuild, so pickRow skips the question already asked.
    m_lastLoad = data::ImageLoadStatus::ignored;
    m_replaceAgreed = true;
    refreshHistoryList();
    m_replaceAgreed = false;
    // The success line only for a file that was loaded; otherwise a line that says it was not
    // (the loader's own box, if any, has said why).
    if (m_lastLoad == data::ImageLoadStatus::loaded) {
        showNotices(m_host, {data::logLine(data::Channel::logNormal,
                                           data::Message::fromKey("msg_load_file_ok",
                                                                  {data::TimeStampArg{}, path}))});
    } else {
        data::Message line = data::Message::fixedText("file_not_loaded", "[%s] File not loaded: %s",
                                                      {data::TimeStampArg{}, path});
        line.tail = "\r\n";
        showNotices(m_host, {data::logLine(data::Channel::logError, line)});
    }
}

// The rebuild's current-row change is blocked, so the row is loaded here explicitly; pickRow does
// nothing when history.row gives no entry.
void SelectionPane::refreshHistoryList()
{
    rebuildHistoryRows();
    pickRow(m_history->currentRow());
}

void SelectionPane::rebuildHistoryRows()
{
    const data::FileHistory& history = m_host.history();
    {
        // Without the blocker, clear and setCurrentRow would emit currentRowChanged and start a
        // load or the unsaved-edits question mid-rebuild.
        const QSignalBlocker blocker(m_history);
        m_history->clear();
        // Rows are new, so the next hover must rewrite the tooltip even for the same index.
        m_tipRowIndex = -1;
        for (int row = 0; row < history.count(); ++row) {
            const data::FileEntry entry = *history.row(row);
            auto* item = new QListWidgetItem(kindIcon(entry.kind, palette()),
                                             QString::fromStdString(entry.name), m_history);
            item->setSizeHint(QSize(0, kRowHeight));
            // The row text is the entry's name; the full path rides along for the tooltip.
            item->setData(Qt::UserRole, QString::fromStdString(entry.path));
        }
        if (history.count() > 0)
            m_history->setCurrentRow(0);
    }
}

void SelectionPane::pickRow(int row)
{
    const auto entry = m_host.history().row(row);
    if (!entry || refuseWhileBusy(m_host))
        return;
    // On refusal the previous row is marked again with signals blocked, so the restore does not
    // re-enter pickRow; m_loadedRow is -1 before any load, which leaves no row marked.
    if (!m_replaceAgreed && !m_host.confirmBufferReplace()) {
        // The edits stay: so does the list's mark on the file they came from.
        const QSignalBlocker blocker(m_history);
        m_history->setCurrentRow(m_loadedRow);
        return;
    }
    // Recorded before the load, so it names the picked row even when the load then fails.
    m_loadedRow = row;
    loadImageFile(*entry);
}

void SelectionPane::loadImageFile(const data::FileEntry& entry)
{
    engine::Engine& engine = m_host.engine();
    const data::ImageLoadResult loaded = m_loader.load(entry, engine.images());
    m_lastLoad = loaded.status;
    showNotices(m_host, loaded.notices);
    // A failed load leaves paths, views, remembered content and the unsaved flag as they were;
    // only the notices say why.
    if (loaded.status != data::ImageLoadStatus::loaded)
        return;
    const bool dee = loaded.kind == data::FileKind::dee;
    // The content is stored after reloadView because the viewReloadRequested handler resets it;
    // assigning first would lose it to the reload.
    m_host.reloadView(dee ? engine::HexView::Dee : engine::HexView::Pee);
    (dee ? m_deeContent : m_peeContent) = loaded.content;
    // Only program files go through refreshUsedLength; when it fails, the path, unsaved flag,
    // signal and checksum are not updated.
    if (!dee && !refreshUsedLength(m_host))
        return;
    (dee ? m_deePath : m_programPath)->setText(QString::fromStdString(entry.path));
    m_host.setUnsavedEdits(false);
    emit imageFileLoaded();
    engine.recomputeChecksum();
}

bool SelectionPane::confirmWrite(bool pee, bool dee)
{
    engine::Engine& engine = m_host.engine();
    const data::ImageSet& images = engine.images();
    const auto entry = chips::catalogueEntry(engine.modelIndex());
    const std::string model = entry ? std::string(entry->name) : std::string();
    std::string text;
    const auto check = [&](const std::optional<data::ImageContent>& content, std::size_t size,
                           const char* outsideKey, const char* emptyKey) {
        // No content means no file load since the image was last replaced, so there is nothing to
        // warn about.
        if (!content)
            return;
        const data::ImageFit fit = data::imageFit(*content, size);
        if (fit.fits())
            return;
        char range[32];
        // The model's address range: size 0x2000 gives "0x0000-0x1FFF", size 0 gives
        // "0x0000-0x0000"; even a 16-digit size fits the 32 bytes.
        std::snprintf(range, sizeof range, "0x0000-0x%04zX", size == 0 ? std::size_t{0} : size - 1);
        // An empty file gets the key alone; data outside the range gets its first outside address,
        // the model name and the range.
        const data::Message message =
            fit.noData
                ? data::Message::fromKey(emptyKey)
                : data::Message::fromKey(outsideKey, {static_cast<std::int64_t>(*fit.outsideFirst),
                                                      model, std::string(range)});
        // Each failing image adds its own paragraph, so with both checked the question can hold
        // two.
        text += engine::messageText(message, *m_host.language()) + "\n\n";
    };
    if (pee)
        check(m_peeContent, images.pee().activeLength(), "write_outside_pee", "write_empty_pee");
    if (dee)
        check(m_deeContent, images.dee().activeLength(), "write_outside_dee", "write_empty_dee");
    if (text.empty())
        return true;
    return m_host.ask(QString::fromStdString(text) + m_host.text("write_anyway"), false);
}

void SelectionPane::clearPaths()
{
    m_programPath->clear();
    m_deePath->clear();
}

void SelectionPane::toggleHistory()
{
    m_historyShown = !m_historyShown;
    m_history->setVisible(m_historyShown);
    emit historyToggled(m_historyShown);
}

void SelectionPane::showRowTip(QListWidgetItem* item)
{
    const int row = m_history->row(item);
    // The tooltip is rewritten only when the hovered row changes; it is one tooltip for the whole
    // list, holding that row's full path.
    if (item == nullptr || row == m_tipRowIndex)
        return;
    m_tipRowIndex = row;
    m_history->setToolTip(m_host.fixedText("history_path", "文件路径") + QStringLiteral(" \"") +
                          item->data(Qt::UserRole).toString() + QStringLiteral("\" "));
}

} // namespace kfp::ui
