// Captions fit their widgets: the main window (each model's configuration pane), each dialog and
// the message boxes the window shows, rendered in Chinese and in English, fail when a caption's
// text is wider than the widget that shows it. ctest runs this on a 96 dpi and on a 144 dpi test
// screen.
#include "app/chips/catalogue.h"
#include "app/data/image_file.h"
#include "app/engine/engine.h"
#include "app/engine/login.h"
#include "app/ui/config/left_pane.h"
#include "app/ui/hex/fill_dialog.h"
#include "app/ui/hex/notice_output.h"
#include "app/ui/skin.h"
#include "app/ui/testing/ui_fixture.h"
#include "app/ui/update/firmware_update_dialog.h"
#include "app/ui/update/software_update_dialog.h"
#include "app/ui/window/connection_dialog.h"
#include "app/ui/window/display_scale.h"
#include "app/ui/window/login_dialog.h"
#include "app/ui/window/main_window.h"
#include "app/ui/window/offline_help_dialog.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QScreen>
#include <QStyle>
#include <QTabBar>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <fstream>
#include <functional>

using kfp::ui::testing::UiFixture;

namespace {

// Removes each ampersand that is not followed by another. "&File" measures as "File", and in "&&"
// only the second mark matches, so one literal ampersand is left, as Qt draws it.
QString plain(QString text)
{
    // Mnemonic marks are not drawn.
    return text.remove(QRegularExpression(QStringLiteral("&(?!&)")));
}

// Every shown caption of `root` that is wider than the room its widget gives it, as
// "objectName 'text' needs N px, has M px".
QStringList clippedCaptions(QWidget& root)
{
    QStringList clipped;
    // Records a widget only when its text needs more than its room. Equal widths pass. The line
    // names the object and its class, so widgets without an object name can still be told apart.
    const auto check = [&clipped](QWidget* widget, const QString& text, int needed, int room) {
        if (needed > room)
            clipped << QStringLiteral("%1 (%2) '%3' needs %4 px, has %5 px")
                           .arg(widget->objectName(),
                                QString::fromLatin1(widget->metaObject()->className()), text)
                           .arg(needed)
                           .arg(room);
    };
    // findChildren searches all descendants, not only direct children. Each widget goes to the
    // first branch below that matches it.
    for (QWidget* widget : root.findChildren<QWidget*>()) {
        // Skips widgets hidden relative to the root, such as panes of other models, and widgets of
        // zero width, which have no room to judge.
        if (!widget->isVisibleTo(&root) || widget->width() <= 0)
            continue;
        // Uses the widget's own font, so fonts the skin sets per widget are the ones measured.
        const QFontMetrics metrics = widget->fontMetrics();
        // A multi-line caption needs the width of its longest line. For "Read\nWrite", that is the
        // width of "Write".
        const auto widest = [&metrics](const QString& text) {
            int width = 0;
            for (const QString& line : plain(text).split(QLatin1Char('\n')))
                width = std::max(width, metrics.horizontalAdvance(line));
            return width;
        };
        // Check boxes and radio buttons must be tested before QAbstractButton, their base class.
        // Otherwise they would be measured by the plain button rule and their indicator width
        // would be ignored.
        if (auto* label = qobject_cast<QLabel*>(widget)) {
            // Word-wrapped labels fold their text, so they have no fixed width to overflow. Empty
            // labels and labels showing a pixmap have no caption to measure.
            if (label->wordWrap() || label->text().isEmpty() || !label->pixmap().isNull())
                continue;
            // margin() counts once on each side. A 100 px label with contents margins of 2 and 2
            // and a margin of 3 leaves 100 - 4 - 6 = 90 px, so a 95 px text is reported.
            const int margins = label->contentsMargins().left() + label->contentsMargins().right() +
                                2 * label->margin();
            check(label, label->text(), widest(label->text()), label->width() - margins);
        } else if (auto* check_ = qobject_cast<QCheckBox*>(widget)) {
            // A check box with no text is an indicator alone and is skipped.
            if (check_->text().isEmpty())
                continue;
            // The indicator and its spacing come before the text.
            check(check_, check_->text(), widest(check_->text()),
                  check_->width() - check_->style()->pixelMetric(QStyle::PM_IndicatorWidth) -
                      check_->style()->pixelMetric(QStyle::PM_CheckBoxLabelSpacing));
        } else if (auto* radio = qobject_cast<QRadioButton*>(widget)) {
            if (radio->text().isEmpty())
                continue;
            // The room is the width less the style's radio indicator and the spacing between
            // indicator and label.
            check(radio, radio->text(), widest(radio->text()),
                  radio->width() - radio->style()->pixelMetric(QStyle::PM_ExclusiveIndicatorWidth) -
                      radio->style()->pixelMetric(QStyle::PM_RadioButtonLabelSpacing));
        } else if (auto* button = qobject_cast<QAbstractButton*>(widget)) {
            if (button->text().isEmpty())
                continue;
            // For push buttons, which are not tool buttons, this is null.
            auto* tool = qobject_cast<QToolButton*>(button);
            // The icon takes width only when it sits beside the text. Any other tool button style
            // is charged no icon width.
            const bool beside =
                tool == nullptr || tool->toolButtonStyle() == Qt::ToolButtonTextBesideIcon;
            // The icon costs its width plus a 4 px gap, so a 16 px icon takes 20 px. A button
            // without an icon is charged nothing.
            const int icon =
                beside && !button->icon().isNull() ? button->iconSize().width() + 4 : 0;
            // A border and a little padding on each side.
            check(button, button->text(), widest(button->text()), button->width() - icon - 4);
        } else if (auto* group = qobject_cast<QGroupBox*>(widget)) {
            // A fixed 16 px is kept back for the frame around a group box title.
            if (!group->title().isEmpty())
                check(group, group->title(), widest(group->title()), group->width() - 16);
        } else if (auto* bar = qobject_cast<QMenuBar*>(widget)) {
            // Every menu title lies inside the bar (none folded into the overflow button).
            for (QAction* action : bar->actions())
                check(bar, action->text(), bar->actionGeometry(action).right() + 1, bar->width());
        } else if (auto* tabs = qobject_cast<QTabBar*>(widget)) {
            // Each tab's text is held against its own tab rectangle less 8 px, not against the
            // whole bar.
            for (int i = 0; i < tabs->count(); ++i)
                check(tabs, tabs->tabText(i), widest(tabs->tabText(i)),
                      tabs->tabRect(i).width() - 8);
        }
    }
    // An empty list means every shown caption fits.
    return clipped;
}

// The range covers CJK punctuation, kana and the main CJK ideograph blocks, so full-width
// punctuation also counts. An empty text gives false.
bool hasChinese(const QString& text)
{
    for (const QChar c : text)
        if (c.unicode() >= 0x3000 && c.unicode() <= 0x9fff)
            return true;
    return false;
}

// The shown texts of `root` (captions, titles, tips, menu entries) that carry Chinese characters.
// "语言/Language" keeps both names in every language.
QStringList chineseTexts(QWidget& root)
{
    QStringList found;
    // The exemption compares the text without mnemonics, so a marked variant of the language
    // caption is also excused.
    const auto note = [&found](const QString& text) {
        if (hasChinese(text) && plain(text) != QStringLiteral("语言/Language"))
            found << text;
    };
    // findChildren does not include the root itself, so its title is checked separately.
    note(root.windowTitle());
    for (QWidget* widget : root.findChildren<QWidget*>()) {
        if (!widget->isVisibleTo(&root))
            continue;
        // Tool tips are checked on every visible widget, whatever its class.
        note(widget->toolTip());
        if (auto* label = qobject_cast<QLabel*>(widget))
            note(label->text());
        else if (auto* button = qobject_cast<QAbstractButton*>(widget))
            note(button->text());
        else if (auto* group = qobject_cast<QGroupBox*>(widget))
            note(group->title());
        else if (auto* list = qobject_cast<QComboBox*>(widget)) {
            // Every entry of a combo box is checked, not only the current one.
            for (int i = 0; i < list->count(); ++i)
                note(list->itemText(i));
        } else if (auto* bar = qobject_cast<QMenuBar*>(widget)) {
            // Top-level menu titles and their direct entries are checked. Submenus below those
            // entries are not walked.
            for (QAction* action : bar->actions()) {
                note(action->text());
                if (action->menu() != nullptr)
                    for (QAction* entry : action->menu()->actions())
                        note(entry->text());
            }
        }
    }
    return found;
}

// Fails the current test when the root clips a caption. In English mode it also fails when the
// root shows Chinese. QVERIFY returns only from this helper, so callers must check for failure
// themselves if they go on.
void verifyFits(QWidget& root, const QString& what)
{
    root.show();
    // The window must be exposed and pending events processed, so layouts have their final sizes
    // before anything is measured.
    QVERIFY(QTest::qWaitForWindowExposed(&root));
    QApplication::processEvents();
    const QStringList clipped = clippedCaptions(root);
    QVERIFY2(clipped.isEmpty(),
             qPrintable(what + QStringLiteral(":\n  ") + clipped.join(QStringLiteral("\n  "))));
    // English mode shows no Chinese.
    if (what.startsWith(QStringLiteral("english"))) {
        // This check depends on the label starting with "english", as the callers build it from
        // the language name.
        const QStringList chinese = chineseTexts(root);
        QVERIFY2(chinese.isEmpty(), qPrintable(what + QStringLiteral(" shows Chinese:\n  ") +
                                               chinese.join(QStringLiteral("\n  "))));
    }
}

} // namespace

// Each test runs twice, once per language row. ctest runs the whole set on two screen densities.
class ClippingTest : public QObject {
    Q_OBJECT

private slots:
    // The skin is loaded before any widget exists, so the widgets use the application's fonts and
    // sizes. The dpi line shows which test screen a failing run had.
    void initTestCase()
    {
        kfp::ui::loadSkin(*qApp);
        const QScreen* screen = QApplication::primaryScreen();
        qInfo("logical dpi %g, device pixel ratio %g", screen->logicalDotsPerInch(),
              screen->devicePixelRatio());
    }

    // The shared data rows. Each _data slot below forwards to this one, so its test runs in both
    // languages.
    void language_data()
    {
        QTest::addColumn<QString>("language");
        QTest::newRow("chinese") << QStringLiteral("chinese");
        QTest::newRow("english") << QStringLiteral("english");
    }

    void mainWindowWithEachModel_data() { language_data(); }
    void mainWindowWithEachModel()
    {
        QFETCH(QString, language);
        UiFixture f("count=1", true);
        CDlgMainOptions options;
        kfp::ui::CDlgMain window(*f.host, options.value);
        // Fails the test if the window cannot initialise.
        QVERIFY(window.initialise());
        // The default size (the test screen may be smaller than the window would take).
        window.resize(kfp::ui::scaled(1100, window.scale()), kfp::ui::scaled(800, window.scale()));
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        // Switched from the menu after start-up, as a user does (start-up lays out once more).
        window.runCommand(language == QStringLiteral("english") ? kfp::ui::command::kEnglish
                                                                : kfp::ui::command::kChinese);
        // The programmer badge speaks the window's language too.
        QCOMPARE(hasChinese(window.findChild<QLabel*>(QStringLiteral("programmerBadge"))->text()),
                 language == QStringLiteral("chinese"));
        for (const int model :
             {kfp::chips::kModelKr80b10s, kfp::chips::kModelKr80r20s, kfp::chips::kModelKr80m21k}) {
            // Selecting a model shows its pane. The hidden panes of the other models are skipped,
            // so each pane is measured while it is the one on show.
            window.leftPane()->selectModel(model);
            verifyFits(window, language + QStringLiteral(" main window, model %1").arg(model));
        }
    }

    void dialogs_data() { language_data(); }
    void dialogs()
    {
        QFETCH(QString, language);
        UiFixture f;
        f.connect();
        // The language is switched before any dialog is built, so each dialog is created in that
        // language.
        f.host->switchLanguage(language.toStdString());
        {
            // Each dialog lives in its own block, so it is destroyed before the next one opens.
            kfp::ui::CFrmConn dialog(*f.host);
            // prepare() fills the programmer list and must succeed before the dialog is measured.
            QVERIFY(dialog.prepare());
            verifyFits(dialog, language + QStringLiteral(" connection dialog"));
        }
        {
            kfp::engine::AdvancedLogin login(f.settings);
            kfp::ui::CFrmLogin dialog(*f.host, login);
            verifyFits(dialog, language + QStringLiteral(" login dialog"));
        }
        {
            kfp::ui::CR20SHelpDialog dialog(nullptr, f.host.get());
            verifyFits(dialog, language + QStringLiteral(" offline-download help"));
        }
        {
            kfp::ui::FillDialog dialog(*f.host);
            verifyFits(dialog, language + QStringLiteral(" fill dialog"));
        }
        // The firmware dialog is built both ways, once without and once with the manual flag.
        for (const bool manual : {false, true}) {
            auto image = std::make_unique<kfp::update::FirmwareImage>();
            image->end = 64;
            kfp::ui::FirmwareUpdateDialog dialog(*f.host, manual, {1, 0, 0, 0}, std::move(image));
            verifyFits(dialog, language + QStringLiteral(" firmware dialog"));
        }
        {
            // Built with fixed version data, so no network check is needed to show it.
            kfp::ui::SoftwareUpdateDialog dialog(*f.host, "https://updates.example.com",
                                                 {"2.3.10.0", std::string(64, '0')}, "0.1.0");
            verifyFits(dialog, language + QStringLiteral(" software update dialog"));
        }
    }

    // The boxes the window shows for refused input and for the commands' fixed outcomes, shown as
    // the window shows them (not recorded), checked while open and then closed.
    void messageBoxes_data() { language_data(); }
    void messageBoxes()
    {
        QFETCH(QString, language);
        UiFixture f("count=1,chip=KR80M21K");
        f.connect();
        f.host->switchLanguage(language.toStdString());
        // The boxes open as real modal message boxes rather than being recorded, so their own
        // layout is what gets measured.
        f.host->setBoxHandler(nullptr);
        const std::string malformed = (f.folder / "bad.hex").string();
        // This record declares 16 data bytes but carries only three and no checksum, so loading it
        // produces a notice.
        std::ofstream(malformed, std::ios::binary) << ":10000000000102\r\n";
        // Each source is a name and an action that must bring up a modal box.
        const std::pair<const char*, std::function<void()>> sources[] = {
            {"enter ICP first",
             [&] {
                 f.engine->leaveIcp();
                 // ICP has just been left, so the requirement fails and shows its box.
                 f.engine->requireIcp();
             }},
            {"UID refused",
             [&] {
                 f.engine->pane(kfp::chips::kModelKr80m21k).setUidFields({"ABC", "0"});
                 // The spin runs on fields the pane refuses, which brings up the refusal box.
                 f.engine->pane(kfp::chips::kModelKr80m21k).spinUid(*f.engine, 1);
             }},
            {"malformed HEX file",
             [&] {
                 kfp::data::ImageSet images(1);
                 kfp::data::ImageFileLoader loader;
                 kfp::ui::showNotices(
                     *f.host, loader.load(kfp::data::makeFileEntry(malformed), images).notices);
             }},
        };
        for (const auto& [what, show] : sources) {
            const QString name = language + QStringLiteral(" box: ") + QString::fromLatin1(what);
            bool seen = false;
            // The zero-delay timer is armed before show(). It fires from the box's own modal event
            // loop, then checks the box and closes it, which lets show() return. Without a modal
            // box, seen stays false.
            QTimer::singleShot(0, [&] {
                auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
                if (box == nullptr)
                    return;
                seen = true;
                verifyFits(*box, name);
                box->done(QMessageBox::Ok);
            });
            show();
            QVERIFY2(seen, qPrintable(name));
            // A failure inside verifyFits returns only from the lambda, so it is caught here and
            // the remaining sources are not run.
            if (QTest::currentTestFailed())
                return;
        }
    }

private:
    // Window options for a virtual programmer with the update check off, used by
    // mainWindowWithEachModel.
    struct CDlgMainOptions {
        CDlgMainOptions()
        {
            value.programmerLabel = QStringLiteral("VIRTUAL PROGRAMMER");
            value.virtualProgrammer = true;
            value.checkSoftwareUpdate = false;
        }
        kfp::ui::CDlgMain::Options value;
    };
};

// QTEST_MAIN builds the QApplication and runs the slots. The moc include is needed because
// Q_OBJECT is declared in this .cpp file.
QTEST_MAIN(ClippingTest)
#include "clipping_test.moc"
