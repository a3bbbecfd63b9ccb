// The Fill dialog (dialog 142): start address, byte count and fill byte for each image, typed in
// hexadecimal; one button fills the PEE image, one the DEE image. Modeless; it stays open after
// a fill.
#pragma once

#include "app/data/image_fill.h"
#include "app/ui/window_host.h"

#include <QDialog>
#include <QLineEdit>

namespace kfp::ui {

// An edit that takes only hexadecimal digits and erase-left; the clipboard and undo keys and
// drops are discarded.
class HexDigitEdit : public QLineEdit {
    Q_OBJECT
public:
    HexDigitEdit(const QString& text, int maxLength, QWidget* parent = nullptr);

protected:
    void keyPressEvent(QKeyEvent* event) override;
};

class FillDialog : public QDialog {
    Q_OBJECT
public:
    explicit FillDialog(WindowHost& host, QWidget* parent = nullptr);

    void refreshTexts();
    void fill(data::MemoryTarget target);

private:
    struct Fields {
        HexDigitEdit* start;
        HexDigitEdit* count;
        HexDigitEdit* value;
    };

    WindowHost& m_host;
    Fields m_pee;
    Fields m_dee;
};

} // namespace kfp::ui
