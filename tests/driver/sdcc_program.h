// Builds a C program with SDCC for the 8051 core, for driver sessions against the virtual chip.
#pragma once

#include "tools/keil_host/keil_host.h"

#include <cstdint>
#include <map>
#include <string>

namespace kfp::test {

struct SdccProgram {
    keilhost::Bytes image;                        // from address 0, gaps 0xFF
    std::map<std::string, std::uint32_t> symbols; // from the map file, e.g. "_main"
    std::string error;                            // why the build failed, empty on success

    std::uint32_t symbol(const std::string& name) const
    {
        const auto it = symbols.find(name);
        return it == symbols.end() ? 0 : it->second;
    }
};

bool sdccAvailable();
// Compiles source in a fresh directory under the test temporary directory, which is removed
// afterwards.
SdccProgram buildSdcc(const std::string& source);

} // namespace kfp::test
