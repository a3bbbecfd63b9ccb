// kfp: programs and debugs KR80 microcontrollers through a USB-HID programmer.
#include "app/ui/window/application.h"
#include "app/update/update_source.h"

#include <QApplication>

#include <cstdio>

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("kfp"));
    QApplication::setApplicationVersion(QString::fromStdString(kfp::update::ownVersion()));
    QApplication::setDesktopFileName(QStringLiteral("kfp"));

    kfp::ui::StartOptions options;
    if (const auto error = kfp::ui::parseStartOptions(QApplication::arguments(), options)) {
        std::fprintf(stderr,
                     "kfp: %s\nusage: kfp [--programmer=usb|virtual[:options]] "
                     "[--no-update-check] [project.prj]\n",
                     error->toLocal8Bit().constData());
        return 2;
    }
    kfp::ui::CkfpApp application(app, options);
    if (!application.start())
        return 1;
    return application.run();
}
