/*
 * Sets the application's look: loadSkin installs the Fusion style, a palette, a font fallback list
 * and one style sheet whose selectors match the skinKind and skinElement properties that
 * skinWindow puts on widgets. No image files are read: skinImage paints each known set and name
 * pair with QPainter at twice the asked size and returns a null pixmap for any other pair, so
 * callers can fall back to their own drawing. setDrawItemImage puts a 32-pixel image on a button
 * or label. The draw helpers measure everything in fractions of s, the image's side, so each shape
 * scales with the requested size.
 */
#include "app/ui/skin.h"

#include <QAbstractButton>
#include <QApplication>
#include <QFont>
#include <QFontDatabase>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPalette>
#include <QStyle>

#include <cmath>

namespace kfp::ui {

namespace {

// One accent colour and a few greys: the tool should look calm; red is kept for failures.
constexpr QRgb kAccent = 0x2f6fb2;
// kInk is the active and inactive text colour and the chevron ink, kOn and kOff colour the on and
// off power images, and kDisabledInk equals the sheet's #a7adb5, so palette and sheet grey
// disabled text alike.
constexpr QRgb kInk = 0x2b2f36;
constexpr QRgb kOn = 0x2e9d55;
constexpr QRgb kOff = 0x9aa1ab;
constexpr QRgb kDisabledInk = 0xa7adb5;

// Text colours come from the palette (set in loadSkin with its greyed disabled group), so every
// disabled widget and menu entry looks disabled; the sheet names colours only where it must.
const char* const kStyleSheet = R"(
QDialog, QMainWindow, QWidget[skinElement="DlgMain"] { background: #f4f5f7; }
QWidget[skinKind="102"] { background: #ffffff; border: 1px solid #dde1e6; border-radius: 6px; }
QWidget[skinElement="PaneLeft_Child"] { background: #fbfbfc; }
QToolButton[skinKind="103"] {
    background: #ffffff; border: 1px solid #d5dae1; border-radius: 8px;
    padding: 4px 2px 2px 2px; font-weight: 600;
}
QToolButton[skinKind="103"]:hover { background: #eaf2fb; border-color: #2f6fb2; }
QToolButton[skinKind="103"]:pressed { background: #d7e6f7; }
QToolButton[skinKind="103"]:disabled { color: #a7adb5; background: #f1f2f4; border-color: #e3e6ea; }
QLabel[skinElement="savepathInfo"] { color: #4a5361; padding-left: 2px; }
QLabel[skinElement="static_larger"] { font-weight: 600; color: #2f6fb2; }
QLabel[skinElement="StaticMessage"] { color: #2b2f36; }
QListWidget[skinKind="108"] { border: 1px solid #dde1e6; border-radius: 4px; background: #ffffff; }
QListWidget[skinKind="108"]::item { height: 30px; }
QListWidget[skinKind="108"]::item:selected { background: #d7e6f7; color: #2b2f36; }
QTabWidget[skinKind="117"]::pane { border: 1px solid #dde1e6; border-radius: 4px; top: -1px; }
QTabBar::tab { min-width: 100px; padding: 5px 16px; border: 1px solid #dde1e6; border-bottom: none;
    border-top-left-radius: 4px; border-top-right-radius: 4px; background: #eef0f3; }
QTabBar::tab:selected { background: #ffffff; color: #2f6fb2; font-weight: 600; }
QGroupBox { border: 1px solid #dde1e6; border-radius: 4px; margin-top: 14px; padding-top: 4px; }
QGroupBox::title { subcontrol-origin: margin; left: 8px; padding: 0 4px; color: #4a5361; }
QMenuBar { background: transparent; }
QMenuBar::item { padding: 4px 10px; border-radius: 4px; }
QMenuBar::item:selected { background: #d7e6f7; }
QMenuBar::item:disabled, QMenu::item:disabled { color: #a7adb5; }
QProgressBar { border: 1px solid #d5dae1; border-radius: 4px; background: #ffffff; text-align: center; }
QProgressBar::chunk { background: #2f6fb2; border-radius: 3px; }
QPushButton { padding: 4px 14px; border: 1px solid #c9cfd7; border-radius: 4px; background: #ffffff; }
QPushButton:hover { border-color: #2f6fb2; }
QPushButton:default { border-color: #2f6fb2; }
QPushButton:disabled { color: #a7adb5; }
QLineEdit, QComboBox, QSpinBox { border: 1px solid #c9cfd7; border-radius: 3px; padding: 2px 4px; background: #ffffff; }
QLineEdit:read-only { background: #f4f5f7; }
QComboBox:disabled, QCheckBox:disabled, QLabel:disabled, QLineEdit:disabled, QRadioButton:disabled,
QGroupBox:disabled { color: #a7adb5; }
QComboBox:disabled, QLineEdit:disabled { background: #f1f2f4; border-color: #e3e6ea; }
QLabel[skinElement="lockWarning"] { color: #8a5a00; background: #fff1c9; border: 1px solid #e0b84a;
    border-radius: 4px; padding: 3px 6px; }
QTextEdit#id1128 { border: none; background: #ffffff; }
QFrame#programmerBadge { border-radius: 4px; padding: 1px 8px; }
QFrame#programmerBadge[virtualProgrammer="true"] { background: #fff1c9; border: 1px solid #e0b84a; }
QFrame#programmerBadge[virtualProgrammer="false"] { background: #e7f4ec; border: 1px solid #8cc8a2; }
)";

QPen pen(QRgb colour, qreal width)
{
    // Round caps and joins keep the short strokes of small icons from ending in hard corners.
    return QPen(QColor(colour), width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
}

void drawPower(QPainter& p, qreal s, QRgb colour)
{
    p.setPen(pen(colour, s * 0.09));
    const QRectF ring(s * 0.22, s * 0.24, s * 0.56, s * 0.56);
    // Angles are in sixteenths of a degree, from 3 o'clock counter-clockwise: starting at 120 and
    // spanning 300 leaves a 60-degree gap centred at the top, where the stem below passes through.
    p.drawArc(ring, 120 * 16, 300 * 16);
    p.drawLine(QPointF(s * 0.5, s * 0.14), QPointF(s * 0.5, s * 0.48));
}

void drawChevron(QPainter& p, qreal s, bool down)
{
    p.setPen(pen(kInk, s * 0.1));
    // For down the outer points sit higher (0.38) than the middle (0.62), so the chevron points
    // down; up swaps them.
    const qreal y0 = down ? 0.38 : 0.62;
    const qreal y1 = down ? 0.62 : 0.38;
    p.drawPolyline(QPolygonF(
        {QPointF(s * 0.25, s * y0), QPointF(s * 0.5, s * y1), QPointF(s * 0.75, s * y0)}));
}

// A chip outline with pins, the common motif of the title buttons.
void drawChip(QPainter& p, qreal s, QRgb colour)
{
    p.setPen(pen(colour, s * 0.06));
    // Body from 0.3 to 0.7 of the side; three pins per side at 0.38, 0.50 and 0.62 run out to 0.18
    // and 0.82.
    p.drawRoundedRect(QRectF(s * 0.3, s * 0.3, s * 0.4, s * 0.4), s * 0.05, s * 0.05);
    for (int i = 0; i < 3; ++i) {
        const qreal y = s * (0.38 + 0.12 * i);
        p.drawLine(QPointF(s * 0.18, y), QPointF(s * 0.3, y));
        p.drawLine(QPointF(s * 0.7, y), QPointF(s * 0.82, y));
    }
}

void drawArrow(QPainter& p, qreal s, bool intoChip, QRgb colour)
{
    p.setPen(pen(colour, s * 0.08));
    // The arrow stands above the chip, whose top is at 0.3. Into the chip the tip is at the
    // bottom; at s = 32 the tip is at 8.32 and the head's ends at 5.12.
    const qreal top = s * 0.04;
    const qreal bottom = s * 0.26;
    p.drawLine(QPointF(s * 0.5, top), QPointF(s * 0.5, bottom));
    const qreal tip = intoChip ? bottom : top;
    const qreal back = intoChip ? tip - s * 0.1 : tip + s * 0.1;
    p.drawPolyline(
        QPolygonF({QPointF(s * 0.4, back), QPointF(s * 0.5, tip), QPointF(s * 0.6, back)}));
}

// A sheet of paper with the file kind written across it (history list rows).
void drawFileKind(QPainter& p, qreal s, const QString& kind)
{
    // HEX uses the accent, BIN a purple and any other kind (DEE) the "on" green.
    const QRgb colour = kind == QLatin1String("HEX")   ? kAccent
                        : kind == QLatin1String("BIN") ? 0x7a4fb2
                                                       : kOn;
    p.setPen(pen(colour, s * 0.06));
    p.setBrush(Qt::white);
    QPainterPath sheet;
    // The top edge stops at 0.62 and a diagonal to (0.8, 0.24) cuts off the folded corner.
    sheet.moveTo(s * 0.2, s * 0.06);
    sheet.lineTo(s * 0.62, s * 0.06);
    sheet.lineTo(s * 0.8, s * 0.24);
    sheet.lineTo(s * 0.8, s * 0.94);
    sheet.lineTo(s * 0.2, s * 0.94);
    sheet.closeSubpath();
    p.drawPath(sheet);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(colour));
    const QRectF band(s * 0.08, s * 0.46, s * 0.84, s * 0.32);
    p.drawRoundedRect(band, s * 0.06, s * 0.06);
    QFont font = p.font();
    // A floor of 6 pixels keeps the label legible: s = 24 gives 6.24, so 6; s = 16 would give 4,
    // raised to 6.
    font.setPixelSize(qMax(6, static_cast<int>(s * 0.26)));
    font.setBold(true);
    p.setFont(font);
    p.setPen(Qt::white);
    p.drawText(band, Qt::AlignCenter, kind);
}

void drawTitleImage(QPainter& p, qreal s, const QString& name)
{
    const QRgb ink = kAccent;
    // Open File and Enter ICP return early, so they get neither the chip nor the "E"; any other
    // TitleBtn_ name without a branch below shows the chip alone.
    if (name == QLatin1String("TitleBtn_OpenFile")) {
        p.setPen(pen(ink, s * 0.07));
        QPainterPath folder;
        folder.moveTo(s * 0.14, s * 0.28);
        folder.lineTo(s * 0.4, s * 0.28);
        folder.lineTo(s * 0.46, s * 0.36);
        folder.lineTo(s * 0.86, s * 0.36);
        folder.lineTo(s * 0.86, s * 0.76);
        folder.lineTo(s * 0.14, s * 0.76);
        folder.closeSubpath();
        p.drawPath(folder);
        return;
    }
    if (name == QLatin1String("TitleBtn_EnterICP")) {
        drawPower(p, s, ink);
        return;
    }
    drawChip(p, s, ink);
    if (name == QLatin1String("TitleBtn_ReadPEE") || name == QLatin1String("TitleBtn_ReadDEE")) {
        drawArrow(p, s, false, ink);
    } else if (name == QLatin1String("TitleBtn_DownPEE") ||
               name == QLatin1String("TitleBtn_DownDEE") ||
               name == QLatin1String("TitleBtn_DownPRO")) {
        drawArrow(p, s, true, name == QLatin1String("TitleBtn_DownPRO") ? kOn : ink);
    } else if (name == QLatin1String("TitleBtn_ERASEALL")) {
        // The red cross stays within the chip body (0.4 to 0.6), marking erase.
        p.setPen(pen(0xc0392b, s * 0.07));
        p.drawLine(QPointF(s * 0.4, s * 0.4), QPointF(s * 0.6, s * 0.6));
        p.drawLine(QPointF(s * 0.6, s * 0.4), QPointF(s * 0.4, s * 0.6));
    } else if (name == QLatin1String("TitleBtn_Check")) {
        p.setPen(pen(kOn, s * 0.07));
        p.drawPolyline(QPolygonF({QPointF(s * 0.38, s * 0.5), QPointF(s * 0.47, s * 0.59),
                                  QPointF(s * 0.63, s * 0.41)}));
    }
    // The data memory buttons carry a small "E".
    if (name.endsWith(QLatin1String("DEE"))) {
        QFont font = p.font();
        font.setPixelSize(static_cast<int>(s * 0.26));
        font.setBold(true);
        p.setFont(font);
        p.setPen(QColor(ink));
        p.drawText(QRectF(s * 0.3, s * 0.7, s * 0.4, s * 0.3), Qt::AlignCenter,
                   QStringLiteral("E"));
    }
}

} // namespace

void loadSkin(QApplication& app)
{
    // Fusion draws from the palette, so the colours set below also reach widgets the sheet does
    // not name.
    app.setStyle(QStringLiteral("Fusion"));
    QPalette palette = app.palette();
    palette.setColor(QPalette::Window, QColor(0xf4, 0xf5, 0xf7));
    palette.setColor(QPalette::Highlight, QColor(kAccent));
    for (const QPalette::ColorRole role :
         {QPalette::WindowText, QPalette::Text, QPalette::ButtonText}) {
        palette.setColor(QPalette::Active, role, QColor(kInk));
        palette.setColor(QPalette::Inactive, role, QColor(kInk));
        // The greyed disabled group makes disabled text look disabled without a sheet rule for
        // every widget type.
        palette.setColor(QPalette::Disabled, role, QColor(kDisabledInk));
    }
    app.setPalette(palette);
    // Tahoma where the system has it, otherwise the platform's sans with a CJK face behind it.
    QFont font(QStringLiteral("Tahoma"));
    // The first family present on the system is used; the style hint gives a sans face when none
    // of them is.
    font.setFamilies({QStringLiteral("Tahoma"), QStringLiteral("DejaVu Sans"),
                      QStringLiteral("Noto Sans"), QStringLiteral("WenQuanYi Micro Hei"),
                      QStringLiteral("Noto Sans CJK SC")});
    font.setStyleHint(QFont::SansSerif);
    font.setPointSize(9);
    app.setFont(font);
    // The sheet comes last, after the palette and font it builds on.
    app.setStyleSheet(QString::fromLatin1(kStyleSheet));
}

void skinWindow(QWidget* window, int kind, const char* element)
{
    // A null window is ignored, so callers may pass a widget that was not created.
    if (window == nullptr)
        return;
    window->setProperty("skinKind", kind);
    window->setProperty("skinElement", QString::fromLatin1(element));
    if (kind == kSkinPane || kind == kSkinDialog)
        window->setAttribute(Qt::WA_StyledBackground, true);
    // Properties take effect in the style sheet only after the widget is polished again.
    window->style()->unpolish(window);
    window->style()->polish(window);
}

QPixmap skinImage(const QString& set, const QString& name, int size)
{
    // Only these pairs are painted; every other pair, and a size of zero or less, yields a null
    // pixmap.
    const bool known =
        (set == QLatin1String("imgdata") &&
         (name == QLatin1String("dlgmain.icp_on") || name == QLatin1String("dlgmain.icp_off"))) ||
        (set == QLatin1String("panel_ico") &&
         (name == QLatin1String("panel.down") || name == QLatin1String("panel.up"))) ||
        (set == QLatin1String("title") && name.startsWith(QLatin1String("TitleBtn_"))) ||
        (set == QLatin1String("listboxFile") &&
         (name == QLatin1String("feature.hex") || name == QLatin1String("feature.bin") ||
          name == QLatin1String("feature.dee")));
    if (!known || size <= 0)
        return {};
    const qreal ratio = 2.0; // sharp on high-density screens too
    // Twice the size in device pixels with ratio 2: size 24 gives a 48 by 48 pixmap that still
    // lays out as 24 logical pixels, and s stays 24.
    QPixmap pixmap(static_cast<int>(size * ratio), static_cast<int>(size * ratio));
    pixmap.setDevicePixelRatio(ratio);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    const qreal s = size;
    if (set == QLatin1String("imgdata")) {
        const bool on = name == QLatin1String("dlgmain.icp_on");
        p.setPen(Qt::NoPen);
        // A light disc of the state colour behind a power symbol in the full colour: green when
        // on, grey when off.
        p.setBrush(QColor(on ? kOn : kOff).lighter(180));
        p.drawEllipse(QRectF(s * 0.06, s * 0.06, s * 0.88, s * 0.88));
        drawPower(p, s, on ? kOn : kOff);
    } else if (set == QLatin1String("panel_ico")) {
        drawChevron(p, s, name == QLatin1String("panel.down"));
    } else if (set == QLatin1String("listboxFile")) {
        // mid(8) skips the 8 characters of "feature.", so "feature.hex" becomes "HEX".
        drawFileKind(p, s, name.mid(8).toUpper());
    } else {
        drawTitleImage(p, s, name);
    }
    return pixmap;
}

void setDrawItemImage(QWidget* control, const QString& set, const QString& name)
{
    // Other widget types are left unchanged; an unknown name gives a null image, which clears the
    // icon or pixmap. The name is kept in the skinImage property.
    const QPixmap image = skinImage(set, name, 32);
    if (auto* button = qobject_cast<QAbstractButton*>(control)) {
        button->setIcon(QIcon(image));
        button->setIconSize(QSize(32, 32));
        button->setProperty("skinImage", name);
    } else if (auto* label = qobject_cast<QLabel*>(control)) {
        label->setPixmap(image);
        label->setProperty("skinImage", name);
    }
}

} // namespace kfp::ui
