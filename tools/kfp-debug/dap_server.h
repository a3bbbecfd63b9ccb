// The Debug Adapter Protocol front of kfp-debug: `kfp-debug --dap` speaks the protocol on its
// standard input and output (Content-Length framed JSON) so editors such as VS Code can debug a
// chip through the same session the command line uses.
#pragma once

#include <atomic>
#include <csignal>
#include <iosfwd>
#include <optional>
#include <string>

namespace kfp::debug {

class Session;

struct DapOptions {
    // --programmer as kfp-cli takes it (usb | virtual[:options]); empty: the environment's choice.
    std::optional<std::string> programmer;
    // Device index of the programmer to open.
    int device = 0;
    // Protocol messages come in on `in` and go out on `out`; nothing else is written to `out`.
    std::istream* in = nullptr;  // null: standard input
    std::ostream* out = nullptr; // null: standard output
    // Optional trace of every message in both directions (for bug reports), never `out`.
    std::ostream* trace = nullptr;
    // Signal hand-over: the server stores its session here before the session touches the
    // chip (a handler pauses it), and ends, taking its markers out, once *terminate is set.
    std::atomic<Session*>* activeSession = nullptr;
    const volatile std::sig_atomic_t* terminate = nullptr;
};

// Serves one debug session until the client disconnects or the input ends. Returns the process
// exit code: 0 after a clean disconnect, 1 when the input ended without one.
int runDapServer(const DapOptions& options);

} // namespace kfp::debug
