// kfp-debug: source-level debugging of SDCC programs on a KR80 chip through the programmer.
// Without --dap it is a gdb-like command line; with --dap a Debug Adapter Protocol server on
// standard input and output.
#include "hid/hid_device.h"
#include "tools/kfp-debug/cli.h"
#include "tools/kfp-debug/dap_server.h"
#include "tools/kfp-debug/line_reader.h"

#include "kfp_version.h"

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

namespace {

const char kUsage[] = R"(Usage: kfp-debug [OPTIONS] [PROGRAM.ihx|.hex|.bin]
  or:  kfp-debug --dap [--programmer SPEC] [--device N]

With a program, it is written into the chip's flash and verified, its symbols are read from
PROGRAM.cdb beside it, and the target runs to main.

Options:
  --programmer usb|virtual[:OPTIONS]  which programmers to use (default: $KFP_PROGRAMMER, else usb)
  --device N          the programmer at index N (default 0)
  --batch             run the -x files and the commands on standard input, then quit; the first
                      failing command ends the run with exit code 1
  -x FILE             run the commands in FILE (several allowed, in order)
  -d, --directory DIR  look for source files in DIR
  --no-start          after loading, stay at reset instead of running to main
  --dap               serve the Debug Adapter Protocol on standard input and output
  -h, --help          this text
  --version           the program's version
Type "help" at the prompt for the commands.
)";

// The session a signal pauses; set before the session first touches the chip.
std::atomic<kfp::debug::Session*> g_session{nullptr};
volatile std::sig_atomic_t g_terminate = 0;
static_assert(std::atomic<kfp::debug::Session*>::is_always_lock_free);

// Ctrl-C while the target runs pauses it; the store is a lock-free atomic, safe in a handler.
void onInterrupt(int)
{
    if (kfp::debug::Session* session = g_session.load())
        session->requestPause();
}

// Asked to end (terminal closed, kill): a run under way is paused first, which takes its
// breakpoints out of the flash, and the program then ends.
void onTerminate(int)
{
    g_terminate = 1;
    if (kfp::debug::Session* session = g_session.load())
        session->requestPause();
}

// Installed before anything touches the chip. Without SA_RESTART, so a read of the terminal or
// of the protocol input is interrupted and the ending is seen. In the adapter nobody types
// Ctrl-C at a prompt: SIGINT ends it as SIGTERM does.
void installSignalHandlers(bool interruptEnds)
{
    struct sigaction action {};
    action.sa_handler = interruptEnds ? onTerminate : onInterrupt;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    struct sigaction ending {};
    ending.sa_handler = onTerminate;
    sigemptyset(&ending.sa_mask);
    sigaction(SIGTERM, &ending, nullptr);
    sigaction(SIGHUP, &ending, nullptr);
}

struct Options {
    std::optional<std::string> programmer;
    int device = 0;
    bool batch = false;
    bool dap = false;
    bool noStart = false;
    bool version = false;
    std::vector<std::string> scripts;
    std::vector<std::string> directories;
    std::optional<std::string> program;
};

std::optional<std::string> parse(int argc, char** argv, Options& o)
{
    for (int i = 1; i < argc; ++i) {
        const std::string word = argv[i];
        const auto value = [&](const char* name) -> std::optional<std::string> {
            if (i + 1 >= argc)
                return std::nullopt;
            (void)name;
            return std::string(argv[++i]);
        };
        if (word == "--programmer" || word == "-x" || word == "--device" || word == "-d" ||
            word == "--directory") {
            const auto v = value(word.c_str());
            if (!v)
                return word + " needs a value";
            if (word == "--programmer")
                o.programmer = *v;
            else if (word == "-x")
                o.scripts.push_back(*v);
            else if (word == "-d" || word == "--directory")
                o.directories.push_back(*v);
            else {
                char* end = nullptr;
                const long n = std::strtol(v->c_str(), &end, 10);
                if (v->empty() || *end != '\0' || n < 0 || n > 126)
                    return "--device needs a programmer index from 0 to 126, not \"" + *v + "\"";
                o.device = static_cast<int>(n);
            }
        } else if (word.rfind("--programmer=", 0) == 0) {
            o.programmer = word.substr(std::strlen("--programmer="));
        } else if (word == "--batch" || word == "-batch") {
            o.batch = true;
        } else if (word == "--dap") {
            o.dap = true;
        } else if (word == "--no-start") {
            o.noStart = true;
        } else if (word == "--version") {
            o.version = true;
        } else if (word == "--help" || word == "-h") {
            return std::string();
        } else if (!word.empty() && word[0] == '-') {
            return "unknown option \"" + word + "\"";
        } else if (o.program) {
            return "only one program file may be given (\"" + *o.program + "\", \"" + word + "\")";
        } else {
            o.program = word;
        }
    }
    return std::nullopt;
}

} // namespace

int main(int argc, char** argv)
{
    Options options;
    if (const auto error = parse(argc, argv, options)) {
        if (error->empty()) {
            std::cout << kUsage;
            return 0;
        }
        std::cerr << "kfp-debug: " << *error << "\nTry kfp-debug --help.\n";
        return 2;
    }
    if (options.version) {
        std::cout << "kfp-debug " << kfp::kVersion << "\n";
        return 0;
    }
    if (options.dap) {
#ifdef KFP_DEBUG_WITH_DAP
        installSignalHandlers(true);
        kfp::debug::DapOptions dap;
        dap.programmer = options.programmer;
        dap.device = options.device;
        dap.activeSession = &g_session;
        dap.terminate = &g_terminate;
        const int code = kfp::debug::runDapServer(dap);
        if (g_terminate) {
            // The server has taken its markers out and closed the programmer; its input thread
            // may still wait on standard input, so the process ends here.
            std::cout.flush();
            std::_Exit(code);
        }
        return code;
#else
        std::cerr << "kfp-debug: this build has no Debug Adapter Protocol server\n";
        return 2;
#endif
    }

    const char* choice = options.programmer ? options.programmer->c_str() : nullptr;
    if (KfpHid_SelectBackend(choice) != HID_DEVICE_SUCCESS) {
        const char* why = KfpHid_BackendError();
        std::cerr << "kfp-debug: cannot use programmer \""
                  << (choice ? choice : "(KFP_PROGRAMMER)") << "\""
                  << (why && *why ? std::string(": ") + why : std::string()) << "\n";
        return 2;
    }

    kfp::debug::Session session;
    g_session = &session;
    installSignalHandlers(false);
    // However the run ends from here on, markers a lost programmer kept are named and recorded.
    struct Unhook {
        ~Unhook() { g_session = nullptr; }
    } unhook;
    if (const auto connected = session.connect(options.device); !connected) {
        std::cerr << "kfp-debug: " << connected.error << "\n";
        return 1;
    }

    kfp::debug::Cli cli(session, std::cout, std::cerr);
    struct Leave {
        kfp::debug::Cli& cli;
        ~Leave() { cli.leave(); }
    } leave{cli};
    for (const std::string& dir : options.directories)
        cli.addSourceDirectory(dir);
    std::cout << "Connected: programmer " << options.device << ", firmware "
              << session.firmwareVersion() << ".\n";
    if (options.program) {
        if (!cli.load(*options.program))
            return 1;
        if (!options.noStart && !cli.start() && options.batch)
            return 1;
    }

    for (const std::string& script : options.scripts) {
        std::ifstream in(script);
        if (!in) {
            std::cerr << "kfp-debug: cannot read the command file \"" << script << "\"\n";
            return 1;
        }
        int number = 0;
        for (std::string line; !g_terminate && std::getline(in, line);) {
            ++number;
            // A stale pause is spent; one a signal asked for stays.
            session.clearPause();
            if (g_terminate)
                session.requestPause();
            if (!cli.execute(line)) {
                std::cerr << script << ":" << number << ": the command \"" << line
                          << "\" failed\n";
                if (options.batch)
                    return 1;
                break;
            }
            if (cli.quitRequested() || g_terminate)
                return 0;
        }
    }
    if (options.batch)
        return 0;

    kfp::debug::LineReader reader("(kfp-debug) ");
    while (!cli.quitRequested() && !g_terminate) {
        const auto line = reader.read();
        if (!line || g_terminate)
            break;
        session.clearPause();
        if (g_terminate)
            session.requestPause();
        cli.execute(*line);
    }
    return 0;
}
