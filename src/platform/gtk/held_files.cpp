/*
 * Looks a path up in the built-in table and unpacks that file afresh on each call, keeping no
 * cache; the content type and the policy text are worked out separately, from the path's ending
 * and the inline script sources.
 */
#include "held_files.h"

#include <brotli/decode.h>

namespace tl2 {

std::optional<std::string> held_file_bytes(std::string_view path) {
  for (size_t i = 0; i < kHeldFileCount; ++i) {
    const HeldFile& file = kHeldFiles[i];
    if (path != file.path) continue;
    std::string bytes(file.size, '\0');
    size_t size = bytes.size();
    // `size` goes in as the room available and comes back as the bytes written, so data that
    // unpacks shorter than the table says also yields nothing.
    if (BrotliDecoderDecompress(file.packed_size, file.packed, &size,
                                reinterpret_cast<uint8_t*>(bytes.data())) != BROTLI_DECODER_RESULT_SUCCESS ||
        size != file.size)
      return std::nullopt;
    return bytes;
  }
  return std::nullopt;
}

std::string content_type_for(std::string_view path) {
  struct Kind {
    std::string_view ext, type;
  };
  static constexpr Kind kinds[] = {
      {".html", "text/html; charset=utf-8"}, {".css", "text/css; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"}, {".json", "application/json"},
      {".png", "image/png"}, {".jpg", "image/jpeg"}, {".jpeg", "image/jpeg"},
      {".svg", "image/svg+xml"}, {".ico", "image/x-icon"}, {".woff2", "font/woff2"},
      {".txt", "text/plain; charset=utf-8"},
  };
  // Letter case counts: "/a.PNG" matches no entry and falls to the type below.
  for (const Kind& kind : kinds)
    if (path.ends_with(kind.ext)) return std::string(kind.type);
  return "application/octet-stream";
}

std::string content_security_policy() {
  std::string script_src = "script-src 'self'";
  // The added space separates the sources from 'self'.
  if (kInlineScriptSources[0] != '\0') script_src += std::string(" ") + kInlineScriptSources;
  return "default-src 'self'; img-src 'self' data: blob:; style-src 'self' 'unsafe-inline'; " + script_src;
}

}  // namespace tl2
