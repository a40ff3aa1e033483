/*
 * Answers a posted page image in three stages: the sizes and the body are read on the calling
 * thread, the PNG is encoded on `pool`, and the response is sent from a callback posted to `ui`.
 * The request is the object shared by the stages, so a reference is taken before the pool task
 * starts and dropped after the answer. Input that cannot be read is refused at once with 422,
 * before any pool work.
 */
#include "page_images.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "gobject_ptr.h"
#include "png.h"

namespace tl2 {

namespace {

// A whole number of pixels from 1 to kMaxPngSide, or 0.
std::uint32_t side_of(GHashTable* query, const char* name) {
  const char* text = query ? static_cast<const char*>(g_hash_table_lookup(query, name)) : nullptr;
  guint64 n = 0;
  // The parser takes digits alone, so "12px", "+5", an empty text and 0 all end as 0, which the
  // caller treats as a missing size.
  if (!text || !g_ascii_string_to_unsigned(text, 10, 1, kMaxPngSide, &n, nullptr)) return 0;
  return static_cast<std::uint32_t>(n);
}

// The request's body, or nothing when it is larger than `limit` bytes.
std::optional<std::string> body_of(WebKitURISchemeRequest* request, std::size_t limit) {
  GObjectPtr<GInputStream> stream(webkit_uri_scheme_request_get_http_body(request));
  if (!stream) return std::string();
  std::string body;
  char chunk[1 << 16];
  for (;;) {
    gssize got = g_input_stream_read(stream.get(), chunk, sizeof chunk, nullptr, nullptr);
    if (got < 0) return std::nullopt;
    if (got == 0) return body;
    // Checked before the append, so `body` never grows past `limit`: a 2 x 3 image allows 24
    // bytes, and the 25th refuses the request.
    if (body.size() + static_cast<std::size_t>(got) > limit) return std::nullopt;
    body.append(chunk, static_cast<std::size_t>(got));
  }
}

void answer_bytes(WebKitURISchemeRequest* request, int status, const char* type, std::string bytes) {
  // The GBytes points into this string without copying it, so the string lives on the heap until
  // the free function deletes it. Its data pointer is taken after the move because a short string
  // keeps its characters inside the object itself.
  auto* held = new std::string(std::move(bytes));
  GBytes* data = g_bytes_new_with_free_func(held->data(), held->size(),
                                            [](gpointer p) { delete static_cast<std::string*>(p); }, held);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(data);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(data)));
  webkit_uri_scheme_response_set_content_type(response, type);
  webkit_uri_scheme_response_set_status(response, status, status == 200 ? "OK" : "Unprocessable Content");
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(data);
}

}  // namespace

void answer_page_image(WebKitURISchemeRequest* request, TaskRunner& pool, UiPoster& ui) {
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  GHashTable* query = nullptr;
  if (GUri* uri = g_uri_parse(webkit_uri_scheme_request_get_uri(request), G_URI_FLAGS_NONE, nullptr)) {
    if (const char* q = g_uri_get_query(uri)) query = g_uri_parse_params(q, -1, "&", G_URI_PARAMS_NONE, nullptr);
    g_uri_unref(uri);
  }
  const std::uint32_t width = side_of(query, "width");
  const std::uint32_t height = side_of(query, "height");
  if (query) g_hash_table_unref(query);
  std::optional<std::string> rgba;
  // Widening `width` first keeps the product out of 32 bits, where 32768 x 32768 x 4 would wrap to
  // 0.
  if (method && std::string_view(method) == "POST" && width && height)
    rgba = body_of(request, std::size_t{width} * height * 4);
  if (!rgba) {
    answer_bytes(request, 422, "text/plain; charset=utf-8", "The page image could not be read");
    return;
  }
  g_object_ref(request);
  pool.run([&ui, request, width, height, rgba = std::move(*rgba)]() mutable {
    auto png = std::make_shared<Result<std::string>>(png_from_rgba(
        width, height, std::span(reinterpret_cast<const std::uint8_t*>(rgba.data()), rgba.size())));
    rgba = std::string();
    ui.post([request, png] {
      if (png->ok()) answer_bytes(request, 200, "image/png", std::move(png->value()));
      else answer_bytes(request, 422, "text/plain; charset=utf-8", png->error());
      g_object_unref(request);
    });
  });
}

}  // namespace tl2
