// The clipboard forms of copied bytes: the raw bytes under the registered format "BinaryData",
// which other programs of the family read as well, and a plain-text form.
#pragma once

#include "app/ui/hex/hex_cursor.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

class QMimeData;

namespace kfp::ui {

// The MIME name under which Qt registers the clipboard format "BinaryData" on Windows; on other
// platforms it is an ordinary private format with the same bytes.
QString binaryDataFormat();

std::unique_ptr<QMimeData> makeClipboardData(std::span<const std::uint8_t> bytes, HexArea area);

// The bytes a paste takes: "BinaryData" when offered, else the plain text's bytes as they are.
std::vector<std::uint8_t> clipboardBytes(const QMimeData* data);

} // namespace kfp::ui
