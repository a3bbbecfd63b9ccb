/*
 * Builds the fixed-size help dialog for the offline download steps, with every position given in
 * dialog units and turned into pixels by units(). Five word-wrapped step labels, two small painted
 * pictures and an OK button that accepts the dialog are placed at fixed spots. Each text comes
 * from the host's fixedText with the Chinese as its fallback, or is the Chinese itself when no
 * host is given. After each picture gets its geometry, it is passed to skinWindow with its own
 * skin name.
 */
#include "app/ui/window/offline_help_dialog.h"

#include "app/ui/skin.h"
#include "app/ui/window_host.h"

#include <QLabel>
#include <QPainter>
#include <QPushButton>

namespace kfp::ui {

namespace {

// Dialog units of the layout (font 8 "MS Shell Dlg") to pixels.
QRect units(int x, int y, int w, int h)
{
    // Integer division truncates, so the width 339 becomes 1017 / 2 = 508 pixels.
    auto px = [](int u) { return u * 3 / 2; };
    // With the height 224, the result is 2912 / 8 = 364 pixels, which makes the dialog 508 by 364.
    auto py = [](int u) { return u * 13 / 8; };
    return {px(x), py(y), px(w), py(h)};
}

// Step 1: the programmer with its jumper fitted, cabled to the chip.
class ConnectionPicture : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const qreal w = width();
        const qreal h = height();
        p.setPen(QPen(QColor(0x2f6fb2), 1.5));
        p.setBrush(QColor(0xeaf2fb));
        // Every coordinate is a fraction of the widget's size, so the drawing follows whatever
        // geometry the dialog gives it.
        const QRectF programmer(w * 0.04, h * 0.18, w * 0.34, h * 0.64);
        p.drawRoundedRect(programmer, 4, 4);
        p.drawText(programmer, Qt::AlignCenter, QStringLiteral("ICP"));
        // The jumper on the programmer: fitted means online mode.
        p.setBrush(QColor(0x2e9d55));
        // The jumper spans 0.28 to 0.34 of the width, inside the programmer box that ends at 0.38.
        p.drawRect(QRectF(w * 0.28, h * 0.24, w * 0.06, h * 0.16));
        p.setBrush(Qt::NoBrush);
        // The cable runs from the programmer's right edge (0.04 + 0.34 = 0.38) to the chip's left
        // edge at 0.6.
        p.drawLine(QPointF(w * 0.38, h * 0.5), QPointF(w * 0.6, h * 0.5));
        p.setBrush(QColor(0x2b2f36));
        const QRectF chip(w * 0.6, h * 0.26, w * 0.3, h * 0.48);
        p.drawRect(chip);
        // A white pen keeps the chip label readable on the dark fill.
        p.setPen(Qt::white);
        p.drawText(chip, Qt::AlignCenter, QStringLiteral("R20S"));
    }
};

// Step 2: what the window shows once ICP mode identified the chip.
class VersionPicture : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setPen(QColor(0xdde1e6));
        p.setBrush(Qt::white);
        // Shrinking by one pixel keeps the outlined rectangle's right and bottom edges inside the
        // widget.
        p.drawRect(rect().adjusted(0, 0, -1, -1));
        p.setPen(QColor(0x2f6fb2));
        // The six-pixel inset keeps the text off the border.
        p.drawText(rect().adjusted(6, 0, -6, 0), Qt::AlignVCenter | Qt::AlignLeft,
                   QStringLiteral("KR80R20S  (VNX326)"));
    }
};

} // namespace

CR20SHelpDialog::CR20SHelpDialog(QWidget* parent, const WindowHost* host) : QDialog(parent)
{
    // The explicit size is passed because a string_view need not end in a null character.
    const auto text = [host](std::string_view key, std::string_view chinese) {
        return host != nullptr
                   ? host->fixedText(key, chinese)
                   : QString::fromUtf8(chinese.data(), static_cast<qsizetype>(chinese.size()));
    };
    setObjectName(QStringLiteral("dialog174"));
    setWindowTitle(text("help_r20s_title", "KR80R20S脱机程序下载流程"));
    setFixedSize(units(0, 0, 339, 224).size());

    struct Step {
        const char* key;
        const char* text;
        QRect place;
    };
    const Step steps[] = {
        {"help_r20s_step1",
         "1.下载器设置在线模式(加跳帽)并且连接好R20S芯片，进入ICP成功连接芯片:(非脱机模式)",
         units(15, 17, 218, 19)},
        {"help_r20s_step2", "2.正确进入ICP模式后，系统会自动判断当前芯片版本并显示如下：",
         units(15, 89, 269, 8)},
        {"help_r20s_step3", "3.导入应用程序(.HEX)文件，合理配置芯片参数，然后另存项目文件",
         units(15, 145, 269, 8)},
        {"help_r20s_step4", "4.下载器切换到脱机状态(取下跳帽)", units(15, 166, 269, 8)},
        {"help_r20s_step5", "5.上位机导入之前保存的项目.prj文件并一键下载到下载器",
         units(15, 186, 269, 8)},
    };
    for (const Step& step : steps) {
        auto* label = new QLabel(text(step.key, step.text), this);
        label->setWordWrap(true);
        QRect place = step.place;
        // A translation longer than the designed space gets the height its wrapped lines need,
        // while the height never drops below the layout's.
        place.setHeight(qMax(place.height(), label->heightForWidth(place.width())));
        label->setGeometry(place);
    }

    auto* connection = new ConnectionPicture(this);
    connection->setObjectName(QStringLiteral("id1340"));
    connection->setGeometry(units(15, 41, 144, 39));
    skinWindow(connection, kSkinTitleButton, "R20S_MSG_01");
    auto* version = new VersionPicture(this);
    version->setObjectName(QStringLiteral("id1341"));
    version->setGeometry(units(15, 109, 146, 20));
    skinWindow(version, kSkinTitleButton, "R20S_MSG_02");

    auto* ok = new QPushButton(text("ok", "确定"), this);
    ok->setObjectName(QStringLiteral("id1"));
    // As the default button, it is the one Enter presses.
    ok->setDefault(true);
    ok->setGeometry(units(242, 203, 50, 14));
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
}

} // namespace kfp::ui
