// The left pane: the model list and what follows a selection, login and logout, an identified
// chip taking over the selection, and the history list in the configuration pane's place.
#include "app/chips/catalogue.h"
#include "app/chips/model_selection.h"
#include "app/engine/engine.h"
#include "app/engine/login.h"
#include "app/shell/settings.h"
#include "app/ui/config/config_pane.h"
#include "app/ui/config/left_pane.h"
#include "app/ui/config/uid_spin.h"
#include "app/ui/testing/ui_fixture.h"

#include "tests/ui_config/pane_test_support.h"

#include <QAbstractButton>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QScrollArea>
#include <QSignalSpy>

#include <algorithm>
#include <map>
#include <memory>
#include <vector>

using kfp::ui::LeftPane;
using kfp::ui::testing::clickAndWait;
using kfp::ui::testing::clickBox;
using kfp::ui::testing::control;
using kfp::ui::testing::itemsOf;
using kfp::ui::testing::pick;
using kfp::ui::testing::UiFixture;
using kfp::ui::testing::wheelNotch;

namespace {

std::unique_ptr<LeftPane> shownLeftPane(UiFixture& f)
{
    auto pane = std::make_unique<LeftPane>(*f.host);
    pane->resize(660, 900);
    pane->show();
    if (!QTest::qWaitForWindowExposed(pane.get()))
        qFatal("left pane not exposed");
    return pane;
}

// The dialog numbers of the configuration panes the left pane shows.
QStringList shownPanes(LeftPane& left)
{
    QStringList shown;
    for (int model = 0; model < kfp::chips::kModelCount; ++model) {
        if (left.configPane(model)->isVisibleTo(&left))
            shown << left.configPane(model)->objectName();
    }
    return shown;
}

QString mcuType(const UiFixture& f)
{
    return QString::fromStdString(f.settings.read(kfp::shell::setting::kMcuType));
}

const QStringList kThreeModels{"KR80M21K", "KR80B10S", "KR80R20S"};

// Whether each input of the left pane (model list, options, UID fields, spin, buttons) is
// enabled; the read-only checksum boxes are displays, not inputs.
std::map<QWidget*, bool> inputEnabling(QWidget* root)
{
    std::map<QWidget*, bool> inputs;
    for (QAbstractButton* button : root->findChildren<QAbstractButton*>())
        inputs[button] = button->isEnabled();
    for (QComboBox* list : root->findChildren<QComboBox*>())
        inputs[list] = list->isEnabled();
    for (QLineEdit* edit : root->findChildren<QLineEdit*>()) {
        if (!edit->isReadOnly())
            inputs[edit] = edit->isEnabled();
    }
    return inputs;
}

} // namespace

class LeftPaneTest : public QObject {
    Q_OBJECT

private slots:
    void pickingAModelShowsItsPaneAndRemembersIt()
    {
        UiFixture f;
        auto left = shownLeftPane(f);
        auto* list = control<QComboBox>(left.get(), 1106);
        QCOMPARE(itemsOf(list), kThreeModels);
        QCOMPARE(shownPanes(*left).size(), 4); // every pane until the first selection
        QCOMPARE(control<QLabel>(left.get(), 1018)->text(), f.host->text("sele_mcu"));

        struct Case {
            int position;
            const char* dialog;
            const char* code;
            bool subVersionShown;
        };
        const Case cases[] = {
            {0, "dialog156", "3", false},
            {2, "dialog171", "6", true},
            {1, "dialog163", "5", true},
        };
        for (const Case& c : cases) {
            pick(list, c.position);
            QCOMPARE(f.engine->modelIndex(), c.position);
            QCOMPARE(shownPanes(*left), QStringList{QString::fromLatin1(c.dialog)});
            QCOMPARE(mcuType(f), QString::fromLatin1(c.code));
            auto* subVersion = control<QLabel>(left.get(), 1282);
            QCOMPARE(subVersion->isVisibleTo(left.get()), c.subVersionShown);
            QCOMPARE(subVersion->text(), QStringLiteral("(sub version1-3:[00-00-00])"));
            // The checksum box of the selected pane shows the word just computed.
            const int checksumBox = c.position == 0 ? 1259 : 1017;
            QCOMPARE(control<QLineEdit>(left->configPane(c.position), checksumBox)->text(),
                     QStringLiteral("%1").arg(f.engine->checksumWord(), 4, 16, QLatin1Char('0')));
        }

        f.host->switchLanguage("english");
        QCOMPARE(control<QLabel>(left.get(), 1018)->text(), QStringLiteral("Select Chip"));
    }

    void loginOffersEverythingAndLogoutFallsBack()
    {
        UiFixture f;
        auto left = shownLeftPane(f);
        auto* list = control<QComboBox>(left.get(), 1106);
        kfp::ui::ConfigPane* m21k = left->configPane(0);
        kfp::ui::ConfigPane* b10s = left->configPane(1);

        pick(list, 0);
        QSignalSpy selections(f.host.get(), &kfp::ui::WindowHost::modelChanged);
        kfp::engine::applyLogin(*f.engine, kfp::chips::kLoginLevelAllModels);
        QCOMPARE(itemsOf(list), kThreeModels + QStringList{"KR80HQ09S"});
        QCOMPARE(selections.size(), 1);
        QVERIFY(control<QGroupBox>(m21k, 1263)->isVisibleTo(m21k));
        QVERIFY(control<QCheckBox>(m21k, 1239)->isVisibleTo(m21k));
        QCOMPARE(control<QComboBox>(b10s, 2001)->count(), 5);
        QVERIFY(control<QCheckBox>(b10s, 1279)->isVisibleTo(b10s));

        // An advanced box keeps its bits when it is hidden again.
        clickBox(control<QCheckBox>(m21k, 1239)); // RF SPI Shift
        const QString bytes = control<QLabel>(m21k, 1126)->text();
        pick(list, 3);
        QCOMPARE(shownPanes(*left), QStringList{"dialog172"});
        QCOMPARE(mcuType(f), QStringLiteral("7"));

        selections.clear();
        kfp::engine::applyLogout(*f.engine);
        // The logout's own model selection runs the handling, once.
        QCOMPARE(selections.size(), 1);
        QCOMPARE(itemsOf(list), kThreeModels);
        QCOMPARE(f.engine->modelIndex(), kfp::chips::kModelKr80m21k);
        QCOMPARE(list->currentIndex(), 0);
        QCOMPARE(shownPanes(*left), QStringList{"dialog156"});
        QVERIFY(!control<QGroupBox>(m21k, 1263)->isVisibleTo(m21k));
        QCOMPARE(control<QComboBox>(b10s, 2001)->count(), 4);
        QCOMPARE(control<QLabel>(m21k, 1126)->text(), bytes);
    }

    void otherLoginsLeaveTheSelectionAlone()
    {
        // A login at level 1 changes no list entry; a login taken over at start-up (before any
        // selection) only adds the model, so the remembered model is still there to be read.
        struct Case {
            int level;
            bool restored;
            QStringList entries;
        };
        const Case cases[] = {
            {1, false, kThreeModels},
            {1, true, kThreeModels},
            {kfp::chips::kLoginLevelAllModels, true, kThreeModels + QStringList{"KR80HQ09S"}},
        };
        for (const Case& c : cases) {
            UiFixture f;
            auto left = shownLeftPane(f);
            if (!c.restored)
                QVERIFY(left->selectModel(2));
            QVERIFY(f.settings.write(kfp::shell::setting::kMcuType, "7"));
            QSignalSpy selections(f.host.get(), &kfp::ui::WindowHost::modelChanged);
            kfp::engine::applyLogin(*f.engine, c.level, !c.restored);
            QCOMPARE(selections.size(), 0);
            QCOMPARE(itemsOf(control<QComboBox>(left.get(), 1106)), c.entries);
            QCOMPARE(mcuType(f), QStringLiteral("7"));
        }
    }

    void inputsGreyWhileALaunchedCommandRuns()
    {
        UiFixture f("count=1,chip=KR80M21K,latency=usb");
        auto left = shownLeftPane(f);
        QVERIFY(left->selectModel(0));
        f.connect();
        QVERIFY(f.engine->icpActive());
        const auto before = inputEnabling(left.get());
        // Some options are disabled by the form itself: they must stay so afterwards.
        QVERIFY(std::any_of(before.begin(), before.end(), [](auto& e) { return !e.second; }));

        f.engine->command(kfp::engine::Command::ReadPee);
        QVERIFY(f.engine->busy());
        for (const auto& [input, enabled] : inputEnabling(left.get()))
            QVERIFY2(!enabled, qPrintable(input->objectName()));
        // Real clicks reach neither the form nor the chip meanwhile.
        kfp::ui::ConfigPane* pane = left->configPane(f.engine->modelIndex());
        const QString bytes = control<QLabel>(pane, 1126)->text();
        clickBox(control<QCheckBox>(pane, 1229));
        QTest::mouseClick(control<QPushButton>(pane, 1038), Qt::LeftButton);
        QCOMPARE(control<QLabel>(pane, 1126)->text(), bytes);

        QTRY_VERIFY_WITH_TIMEOUT(!f.engine->busy(), 20000);
        f.engine->waitForOperation();
        QVERIFY(f.boxes.empty());
        QCOMPARE(inputEnabling(left.get()), before);
    }

    void identifiedChipTakesOverTheSelectionAndRoundTrips()
    {
        UiFixture f("count=1,chip=KR80R20S");
        auto left = shownLeftPane(f);
        // KR80B10S shares the chip's programming mode; the chip check then switches the model.
        QVERIFY(left->selectModel(1));
        f.connect();
        auto* list = control<QComboBox>(left.get(), 1106);
        QCOMPARE(list->currentText(), QStringLiteral("KR80R20S"));
        QCOMPARE(shownPanes(*left), QStringList{"dialog171"});
        QCOMPARE(control<QLabel>(left.get(), 1282)->text(),
                 QStringLiteral("(sub version1-3:[40-01-ff])"));
        QCOMPARE(mcuType(f), QStringLiteral("6"));

        kfp::ui::ConfigPane* pane = left->configPane(2);
        pick(control<QComboBox>(pane, 2005), 3);  // Timeout 32ms
        pick(control<QComboBox>(pane, 2013), 0);  // P0 Weak
        clickBox(control<QCheckBox>(pane, 1243)); // ROM Fixed Enable
        clickBox(control<QCheckBox>(pane, 1237)); // Fixed High 8k EE
        const QString written = control<QLabel>(pane, 1126)->text();
        QVERIFY(clickAndWait(control<QPushButton>(pane, 1038), *f.engine));
        QVERIFY(f.boxes.empty());

        QTest::mouseClick(control<QPushButton>(pane, 2040), Qt::LeftButton);
        QVERIFY(control<QLabel>(pane, 1126)->text() != written);
        QVERIFY(clickAndWait(control<QPushButton>(pane, 2041), *f.engine));
        QVERIFY(f.boxes.empty());
        QCOMPARE(control<QComboBox>(pane, 2005)->currentIndex(), 3);
        QCOMPARE(control<QComboBox>(pane, 2013)->currentIndex(), 0);
        QVERIFY(control<QCheckBox>(pane, 1237)->isChecked());
        QVERIFY(!control<QCheckBox>(pane, 1236)->isChecked());
        // The stored trim byte comes back from the chip; the options are what was written.
        QCOMPARE(control<QLabel>(pane, 1126)->text().left(18), written.left(18));
        QCOMPARE(control<QLabel>(pane, 1126)->text().right(26), written.right(26));
    }

    // The selected pane fills the height below the file panes, at any height down to its own
    // least one: only its options scroll (inside it), its buttons stay at its bottom.
    void selectedPaneTakesTheHeightItIsGiven()
    {
        UiFixture f;
        auto left = shownLeftPane(f);
        QVERIFY(left->findChild<QScrollArea*>(QStringLiteral("paneScroll")) == nullptr);
        auto* area = left->findChild<QWidget*>(QStringLiteral("paneArea"));
        QVERIFY(area != nullptr);
        for (const int model : {0, 2, 1}) {
            QVERIFY(left->selectModel(model));
            kfp::ui::ConfigPane* pane = left->configPane(model);
            auto* write = control<QPushButton>(pane, 1038);
            for (const int height : {900, 1100, 480, 760}) {
                left->resize(660, height);
                QTRY_COMPARE(pane->geometry().bottom(), area->height() - 1);
                const QPoint bottom = write->mapTo(pane, QPoint(0, write->height()));
                QVERIFY(bottom.y() <= pane->height());
                QVERIFY(write->isVisible());
            }
            // Folded up it is its title strip only; unfolded it fills again.
            pane->toggleCollapsed();
            QTRY_COMPARE(pane->height(), 30);
            pane->toggleCollapsed();
            QTRY_COMPARE(pane->geometry().bottom(), area->height() - 1);
        }
    }

    // The wheel over a closed drop-down or the UID spin the user has not focused goes past it
    // (to the scroll area): neither the model nor an option changes. Focused, it turns as ever.
    void wheelTurnsOnlyAFocusedControl()
    {
        UiFixture f;
        auto left = shownLeftPane(f);
        QVERIFY(left->selectModel(kfp::chips::kModelKr80m21k));
        kfp::ui::ConfigPane* pane = left->configPane(kfp::chips::kModelKr80m21k);
        auto* models = control<QComboBox>(left.get(), 1106);
        auto* lvr = control<QComboBox>(pane, 2010); // LVR Threshold
        auto* spin = pane->findChild<kfp::ui::UidSpin*>();
        QVERIFY(lvr->isEnabled());
        const auto& form = f.engine->pane(kfp::chips::kModelKr80m21k);
        const auto codesNow = [&form] {
            return std::vector<std::uint8_t>(form.codes().begin(), form.codes().end());
        };
        const auto codes = codesNow();
        const QString bytes = control<QLabel>(pane, 1126)->text();
        const QString uid = control<QLineEdit>(pane, 1258)->text();
        const int lvrIndex = lvr->currentIndex();

        // The user was typing in the UID field (the shown window gives its first control, the
        // model list, the focus).
        left->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(left.get()));
        control<QLineEdit>(pane, 1258)->setFocus();
        QTRY_VERIFY(control<QLineEdit>(pane, 1258)->hasFocus());
        for (QWidget* target : {static_cast<QWidget*>(models), static_cast<QWidget*>(lvr),
                                static_cast<QWidget*>(spin)}) {
            QCOMPARE(target->focusPolicy(), Qt::StrongFocus);
            QVERIFY(!target->hasFocus());
            for (const bool down : {true, false, true}) {
                // Left unaccepted, so the application hands it on to the parents.
                QVERIFY2(!wheelNotch(target, down), qPrintable(target->objectName()));
            }
        }
        QCOMPARE(models->currentIndex(), kfp::chips::kModelKr80m21k);
        QCOMPARE(f.engine->modelIndex(), kfp::chips::kModelKr80m21k);
        QCOMPARE(lvr->currentIndex(), lvrIndex);
        QCOMPARE(codesNow(), codes);
        QCOMPARE(control<QLabel>(pane, 1126)->text(), bytes);
        QCOMPARE(control<QLineEdit>(pane, 1258)->text(), uid);

        // A keyboard user who gave the control the focus still turns it with the wheel.
        lvr->setFocus();
        QTRY_VERIFY(lvr->hasFocus());
        QVERIFY(wheelNotch(lvr, true));
        QCOMPARE(lvr->currentIndex(), lvrIndex + 1);
        QVERIFY(codesNow() != codes);
        QVERIFY(control<QLabel>(pane, 1126)->text() != bytes);

        models->setFocus();
        QTRY_VERIFY(models->hasFocus());
        QVERIFY(wheelNotch(models, true));
        QCOMPARE(f.engine->modelIndex(), kfp::chips::kModelKr80m21k + 1);
        QCOMPARE(shownPanes(*left),
                 QStringList{left->configPane(f.engine->modelIndex())->objectName()});
    }

    void historyListTakesThePanesPlace()
    {
        UiFixture f;
        auto left = shownLeftPane(f);
        auto* selection = new QWidget;
        auto* field = new QLineEdit(selection);
        field->setObjectName(QStringLiteral("id1012"));
        auto* history = new QListWidget;
        history->setObjectName(QStringLiteral("id1028"));
        left->setFilePanes(selection, history);
        QVERIFY(!history->isVisibleTo(left.get()));

        QVERIFY(left->selectModel(2));
        left->activateWindow();
        QTRY_COMPARE(QApplication::focusWidget(), static_cast<QWidget*>(field));
        left->showHistory(true);
        QVERIFY(history->isVisibleTo(left.get()));
        QVERIFY(shownPanes(*left).isEmpty());
        left->showHistory(false);
        QVERIFY(!history->isVisibleTo(left.get()));
        QCOMPARE(shownPanes(*left), QStringList{"dialog171"});
    }
};

QTEST_MAIN(LeftPaneTest)
#include "left_pane_test.moc"
