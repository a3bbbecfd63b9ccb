#include "app/ui/window/file_drop.h"

#include "app/shell/message_format.h"
#include "app/ui/hex/project_pane.h"
#include "app/ui/hex/selection_pane.h"
#include "app/ui/window_host.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QMimeData>
#include <QWidget>

namespace kfp::ui {

namespace {

QString formatted(const QString& format, const QString& argument)
{
    return QString::fromStdString(
        shell::formatMessage(format.toStdString(), {argument.toStdString()}));
}

} // namespace

FileDrop::FileDrop(WindowHost& host, SelectionPane& selection, ProjectPane& project,
                   QWidget& window)
    : QObject(&window), m_host(host), m_selection(selection), m_project(project)
{
    window.setAcceptDrops(true);
    window.installEventFilter(this);
}

FileDrop::Kind FileDrop::classify(const QList<QUrl>& urls, QString* why) const
{
    const auto refuse = [&](const QString& text) {
        if (why != nullptr)
            *why = text;
        return Kind::refused;
    };
    if (urls.size() != 1)
        return refuse(m_host.fixedText("drop_one_file", "一次只能拖入一个文件。"));
    const QUrl& url = urls.front();
    const QString path = url.toLocalFile();
    // The file's kind is its suffix, as the history and the loader tell it (lower case).
    const QString suffix = QFileInfo(path).suffix();
    if (!url.isLocalFile() || path.isEmpty() || QFileInfo(path).isDir() ||
        (suffix != QLatin1String("hex") && suffix != QLatin1String("bin") &&
         suffix != QLatin1String("dee") && suffix != QLatin1String("prj")))
        return refuse(formatted(
            m_host.fixedText("drop_unknown",
                             "无法打开 \"%s\"：只能拖入 .hex、.bin、.dee 或 .prj 文件。"),
            url.isLocalFile() ? path : url.toString()));
    return suffix == QLatin1String("prj") ? Kind::project : Kind::image;
}

bool FileDrop::drop(const QList<QUrl>& urls)
{
    QString why;
    const Kind kind = classify(urls, &why);
    if (kind == Kind::refused) {
        m_host.showError(why);
        return false;
    }
    const QString path = urls.front().toLocalFile();
    if (kind == Kind::project) {
        m_project.openProjectFile(path);
        return m_project.projectPath()->text() == path;
    }
    return m_selection.openImagePath(path);
}

bool FileDrop::eventFilter(QObject* watched, QEvent* event)
{
    switch (event->type()) {
    case QEvent::DragEnter:
    case QEvent::DragMove: {
        auto* drag = static_cast<QDropEvent*>(event);
        // Only file lists; the refusal of a wrong one comes with its text on the drop.
        if (drag->mimeData() != nullptr && drag->mimeData()->hasUrls()) {
            drag->acceptProposedAction();
            return true;
        }
        return false;
    }
    case QEvent::Drop: {
        auto* dropped = static_cast<QDropEvent*>(event);
        if (dropped->mimeData() == nullptr || !dropped->mimeData()->hasUrls())
            return false;
        dropped->acceptProposedAction();
        const QList<QUrl> urls = dropped->mimeData()->urls();
        // The drag source waits for the drop to return; the open (and its questions) comes
        // right after.
        QMetaObject::invokeMethod(this, [this, urls] { drop(urls); }, Qt::QueuedConnection);
        return true;
    }
    default:
        return QObject::eventFilter(watched, event);
    }
}

} // namespace kfp::ui
