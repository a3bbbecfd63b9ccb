#include "app/ui/hex/project_pane.h"

#include "app/data/project_file.h"
#include "app/engine/engine.h"
#include "app/ui/hex/busy_gate.h"
#include "app/ui/hex/control_text.h"
#include "app/ui/hex/file_chooser.h"
#include "app/ui/hex/memory_pane.h"
#include "app/ui/hex/notice_output.h"
#include "app/ui/hex/selection_pane.h"

#include <QGridLayout>
#include <QLabel>
#include <QPushButton>

namespace kfp::ui {

namespace {

constexpr const char* kOpenFilter = "Project Files(*.prj)|*.prj||";
constexpr const char* kSaveFilter = "Project Files (*.prj)|*.prj||";

std::unique_ptr<chips::ChipProjectConfiguration> projectConfiguration(engine::Engine& engine)
{
    auto& kr80m21k =
        dynamic_cast<chips::Kr80m21kConfiguration&>(engine.pane(chips::kModelKr80m21k));
    auto& kr80b10s =
        dynamic_cast<chips::Kr80m34kConfiguration&>(engine.pane(chips::kModelKr80b10s));
    auto& kr80r20s =
        dynamic_cast<chips::Kr80m34kConfiguration&>(engine.pane(chips::kModelKr80r20s));
    auto& kr80hq09s =
        dynamic_cast<chips::Kr80hq09sConfiguration&>(engine.pane(chips::kModelKr80hq09s));
    // KR80B10S and KR80R20S share a layout: the pane a project's configuration belongs to is the
    // one of the images' model. Reading a project selects its model in the images before the
    // configuration block, so the block never reaches the pane of the model selected before.
    return std::make_unique<chips::ChipProjectConfiguration>(
        chips::PaneConfigurations{kr80m21k, kr80b10s, kr80r20s, kr80hq09s}, engine.chip(),
        [&engine] { return engine.images().modelIndex(); });
}

QPushButton* makeButton(QWidget* parent, const char* name)
{
    auto* button = new QPushButton(parent);
    button->setObjectName(QString::fromLatin1(name));
    return button;
}

} // namespace

ProjectPane::ProjectPane(WindowHost& host, QWidget* parent)
    : QWidget(parent), m_host(host), m_configuration(projectConfiguration(host.engine())),
      m_checksum(new QLineEdit(this)), m_path(new QLineEdit(this))
{
    setObjectName(QStringLiteral("dialog147"));
    auto* title = new QLabel(this);
    title->setObjectName(QStringLiteral("id1126"));
    auto* checksumLabel = new QLabel(this);
    checksumLabel->setObjectName(QStringLiteral("id1131"));
    m_checksum->setObjectName(QStringLiteral("id1038"));
    m_checksum->setReadOnly(true);
    m_checksum->setText(m_host.fixedText("prj_checksum", "校验字"));
    m_path->setObjectName(QStringLiteral("id1013"));
    m_path->setReadOnly(true);
    auto* saveAs = makeButton(this, "id1041");
    auto* open = makeButton(this, "id1014");
    auto* save = makeButton(this, "id1040");

    auto* grid = new QGridLayout(this);
    // The title may take the room above the open button too (longer captions in English).
    grid->addWidget(title, 0, 0, 1, 2);
    grid->addWidget(checksumLabel, 0, 2);
    grid->addWidget(m_checksum, 0, 3);
    grid->addWidget(m_path, 1, 0, 1, 4);
    grid->addWidget(open, 2, 1);
    grid->addWidget(save, 2, 2);
    grid->addWidget(saveAs, 2, 3);
    grid->setColumnStretch(0, 1);

    for (QPushButton* button : {open, save, saveAs})
        greyWhileBusy(host, button);
    connect(open, &QPushButton::clicked, this, &ProjectPane::openProject);
    connect(save, &QPushButton::clicked, this, &ProjectPane::saveProject);
    connect(saveAs, &QPushButton::clicked, this, &ProjectPane::saveProjectAs);
    connect(&host, &WindowHost::checksumChanged, this, &ProjectPane::showChecksum);
    connect(&host, &WindowHost::languageChanged, this, &ProjectPane::refreshTexts);
    // "Save" when unsaved edits are about to be replaced: the project, under its path or a new one.
    host.setBufferSaver(
        [this] { return m_path->text().isEmpty() ? saveProjectAs() : saveProject(); });
    refreshTexts();
}

ProjectPane::~ProjectPane()
{
    m_host.setBufferSaver({});
}

void ProjectPane::refreshTexts()
{
    const auto set = [this](const char* name, const char* key) {
        setControlText(*this, name, m_host.text(key));
    };
    set("id1126", "prj_title");
    set("id1131", "prj_checksum");
    set("id1041", "prj_saveas");
    set("id1014", "prj_open");
    set("id1040", "prj_save");
}

void ProjectPane::showChecksum(quint16 word)
{
    m_checksum->setText(QStringLiteral("%1").arg(word, 4, 16, QLatin1Char('0')));
}

void ProjectPane::copyViewsBack()
{
    m_host.copyViewsBack(m_host.engine().images());
}

void ProjectPane::recomputeChecksum(data::ImageSet& images)
{
    // The UID text and the options as they stand now (the save reads them the same way and
    // reports a refused UID itself).
    (void)m_configuration->prepareForSave(chips::layoutOfModel(images.modelIndex()));
    const std::uint32_t seed = m_host.engine().pane(images.modelIndex()).computeSeed();
    m_host.checksumRefresh(images.recomputeChecksum(seed).word);
}

void ProjectPane::openProject()
{
    if (refuseWhileBusy(m_host) || !m_host.confirmBufferReplace())
        return;
    FileRequest request;
    request.filter = QString::fromLatin1(kOpenFilter);
    request.parent = m_host.dialogOwner();
    const QString path = chooseFile(m_host, request);
    if (!path.isEmpty())
        openProjectFile(path);
}

void ProjectPane::openProjectFile(const QString& path)
{
    if (refuseWhileBusy(m_host) || !m_host.confirmBufferReplace())
        return;
    engine::Engine& engine = m_host.engine();
    data::ImageSet& images = engine.images();
    const std::string file = path.toStdString();
    const bool level2 = engine.loginLevel() >= 2;
    const data::ProjectOpenResult opened =
        data::openProjectFile(file, images, *m_configuration, level2);
    // The model list's selection handler: panes, views and checksum follow the model.
    if (opened.status == data::ProjectOpenStatus::loaded)
        engine.projectOpened(opened.modelSelected, opened.chipTypeCode);
    if (opened.status != data::ProjectOpenStatus::loaded) {
        showNotices(m_host, opened.notices);
        return;
    }
    m_host.reloadView(engine::HexView::Pee);
    m_host.reloadView(engine::HexView::Dee);
    if (!refreshUsedLength(m_host))
        return;
    if (chips::layoutOfModel(images.modelIndex()) == chips::Layout::Kr80m34k)
        engine.refreshSubVersionDisplay();
    m_host.uidFieldsChanged(images.modelIndex());
    // The log lines come in the order the open makes them: the open, then any checksum mismatch.
    showNotices(m_host, opened.notices);
    m_path->setText(path);
    m_host.setUnsavedEdits(false);
    emit projectOpened();
    engine.recomputeChecksum();
}

bool ProjectPane::saveProject()
{
    if (refuseWhileBusy(m_host))
        return false;
    data::ImageSet& images = m_host.engine().images();
    // The views are copied back into a copy of the images; the images take it only when the
    // checks before writing pass, so a refused save leaves them as they were.
    data::ImageSet saved = images;
    m_host.copyViewsBack(saved);
    recomputeChecksum(saved);
    const data::ProjectSaveResult result =
        data::saveProject(m_path->text().toStdString(), saved, *m_configuration);
    if (result.status == data::ProjectSaveStatus::needsOfflineHelp) {
        m_host.openOfflineHelp();
        return false;
    }
    if (result.status != data::ProjectSaveStatus::refused)
        images = saved;
    showNotices(m_host, result.notices);
    const bool written = result.status == data::ProjectSaveStatus::saved;
    if (written)
        m_host.setUnsavedEdits(false);
    return written;
}

bool ProjectPane::saveProjectAs()
{
    if (refuseWhileBusy(m_host))
        return false;
    engine::Engine& engine = m_host.engine();
    data::ImageSet& images = engine.images();
    const data::ProjectSaveResult checked = data::prepareProjectSaveAs(images, *m_configuration);
    if (checked.status == data::ProjectSaveStatus::needsOfflineHelp) {
        m_host.openOfflineHelp();
        return false;
    }
    if (checked.status != data::ProjectSaveStatus::saved) {
        showNotices(m_host, checked.notices);
        return false;
    }
    // The suggested name carries the checksum word of what the views show now.
    copyViewsBack();
    recomputeChecksum(images);
    FileRequest request;
    request.save = true;
    request.title = m_host.text("prj_saveas");
    request.filter = QString::fromLatin1(kSaveFilter);
    request.initialName = QString::fromStdString(
        data::defaultProjectName(images.modelIndex(), images.checksumWord()));
    request.defaultSuffix = QStringLiteral("prj");
    request.parent = m_host.dialogOwner();
    const QString path = chooseFile(m_host, request);
    if (path.isEmpty())
        return false;
    copyViewsBack();
    recomputeChecksum(images);
    const data::ProjectSaveResult saved =
        data::saveProjectAs(path.toStdString(), images, *m_configuration);
    showNotices(m_host, saved.notices);
    if (saved.status != data::ProjectSaveStatus::saved)
        return false;
    m_path->setText(path);
    m_host.setUnsavedEdits(false);
    return true;
}

void linkFilePanes(ProjectPane& project, SelectionPane& selection)
{
    QObject::connect(&selection, &SelectionPane::imageFileLoaded, &project,
                     &ProjectPane::clearProjectPath);
    QObject::connect(&project, &ProjectPane::projectOpened, &selection, &SelectionPane::clearPaths);
}

} // namespace kfp::ui
