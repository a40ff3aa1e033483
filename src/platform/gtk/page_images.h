#pragma once
// Report pages as PNG files: the page posts a page's pixels to
// torquelink://app/page-image?width=&height= (the body its 8-bit RGBA rows,
// top first) and gets the PNG file's bytes back, encoded on the worker pool
// while it draws its next page. Bytes travel as a request's body: a bridge
// message carries only text, a third larger and slow to read.
#include <webkit2/webkit2.h>

#include "dispatcher.h"

namespace tl2 {

// Reads the request (a POST with sizes that match its body) and finishes it
// later from the UI thread: 200 with image/png, or 422 with the reason as text.
void answer_page_image(WebKitURISchemeRequest* request, TaskRunner& pool, UiPoster& ui);

}  // namespace tl2
