#include "backend.h"

#include "hid/hid_virtual.h"

#include <atomic>
#include <cstdlib>
#include <mutex>

namespace kfp::hid {
namespace {

std::mutex g_selectMutex;
std::atomic<Backend*> g_active{nullptr};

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

Backend* parse(const std::string& spec)
{
    const auto colon = spec.find(':');
    const std::string name = spec.substr(0, colon);
    const std::string options = colon == std::string::npos ? std::string() : spec.substr(colon + 1);
    if (name == "usb" && options.empty())
        return &usbBackend();
    if (name == "virtual") {
        VirtualBus::instance().populate(options);
        return &virtualBackend();
    }
    return nullptr;
}

Backend& fromEnvironment()
{
    const char* env = std::getenv("KFP_PROGRAMMER");
    if (env && *env) {
        if (Backend* backend = parse(env))
            return *backend;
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

void resetToEnvironment()
{
    std::lock_guard lock(g_selectMutex);
    g_active.store(&fromEnvironment(), std::memory_order_release);
}

} // namespace kfp::hid
