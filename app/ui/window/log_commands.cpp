#include "app/ui/window/log_commands.h"

#include "app/shell/log_model.h"
#include "app/shell/message_format.h"
#include "app/ui/hex/file_chooser.h"
#include "app/ui/window/log_pane.h"
#include "app/ui/window_host.h"

#include <QDateTime>
#include <QObject>
#include <QRegularExpression>

namespace kfp::ui {

namespace {

void applyTexts(WindowHost& host, CPaneRightBottom& log)
{
    CPaneRightBottom::Texts texts;
    texts.copyAll = host.fixedText("log_copy_all", "复制全部(&C)");
    texts.save = host.fixedText("log_save", "保存日志(&S)...");
    texts.clear = host.fixedText("log_clear", "清空日志(&L)");
    texts.failuresOnly = host.fixedText("log_failures_only", "只显示失败(&F)");
    log.setTexts(texts);
}

QString formatted(const QString& format, std::initializer_list<shell::FormatArg> args)
{
    return QString::fromStdString(shell::formatMessage(format.toStdString(), args));
}

} // namespace

void attachLogPane(WindowHost& host, CPaneRightBottom& log)
{
    applyTexts(host, log);
    QObject::connect(&host, &WindowHost::languageChanged, &log,
                     [&host, &log] { applyTexts(host, log); });
    QObject::connect(&log, &CPaneRightBottom::saveRequested, &log,
                     [&host, &log] { saveLogAs(host, log); });
}

void saveLogAs(WindowHost& host, CPaneRightBottom& log)
{
    FileRequest request;
    request.save = true;
    // The caption without its menu letter: "保存日志...", "Save Log...".
    request.title = host.fixedText("log_save", "保存日志(&S)...")
                        .remove(QRegularExpression(QStringLiteral("\\(&.\\)|&(?!&)")));
    request.filter = QStringLiteral("Text Files (*.txt)|*.txt|All Files (*.*)|*.*||");
    request.initialName =
        QStringLiteral("kfp-log-%1.txt")
            .arg(QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss")));
    request.defaultSuffix = QStringLiteral("txt");
    request.parent = host.dialogOwner();
    const QString path = chooseFile(host, request);
    if (path.isEmpty())
        return;
    const shell::Result saved = log.saveTo(path);
    if (!saved.ok) {
        host.showError(formatted(host.fixedText("log_save_failed", "日志未能保存到 %s：%s"),
                                 {path.toStdString(), saved.error}));
        return;
    }
    const std::string stamp = shell::currentTimeStamp();
    host.log(formatted(host.fixedText("log_saved", "[%s] 日志已保存到 %s"),
                       {stamp, path.toStdString()})
                     .toStdString() +
                 "\r\n",
             true);
}

} // namespace kfp::ui
