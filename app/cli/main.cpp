// kfp-cli: the command-line front end for scripts, production lines and headless machines.
#include "app/cli/arguments.h"
#include "app/cli/commands.h"
#include "app/cli/help_text.h"
#include "app/cli/session.h"
#include "kfp_version.h"

#include <algorithm>
#include <iostream>
#include <map>

namespace {

using kfp::cli::Arguments;
using kfp::cli::ExitCode;

using CommandFunction = ExitCode (*)(const Arguments&);

// Maps each command word to its handler. The table is built once, on the first call. std::less<>
// is a transparent comparator, allowing lookups by string-like keys. A new command needs an entry
// here, and an entry in offlineCommand if it never opens a programmer.
const std::map<std::string, CommandFunction, std::less<>>& commandTable()
{
    static const std::map<std::string, CommandFunction, std::less<>> table{
        {"list", kfp::cli::commandList},
        {"read", kfp::cli::commandRead},
        {"write", kfp::cli::commandWrite},
        {"erase", kfp::cli::commandErase},
        {"blank-check", kfp::cli::commandBlankCheck},
        {"verify", kfp::cli::commandVerify},
        {"program", kfp::cli::commandProgram},
        {"config", kfp::cli::commandConfig},
        {"uid", kfp::cli::commandUid},
        {"project", kfp::cli::commandProject},
        {"models", kfp::cli::commandModels},
        {"firmware", kfp::cli::commandFirmware},
        {"login", kfp::cli::commandLogin},
        {"logout", kfp::cli::commandLogout},
        {"production", kfp::cli::commandProduction},
    };
    return table;
}

// Commands that never talk to a programmer.
bool offlineCommand(const Arguments& arguments)
{
    // main calls this only after a command word was found, so front() always has a word to return.
    const std::string& command = arguments.words.front();
    if (command == "project" || command == "uid" || command == "login" || command == "logout" ||
        command == "production" || command == "models")
        return true;
    // Only "config show" and "config set" are offline. A bare "config" or "config read/write" goes
    // through programmer selection.
    return command == "config" && arguments.words.size() >= 2 &&
           (arguments.words[1] == "show" || arguments.words[1] == "set");
}

} // namespace

int main(int argc, char** argv)
{
    // argv[0], the program name, is skipped.
    const std::vector<std::string> words(argv + 1, argv + argc);
    // The build's one version, the same the window's title and the update check use.
    if (std::find(words.begin(), words.end(), "--version") != words.end()) {
        // --version is checked before parsing and anywhere on the line. It wins over every other
        // word, even on a line that would not parse.
        std::cout << "kfp-cli " << kfp::kVersion << "\n";
        return 0;
    }
    const kfp::cli::ParsedArguments parsed = kfp::cli::parseArguments(words);
    const Arguments& arguments = parsed.arguments;
    if (!parsed.error.empty()) {
        // The code usageFailure returns is not used here; the usage exit code is returned
        // directly.
        kfp::cli::usageFailure(arguments, "arguments", parsed.error);
        std::cerr << "Try kfp-cli --help.\n";
        return static_cast<int>(ExitCode::Usage);
    }
    // Help is printed for -h/--help, for the word "help" or for an empty command line. Only the
    // last case exits with Usage (2), so a bare kfp-cli prints the help and exits 2.
    if (arguments.help || arguments.words.empty() || arguments.words.front() == "help") {
        std::cout << kfp::cli::helpText();
        return arguments.help || !arguments.words.empty() ? 0 : static_cast<int>(ExitCode::Usage);
    }
    const auto found = commandTable().find(arguments.words.front());
    if (found == commandTable().end()) {
        kfp::cli::usageFailure(arguments, arguments.words.front(),
                               "unknown command \"" + arguments.words.front() + "\"");
        std::cerr << "Try kfp-cli --help.\n";
        return static_cast<int>(ExitCode::Usage);
    }
    // The language option is checked for every command, offline ones included, before any
    // programmer is selected.
    if (const auto refused = kfp::cli::languageRefused(arguments)) {
        kfp::cli::usageFailure(arguments, arguments.words.front(), *refused);
        return static_cast<int>(ExitCode::Usage);
    }
    if (!offlineCommand(arguments)) {
        // Programmer selection runs only for commands that talk to a programmer. Its refusal ends
        // the run with the code usageFailure returns.
        if (const auto refused = kfp::cli::selectProgrammer(arguments))
            return static_cast<int>(
                kfp::cli::usageFailure(arguments, arguments.words.front(), *refused));
    }
    // The handler's ExitCode becomes the process exit status.
    return static_cast<int>(found->second(arguments));
}
