#pragma once
// The web view of the window, locked to the page: the private "torquelink"
// origin serving the held files, the bridge script injected at document
// start, and nothing else: no navigation elsewhere, no new windows, no
// developer tools, no zoom, a context menu of editing entries only.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace tl2 {

inline constexpr const char* kStartPage = "torquelink://app/index.html";
// The name under which the page's bridge messages arrive.
inline constexpr const char* kMessageHandler = "tl2";

// Whether a URI is under the private origin.
bool from_private_origin(const char* uri);

// Called with every bridge message (signal "script-message-with-reply-received").
using BridgeMessageHandler = gboolean (*)(WebKitUserContentManager*, JSCValue* message,
                                          WebKitScriptMessageReply* reply, gpointer data);

// Called with each request the page posts to the private origin; the handler finishes it.
using PostedHandler = void (*)(WebKitURISchemeRequest* request, gpointer data);

// A new web view (floating reference) as described above, its bridge
// messages going to `on_message` and its posted requests to `on_posted`, each with `data`.
WebKitWebView* make_locked_web_view(BridgeMessageHandler on_message, PostedHandler on_posted, gpointer data);

// For the window's key presses: Ctrl with + - = 0 would zoom the page.
gboolean swallow_zoom_keys(GtkWidget*, GdkEventKey* event, gpointer);

}  // namespace tl2
