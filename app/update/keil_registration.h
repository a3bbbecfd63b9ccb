// Registers the chip database and the debug driver with a Keil µVision installation: one entry
// each in TOOLS.INI ("UV2" CDB<n>, "C51" TDRV<n>, the next free number), unless one is there.
// TOOLS.INI is edited in place, every other byte of it kept, and replaced atomically.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace kfp::update {

inline constexpr std::string_view kToolsIniName = "TOOLS.INI";

struct KeilEntry {
    std::string_view section;
    std::string_view keyPrefix;
    std::string_view marker; // a value holding this text means the entry is there
    std::string_view value;
};

inline constexpr KeilEntry kKeilDatabaseEntry{"UV2", "CDB", "UV4\\KORVEX.CDB",
                                              "UV4\\KORVEX.CDB (\"KORVEX MCU Database\")"};
inline constexpr KeilEntry kKeilDriverEntry{"C51", "TDRV", "BIN\\ZTQ_Keil.dll",
                                            "BIN\\ZTQ_Keil.dll (\"Korvex MCU Driver\")"};

struct KeilRegistration {
    enum class Status {
        Registered, // both entries are in TOOLS.INI now (added or already there)
        NotKeil,    // the folder holds no TOOLS.INI: nothing was written
        Failed,     // TOOLS.INI could not be read or written: it is unchanged
    };
    Status status = Status::Failed;
    std::string addedDatabaseKey; // e.g. "CDB4"; empty when the entry was already there
    std::string addedDriverKey;   // e.g. "TDRV8"
    std::string error;
};

KeilRegistration registerWithKeil(const std::filesystem::path& keilFolder);

} // namespace kfp::update
