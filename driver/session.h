// The state of the one debug connection a process holds: the IDE's hooks, the connection flags
// and the ways texts and callbacks reach the IDE.
#pragma once

#include "driver/ztq_keil.h"

#include <atomic>
#include <cstdint>

namespace ztq {

struct Session {
    // IDE hooks, handed over by AG_Init items.
    void** activeDialog = nullptr;
    AgHostWindow* mainWindow = nullptr;
    void* instance = nullptr;
    AgBreakpoint** breakList = nullptr;
    std::uint32_t* currentPc = nullptr;
    std::uint32_t message = 0;
    AgCallback callback = nullptr;
    AgSettings* settings = nullptr;

    std::atomic<bool> running{false};
    std::atomic<bool> shutdown{false};
    std::atomic<bool> downloadOutput{false};
    std::atomic<bool> stopRequest{false};    // ends a go or a step
    std::atomic<bool> runStopRequest{false}; // ends the run loop of one go
    std::uint32_t features = 0;
    // The register image holds the IDE's last register writes; no refresh overwrites it.
    std::atomic<bool> imageValid{false};
    // A debug connection is open (started and not yet ended).
    std::atomic<bool> connected{false};
    // The programmer stopped answering during a go: nothing read from the chip can be trusted
    // until it answers again.
    std::atomic<bool> linkLost{false};
};

Session& session();

// A line for the IDE: the build output window during a flash download, else the command window.
void say(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::uint32_t callIde(std::uint32_t code, void* argument);
void postEnded();

// The breakpoint list head, or null.
AgBreakpoint* breakpointList();

} // namespace ztq
