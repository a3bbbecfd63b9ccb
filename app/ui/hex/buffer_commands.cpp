#include "app/ui/hex/buffer_commands.h"

#include "app/data/image_file.h"
#include "app/engine/engine.h"
#include "app/ui/hex/busy_gate.h"
#include "app/ui/hex/file_chooser.h"
#include "app/ui/hex/fill_dialog.h"
#include "app/ui/hex/memory_pane.h"
#include "app/ui/hex/notice_output.h"

#include <QPointer>

namespace kfp::ui {

namespace {

constexpr const char* kFillDialogProperty = "kfpFillDialog";

} // namespace

void clearImages(WindowHost& host)
{
    if (refuseWhileBusy(host) || !host.ask(host.text("msg_clear_buf"), true))
        return;
    data::ImageSet& images = host.engine().images();
    images.clear();
    // The user chose to drop the buffer: nothing is left to save.
    host.setUnsavedEdits(false);
    host.reloadView(engine::HexView::Pee);
    host.reloadView(engine::HexView::Dee);
    refreshUsedLength(host);
}

FillDialog* showFillDialog(WindowHost& host)
{
    // The host remembers its dialog: one per window, kept while the window lives.
    auto* dialog = qobject_cast<FillDialog*>(host.property(kFillDialogProperty).value<QObject*>());
    if (dialog == nullptr) {
        dialog = new FillDialog(host, host.dialogOwner());
        host.setProperty(kFillDialogProperty, QVariant::fromValue<QObject*>(dialog));
        QObject::connect(dialog, &QObject::destroyed, &host,
                         [&host] { host.setProperty(kFillDialogProperty, QVariant()); });
        if (host.dialogOwner() == nullptr)
            QObject::connect(&host, &QObject::destroyed, dialog, &QObject::deleteLater);
    }
    dialog->show();
    dialog->raise();
    dialog->activateWindow();
    return dialog;
}

namespace {

struct SaveCommand {
    const char* titleKey;
    const char* filter;
    const char* initialName;
    const char* suffix;
    data::ImageSaveResult (*save)(const data::ImageSet&, const std::string&);
};

void runSave(WindowHost& host, const SaveCommand& command)
{
    // The views are copied back into the images before the save.
    if (refuseWhileBusy(host))
        return;
    FileRequest request;
    request.save = true;
    request.title = host.text(command.titleKey);
    request.filter = QString::fromLatin1(command.filter);
    request.initialName = QString::fromLatin1(command.initialName);
    request.defaultSuffix = QString::fromLatin1(command.suffix);
    request.parent = host.dialogOwner();
    const QString path = chooseFile(host, request);
    if (path.isEmpty())
        return;
    data::ImageSet& images = host.engine().images();
    host.copyViewsBack(images);
    showNotices(host, command.save(images, path.toStdString()).notices);
}

} // namespace

void savePeeAs(WindowHost& host)
{
    runSave(host, {"msg_pee_saveas", "Hex Files (*.hex)|*.hex|Bin Files(*.bin)|*.bin||", "*.hex",
                   "hex", &data::savePeeAs});
}

void saveDeeAs(WindowHost& host)
{
    runSave(host,
            {"msg_dee_saveas", "DEE Files (*.dee)|*.dee||", "*.dee", "dee", &data::saveDeeAs});
}

} // namespace kfp::ui
