// The theme: disabled menu entries, buttons and fields are drawn greyed, enabled ones are not.
#include "app/ui/skin.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include <functional>

namespace {

// The darkest pixel's lightness within `area` of the widget's rendering: the text's ink.
int inkLightness(QWidget& widget, const QRect& area)
{
    // grab() renders the widget at the screen's device pixel ratio, so the image is in device
    // pixels while `area` is in logical coordinates and has to be scaled before the pixels are
    // read.
    const QImage image = widget.grab().toImage();
    const qreal ratio = image.devicePixelRatio();
    // Starts at 255, the lightest value, so an area that falls wholly outside the image reads no
    // pixel and reports 255.
    int darkest = 255;
    // Each corner is scaled on its own, e.g. at ratio 2 the logical rect (8,8)-(151,31) becomes
    // (16,16)-(302,62); QRect's right() and bottom() are inclusive, which is why the loops below
    // use <=.
    const QRect pixels(
        QPoint(static_cast<int>(area.left() * ratio), static_cast<int>(area.top() * ratio)),
        QPoint(static_cast<int>(area.right() * ratio), static_cast<int>(area.bottom() * ratio)));
    // Both loops also stop at the image's edge, so an area larger than the rendering is clipped
    // instead of reading outside the image.
    for (int y = pixels.top(); y <= pixels.bottom() && y < image.height(); ++y)
        for (int x = pixels.left(); x <= pixels.right() && x < image.width(); ++x)
            darkest = std::min(darkest, QColor(image.pixel(x, y)).lightness());
    return darkest;
}

} // namespace

class SkinTest : public QObject {
    Q_OBJECT

private slots:
    // Runs once before every test function, so each widget below is drawn with the skin loaded
    // into the application.
    void initTestCase() { kfp::ui::loadSkin(*qApp); }

    void disabledMenuEntriesLookDisabled()
    {
        QMenu menu;
        QAction* enabled = menu.addAction(QStringLiteral("Read Flash"));
        // The same text as the enabled entry, so only the enabled state differs between the two
        // rows being compared.
        QAction* disabled = menu.addAction(QStringLiteral("Read Flash"));
        disabled->setEnabled(false);
        // The menu has to be on screen and exposed before it is grabbed; actionGeometry then gives
        // each entry's row in the menu's own coordinates.
        menu.popup(QPoint(100, 100));
        QVERIFY(QTest::qWaitForWindowExposed(&menu));
        const int on = inkLightness(menu, menu.actionGeometry(enabled));
        const int off = inkLightness(menu, menu.actionGeometry(disabled));
        // The disabled text must be at least 60 lighter on the 0-255 scale: enabled 20 and
        // disabled 90 passes (difference 70), enabled 20 and disabled 70 fails (difference 50).
        QVERIFY2(off - on >= 60,
                 qPrintable(QStringLiteral("enabled %1, disabled %2").arg(on).arg(off)));
        menu.close();
    }

    void disabledControlsLookDisabled_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("push button") << QStringLiteral("push");
        QTest::newRow("title button") << QStringLiteral("title");
        QTest::newRow("plain tool button") << QStringLiteral("tool");
        QTest::newRow("check box") << QStringLiteral("check");
        QTest::newRow("line edit") << QStringLiteral("edit");
    }
    void disabledControlsLookDisabled()
    {
        QFETCH(QString, kind);
        // Builds a fresh widget of the row's kind; "title" and "tool" both fall through to a
        // QToolButton, and only "title" also goes through skinWindow.
        const std::function<QWidget*()> make = [&kind]() -> QWidget* {
            if (kind == QLatin1String("push"))
                return new QPushButton(QStringLiteral("Open Project"));
            if (kind == QLatin1String("check"))
                return new QCheckBox(QStringLiteral("Auto increment"));
            if (kind == QLatin1String("edit"))
                return new QLineEdit(QStringLiteral("0x0000"));
            auto* button = new QToolButton;
            button->setText(QStringLiteral("Read Flash"));
            if (kind == QLatin1String("title"))
                kfp::ui::skinWindow(button, kfp::ui::kSkinTitleButton, "TitleBtn_ReadPEE");
            return button;
        };
        // Two widgets of the same kind and text, one of them disabled; as top-level windows they
        // are owned by the unique_ptrs and deleted at the end of each row.
        std::unique_ptr<QWidget> on(make());
        std::unique_ptr<QWidget> off(make());
        off->setEnabled(false);
        for (QWidget* widget : {on.get(), off.get()}) {
            // A fixed size for both, so the same inner rectangle covers the same part of each.
            widget->resize(160, 40);
            widget->show();
            QVERIFY(QTest::qWaitForWindowExposed(widget));
        }
        // The inner part, away from borders.
        const QRect inner(8, 8, 144, 24);
        const int enabledInk = inkLightness(*on, inner);
        const int disabledInk = inkLightness(*off, inner);
        QVERIFY2(
            disabledInk - enabledInk >= 60,
            qPrintable(QStringLiteral("enabled %1, disabled %2").arg(enabledInk).arg(disabledInk)));
    }
};

QTEST_MAIN(SkinTest)
#include "skin_test.moc"
