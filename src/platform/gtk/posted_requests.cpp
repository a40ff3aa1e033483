/*
 * Routes a posted request by its path to the page image encoder or to the saving of files. Both
 * read the whole body on the calling thread, move it into a task on `pool`, and answer from a
 * callback posted to `ui`, with a reference on the request held from before the task until after
 * the answer. The parsed query lives only until answer_posted returns, so whatever a task needs
 * from it is copied out first. Requests that fail the checks are answered 422 straight away and
 * start no task.
 */
#include "posted_requests.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "gobject_ptr.h"
#include "file_saving.h"
#include "memory.h"
#include "png.h"
#include "reply.h"

namespace tl2 {

namespace {

// The query's value of `name`, or null.
const char* param(GHashTable* query, const char* name) {
  return query ? static_cast<const char*>(g_hash_table_lookup(query, name)) : nullptr;
}

// Copies the value, so the result may outlive the query table; a missing parameter and an empty
// one look the same to the caller.
std::string text_of(GHashTable* query, const char* name) {
  const char* text = param(query, name);
  return text ? text : "";
}

// A whole number of pixels from 1 to kMaxPngSide, or 0.
std::uint32_t side_of(GHashTable* query, const char* name) {
  const char* text = param(query, name);
  guint64 n = 0;
  // Text with a sign, a space or trailing letters is refused as a whole, not read up to the first
  // bad character.
  if (!text || !g_ascii_string_to_unsigned(text, 10, 1, kMaxPngSide, &n, nullptr)) return 0;
  return static_cast<std::uint32_t>(n);
}

// Room made at once for a body's expected size, up to this: growing a
// buffer of tens of megabytes step by step copies it over and over.
constexpr std::size_t kBodyRoomAtOnce = std::size_t{256} << 20;

// The request's body, or nothing when it is larger than `limit` bytes.
std::optional<std::string> body_of(WebKitURISchemeRequest* request, std::size_t limit) {
  GObjectPtr<GInputStream> stream(webkit_uri_scheme_request_get_http_body(request));
  if (!stream) return std::string();
  std::string body;
  // `limit` comes from the query, not from bytes received, so the cap bounds what a large claim
  // can reserve: a 1000 x 2000 page reserves 8,000,000 bytes, a claim of 4 GB only 256 MiB.
  body.reserve(std::min(limit, kBodyRoomAtOnce));
  char chunk[1 << 16];
  for (;;) {
    gssize got = g_input_stream_read(stream.get(), chunk, sizeof chunk, nullptr, nullptr);
    if (got < 0) return std::nullopt;
    if (got == 0) return body;
    // A body of exactly `limit` bytes passes; a longer one is dropped as soon as a chunk would
    // cross the limit, without reading the rest.
    if (body.size() + static_cast<std::size_t>(got) > limit) return std::nullopt;
    body.append(chunk, static_cast<std::size_t>(got));
  }
}

void answer_bytes(WebKitURISchemeRequest* request, int status, const char* type, std::string bytes) {
  auto* held = new std::string(std::move(bytes));
  GBytes* data = g_bytes_new_with_free_func(held->data(), held->size(),
                                            [](gpointer p) { delete static_cast<std::string*>(p); }, held);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(data);
  // The length is asked of `data` because `bytes` has been moved from by now.
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(data)));
  webkit_uri_scheme_response_set_content_type(response, type);
  // Every status but 200 gets the 422 phrase, so a caller with another status needs a phrase added
  // here.
  webkit_uri_scheme_response_set_status(response, status, status == 200 ? "OK" : "Unprocessable Content");
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(data);
}

void answer_page_image(WebKitURISchemeRequest* request, GHashTable* query, TaskRunner& pool, UiPoster& ui) {
  const std::uint32_t width = side_of(query, "width");
  const std::uint32_t height = side_of(query, "height");
  std::optional<std::string> rgba;
  if (width && height) rgba = body_of(request, std::size_t{width} * height * 4);
  if (!rgba) {
    answer_bytes(request, 422, "text/plain; charset=utf-8", "The page image could not be read");
    return;
  }
  // The pool task and the UI callback use the request after this function has returned; the
  // callback drops this reference once it has answered.
  g_object_ref(request);
  pool.run([&ui, request, width, height, rgba = std::move(*rgba)]() mutable {
    // The UI callback is not mutable, so its captures are const; through the shared pointer it can
    // still move the PNG bytes out instead of copying them.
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

// The sizes of the posted files, "n,n,…", each a whole number of bytes.
std::optional<std::vector<std::size_t>> sizes_of(const char* text) {
  if (!text) return std::nullopt;
  std::vector<std::size_t> sizes;
  // An empty text splits into no items and gives an empty list, not a failure; "12,,5" has an
  // empty item, which does fail.
  gchar** items = g_strsplit(text, ",", -1);
  bool ok = true;
  for (gchar** item = items; *item && ok; ++item) {
    guint64 n = 0;
    // 0 is allowed, so an empty file can be saved. After a failure `n` is still pushed, but the
    // whole list is then discarded.
    ok = g_ascii_string_to_unsigned(*item, 10, 0, G_MAXUINT32, &n, nullptr);
    sizes.push_back(static_cast<std::size_t>(n));
  }
  g_strfreev(items);
  if (!ok) return std::nullopt;
  return sizes;
}

void answer_save(WebKitURISchemeRequest* request, GHashTable* query, Host& host, TaskRunner& pool, UiPoster& ui) {
  const std::string kind = text_of(query, "kind");
  std::optional<std::vector<std::size_t>> sizes = sizes_of(param(query, "sizes"));
  std::size_t total = 0;
  if (sizes) for (std::size_t n : *sizes) total += n;
  std::optional<std::string> body;
  // A single file must come with exactly one size, which is what lets the task call parts.front().
  // An unknown kind leaves `body` empty and is refused below.
  if (sizes && (kind == "series" || (kind == "file" && sizes->size() == 1))) body = body_of(request, total);
  // The body must match the sizes exactly: "3,5" needs 8 bytes, neither 7 nor 9. The cutting into
  // parts relies on this.
  if (!body || body->size() != total) {
    answer_bytes(request, 422, "text/plain; charset=utf-8", "The files to save could not be read");
    return;
  }
  g_object_ref(request);
  // The captures are evaluated here, while `query` is still alive; the task itself must not touch
  // the table.
  pool.run([&host, &ui, request, kind, files = std::move(*body), sizes = std::move(*sizes), default_name = text_of(query, "defaultName"),
            filter = text_of(query, "filterName"), ext = text_of(query, "ext")]() mutable {
    std::vector<std::string_view> parts;
    std::size_t at = 0;
    for (std::size_t n : sizes) {
      // The parts are views into `files`, not copies. With sizes 3 and 5 they cover bytes 0 to 2
      // and 3 to 7, and `at` ends at 8, the body's length.
      parts.push_back(std::string_view(files).substr(at, n));
      at += n;
    }
    Reply reply = kind == "file" ? save_file_bytes(host, default_name, parts.front(), filter, ext)
                                 : save_files_bytes(host, default_name, parts, filter, ext);
    // The views go first, since they would dangle once `files` is replaced.
    parts.clear();
    files = std::string();
    // The files and the page images before them were tens of megabytes.
    return_free_memory();
    auto text = std::make_shared<std::string>(reply_text(reply));
    ui.post([request, text] {
      // The status is 200 whatever the reply says: it tells the page that the request was read,
      // and the outcome of the save is in the reply text.
      answer_bytes(request, 200, "application/json", std::move(*text));
      g_object_unref(request);
    });
  });
}

}  // namespace

void answer_posted(WebKitURISchemeRequest* request, Host& host, TaskRunner& pool, UiPoster& ui) {
  const char* path = webkit_uri_scheme_request_get_path(request);
  GHashTable* query = nullptr;
  // If the URI does not parse or has no query, `query` stays null; the lookups then find nothing
  // and the request ends in a 422.
  if (GUri* uri = g_uri_parse(webkit_uri_scheme_request_get_uri(request), G_URI_FLAGS_NONE, nullptr)) {
    if (const char* q = g_uri_get_query(uri)) query = g_uri_parse_params(q, -1, "&", G_URI_PARAMS_NONE, nullptr);
    g_uri_unref(uri);
  }
  if (g_strcmp0(path, kPageImagePath) == 0) answer_page_image(request, query, pool, ui);
  else if (g_strcmp0(path, kSaveFilesPath) == 0) answer_save(request, query, host, pool, ui);
  else answer_bytes(request, 422, "text/plain; charset=utf-8", "Nothing is posted there");
  // Freed only after the handler has returned, as both handlers read their parameters from it.
  if (query) g_hash_table_unref(query);
}

}  // namespace tl2
