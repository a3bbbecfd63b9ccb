// Where the tests find the example program SDCC built, and its source lines by their text.
#pragma once

#include <fstream>
#include <string>

namespace kfp::debug {

inline std::string exampleDir()
{
#ifdef KFP_DEBUG_EXAMPLE_DIR
    return KFP_DEBUG_EXAMPLE_DIR;
#else
    return {};
#endif
}
inline std::string exampleCdb() { return exampleDir() + "/example.cdb"; }
inline std::string exampleIhx() { return exampleDir() + "/example.ihx"; }
inline bool exampleBuilt() { return !exampleDir().empty() && std::ifstream(exampleCdb()).good(); }

// The 1-based number of the first line of an example source that contains `text`; 0 if none.
inline int exampleLine(const std::string& file, const std::string& text)
{
    std::ifstream in(std::string(KFP_DEBUG_EXAMPLE_SOURCES) + "/" + file);
    std::string line;
    for (int number = 1; std::getline(in, line); ++number) {
        if (line.find(text) != std::string::npos)
            return number;
    }
    return 0;
}

} // namespace kfp::debug
