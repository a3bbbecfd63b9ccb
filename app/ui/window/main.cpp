// kfp: programs and debugs KR80 microcontrollers through a USB-HID programmer.
#include "app/ui/window/application.h"
#include "app/update/update_source.h"

#include "kfp_version.h"

#include <QApplication>

#include <cstdio>
#include <cstring>

namespace {

const char kUsage[] = "kfp [--programmer=usb|virtual[:options]] [--no-update-check] [project.prj]";

const char kHelp[] = R"(
The desktop window: reads, writes, erases, blank-checks and verifies the program flash (PEE) and
data EEPROM (DEE) of a KR80 chip, runs one-key programming (both memories, their verify and the
configuration in one run), edits and writes the configuration options, UID and checksum, and
loads and saves Intel HEX, BIN and DEE images and project files (.prj). It also updates the
programmer's firmware and adds the KR80 chips and their debug driver to a Keil uVision
installation. Given a project file, the window opens it once it is shown.

Options:
  --programmer=usb|virtual[:options]
                      which programmers to use (default: the saved choice, then
                      $KFP_PROGRAMMER, else usb); also --programmer VALUE
  --no-update-check   do not ask the update server for a newer release at start
  -h, --help          this text
  --version           the program's version

Qt's own options (e.g. -platform offscreen) are accepted as well.
)";

// --help and --version are answered before the window system starts, so they work without a
// display (the manual page is made from them at build time). -1: neither was asked for.
int answerInformationOptions(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--programmer") == 0) {
            ++i; // its value, whatever it looks like
        } else if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            std::printf("Usage: %s\n%s", kUsage, kHelp);
            return 0;
        } else if (std::strcmp(argv[i], "--version") == 0) {
            std::printf("kfp %s\n", kfp::kVersion);
            return 0;
        }
    }
    return -1;
}

} // namespace

int main(int argc, char* argv[])
{
    if (const int answered = answerInformationOptions(argc, argv); answered >= 0)
        return answered;
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("kfp"));
    QApplication::setApplicationVersion(QString::fromStdString(kfp::update::ownVersion()));
    QApplication::setDesktopFileName(QStringLiteral("kfp"));

    kfp::ui::StartOptions options;
    if (const auto error = kfp::ui::parseStartOptions(QApplication::arguments(), options)) {
        std::fprintf(stderr, "kfp: %s\nusage: %s\n", error->toLocal8Bit().constData(), kUsage);
        return 2;
    }
    kfp::ui::CkfpApp application(app, options);
    if (!application.start())
        return 1;
    return application.run();
}
