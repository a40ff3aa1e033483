#pragma once
// The page's files, held inside the program Brotli-compressed (the table is
// generated at build time by tools/pack-assets).
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace tl2 {

struct HeldFile {
  const char* path;  // from the page root, beginning with "/"
  const unsigned char* packed;
  size_t packed_size;
  size_t size;
};

extern const HeldFile kHeldFiles[];
extern const size_t kHeldFileCount;
// The script-src hash sources of the inline scripts of the HTML files.
extern const char kInlineScriptSources[];

// The decompressed bytes of the file at `path`, or nothing when it is not held.
std::optional<std::string> held_file_bytes(std::string_view path);

// The content type for a path, by its extension.
std::string content_type_for(std::string_view path);

// The content security policy sent with HTML answers.
std::string content_security_policy();

}  // namespace tl2
