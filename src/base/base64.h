#pragma once
// Strict standard Base64 (A-Z a-z 0-9 + /, "=" padding to a multiple of four,
// nothing else allowed), as the page sends file contents.
#include <string>
#include <string_view>

namespace tl2 {

struct Base64Result {
  bool ok;
  std::string bytes;  // the decoded bytes when ok
  std::string error;  // why the text is not Base64 otherwise
};

Base64Result decode_base64(std::string_view text);

}  // namespace tl2
