#include "app/ui/hex/file_chooser.h"

#include "app/ui/window_host.h"

#include <QFileDialog>
#include <QFileInfo>
#include <QStringList>

namespace kfp::ui {

namespace {

FileChooser& replacement()
{
    static FileChooser chooser;
    return chooser;
}

bool isWildcard(const QString& name)
{
    return name.contains(QLatin1Char('*')) || name.contains(QLatin1Char('?'));
}

QString showDialog(const FileRequest& request)
{
    QFileDialog dialog(request.parent, request.title, request.directory, qtFilter(request.filter));
    dialog.setAcceptMode(request.save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
    dialog.setFileMode(request.save ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
    dialog.setOption(QFileDialog::ReadOnly, false);
    if (!request.defaultSuffix.isEmpty())
        dialog.setDefaultSuffix(request.defaultSuffix);
    // A pattern as the name would be taken as a file name (or a filter) by the dialog.
    if (!request.initialName.isEmpty() && !isWildcard(request.initialName))
        dialog.selectFile(request.initialName);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return {};
    return dialog.selectedFiles().constFirst();
}

} // namespace

void setFileChooser(FileChooser chooser)
{
    replacement() = std::move(chooser);
}

QString chooseFile(WindowHost& host, const FileRequest& asked)
{
    // One folder per kind of file: the filter in Qt's form names the kind (open and save of the
    // same files share it).
    const QString kind = qtFilter(asked.filter);
    FileRequest request = asked;
    request.directory = host.lastFolder(kind);
    QString path = replacement() ? replacement()(request) : showDialog(request);
    if (!path.isEmpty())
        host.setLastFolder(kind, QFileInfo(path).absolutePath());
    if (path.isEmpty() || !request.save || request.defaultSuffix.isEmpty() ||
        !QFileInfo(path).suffix().isEmpty())
        return path;
    // The dialog confirmed the name without the suffix, if anything: the file about to be
    // replaced is asked about here.
    path += QLatin1Char('.') + request.defaultSuffix;
    const QFileInfo chosen(path);
    if (chosen.exists() &&
        !host.ask(QFileDialog::tr("%1 already exists.\nDo you want to replace it?")
                      .arg(chosen.fileName()),
                  true))
        return {};
    return path;
}

QString qtFilter(const QString& pipeFilter)
{
    const QStringList parts = pipeFilter.split(QLatin1Char('|'), Qt::SkipEmptyParts);
    QStringList filters;
    for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
        QString description = parts[i];
        const qsizetype paren = description.indexOf(QLatin1Char('('));
        if (paren >= 0)
            description.truncate(paren);
        QString patterns = parts[i + 1];
        patterns.replace(QLatin1Char(';'), QLatin1Char(' '));
        filters << description.trimmed() + QStringLiteral(" (") + patterns + QLatin1Char(')');
    }
    return filters.join(QStringLiteral(";;"));
}

} // namespace kfp::ui
