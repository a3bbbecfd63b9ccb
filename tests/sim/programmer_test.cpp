// The programmer around the chip: identification, lock, modes, offline store, firmware update,
// faults, persistence, several programmers, notices and the test-station commands.
#include "programmer_fixture.h"

#include "link/src/transport.h"
#include "sim/state_file.h"

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <mutex>
#include <thread>

namespace kfp::test {
namespace {

using namespace std::chrono_literals;

Bytes text(const char* s)
{
    return Bytes(s, s + std::strlen(s));
}

TEST_F(ProgrammerTest, IdentificationBytesPerModel)
{
    // One model's expected answer: the marker byte at NVR address 8, the six identification bytes
    // after it, and the three sub-version bytes at address 44.
    struct Case {
        const char* chip;
        std::uint8_t marker;
        Bytes id;
        Bytes subVersion;
    };
    const Case cases[] = {
        {"KR80B10S", 0x78, text("VNX781"), {0x40, 0x02, 0xFF}},
        {"KR80R20S", 0x78, text("VNX326"), {0x40, 0x01, 0xFF}},
        {"KR80M21K", 0xFF, Bytes(6, 0xFF), Bytes(3, 0xFF)},
        {"KR80HQ09S", 0xFF, Bytes(6, 0xFF), Bytes(3, 0xFF)},
    };
    for (const Case& c : cases) {
        // start runs again on every pass with a different chip option, and each read goes through
        // programmer index 0.
        start(std::string("chip=") + c.chip);
        const Bytes id = readNvr(0, 8, 7);
        EXPECT_EQ(id[0], c.marker) << c.chip;
        EXPECT_EQ(Bytes(id.begin() + 1, id.end()), c.id) << c.chip;
        if (c.marker == 0x78) {
            EXPECT_EQ(readNvr(0, 44, 3), c.subVersion) << c.chip;
            // Trim byte equals its backup, is not blank and lies within 32 of the reference.
            const auto trim = readNvr(0, 116, 1)[0], backup = readNvr(0, 111, 1)[0], reference = readNvr(0, 63, 1)[0];
            EXPECT_EQ(trim, backup) << c.chip;
            EXPECT_NE(trim, 0xFF);
            // The comparison uses signed ints so that a trim below the reference also passes. For
            // example, reference 0x80 and trim 0x90 differ by 16, which is under 32.
            EXPECT_LT(std::abs(int(trim) - int(reference)), 32);
            EXPECT_EQ(readNvr(0, 127, 1)[0] & 0x80, 0x80) << "leaves the factory unlocked";
        }
    }
    // KR80M21K has a blank identification, so its fixed factory and configuration bytes are
    // checked separately.
    start("chip=KR80M21K");
    EXPECT_EQ(readNvr(0, 16, 3), (Bytes{0xFF, 0xC3, 0x3C})) << "factory bytes";
    // Eight bytes from address 56, labelled from CODE7 down to CODE0, so on this model address 63
    // holds CODE0.
    EXPECT_EQ(readNvr(0, 56, 8), (Bytes{0x00, 0x00, 0x00, 0xFF, 0xFF, 0x82, 0x00, 0xFD})) << "CODE7..CODE0";
}

TEST_F(ProgrammerTest, MemoryCommandsNeedProgrammingMode)
{
    // The programmer is opened but left out of programming mode, so the first read must fail with
    // the no-ack text.
    start("", /*enterIcp=*/false);
    unsigned char block[64];
    EXPECT_EQ(USB_ReadCode(0, 0, block, 64, status), 0);
    EXPECT_STREQ(status, "error.Target_Board_No_Ack!");
    int mode = 0;
    EXPECT_EQ(Check_OS(0, &mode, status), 1) << "the mode query always works";
    ASSERT_EQ(USB_EnterICP(0, status), 1);
    EXPECT_EQ(USB_ReadCode(0, 0, block, 64, status), 1);
    ASSERT_EQ(USB_ExitICP(0, status), 1);
    EXPECT_EQ(USB_ReadCode(0, 0, block, 64, status), 0);
}

// A chip locked by its configuration keeps program memory and data EEPROM to itself from its next
// start in programming mode; a whole-chip erase removes the lock and keeps the identification.
TEST_F(ProgrammerTest, LockedChip)
{
    start("chip=KR80R20S");
    const Bytes code = pattern(64, 3);
    // Code is written before the lock so that the erase later can be seen to replace it with 0xFF.
    ASSERT_EQ(USB_WriteCode(0, 0, code.data(), 64, status), 1);
    const unsigned char code0 = 0x02; // lock flash and lock EEPROM set (bits 7 and 6 clear)
    ASSERT_EQ(USB_WriteNVR(0, 127, &code0, 1, status), 1) << status;
    unsigned char block[64];
    EXPECT_EQ(USB_ReadCode(0, 0, block, 64, status), 1) << "the lock waits for the next start";

    // Leaving and re-entering programming mode counts as the next start, and only then does the
    // CODE0 written above take effect.
    ASSERT_EQ(USB_ExitICP(0, status), 1);
    ASSERT_EQ(USB_EnterICP(0, status), 1);
    EXPECT_EQ(USB_ReadCode(0, 0, block, 64, status), 0);
    EXPECT_STREQ(status, "error.Target_Board_No_Ack!");
    Bytes dee(256);
    EXPECT_EQ(USB_ReadXRAM(0, 0, dee.data(), 256, status), 0);
    EXPECT_STREQ(status, "error.Target_Board_No_Ack");
    EXPECT_EQ(USB_WriteCode(0, 0, code.data(), 64, status), 0);
    const unsigned char unlock = 0xC2;
    // 0xC2 sets bits 7 and 6 again, which would unlock the chip. While locked, this NVR write is
    // refused.
    EXPECT_EQ(USB_WriteNVR(0, 127, &unlock, 1, status), 0) << "no unlocking without an erase";
    EXPECT_EQ(readNvr(0, 8, 7)[0], 0x78) << "still identifiable";

    // A fill of program memory with 0xFF acts as the whole-chip erase. Afterwards CODE0 reads
    // 0xFF, so both lock bits are set and the chip is unlocked.
    ASSERT_EQ(USB_WriteAllPmem(0, 0xFF, 0, status), 1) << status;
    EXPECT_EQ(readNvr(0, 127, 1)[0], 0xFF);
    ASSERT_EQ(USB_ReadCode(0, 0, block, 64, status), 1) << status;
    EXPECT_EQ(Bytes(block, block + 64), Bytes(64, 0xFF));
    // The identification and sub-version keep their factory values after the erase.
    EXPECT_EQ(readNvr(0, 8, 7), (Bytes{0x78, 'V', 'N', 'X', '3', '2', '6'}));
    EXPECT_EQ(readNvr(0, 44, 3), (Bytes{0x40, 0x01, 0xFF}));
    EXPECT_EQ(readNvr(0, 63, 1)[0], 0x80) << "trim reference below the erased region survives";
}

TEST_F(ProgrammerTest, OfflineModeStoresWhatItReceives)
{
    // The offline option makes the mode query report 2 with status "ok", and memory commands then
    // go to the programmer's own store.
    start("chip=KR80B10S,mode=offline");
    int mode = 0;
    ASSERT_EQ(Check_OS(0, &mode, status), 1);
    EXPECT_EQ(mode, 2);
    EXPECT_STREQ(status, "ok");
    for (const int code : {3, 4, 5})
        EXPECT_EQ(USB_CheckSRAM(0, static_cast<unsigned char>(code), status), 1) << "the store takes any chip's code";

    const Bytes code = pattern(64, 9);
    const unsigned char chipType = 6;
    ASSERT_EQ(USB_WriteCode(0, 1, code.data(), 64, status), 1);
    ASSERT_EQ(USB_WriteNVR(0, 96, &chipType, 1, status), 1);
    const Bytes dee = pattern(64, 1);
    ASSERT_EQ(USB_PageWriteDEE(0, 63, dee.data(), 64, status), 1) << "room for the largest data EEPROM";
    unsigned char back[64];
    ASSERT_EQ(USB_ReadCode(0, 1, back, 64, status), 1);
    EXPECT_EQ(Bytes(back, back + 64), code);

    programmer()->withOfflineStore([&](sim::Chip& store) {
        EXPECT_EQ(store.memory(sim::Memory::Nvr)[96], 6);
        EXPECT_TRUE(std::equal(code.begin(), code.end(), store.memory(sim::Memory::Pee).begin() + 64));
        EXPECT_TRUE(std::equal(dee.begin(), dee.end(), store.memory(sim::Memory::Dee).begin() + 63 * 64));
    });
    programmer()->withChip([&](sim::Chip& chip) {
        EXPECT_EQ(chip.memory(sim::Memory::Pee)[64], 0xFF) << "the chip in the socket is untouched";
        EXPECT_EQ(chip.memory(sim::Memory::Nvr)[96], 0xFF);
    });
}

TEST_F(ProgrammerTest, BootFirmwareAnswersOnlyTheModeQuery)
{
    // Boot firmware reports mode 0. It is opened without enter-ICP because only the mode query and
    // the update commands are expected to work.
    start("mode=boot,timeout=50", /*enterIcp=*/false);
    int mode = -1;
    ASSERT_EQ(Check_OS(0, &mode, status), 1);
    EXPECT_EQ(mode, 0);
    unsigned int version = 0;
    EXPECT_EQ(MCU_DFU_Check_Version(0, &version, status), 1) << "it can still be updated";
    // The result of enter-ICP is deliberately not checked. The read after it fails with
    // Read_Code_Error, not with the no-ack text seen in online mode.
    USB_EnterICP(0, status);
    unsigned char block[64];
    EXPECT_EQ(USB_ReadCode(0, 0, block, 64, status), 0);
    EXPECT_STREQ(status, "error.Read_Code_Error");
}

// Collects bus arrival and removal notices for as long as it lives: it registers on construction
// and unregisters by its id on destruction. Callbacks may arrive on another thread, so every
// access is guarded by the mutex.
class NoticeRecorder {
public:
    NoticeRecorder() { m_id = KfpHid_RegisterDeviceNotification(&NoticeRecorder::record, this); }
    ~NoticeRecorder() { KfpHid_UnregisterDeviceNotification(m_id); }

    // Waits until `count` notices have come.
    std::vector<std::pair<int, std::string>> waitFor(std::size_t count)
    {
        std::unique_lock lock(m_mutex);
        // The wait is bounded at five seconds and returns whatever has arrived, possibly fewer
        // than `count`, so callers assert the size themselves.
        m_changed.wait_for(lock, 5s, [&] { return m_notices.size() >= count; });
        // The notices are returned as a copy taken while the lock is held.
        return m_notices;
    }

private:
    // A static trampoline: `self` is the recorder pointer passed at registration.
    static void record(int event, const char* name, void* self)
    {
        auto* recorder = static_cast<NoticeRecorder*>(self);
        std::lock_guard lock(recorder->m_mutex);
        recorder->m_notices.emplace_back(event, name);
        recorder->m_changed.notify_all();
    }

    // The registration id, needed by the destructor to unregister.
    int m_id = 0;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<std::pair<int, std::string>> m_notices;
};

TEST_F(ProgrammerTest, FirmwareUpdateTakesEffectAfterTheRestart)
{
    start("fw=1.0.0.1,restart=50", false);
    unsigned int version = 0;
    ASSERT_EQ(MCU_DFU_Check_Version(0, &version, status), 1);
    unsigned char bytes[4];
    std::memcpy(bytes, &version, 4);
    EXPECT_EQ(Bytes(bytes, bytes + 4), (Bytes{1, 0, 0, 1}));

    const unsigned char target[4] = {1, 0, 0, 2};
    unsigned int targetVersion;
    std::memcpy(&targetVersion, target, 4);
    ASSERT_EQ(MCU_DFU_UpdateStatus(0, 1, &targetVersion, status), 1);
    const Bytes image = pattern(3 * 64, 0x21);
    for (unsigned short block = 0; block < 3; ++block)
        ASSERT_EQ(MCU_DFU_UpdateData(0, image.data() + block * 64, 64, block, status), 1);
    for (unsigned short block = 0; block < 3; ++block) {
        unsigned char back[255] = {};
        // Each block is read back and compared with the slice of the image it was sent from.
        ASSERT_EQ(MCU_DFU_CheckData(0, 64, block, back, status), 1);
        EXPECT_EQ(Bytes(back, back + 64), Bytes(image.begin() + block * 64, image.begin() + block * 64 + 64));
    }
    ASSERT_EQ(MCU_DFU_UpdateStatus(0, 2, &targetVersion, status), 1);
    ASSERT_EQ(MCU_DFU_Check_Version(0, &version, status), 1);
    EXPECT_EQ(std::memcmp(&version, bytes, 4), 0) << "the old firmware runs until the restart";

    // The recorder is created just before the reset, so the only two notices are the restart's
    // removal and then its arrival.
    NoticeRecorder notices;
    ASSERT_EQ(MCU_DFU_RST(0, status), 1);
    const auto seen = notices.waitFor(2);
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].first, KFP_HID_REMOVAL);
    EXPECT_EQ(seen[1].first, KFP_HID_ARRIVAL);
    // The arriving device's name must contain both fragments; they are checked as substrings only.
    EXPECT_NE(seen[1].second.find("_10c4"), std::string::npos);
    EXPECT_NE(seen[1].second.find("_8468"), std::string::npos);

    // The programmer is back, but the handle opened before its restart is dead.
    EXPECT_EQ(MCU_DFU_Check_Version(0, &version, status), 0);
    // The bus has the programmer again and it is plugged, even though the old handle no longer
    // answers.
    EXPECT_TRUE(programmer() && hid::VirtualBus::instance().isPlugged(programmer().get()));

    unsigned char count = 0;
    ASSERT_EQ(USB_EmuAllDevice(&count, status), 1);
    ASSERT_EQ(USB_InitOneDevice(0, status), 1) << status;
    ASSERT_EQ(MCU_DFU_Check_Version(0, &version, status), 1);
    std::memcpy(bytes, &version, 4);
    EXPECT_EQ(Bytes(bytes, bytes + 4), (Bytes{1, 0, 0, 2}));
}

// Each fault kind shows up above the link exactly as the real failure would.
TEST_F(ProgrammerTest, InjectedFaultsGiveTheLinksTexts)
{
    start("timeout=50,fail=A7@1:timeout+A7@2:refuse+A7@3:noack+A2@2:corrupt");
    EXPECT_EQ(USB_WriteEvenPmem(0, 0, 0, status), 0);
    EXPECT_EQ(std::string(status), "error.read data from usb fail\xA3\xAC" "overtime!");
    EXPECT_EQ(USB_WriteEvenPmem(0, 0, 0, status), 0);
    EXPECT_STREQ(status, "error.write data to usb fail!");
    EXPECT_EQ(USB_WriteEvenPmem(0, 0, 0, status), 0);
    EXPECT_STREQ(status, "error.Target_Board_No_Ack!");
    // After the three planned A7 faults, the fourth call succeeds.
    EXPECT_EQ(USB_WriteEvenPmem(0, 0, 0, status), 1) << "the plan is used up";

    const Bytes code = pattern(64, 5);
    ASSERT_EQ(USB_WriteCode(0, 0, code.data(), 64, status), 1);
    unsigned char block[64];
    ASSERT_EQ(USB_ReadCode(0, 0, block, 64, status), 1);
    ASSERT_EQ(USB_ReadCode(0, 0, block, 64, status), 1) << "corrupted data still arrives";
    EXPECT_EQ(block[0], code[0] ^ 0xFF);
    EXPECT_EQ(Bytes(block + 1, block + 64), Bytes(code.begin() + 1, code.end()));
}

// `corrupt` reaches one-byte replies too; `corruptwrite` alters what a frame carries to the chip,
// which stores it and acknowledges as if nothing happened.
TEST_F(ProgrammerTest, CorruptFaultsOnShortRepliesAndWrittenFrames)
{
    // Each CODE@N counts that command's frames from 1: the first A1 write gets a corrupted reply
    // and the second A1 write a corrupted frame.
    start("chip=KR80M21K,fail=AD@1:corrupt+A1@1:corrupt+A1@2:corruptwrite+B5@1:corruptwrite+"
          "A6@1:corruptwrite+AE@1:corruptwrite");
    // The first NVR read (AD@1) is altered and the second is clean, so the fault applies exactly
    // once.
    const Bytes factory = readNvr(0, 17, 1);
    ASSERT_EQ(factory.size(), 1u);
    EXPECT_EQ(readNvr(0, 17, 1)[0], 0xC3) << "the fault was used up by the first read";
    EXPECT_EQ(factory[0], 0xC3 ^ 0xFF) << "a one-byte read reply comes back altered";

    const Bytes code = pattern(64, 5);
    EXPECT_EQ(USB_WriteCode(0, 0, code.data(), 64, status), 0)
        << "an altered acknowledge is no acknowledge";
    // The status joins the write error and the no-ack text in one string.
    EXPECT_STREQ(status, "error.Write_PEE_Error,Target_Board_No_Ack!");

    ASSERT_EQ(USB_WriteCode(0, 1, code.data(), 64, status), 1) << "acknowledged as usual";
    unsigned char block[64];
    ASSERT_EQ(USB_ReadCode(0, 1, block, 64, status), 1);
    // Only the last data byte of the frame is inverted; the other 63 arrive intact.
    EXPECT_EQ(Bytes(block, block + 63), Bytes(code.begin(), code.end() - 1));
    EXPECT_EQ(block[63], code[63] ^ 0xFF) << "the last data byte reached the chip inverted";

    const Bytes page = pattern(32, 9);
    ASSERT_EQ(USB_PageWriteDEE(0, 2, page.data(), 32, status), 1);
    unsigned char stored[32];
    ASSERT_EQ(USB_PageReadDEE(0, 2, stored, 32, status), 1);
    EXPECT_EQ(stored[31], page[31] ^ 0xFF);

    // The erase value 0xFF arrives as 0x00: program memory is filled with zeros instead.
    ASSERT_EQ(USB_WriteAllPmem(0, 0xFF, 0, status), 1);
    ASSERT_EQ(USB_ReadCode(0, 1, block, 64, status), 1);
    // Block 1, written earlier, now reads as zeros, showing that the whole program memory was
    // filled with the altered value.
    EXPECT_EQ(Bytes(block, block + 64), Bytes(64, 0x00));
    EXPECT_EQ(USB_CheckSRAM(0, 0x03, status), 0) << "the chip's own code, altered, fails";
}

TEST_F(ProgrammerTest, UnplugFaultRemovesTheProgrammerMidOperation)
{
    // The recorder is created before start, so the arrival notices from opening are counted too.
    // That is why the checks are ASSERT_GE and seen.back().
    NoticeRecorder notices;
    start("fail=A1@2:unplug");
    const Bytes code = pattern(64, 5);
    ASSERT_EQ(USB_WriteCode(0, 0, code.data(), 64, status), 1);
    EXPECT_EQ(USB_WriteCode(0, 1, code.data(), 64, status), 0);
    EXPECT_STREQ(status, "error.Write_PEE_Error!");
    const auto seen = notices.waitFor(2);
    ASSERT_GE(seen.size(), 2u);
    EXPECT_EQ(seen.back().first, KFP_HID_REMOVAL);
    // count is preset to 9 to show that the failing enumeration still writes 0 into it.
    unsigned char count = 9;
    EXPECT_EQ(USB_EmuAllDevice(&count, status), 0);
    EXPECT_EQ(count, 0);
}

TEST_F(ProgrammerTest, ChipSurvivesARestartOfTheProgram)
{
    // temporaryFile removes any leftover file, so the first start begins without a state file.
    const auto path = temporaryFile("survives.state");
    const Bytes code = pattern(64, 0x33);
    const Bytes uid = pattern(14, 0x70);
    start("chip=KR80R20S,state=" + path.string());
    ASSERT_EQ(USB_WriteCode(0, 5, code.data(), 64, status), 1);
    ASSERT_EQ(USB_WriteNVR(0, 64, uid.data(), 14, status), 1);
    // Programming mode is left before the bus is cleared.
    ASSERT_EQ(USB_ExitICP(0, status), 1);
    hid::VirtualBus::instance().clear(); // the program ends

    // The same state path restores block 5 and the 14 NVR bytes at address 64.
    start("chip=KR80R20S,state=" + path.string());
    unsigned char block[64];
    ASSERT_EQ(USB_ReadCode(0, 5, block, 64, status), 1);
    EXPECT_EQ(Bytes(block, block + 64), code);
    EXPECT_EQ(readNvr(0, 64, 14), uid);

    // A state file of another chip model is moved aside, not overwritten.
    hid::VirtualBus::instance().clear();
    start("chip=KR80B10S,state=" + path.string());
    ASSERT_EQ(USB_ReadCode(0, 5, block, 64, status), 1);
    // The KR80B10S chip starts blank, and the KR80R20S file is renamed with its own model name as
    // the suffix.
    EXPECT_EQ(Bytes(block, block + 64), Bytes(64, 0xFF));
    EXPECT_TRUE(std::filesystem::exists(path.string() + ".KR80R20S"));
}

TEST_F(ProgrammerTest, DamagedStateFileIsSetAsideAndTheChipStartsFresh)
{
    const auto path = temporaryFile("damaged.state");
    {
        std::ofstream out(path);
        // The header, chip and firmware lines are valid, but the pee line holds non-hex "zz",
        // which makes the file damaged.
        out << "kfp-virtual-programmer 1\nchip KR80B10S\nfirmware 01000001\npee 12zz\n";
    }
    start("chip=KR80B10S,state=" + path.string());
    // A fresh chip still has its factory identification: marker 0x78.
    EXPECT_EQ(readNvr(0, 8, 1)[0], 0x78);
    EXPECT_TRUE(std::filesystem::exists(path.string() + ".bad"));
}

// The model name in the file chooses no folder: one that is not a plain name moves the file
// aside as ".unknown" beside itself.
TEST_F(ProgrammerTest, AStateFileNamingAPathForItsModelStaysInItsFolder)
{
    const auto path = temporaryFile("claims.state");
    {
        std::ofstream out(path);
        // The chip line names a path instead of a model.
        out << "kfp-virtual-programmer 1\nchip /../../escaped\nfirmware 01000001\n";
    }
    start("chip=KR80B10S,state=" + path.string());
    EXPECT_EQ(readNvr(0, 8, 1)[0], 0x78);
    // The file is renamed beside itself with ".unknown", not moved to any folder the name points
    // at.
    EXPECT_TRUE(std::filesystem::exists(path.string() + ".unknown"));
}

TEST_F(ProgrammerTest, TwoProgrammersWithIndependentChips)
{
    start("count=2,chip=KR80B10S+KR80M21K");
    EXPECT_EQ(readNvr(0, 8, 1)[0], 0x78);
    EXPECT_EQ(readNvr(1, 8, 1)[0], 0xFF);
    const Bytes first = pattern(32, 1), second = pattern(32, 2);
    ASSERT_EQ(USB_WriteCode(0, 0, first.data(), 32, status), 1);
    ASSERT_EQ(USB_WriteCode(1, 0, second.data(), 32, status), 1);
    unsigned char block[32];
    ASSERT_EQ(USB_ReadCode(0, 0, block, 32, status), 1);
    EXPECT_EQ(Bytes(block, block + 32), first);
    ASSERT_EQ(USB_ReadCode(1, 0, block, 32, status), 1);
    EXPECT_EQ(Bytes(block, block + 32), second);
    // Each programmer accepts its own model's code: 4 for KR80B10S and 3 for KR80M21K.
    EXPECT_EQ(USB_CheckSRAM(0, 4, status), 1);
    EXPECT_EQ(USB_CheckSRAM(1, 3, status), 1);
}

TEST_F(ProgrammerTest, OptionsAreCheckedWithReasons)
{
    // Each bad spec is paired with the exact reason text. The cases include edges: count 0 is
    // below 1, N 0 in A2@0, and timeout 600001 just past 600000.
    const std::pair<const char*, const char*> cases[] = {
        {"virtual:count=0", "count must be a number from 1 to 16"},
        {"virtual:chip=KR80X", "unknown chip \"KR80X\" (KR80M21K, KR80B10S, KR80R20S or KR80HQ09S)"},
        {"virtual:mode=standalone", "mode must be online, offline or boot"},
        {"virtual:fw=1.2.3", "fw must be a version a.b.c.d"},
        {"virtual:fail=A2@0:timeout", "fault \"A2@0:timeout\" is not CODE@N:KIND (kinds: timeout, refuse, noack, corrupt, corruptwrite, unplug, late, kill)"},
        {"virtual:fail=A2@1:early", "fault \"A2@1:early\" is not CODE@N:KIND (kinds: timeout, refuse, noack, corrupt, corruptwrite, unplug, late, kill)"},
        {"virtual:latency=slow", "latency must be usb or none"},
        {"virtual:timeout=soon", "timeout must be a number of milliseconds up to 600000"},
        {"virtual:timeout=600001", "timeout must be a number of milliseconds up to 600000"},
        {"virtual:settle=-1", "settle must be a number of milliseconds up to 60000"},
        {"virtual:readlimit=0", "readlimit must be a number of bytes from 1 to 65535 or off"},
        {"virtual:readlimit=on", "readlimit must be a number of bytes from 1 to 65535 or off"},
    };
    for (const auto& [spec, reason] : cases) {
        // A rejected spec returns HID_DEVICE_NOT_FOUND and leaves its reason in
        // KfpHid_BackendError.
        EXPECT_EQ(KfpHid_SelectBackend(spec), HID_DEVICE_NOT_FOUND) << spec;
        EXPECT_STREQ(KfpHid_BackendError(), reason) << spec;
    }
}

// Commands whose results come later: the start is acknowledged at once and the result report
// arrives by itself when the run ends.
TEST_F(ProgrammerTest, TestRunResultArrivesWhenTheRunEnds)
{
    start("", false);
    std::uint8_t reply[118] = {};
    // A raw frame: the command code, then a two-byte length (here 0 body bytes), sent straight
    // through link::hidExchange.
    const Bytes startFrame{0x11, 0x00, 0x00};
    ASSERT_TRUE(link::hidExchange(0, startFrame, reply, 14, link::ExchangeMode::SendAndReceive, status, 0).ok);
    // Byte 3 of the reply is the status, 1 here, and the text starts at byte 4.
    EXPECT_EQ(reply[3], 1);
    EXPECT_STREQ(reinterpret_cast<char*>(reply + 4), "started");
    std::fill(std::begin(reply), std::end(reply), 0);
    // ReceiveOnly with an empty frame and a 2000 ms wait collects the report that arrives by
    // itself. Its code 0x12 follows the start code 0x11.
    ASSERT_TRUE(link::hidExchange(0, {}, reply, 14, link::ExchangeMode::ReceiveOnly, status, 2000).ok) << status;
    EXPECT_EQ(reply[0], 0x12);
    EXPECT_STREQ(reinterpret_cast<char*>(reply + 4), "pass");
}

TEST_F(ProgrammerTest, TestStationFrames)
{
    start("", false);
    std::uint8_t reply[177] = {};
    // Clears the reply before each exchange, so bytes from an earlier reply cannot pass a later
    // check; only the ok flag is returned.
    auto exchange = [&](const Bytes& frame, std::size_t expected) {
        std::fill(std::begin(reply), std::end(reply), 0);
        return link::hidExchange(0, frame, reply, expected, link::ExchangeMode::SendAndReceive, status, 0).ok;
    };
    // Program download with a good and a bad sum.
    ASSERT_TRUE(exchange({0xD0, 0x00, 0x08, 0x05, 0x06, 0x07, 0x00, 0x02, 0x01, 0x02, 0x12}, 68));
    EXPECT_EQ(reply[3], 1);
    ASSERT_TRUE(exchange({0xD0, 0x00, 0x08, 0x05, 0x06, 0x07, 0x00, 0x02, 0x01, 0x02, 0x13}, 68));
    EXPECT_EQ(reply[3], 0);
    // Scan gives a 16-byte block, start a 64- or 128-byte result area.
    EXPECT_TRUE(exchange({0xD0, 0x00, 0x01, 0x01}, 20));
    EXPECT_TRUE(exchange({0xD0, 0x00, 0x01, 0x02}, 68));
    EXPECT_TRUE(exchange({0xD0, 0x00, 0x01, 0x82}, 132));
    // SPI write, then read back.
    EXPECT_TRUE(exchange({0x20, 0x00, 0x03, 0x10, 0xAB, 0xCD}, 4));
    EXPECT_EQ(reply[3], 1);
    ASSERT_TRUE(exchange({0x21, 0x00, 0x02, 0x10, 0x02}, 6));
    EXPECT_EQ(reply[3], 1);
    EXPECT_EQ(reply[4], 0xAB);
    EXPECT_EQ(reply[5], 0xCD);
    // A one-byte body for command 0xC4 is acknowledged with status 1.
    EXPECT_TRUE(exchange({0xC4, 0x00, 0x01, 0x01}, 4));
    EXPECT_EQ(reply[3], 1);
}

} // namespace
} // namespace kfp::test
