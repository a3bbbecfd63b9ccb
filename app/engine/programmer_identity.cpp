#include "app/engine/programmer_identity.h"

#include <algorithm>
#include <cctype>
#include <string>

namespace kfp::engine {

bool isProgrammerInterface(std::string_view interfaceName)
{
    std::string lower(interfaceName);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return lower.find("_10c4") != std::string::npos && lower.find("_8468") != std::string::npos;
}

} // namespace kfp::engine
