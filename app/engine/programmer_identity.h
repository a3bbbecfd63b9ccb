// Which device-interface names belong to the programmer (vendor 0x10C4, product 0x8468).
#pragma once

#include <string_view>

namespace kfp::engine {

// True when the lower-cased name contains both "_10c4" and "_8468".
bool isProgrammerInterface(std::string_view interfaceName);

} // namespace kfp::engine
