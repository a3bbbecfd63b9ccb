// Shared pieces of the chip tests: a host that records what the chip operations report, and a
// virtual programmer opened through the link as the engine opens it.
#pragma once

#include "app/chips/chip_host.h"
#include "hid/hid_virtual.h"
#include "link/hidlink.h"
#include "sim/virtual_programmer.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace kfp::test {

// ChipHost that stores every log line, message box and model selection and counts checksum
// recomputes, sub-version refreshes and ICP exits, so tests can check what the chip operations
// asked of the window; the public fields set the answers the operations read back.
class RecordingHost : public chips::ChipHost {
public:
    struct Line {
        std::string text;
        bool success;
    };
    std::vector<Line> lines;
    std::vector<std::pair<std::string, std::string>> boxes; // text, caption
    std::vector<int> selections;
    int model = 1;
    bool icp = true;
    int mode = chips::kProgrammerModeOnline;
    int device = 0;
    int level = 0;
    std::uint16_t checksum = 0;
    int recomputes = 0;
    int subVersionRefreshes = 0;
    int icpLeft = 0;

    void log(std::string_view text, bool success) override
    {
        lines.push_back({std::string(text), success});
    }
    void showMessage(std::string_view text, std::string_view caption) override
    {
        boxes.emplace_back(std::string(text), std::string(caption));
    }
    std::string text(std::string_view key) const override
    {
        // Only these keys have texts; any other key comes back as itself, so tests can still match
        // on the key name.
        static const std::map<std::string, std::string, std::less<>> kTexts{
            {"conf_ok", "[%s] Configuration written"},
            {"conf_read_ok", "[%s] Configuration read"},
            {"conf_pid_err", "Invalid UID:"},
            {"msg_error", "Error"},
        };
        const auto found = kTexts.find(key);
        return found != kTexts.end() ? found->second : std::string(key);
    }
    // Chinese unless `english` is set; English has the texts of the keys below.
    std::string fixedText(std::string_view key, std::string_view chinese) const override
    {
        static const std::map<std::string, std::string, std::less<>> kEnglish{
            {"uid_length_err", "UID needs %d digits"},
            {"uid_hex_err", "UID needs hex digits"},
            {"cfg_model_mismatch", "Wrong model."},
        };
        const auto found = kEnglish.find(key);
        // The English text is returned only when english is set and the key is listed; otherwise
        // the Chinese argument comes back unchanged.
        return english && found != kEnglish.end() ? found->second : std::string(chinese);
    }
    bool english = false;
    int modelIndex() const override { return model; }
    void selectModel(int modelIndex) override
    {
        selections.push_back(modelIndex);
        // Updating model as well means later modelIndex() calls see the new choice, as the real
        // window would.
        model = modelIndex;
    }
    bool icpActive() const override { return icp; }
    bool requireIcp() override
    {
        // A refusal also records a box, giving tests a prompt to look for.
        if (!icp)
            boxes.emplace_back("enter ICP first", "");
        return icp;
    }
    void leaveIcp() override
    {
        char status[256] = {};
        // Really exits ICP on the programmer at the device index before marking the host out of
        // ICP, so the simulator and host agree.
        USB_ExitICP(device, status);
        ++icpLeft;
        icp = false;
    }
    int programmerMode() const override { return mode; }
    int deviceIndex() const override { return device; }
    int loginLevel() const override { return level; }
    std::uint16_t checksumWord() const override { return checksum; }
    void recomputeChecksum() override { ++recomputes; }
    void refreshSubVersionDisplay() override { ++subVersionRefreshes; }

    // True when some recorded line with the given success flag contains the fragment anywhere.
    bool logged(std::string_view fragment, bool success) const
    {
        for (const Line& line : lines) {
            if (line.success == success && line.text.find(fragment) != std::string::npos)
                return true;
        }
        return false;
    }
};

using Nvr = std::array<std::uint8_t, 256>;

// One virtual programmer with the given chip, opened and in programming mode.
class VirtualChipTest : public ::testing::Test {
protected:
    // The bus is a process-wide instance, so without clearing it the next start() would find a
    // programmer left by an earlier test.
    void TearDown() override { hid::VirtualBus::instance().clear(); }

    void start(const std::string& chip, const std::string& mode = "online")
    {
        // settle=0: the chip operations follow enter-ICP at once, without the engine's wait.
        const std::string options =
            "virtual:chip=" + chip + ",mode=" + mode + ",state=none,settle=0";
        // Selects the virtual backend, enumerates exactly one device, opens it and enters ICP; any
        // failing step ends the test through ASSERT, leaving host.mode unset.
        ASSERT_EQ(KfpHid_SelectBackend(options.c_str()), HID_DEVICE_SUCCESS)
            << KfpHid_BackendError();
        char status[256] = {};
        unsigned char count = 0;
        ASSERT_EQ(USB_EmuAllDevice(&count, status), 1) << status;
        ASSERT_EQ(count, 1);
        ASSERT_EQ(USB_InitOneDevice(0, status), 1) << status;
        ASSERT_EQ(USB_EnterICP(0, status), 1) << status;
        // The host's mode must match the programmer's, since nvr() and setNvr() pick the chip or
        // the stand-alone store from it.
        host.mode =
            mode == "offline" ? chips::kProgrammerModeOffline : chips::kProgrammerModeOnline;
    }

    std::shared_ptr<sim::VirtualProgrammer> programmer()
    {
        const auto devices = hid::VirtualBus::instance().devices();
        // The first device on the bus cast to a programmer; null when the bus is empty, which
        // callers here do not check.
        return devices.empty() ? nullptr
                               : std::dynamic_pointer_cast<sim::VirtualProgrammer>(devices[0]);
    }

    // The NVR the chip operations act on: the chip's, or the stand-alone store's offline.
    Nvr nvr()
    {
        Nvr bytes{};
        // Runs under the programmer's lock through withChip or withOfflineStore, and copies the
        // whole memory into the 256-byte array.
        const auto copy = [&](sim::Chip& chip) {
            const auto memory = chip.memory(sim::Memory::Nvr);
            std::copy(memory.begin(), memory.end(), bytes.begin());
        };
        if (host.mode == chips::kProgrammerModeOffline)
            programmer()->withOfflineStore(copy);
        else
            programmer()->withChip(copy);
        return bytes;
    }

    void setNvr(std::size_t address, std::vector<std::uint8_t> bytes)
    {
        const auto write = [&](sim::Chip& chip) {
            // Bytes go in from address onward; address plus the byte count must stay within the
            // NVR.
            std::copy(bytes.begin(), bytes.end(),
                      chip.memory(sim::Memory::Nvr).begin() + static_cast<std::ptrdiff_t>(address));
        };
        if (host.mode == chips::kProgrammerModeOffline)
            programmer()->withOfflineStore(write);
        else
            programmer()->withChip(write);
    }

    // Makes the n-th NVR write (or read) frame from now on fail with a no-ack.
    void failNvrWrite(unsigned occurrence)
    {
        // Faults are matched by command byte: 0xAC for the write frames here, 0xAD for the read
        // frames below.
        programmer()->addFault({0xAC, occurrence, sim::FaultKind::NoAck});
    }
    void failNvrRead(unsigned occurrence)
    {
        programmer()->addFault({0xAD, occurrence, sim::FaultKind::NoAck});
    }

    // Fresh for each test; the loops in the tests reset it with host = {} between passes.
    RecordingHost host;
};

inline std::vector<std::uint8_t> slice(const Nvr& nvr, std::size_t address, std::size_t length)
{
    // Copies length bytes from address; address plus length must stay within the 256 bytes.
    return {nvr.begin() + static_cast<std::ptrdiff_t>(address),
            nvr.begin() + static_cast<std::ptrdiff_t>(address + length)};
}

} // namespace kfp::test
