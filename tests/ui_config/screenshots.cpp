// Writes a picture of the left pane with each model's configuration pane, in Chinese and in
// English, into the folder given as the argument (for the documentation).
#include "app/engine/engine.h"
#include "app/engine/login.h"
#include "app/ui/config/left_pane.h"
#include "app/ui/skin.h"
#include "app/ui/testing/ui_fixture.h"

#include <QApplication>
#include <QDir>
#include <QPixmap>

#include <cstdio>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <folder>\n", argv[0]);
        return 2;
    }
    kfp::ui::loadSkin(app);
    const QDir folder(QString::fromLocal8Bit(argv[1]));
    for (const char* language : {"chinese", "english"}) {
        kfp::ui::testing::UiFixture f;
        f.host->switchLanguage(language);
        kfp::engine::applyLogin(*f.engine, 2, false);
        kfp::ui::LeftPane left(*f.host);
        left.resize(658, 640);
        left.show();
        for (int model = 0; model < 4; ++model) {
            left.selectModel(model);
            QApplication::processEvents();
            const QString name = QStringLiteral("config-pane-%1-%2.png").arg(model).arg(language);
            if (!left.grab().save(folder.filePath(name))) {
                std::fprintf(stderr, "cannot write %s\n", qPrintable(folder.filePath(name)));
                return 1;
            }
        }
    }
    return 0;
}
