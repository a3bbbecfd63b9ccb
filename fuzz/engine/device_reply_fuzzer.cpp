// The engine's operations against a programmer that answers with fuzzed bytes. The input picks the
// chip model and the operations, then scripts the device: each chunk answers one frame (silence,
// raw bytes, or a well-formed reply with a fuzzed prefix); once the input is spent the device
// answers every frame well-formed, so long reads can also complete.
//
// Checked on every run: nothing crashes; a failed read leaves the user's buffer as it was; a
// program-memory read reported as successful holds exactly the data bytes of the last reply the
// device sent to each block's read frame (so no block is taken from a reply that did not arrive).
#include "app/engine/engine.h"
#include "hid/hid_virtual.h"
#include "hid/testing/scripted_device.h"
#include "link/hidlink.h"
#include "tests/engine/recording_host.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using kfp::hid::testing::Bytes;
using kfp::hid::testing::ScriptedDevice;

// The fuzz input, read chunk by chunk by the device's responder.
struct Script {
    std::mutex mutex;
    const std::uint8_t* data = nullptr;
    std::size_t size = 0;
    std::size_t at = 0;
    std::vector<std::pair<Bytes, std::optional<Bytes>>> exchanges; // frame, reply sent

    std::optional<std::uint8_t> next()
    {
        if (at >= size)
            return std::nullopt;
        return data[at++];
    }
};

Script& script()
{
    static Script made;
    return made;
}

// What a programmer sends back in good order: the code, a length word, an acknowledge byte and,
// for a read frame (code, flag, body length, address, count), the count of data bytes.
Bytes wellFormed(const Bytes& frame, std::uint8_t seed)
{
    std::size_t count = 1;
    if (frame.size() >= 5 && frame[2] == frame.size() - 3)
        count = std::max<std::size_t>(1, (std::size_t{frame[frame.size() - 2]} << 8) |
                                             frame[frame.size() - 1]);
    Bytes reply{frame.empty() ? std::uint8_t{0} : frame[0], static_cast<std::uint8_t>(count >> 8),
                static_cast<std::uint8_t>(count)};
    for (std::size_t i = 0; i < count; ++i)
        reply.push_back(static_cast<std::uint8_t>(seed + i * 13 + (i >> 8)));
    reply[3] = 1;
    return reply;
}

std::optional<Bytes> respond(const Bytes& frame)
{
    Script& s = script();
    std::lock_guard lock(s.mutex);
    std::optional<Bytes> reply;
    const auto kind = s.next();
    if (!kind) {
        reply = wellFormed(frame, static_cast<std::uint8_t>(s.exchanges.size()));
    } else {
        switch (*kind % 4) {
        case 0: // silence
            break;
        case 1: { // raw bytes
            const std::size_t length = s.next().value_or(0);
            reply.emplace();
            for (std::size_t i = 0; i < length; ++i)
                reply->push_back(s.next().value_or(0));
            break;
        }
        case 2: { // well formed, its first bytes replaced
            reply = wellFormed(frame, *kind);
            const std::size_t length = std::min<std::size_t>(s.next().value_or(0) % 8, reply->size());
            for (std::size_t i = 0; i < length; ++i)
                (*reply)[i] = s.next().value_or(0);
            break;
        }
        default: { // well formed, cut short
            reply = wellFormed(frame, *kind);
            const std::size_t cut = std::min<std::size_t>(s.next().value_or(0), reply->size());
            reply->resize(reply->size() - cut);
            break;
        }
        }
    }
    s.exchanges.emplace_back(frame, reply);
    return reply;
}

struct World {
    std::shared_ptr<ScriptedDevice> device = std::make_shared<ScriptedDevice>();
    kfp::test::RecordingHost host;
    std::unique_ptr<kfp::engine::Engine> engine;

    World()
    {
        if (KfpHid_SelectBackend("virtual") != HID_DEVICE_SUCCESS)
            std::abort();
        kfp::hid::VirtualBus::instance().clear();
        // Silence costs a millisecond, not the wire's two seconds.
        device->setReadTimeoutCap(1);
        device->setResponder(respond);
        kfp::hid::VirtualBus::instance().plug(device);
        char status[256] = {};
        unsigned char count = 0;
        device->answer({0x80, 0, 0, 1});
        if (USB_EmuAllDevice(&count, status) != 1 || USB_InitOneDevice(0, status) != 1)
            std::abort();

        std::string folder =
            (std::filesystem::temp_directory_path() / "kfp-engine-fuzz-XXXXXX").string();
        if (::mkdtemp(folder.data()) == nullptr)
            std::abort();
        kfp::shell::SettingsLocations locations;
        locations.programDir = locations.configDir = locations.dataDir = folder;
        locations.shippedDataDirs = {KFP_ENGINE_SHIPPED_DIR};
        engine = std::make_unique<kfp::engine::Engine>(host, kfp::shell::Settings(locations));
        kfp::engine::EngineDelays none;
        none.icpSettle = none.readSettle = none.commandGate = none.icpRetry = none.pulseStep =
            none.pulseShort = none.pulseLong = kfp::engine::milliseconds(0);
        engine->setDelays(none);
    }
};

World& world()
{
    static World made;
    return made;
}

// The last operation result the host was told of, if any came since `from`.
std::optional<bool> resultSince(const kfp::test::RecordingHost& host, std::size_t from)
{
    const auto events = host.events();
    std::optional<bool> result;
    for (std::size_t i = from; i < events.size(); ++i) {
        if (events[i].rfind("result+ ", 0) == 0)
            result = true;
        else if (events[i].rfind("result- ", 0) == 0)
            result = false;
    }
    return result;
}

std::vector<std::uint8_t> bytesOf(kfp::data::MemoryImage& image)
{
    const auto bytes = image.bytes();
    return {bytes.begin(), bytes.end()};
}

void checkPeeRead(kfp::engine::Engine& engine, const std::vector<std::uint8_t>& before,
                  std::optional<bool> result, std::size_t firstExchange)
{
    const auto after = bytesOf(engine.images().pee());
    if (!result || !*result) {
        if (after != before)
            std::abort(); // a failed read replaced the user's buffer
        return;
    }
    // Every block as the device last sent it for that block.
    std::map<std::size_t, std::pair<std::size_t, const std::optional<Bytes>*>> blocks;
    const auto& exchanges = script().exchanges;
    for (std::size_t i = firstExchange; i < exchanges.size(); ++i) {
        const Bytes& frame = exchanges[i].first;
        if (frame.size() != 7 || frame[0] != 0xA2)
            continue;
        const std::size_t block = (std::size_t{frame[3]} << 8) | frame[4];
        const std::size_t count = (std::size_t{frame[5]} << 8) | frame[6];
        blocks[block] = {count, &exchanges[i].second};
    }
    if (blocks.empty())
        std::abort(); // success without a single read
    for (const auto& [block, sent] : blocks) {
        const auto& [count, reply] = sent;
        if (!*reply || (*reply)->size() < count + 3)
            std::abort(); // success for a block whose data did not arrive
        if (block * count + count > after.size() ||
            !std::equal((*reply)->begin() + 3, (*reply)->begin() + 3 + static_cast<long>(count),
                        after.begin() + static_cast<long>(block * count)))
            std::abort(); // the buffer holds something other than what was sent
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 2)
        return 0;
    World& w = world();
    kfp::engine::Engine& engine = *w.engine;
    engine.selectModel(data[0] % kfp::chips::kModelCount);
    const std::uint8_t operations = data[1];
    {
        Script& s = script();
        std::lock_guard lock(s.mutex);
        s.data = data + 2;
        s.size = size - 2;
        s.at = 0;
        s.exchanges.clear();
    }
    // A known pattern in the user's buffers, so a read that changes them can be seen.
    std::fill(engine.images().pee().bytes().begin(), engine.images().pee().bytes().end(),
              std::uint8_t{0x5A});
    std::fill(engine.images().dee().bytes().begin(), engine.images().dee().bytes().end(),
              std::uint8_t{0xA5});

    for (int step = 0; step < 3; ++step) {
        const int which = (operations >> (step * 2)) & 3;
        const auto peeBefore = bytesOf(engine.images().pee());
        const auto deeBefore = bytesOf(engine.images().dee());
        const std::size_t events = w.host.events().size();
        std::size_t firstExchange = 0;
        {
            std::lock_guard lock(script().mutex);
            firstExchange = script().exchanges.size();
        }
        switch (which) {
        case 0:
            engine.readPee();
            checkPeeRead(engine, peeBefore, resultSince(w.host, events), firstExchange);
            break;
        case 1:
            engine.readDee();
            if (engine.failed() && bytesOf(engine.images().dee()) != deeBefore)
                std::abort();
            break;
        case 2:
            engine.blankCheckPee();
            if (step == 2)
                engine.blankCheckDee();
            break;
        default:
            engine.verifyPee();
            if (step == 2)
                engine.verifyConfig();
            break;
        }
        // Checks never change the user's buffers.
        if (which >= 2 && (bytesOf(engine.images().pee()) != peeBefore ||
                           bytesOf(engine.images().dee()) != deeBefore))
            std::abort();
    }
    // The device keeps every report it saw; a long run would grow without this.
    w.device->forget();
    w.host.clear();
    return 0;
}
