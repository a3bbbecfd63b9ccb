#include "app/ui/hex/file_chooser.h"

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

QString showDialog(const FileRequest& request)
{
    QFileDialog dialog(request.parent, request.title, QString(), qtFilter(request.filter));
    dialog.setAcceptMode(request.save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
    dialog.setFileMode(request.save ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
    dialog.setOption(QFileDialog::ReadOnly, false);
    if (!request.defaultSuffix.isEmpty())
        dialog.setDefaultSuffix(request.defaultSuffix);
    if (!request.initialName.isEmpty())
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

QString chooseFile(const FileRequest& request)
{
    QString path = replacement() ? replacement()(request) : showDialog(request);
    if (!path.isEmpty() && request.save && !request.defaultSuffix.isEmpty() &&
        QFileInfo(path).suffix().isEmpty())
        path += QLatin1Char('.') + request.defaultSuffix;
    return path;
}

QString qtFilter(const QString& designFilter)
{
    const QStringList parts = designFilter.split(QLatin1Char('|'), Qt::SkipEmptyParts);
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
