#include "app/ui/hex/hex_clipboard.h"

#include "app/ui/hex/hex_edits.h"

#include <QMimeData>

#include <string>

namespace kfp::ui {

QString binaryDataFormat()
{
    return QStringLiteral("application/x-qt-windows-mime;value=\"BinaryData\"");
}

std::unique_ptr<QMimeData> makeClipboardData(std::span<const std::uint8_t> bytes, HexArea area)
{
    auto data = std::make_unique<QMimeData>();
    data->setData(binaryDataFormat(), QByteArray(reinterpret_cast<const char*>(bytes.data()),
                                                 static_cast<qsizetype>(bytes.size())));
    const std::string text = clipboardText(bytes, area);
    data->setText(QString::fromLatin1(text.data(), static_cast<qsizetype>(text.size())));
    return data;
}

std::vector<std::uint8_t> clipboardBytes(const QMimeData* data)
{
    if (data == nullptr)
        return {};
    QByteArray bytes;
    if (data->hasFormat(binaryDataFormat()))
        bytes = data->data(binaryDataFormat());
    else if (data->hasFormat(QStringLiteral("text/plain")))
        bytes = data->data(QStringLiteral("text/plain"));
    else if (data->hasText())
        bytes = data->text().toLocal8Bit();
    return {bytes.begin(), bytes.end()};
}

} // namespace kfp::ui
