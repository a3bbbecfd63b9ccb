// Texts are UTF-8 inside the program. Files written on Chinese Windows systems arrive in code page
// 936 (GBK); they are recognised by not being valid UTF-8 and converted.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kfp::shell {

bool isValidUtf8(std::string_view bytes);

// A text for the screen: UTF-8 as it stands; bytes that are not UTF-8 are read as GBK characters
// (the programmer link's status texts are GBK and end up inside UTF-8 lines), and what neither
// reads becomes U+FFFD.
std::string displayText(std::string_view bytes);

// GBK (read as GB18030, its superset) to UTF-8; nothing when the bytes are not valid GBK either.
std::optional<std::string> gbkToUtf8(std::string_view bytes);

// UTF-8 as it stands (a leading byte-order mark removed), else GBK converted; nothing when the
// bytes are neither.
std::optional<std::string> decodeTextFile(std::string_view bytes);

} // namespace kfp::shell
