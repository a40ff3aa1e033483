#include "web_view.h"

#include <string>

#include "bridge_script.h"
#include "gobject_ptr.h"
#include "held_files.h"
#include "store.h"

namespace tl2 {

namespace {

constexpr const char* kScheme = "torquelink";
constexpr const char* kOrigin = "torquelink://app/";

std::string join(const char* dir, const char* name) {
  gchar* path = g_build_filename(dir, name, nullptr);
  std::string result = path;
  g_free(path);
  return result;
}

// The web process's own watch over its memory. A long report's print lays
// out hundreds of vector pages of about 5 MB each in the engine. Once the
// print is over the page takes them off their image elements, but each
// document still holds every picture it loaded until the engine's watch
// finds the process over its strict level; by default that is at half of
// 3 GB, looked at every 30 s, and some 800 MB of a 180-page print stayed for
// good. Looked at every 5 s against 1 GB, the engine drops its caches above
// 40 % and, above 50 %, also what documents hold that nothing shows and its
// script garbage. The web process of a store of 131,070 records stays near
// 250 MB, below both. It is never killed for its size: a print or an export
// may need more for a while.
WebKitMemoryPressureSettings* web_process_memory_watch() {
  WebKitMemoryPressureSettings* watch = webkit_memory_pressure_settings_new();
  webkit_memory_pressure_settings_set_memory_limit(watch, 1024);  // MB
  webkit_memory_pressure_settings_set_conservative_threshold(watch, 0.4);
  webkit_memory_pressure_settings_set_strict_threshold(watch, 0.5);
  webkit_memory_pressure_settings_set_kill_threshold(watch, 0);  // never
  webkit_memory_pressure_settings_set_poll_interval(watch, 5);   // seconds
  return watch;
}

// ---- Held files under the private origin ----

struct PostedRoute {
  PostedHandler handler;
  // Passed through to the handler and not freed with the route, so it must stay valid as long as
  // requests can arrive.
  gpointer data;
};

void answer_scheme_request(WebKitURISchemeRequest* request, gpointer route) {
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  // Posts come only from the application page, as bridge messages do.
  WebKitWebView* from = webkit_uri_scheme_request_get_web_view(request);
  // Both the requested URI and the page currently in the view must be under the origin. A POST
  // that fails either test is not passed on; it falls through and is treated as a plain file
  // request.
  if (from_private_origin(uri) && from && from_private_origin(webkit_web_view_get_uri(from)) &&
      g_strcmp0(webkit_uri_scheme_request_get_http_method(request), "POST") == 0) {
    auto* posted = static_cast<PostedRoute*>(route);
    // From here the handler owes the request its answer, at once or later; nothing below runs for
    // it.
    posted->handler(request, posted->data);
    return;
  }
  // Null when the path holds a malformed escape such as "%zz"; that request then gets the 404.
  gchar* path = g_uri_unescape_string(webkit_uri_scheme_request_get_path(request), nullptr);
  std::optional<std::string> bytes;
  if (from_private_origin(uri) && path) bytes = held_file_bytes(path);
  std::string content_type = bytes ? content_type_for(path) : "text/plain; charset=utf-8";
  bool is_html = bytes && content_type.starts_with("text/html");
  g_free(path);

  // Moving the string out leaves the optional engaged, so the tests of `bytes` for the status
  // below still tell found from missing.
  std::string body = bytes ? std::move(*bytes) : std::string("Not found");
  // Copies the body, since the stream may be read after this function has returned and `body` is
  // gone.
  GBytes* data = g_bytes_new(body.data(), body.size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(data);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(body.size()));
  webkit_uri_scheme_response_set_content_type(response, content_type.c_str());
  webkit_uri_scheme_response_set_status(response, bytes ? 200 : 404, bytes ? "OK" : "Not Found");
  // The policy goes with documents only; a script or image loaded by a page falls under that
  // page's policy.
  if (is_html) {
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Security-Policy", content_security_policy().c_str());
    webkit_uri_scheme_response_set_http_headers(response, headers);  // takes ownership
  }
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(data);
}

// ---- Lock-down ----

gboolean decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    // Ignoring the decision and returning TRUE go together: TRUE tells WebKit that the decision
    // has been made and stops its default handling.
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
    auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(navigation);
    // Also keeps a file dropped outside the page's drop zones from replacing the page.
    if (!from_private_origin(webkit_uri_request_get_uri(webkit_navigation_action_get_request(action)))) {
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
  }
  // Navigation within the origin and response decisions are left to WebKit's default handling.
  return FALSE;
}

bool is_zoom_key(guint keyval) {
  switch (keyval) {
    // On many layouts plus is Shift with the equals key, so the equals key counts as well; the
    // keypad sends key values of its own.
    case GDK_KEY_plus: case GDK_KEY_minus: case GDK_KEY_equal: case GDK_KEY_0:
    case GDK_KEY_KP_Add: case GDK_KEY_KP_Subtract: case GDK_KEY_KP_0: case GDK_KEY_KP_Equal:
      return true;
    default:
      return false;
  }
}

gboolean swallow_zoom_scroll(GtkWidget*, GdkEventScroll* event, gpointer) {
  // TRUE ends the event before the view's own scroll handling sees it; scrolling without Ctrl goes
  // on as usual.
  return (event->state & GDK_CONTROL_MASK) != 0;
}

void keep_zoom_at_one(WebKitWebView* view, GParamSpec*, gpointer) {
  // Catches a zoom change that came by any other way. Setting the level notifies again, and the
  // comparison ends that: 1.25 is set to 1.0, and the second call finds 1.0 and does nothing.
  if (webkit_web_view_get_zoom_level(view) != 1.0) webkit_web_view_set_zoom_level(view, 1.0);
}

// The context menu keeps only editing entries: no reload, navigation,
// new windows, downloads or inspector.
gboolean trim_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult*, gpointer) {
  // A list of what stays, so an entry WebKit adds in the future is removed until it is named here.
  static const WebKitContextMenuAction kept[] = {
      WEBKIT_CONTEXT_MENU_ACTION_COPY, WEBKIT_CONTEXT_MENU_ACTION_CUT, WEBKIT_CONTEXT_MENU_ACTION_PASTE,
      WEBKIT_CONTEXT_MENU_ACTION_DELETE, WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL,
      WEBKIT_CONTEXT_MENU_ACTION_INPUT_METHODS, WEBKIT_CONTEXT_MENU_ACTION_UNICODE,
      WEBKIT_CONTEXT_MENU_ACTION_SPELLING_GUESS, WEBKIT_CONTEXT_MENU_ACTION_NO_GUESSES_FOUND,
      WEBKIT_CONTEXT_MENU_ACTION_IGNORE_SPELLING, WEBKIT_CONTEXT_MENU_ACTION_LEARN_SPELLING,
      WEBKIT_CONTEXT_MENU_ACTION_PASTE_AS_PLAIN_TEXT, WEBKIT_CONTEXT_MENU_ACTION_INSERT_EMOJI,
  };
  // Removing an item changes the menu's own list, so the loop walks a copy. The copy is shallow:
  // g_list_free releases its links, not the items.
  GList* items = g_list_copy(webkit_context_menu_get_items(menu));
  for (GList* l = items; l; l = l->next) {
    auto* item = WEBKIT_CONTEXT_MENU_ITEM(l->data);
    WebKitContextMenuAction action = webkit_context_menu_item_get_stock_action(item);
    bool keep = webkit_context_menu_item_is_separator(item);
    for (WebKitContextMenuAction k : kept) keep = keep || action == k;
    if (!keep) webkit_context_menu_remove(menu, item);
  }
  g_list_free(items);
  // Starts true so that a menu left with no items at all is also suppressed, not just one with
  // leftover separators.
  bool only_separators = true;
  for (GList* l = webkit_context_menu_get_items(menu); l; l = l->next)
    only_separators = only_separators && webkit_context_menu_item_is_separator(WEBKIT_CONTEXT_MENU_ITEM(l->data));
  return only_separators;  // TRUE shows no menu at all
}

}  // namespace

bool from_private_origin(const char* uri) { return uri && g_str_has_prefix(uri, kOrigin); }

gboolean swallow_zoom_keys(GtkWidget*, GdkEventKey* event, gpointer) {
  // Other modifiers are not looked at, so Ctrl with Shift and plus is caught as well.
  return (event->state & GDK_CONTROL_MASK) && is_zoom_key(event->keyval);
}

WebKitWebView* make_locked_web_view(BridgeMessageHandler on_message, PostedHandler on_posted, gpointer handler_data) {
  const std::string data_dir = join(g_get_user_data_dir(), kAppId);
  const std::string cache_dir = join(g_get_user_cache_dir(), kAppId);
  GObjectPtr<WebKitWebsiteDataManager> data(webkit_website_data_manager_new(
      "base-data-directory", data_dir.c_str(), "base-cache-directory", cache_dir.c_str(), nullptr));
  g_autoptr(WebKitMemoryPressureSettings) watch = web_process_memory_watch();
  auto* context = WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", data.get(),
                                                  "memory-pressure-settings", watch, nullptr));
  webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  webkit_web_context_register_uri_scheme(context, kScheme, answer_scheme_request,
                                         new PostedRoute{on_posted, handler_data},
                                         [](gpointer route) { delete static_cast<PostedRoute*>(route); });
  // A secure origin keeps local storage and the other secure-context features.
  webkit_security_manager_register_uri_scheme_as_secure(webkit_web_context_get_security_manager(context), kScheme);

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  webkit_user_content_manager_register_script_message_handler_with_reply(content, kMessageHandler, nullptr);
  const std::string signal = std::string("script-message-with-reply-received::") + kMessageHandler;
  g_signal_connect(content, signal.c_str(), G_CALLBACK(on_message), handler_data);
  WebKitUserScript* bridge = webkit_user_script_new(kBridgeScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, bridge);
  webkit_user_script_unref(bridge);

  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
  // The page is a flat document of tables and forms. Composited in OpenGL,
  // every repaint of the table costs 50-150 ms more where the GL is software
  // (a machine without a GPU driver, a remote or virtual display); painted
  // directly it stays within a frame, and a GPU gains it nothing noticeable.
  webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);

  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager",
                                            content, "settings", settings, nullptr));
  g_object_unref(settings);
  g_object_unref(content);
  g_object_unref(context);

  g_signal_connect(view, "decide-policy", G_CALLBACK(decide_policy), nullptr);
  g_signal_connect(view, "context-menu", G_CALLBACK(trim_context_menu), nullptr);
  g_signal_connect(view, "scroll-event", G_CALLBACK(swallow_zoom_scroll), nullptr);
  g_signal_connect(view, "notify::zoom-level", G_CALLBACK(keep_zoom_at_one), nullptr);
  return view;
}

}  // namespace tl2
