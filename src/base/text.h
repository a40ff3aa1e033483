#pragma once
// Small text helpers shared by the commands.
#include <string>
#include <string_view>

namespace tl2 {

// Decodes UTF-8, replacing each ill-formed sequence (maximal subpart) with U+FFFD.
std::u32string decode_utf8_lossy(std::string_view bytes);
std::string encode_utf8(std::u32string_view text);

// The bytes as valid UTF-8, ill-formed sequences replaced with U+FFFD.
std::string utf8_lossy(std::string_view bytes);

// The operating system's description of an errno value.
std::string os_error_text(int error_number);

}  // namespace tl2
