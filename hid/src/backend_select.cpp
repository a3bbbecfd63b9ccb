#include "backend.h"

#include "hid/hid_virtual.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace kfp::hid {
namespace {

std::mutex g_selectMutex;
std::atomic<Backend*> g_active{nullptr};
std::string g_lastError; // guarded by g_selectMutex

Backend& usbBackend()
{
    static const std::unique_ptr<Backend> backend = makeUsbBackend();
    return *backend;
}

Backend& virtualBackend()
{
    static const std::unique_ptr<Backend> backend = makeVirtualBackend();
    return *backend;
}

// The backend a spec names, with the virtual bus built from its options; nullptr (and
// g_lastError set) when the text is not understood.
Backend* parse(const std::string& spec)
{
    const auto colon = spec.find(':');
    const std::string name = spec.substr(0, colon);
    const std::string options = colon == std::string::npos ? std::string() : spec.substr(colon + 1);
    g_lastError.clear();
    if (name == "usb" && options.empty())
        return &usbBackend();
    if (name == "virtual") {
        g_lastError = VirtualBus::instance().populate(options);
        return g_lastError.empty() ? &virtualBackend() : nullptr;
    }
    g_lastError = "unknown programmer \"" + spec + "\" (usb, virtual or virtual:<options>)";
    return nullptr;
}

Backend& fromEnvironment()
{
    const char* env = std::getenv("KFP_PROGRAMMER");
    if (env && *env) {
        if (Backend* backend = parse(env))
            return *backend;
        // A mistyped variable must not silently reach for real hardware: say so, and keep to the
        // virtual backend with nothing plugged.
        std::fprintf(stderr, "kfp: KFP_PROGRAMMER: %s\n", g_lastError.c_str());
        return virtualBackend();
    }
    return usbBackend();
}

} // namespace

Backend& activeBackend()
{
    if (Backend* backend = g_active.load(std::memory_order_acquire))
        return *backend;
    std::lock_guard lock(g_selectMutex);
    if (Backend* backend = g_active.load(std::memory_order_acquire))
        return *backend;
    Backend& chosen = fromEnvironment();
    g_active.store(&chosen, std::memory_order_release);
    return chosen;
}

bool selectBackend(const std::string& spec)
{
    std::lock_guard lock(g_selectMutex);
    Backend* backend = parse(spec);
    if (!backend)
        return false;
    g_active.store(backend, std::memory_order_release);
    return true;
}

std::string lastSelectionError()
{
    std::lock_guard lock(g_selectMutex);
    return g_lastError;
}

void resetToEnvironment()
{
    std::lock_guard lock(g_selectMutex);
    g_active.store(&fromEnvironment(), std::memory_order_release);
}

} // namespace kfp::hid
