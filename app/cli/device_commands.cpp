// list, firmware and login: the programmers themselves and the advanced-user login.
#include "app/cli/commands.h"

#include "app/chips/current_chip.h"
#include "app/cli/firmware_update.h"
#include "app/cli/json_writer.h"
#include "app/engine/firmware_check.h"
#include "app/engine/fixed_texts.h"
#include "app/engine/login.h"
#include "app/update/firmware_image.h"
#include "link/hidlink.h"

#include <array>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <iostream>

namespace kfp::cli {

namespace {

// Size of the status buffers handed to the programmer library. Each buffer is zero-initialised, so
// it reads as an empty text if the call writes nothing into it.
constexpr std::size_t kStatusSize = 256;

std::string versionText(const engine::FirmwareVersion& v)
{
    char text[32];
    std::snprintf(text, sizeof text, "%u.%u.%u.%u", v[0], v[1], v[2], v[3]);
    return text;
}

// Asks the library for the version as one unsigned int, then copies its leading version.size()
// bytes, in memory order, into the version array. The integer's byte order therefore decides which
// element each byte lands in. Returns nothing when the library call reports failure.
std::optional<engine::FirmwareVersion> queryVersion(int device)
{
    std::array<char, kStatusSize> status{};
    unsigned int raw = 0;
    if (!MCU_DFU_Check_Version(device, &raw, status.data()))
        return std::nullopt;
    engine::FirmwareVersion version{};
    std::memcpy(version.data(), &raw, version.size());
    return version;
}

// Turns a programmer mode into the word shown by list. Mode 0 is shown as the boot firmware.
// Because duplicate case labels do not compile, 0 must differ from both chips constants. Any other
// value gives "unknown".
const char* modeName(int mode)
{
    switch (mode) {
    case chips::kProgrammerModeOnline:
        return "online";
    case chips::kProgrammerModeOffline:
        return "offline";
    case 0:
        return "boot";
    default:
        return "unknown";
    }
}

// Opens the programmer without entering ICP (a programmer in its boot firmware answers only
// the mode query and the update commands).
bool openPlain(const Arguments& arguments, OperationReport& report)
{
    // The index is recorded before any check, so a failure report still names the programmer that
    // was asked for.
    report.device = arguments.device;
    const int count = programmerCount();
    // With two programmers attached, --device 2 fails with "no programmer at index 2". With none
    // attached, every index gives the "not attached" text.
    if (count == 0 || arguments.device >= count) {
        report.fail(ExitCode::NoProgrammer,
                    count == 0 ? "no programmer is attached"
                               : "no programmer at index " + std::to_string(arguments.device));
        return false;
    }
    std::array<char, kStatusSize> status{};
    // The library's status text and any hint from openFailureAdvice are joined into one failure
    // message. A true return leaves the programmer open, and the caller must later call
    // closePlain.
    if (!USB_InitOneDevice(arguments.device, status.data())) {
        std::string text = std::string("the programmer cannot be opened: ") + status.data();
        if (const std::string advice = openFailureAdvice(); !advice.empty())
            text += " " + advice;
        report.fail(ExitCode::NoProgrammer, text);
        return false;
    }
    return true;
}

void closePlain(int device)
{
    // The close result and status text are discarded: nothing reported afterwards depends on them.
    std::array<char, kStatusSize> status{};
    (void)USB_CloseOneDevice(device, status.data());
}

std::optional<std::filesystem::path> firmwareFile(const shell::Settings& settings)
{
    // The path comes from the settings' locations and the saved firmware name. An empty optional
    // means that name cannot be used as a file name (see commandFirmware).
    return update::firmwareFile(settings.locations(), settings.read(shell::setting::kFirmwareName));
}

} // namespace

// Accepts only the bare word "list". Each index from 0 to count-1 gets its own Session. A
// programmer that fails to connect becomes a row with its error, not a failed command, so the exit
// code is not Ok only when no programmer is attached.
ExitCode commandList(const Arguments& arguments)
{
    if (arguments.words.size() != 1)
        return usageFailure(arguments, "list", "usage: list");
    OperationReport report;
    report.operation = "list";
    const int count = programmerCount();
    if (count == 0) {
        report.fail(ExitCode::NoProgrammer, "no programmer is attached");
        // The comma operator prints the report first, then yields its code as the return value.
        return printReport(report, arguments.json), report.code;
    }
    JsonArray list;
    // The table header is written only for text output. With --json the rows are collected in
    // `list` instead.
    if (!arguments.json)
        std::cout << "index  mode     firmware  chip\n";
    for (int i = 0; i < count; ++i) {
        OperationReport one;
        // Defaults for a programmer that does not connect. An empty firmware or chip shows as "-"
        // or "not identified" in the text table, and as "" in JSON.
        std::string mode = "unavailable";
        std::string firmware;
        std::string chip;
        {
            // The inner braces end this Session's lifetime before the row is written. The "[i] "
            // prefix tags its log lines with the index.
            Session s(arguments, i, "[" + std::to_string(i) + "] ");
            // Failures go into the row's own report `one`, never into `report`, which keeps the
            // command's exit code unaffected.
            s.connect(one);
            if (s.engine().connected()) {
                mode = modeName(s.engine().programmerMode());
                if (const auto version = queryVersion(i))
                    firmware = versionText(*version);
                // A negative model means the chip's subtype maps to no known model, so the chip
                // column stays empty.
                const int model = chips::modelOfChipSubType(s.engine().chip().chipSubType);
                if (model >= 0)
                    chip = modelName(model);
            }
        }
        JsonObject entry;
        entry.add("index", i).add("mode", mode).add("firmware", firmware).add("chip", chip);
        // The "error" key appears only on rows whose connection failed.
        if (!one.ok())
            entry.add("error", one.error);
        list.addRaw(entry.str());
        if (!arguments.json) {
            char line[96];
            // Column widths match the header. "index  " is 7 characters, %-6d plus a space is 7,
            // "mode     " is 9 against %-8s plus a space, and "firmware  " is 10 against %-9s plus
            // a space. Text longer than 96 bytes is cut.
            std::snprintf(line, sizeof line, "%-6d %-8s %-9s %s", i, mode.c_str(),
                          firmware.empty() ? "-" : firmware.c_str(),
                          chip.empty() ? "not identified" : chip.c_str());
            std::cout << line << (one.ok() ? "" : "  (" + one.error + ")") << '\n';
        }
    }
    // The count and the complete row array are both recorded under "programmers", one in counts
    // and one in extra.
    report.counts.emplace_back("programmers", count);
    report.extra.emplace_back("programmers", list.str());
    printReport(report, arguments.json);
    return report.code;
}

// Accepts exactly "firmware check", "firmware update" or "firmware update FILE". For update, the
// image is loaded and checked before the programmer is opened. A bad file therefore ends with
// BadFile without any USB access.
ExitCode commandFirmware(const Arguments& arguments)
{
    const auto& w = arguments.words;
    // With only one word, sub is empty and the usage check below rejects it.
    const std::string sub = w.size() >= 2 ? w[1] : "";
    if (!((sub == "check" && w.size() == 2) || (sub == "update" && w.size() <= 3)))
        return usageFailure(arguments, "firmware",
                            "usage: firmware check | firmware update [FILE]");
    OperationReport report;
    report.operation = "firmware " + sub;
    const shell::Settings settings = cliSettings(arguments);
    // Only the first 7 characters of the saved version setting are passed to parseTargetVersion.
    const std::string targetText = settings.read(shell::setting::kFirmwareVersion).substr(0, 7);
    const engine::FirmwareVersion target = engine::parseTargetVersion(targetText);

    // The image stays empty for check; only update fills and sends it.
    FirmwareImage image;
    if (sub == "update") {
        // A FILE given on the line wins over the firmware name in the settings.
        const auto file =
            w.size() == 3 ? std::optional<std::filesystem::path>(w[2]) : firmwareFile(settings);
        if (!file) {
            report.fail(ExitCode::BadFile, "the firmware name in the settings is not a file name");
            return printReport(report, arguments.json), report.code;
        }
        if (const auto refused = loadFirmwareImage(file->string(), image)) {
            report.fail(ExitCode::BadFile, *refused);
            return printReport(report, arguments.json), report.code;
        }
        // Nothing is sent unless the file can be the programmer's firmware of the target version.
        if (const auto refused = refuseNonFirmware(file->string(), image, target)) {
            report.fail(ExitCode::BadFile, *refused);
            return printReport(report, arguments.json), report.code;
        }
    }
    if (!openPlain(arguments, report))
        return printReport(report, arguments.json), report.code;

    const auto language = cliLanguage(arguments, settings);
    const auto version = queryVersion(arguments.device);
    // The target version is recorded whenever the programmer opened, even when the version query
    // then fails.
    report.extra.emplace_back("targetVersion", jsonString(versionText(target)));
    if (!version) {
        report.fail(ExitCode::OperationFailed,
                    language->fixedText(engine::kVersionQueryFailedKey,
                                        engine::kVersionQueryFailedText));
    } else {
        report.extra.emplace_back("programmerVersion", jsonString(versionText(*version)));
        // Up to date means all elements are equal. A programmer with an older or a newer version
        // both count as not up to date.
        const bool upToDate = *version == target;
        report.extra.emplace_back("upToDate", upToDate ? "true" : "false");
        // The text verdict is printed only for check without --json. Otherwise the report's extra
        // fields carry it.
        if (sub == "check" && !arguments.json) {
            if (upToDate)
                std::cout << engine::upToDateText(*language, targetText) << '\n';
            else
                std::cout << "programmer firmware " << versionText(*version) << ", latest "
                          << versionText(target) << ": run kfp-cli firmware update\n";
        }
        // The update runs whether or not the programmer is already up to date.
        if (sub == "update") {
            const auto failed =
                updateFirmware(arguments.device, image, target, [](const std::string& line) {
                    const std::lock_guard lock(terminalMutex());
                    std::cerr << line << '\n';
                });
            if (failed)
                report.fail(ExitCode::OperationFailed, *failed);
            else
                report.counts.emplace_back("blocks", static_cast<std::int64_t>(image.blocks()));
        }
    }
    // Every path that got past openPlain reaches this close.
    closePlain(arguments.device);
    printReport(report, arguments.json);
    return report.code;
}

// Accepts only the bare word "login". The outcome of AdvancedLogin::login picks the exit code: an
// empty password is a usage error (2), while a wrong password or an unconfigured login is an
// operation failure (1).
ExitCode commandLogin(const Arguments& arguments)
{
    if (arguments.words.size() != 1)
        return usageFailure(arguments, "login", "usage: login (the password is read from stdin)");
    OperationReport report;
    report.operation = "login";
    const shell::Settings settings = cliSettings(arguments);
    const auto language = cliLanguage(arguments, settings);
    // The password comes from standard input, never from the command line, where other users
    // could read it in the process list.
    std::string password;
    // Only the first line of standard input is read. At end of input, password stays empty.
    std::getline(std::cin, password);
    // A line ending of "\r\n" leaves a trailing '\r' after getline, so "secret\r" becomes
    // "secret".
    if (!password.empty() && password.back() == '\r')
        password.pop_back();
    engine::AdvancedLogin login(settings);
    // The current time is passed along with the password.
    switch (login.login(password, std::time(nullptr))) {
    case engine::LoginOutcome::Accepted:
        // The granted level is reported as a number in extra and, without --json, on standard
        // output.
        report.extra.emplace_back("level", std::to_string(login.level()));
        if (!arguments.json)
            std::cout << "logged in, level " << login.level() << '\n';
        break;
    case engine::LoginOutcome::EmptyPassword:
        report.fail(ExitCode::Usage, language->text("login_pwd_empty"));
        break;
    case engine::LoginOutcome::WrongPassword:
        report.fail(ExitCode::OperationFailed, language->text("login_pwd_error"));
        break;
    case engine::LoginOutcome::Unavailable:
        report.fail(ExitCode::OperationFailed, "the advanced-user login is not configured");
        break;
    }
    printReport(report, arguments.json);
    return report.code;
}

ExitCode commandLogout(const Arguments& arguments)
{
    if (arguments.words.size() != 1)
        return usageFailure(arguments, "logout", "usage: logout");
    OperationReport report;
    report.operation = "logout";
    // A temporary AdvancedLogin built from the settings is logged out. The report carries no
    // failure, so the command always exits Ok once its usage check passes.
    engine::AdvancedLogin(cliSettings(arguments)).logout();
    printReport(report, arguments.json);
    return report.code;
}

} // namespace kfp::cli
