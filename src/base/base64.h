#pragma once
// Strict standard Base64 (A-Z a-z 0-9 + /, "=" padding to a multiple of four,
// nothing else allowed), as the page sends file contents.
#include <string>
#include <string_view>

#include "result.h"

namespace tl2 {

// Done when `text` is such Base64, or why not (the first fault found).
Result<Done> check_base64(std::string_view text);

// The decoded bytes, or why the text is not such Base64.
Result<std::string> decode_base64(std::string_view text);

}  // namespace tl2
