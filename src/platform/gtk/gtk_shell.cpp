#include "gtk_shell.h"

#include <gtk/gtk.h>
#include <gtk/gtkunixprint.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "bridge_script.h"
#include "dispatcher.h"
#include "held_files.h"
#include "printers.h"
#include "store.h"
#include "worker_pool.h"

namespace tl2 {

namespace {

constexpr const char* kScheme = "torquelink";
constexpr const char* kOrigin = "torquelink://app/";
constexpr const char* kStartPage = "torquelink://app/index.html";
constexpr const char* kMessageHandler = "tl2";
constexpr const char* kEventName = "tl2-host-event";
// Enough for a save dialog, an upload and a detection poll at the same time.
constexpr unsigned kWorkers = 4;
// How long a closing window waits for the page to hand over what it is
// sending (a change made just before the close) before the program ends.
// The window is gone at once; only a stuck page makes the program wait this long.
constexpr guint kCloseFlushMs = 10000;

bool from_private_origin(const char* uri) { return uri && g_str_has_prefix(uri, kOrigin); }

std::string join(const char* dir, const char* name) {
  gchar* path = g_build_filename(dir, name, nullptr);
  std::string result = path;
  g_free(path);
  return result;
}

template <typename T>
struct GObjectDeleter {
  void operator()(T* object) const { if (object) g_object_unref(object); }
};
template <typename T>
using GObjectPtr = std::unique_ptr<T, GObjectDeleter<T>>;

// ---- Held files under the private origin ----

void answer_scheme_request(WebKitURISchemeRequest* request, gpointer) {
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  gchar* path = g_uri_unescape_string(webkit_uri_scheme_request_get_path(request), nullptr);
  std::optional<std::string> bytes;
  if (from_private_origin(uri) && path) bytes = held_file_bytes(path);
  std::string content_type = bytes ? content_type_for(path) : "text/plain; charset=utf-8";
  bool is_html = bytes && content_type.starts_with("text/html");
  g_free(path);

  std::string body = bytes ? std::move(*bytes) : std::string("Not found");
  GBytes* data = g_bytes_new(body.data(), body.size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(data);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(body.size()));
  webkit_uri_scheme_response_set_content_type(response, content_type.c_str());
  webkit_uri_scheme_response_set_status(response, bytes ? 200 : 404, bytes ? "OK" : "Not Found");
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

// ---- Lock-down of the web view ----

gboolean decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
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
  return FALSE;
}

bool is_zoom_key(guint keyval) {
  switch (keyval) {
    case GDK_KEY_plus: case GDK_KEY_minus: case GDK_KEY_equal: case GDK_KEY_0:
    case GDK_KEY_KP_Add: case GDK_KEY_KP_Subtract: case GDK_KEY_KP_0: case GDK_KEY_KP_Equal:
      return true;
    default:
      return false;
  }
}

gboolean swallow_zoom_keys(GtkWidget*, GdkEventKey* event, gpointer) {
  return (event->state & GDK_CONTROL_MASK) && is_zoom_key(event->keyval);
}

gboolean swallow_zoom_scroll(GtkWidget*, GdkEventScroll* event, gpointer) {
  return (event->state & GDK_CONTROL_MASK) != 0;
}

void keep_zoom_at_one(WebKitWebView* view, GParamSpec*, gpointer) {
  if (webkit_web_view_get_zoom_level(view) != 1.0) webkit_web_view_set_zoom_level(view, 1.0);
}

// The context menu keeps only editing entries: no reload, navigation,
// new windows, downloads or inspector.
gboolean trim_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult*, gpointer) {
  static const WebKitContextMenuAction kept[] = {
      WEBKIT_CONTEXT_MENU_ACTION_COPY, WEBKIT_CONTEXT_MENU_ACTION_CUT, WEBKIT_CONTEXT_MENU_ACTION_PASTE,
      WEBKIT_CONTEXT_MENU_ACTION_DELETE, WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL,
      WEBKIT_CONTEXT_MENU_ACTION_INPUT_METHODS, WEBKIT_CONTEXT_MENU_ACTION_UNICODE,
      WEBKIT_CONTEXT_MENU_ACTION_SPELLING_GUESS, WEBKIT_CONTEXT_MENU_ACTION_NO_GUESSES_FOUND,
      WEBKIT_CONTEXT_MENU_ACTION_IGNORE_SPELLING, WEBKIT_CONTEXT_MENU_ACTION_LEARN_SPELLING,
      WEBKIT_CONTEXT_MENU_ACTION_PASTE_AS_PLAIN_TEXT, WEBKIT_CONTEXT_MENU_ACTION_INSERT_EMOJI,
  };
  GList* items = g_list_copy(webkit_context_menu_get_items(menu));
  for (GList* l = items; l; l = l->next) {
    auto* item = WEBKIT_CONTEXT_MENU_ITEM(l->data);
    WebKitContextMenuAction action = webkit_context_menu_item_get_stock_action(item);
    bool keep = webkit_context_menu_item_is_separator(item);
    for (WebKitContextMenuAction k : kept) keep = keep || action == k;
    if (!keep) webkit_context_menu_remove(menu, item);
  }
  g_list_free(items);
  bool only_separators = true;
  for (GList* l = webkit_context_menu_get_items(menu); l; l = l->next)
    only_separators = only_separators && webkit_context_menu_item_is_separator(WEBKIT_CONTEXT_MENU_ITEM(l->data));
  return only_separators;  // TRUE shows no menu at all
}

// ---- The shell ----

class GtkShell final : public Host, public UiPoster {
 public:
  GtkShell(const CommandTable& table, AppState& state)
      : dispatcher_(table, CommandContext{*this, state}, pool_, request_lane_, *this) {}

  int run();

  // Host
  void emit(const std::string& event, const Json& payload) override;
  SaveChoice ask_save_path(const std::string& default_name, const std::string& filter_name,
                           const std::string& ext) override;
  bool confirm_replace(const std::vector<std::string>& paths) override;
  std::optional<std::string> print_page() override;
  void quit(int status) override;
  std::optional<std::string> user_data_dir() override;

  // UiPoster
  void post(std::function<void()> work) override;

 private:
  WebKitWebView* make_web_view();
  static gboolean on_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                             gpointer self);
  void handle_message(JSCValue* message, WebKitScriptMessageReply* reply);
  void show_save_dialog(const std::string& default_name, const std::string& filter_name, const std::string& ext,
                        std::function<void(SaveChoice)> answer);
  void show_replace_question(const std::vector<std::string>& paths, std::function<void(bool)> answer);
  void run_print_dialog();
  void print_chosen(bool accepted);
  static gboolean on_delete_event(GtkWidget*, GdkEvent*, gpointer self);
  void end_after_page_flush();
  static void on_window_destroyed(GtkWidget*, gpointer self);

  WorkerPool pool_{kWorkers};
  WorkerPool request_lane_{1};  // one thread: requests are read, and the store written, in order
  Dispatcher dispatcher_;
  bool closing_ = false;
  GtkWidget* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  GObjectPtr<WebKitPrintOperation> print_operation_;
  // The panel's last choices, offered again at the next print of this run.
  GObjectPtr<GtkPrintSettings> print_settings_;
  GObjectPtr<GtkPageSetup> page_setup_;
  GtkWidget* print_dialog_ = nullptr;
  int exit_status_ = 0;
};

void GtkShell::post(std::function<void()> work) {
  auto* heap = new std::function<void()>(std::move(work));
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      heap, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

std::optional<std::string> GtkShell::user_data_dir() {
  const char* dir = g_get_user_data_dir();
  if (!dir || !*dir) return std::nullopt;
  return std::string(dir);
}

void GtkShell::quit(int status) {
  exit_status_ = status;
  gtk_main_quit();
}

void GtkShell::emit(const std::string& event, const Json& payload) {
  // ASCII-only JSON is a valid script literal whatever the texts hold.
  Json detail = {{"event", event}, {"payload", payload}};
  std::string script = std::string("window.dispatchEvent(new CustomEvent('") + kEventName +
                       "', {detail: " + detail.dump(-1, ' ', true, Json::error_handler_t::replace) + "}));";
  post([this, script] {
    if (view_)
      webkit_web_view_evaluate_javascript(view_, script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                          nullptr, nullptr, nullptr, nullptr);
  });
}

gboolean GtkShell::on_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                              gpointer self) {
  static_cast<GtkShell*>(self)->handle_message(message, reply);
  return TRUE;
}

void GtkShell::handle_message(JSCValue* message, WebKitScriptMessageReply* reply) {
  // Keep the reply and its script context until the command answers.
  webkit_script_message_reply_ref(reply);
  JSCContext* context = JSC_CONTEXT(g_object_ref(jsc_value_get_context(message)));
  auto answer = [reply, context](std::string text) {
    JSCValue* value = jsc_value_new_string(context, text.c_str());
    webkit_script_message_reply_return_value(reply, value);
    g_object_unref(value);
    g_object_unref(context);
    webkit_script_message_reply_unref(reply);
  };

  // Only the page served under the private origin may call the host.
  if (!view_ || !from_private_origin(webkit_web_view_get_uri(view_))) {
    answer(reply_text(Reply::fail("request refused: not from the application page")));
    return;
  }
  std::string text;
  if (jsc_value_is_string(message)) {
    gchar* chars = jsc_value_to_string(message);
    text = chars;
    g_free(chars);
  }
  dispatcher_.submit(std::move(text), std::move(answer));
}

SaveChoice GtkShell::ask_save_path(const std::string& default_name, const std::string& filter_name,
                                   const std::string& ext) {
  auto answer = std::make_shared<std::promise<SaveChoice>>();
  std::future<SaveChoice> choice = answer->get_future();
  post([=, this] {
    show_save_dialog(default_name, filter_name, ext, [answer](SaveChoice c) { answer->set_value(std::move(c)); });
  });
  return choice.get();
}

// "*.png" matching any letter case, as users name files Report.PNG as well.
std::string any_case_pattern(const std::string& ext) {
  std::string pattern = "*.";
  for (char c : ext) {
    if (g_ascii_isalpha(c)) {
      pattern += '[';
      pattern += g_ascii_tolower(c);
      pattern += g_ascii_toupper(c);
      pattern += ']';
    } else if (c == '*' || c == '?' || c == '[' || c == ']') {
      pattern += '[';
      pattern += c;
      pattern += ']';
    } else {
      pattern += c;
    }
  }
  return pattern;
}

// Answers the waiting worker with the dialog's outcome.
void on_save_dialog_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  std::unique_ptr<std::function<void(SaveChoice)>> answer(static_cast<std::function<void(SaveChoice)>*>(data));
  SaveChoice choice{SaveChoice::Kind::cancelled, {}};
  if (response == GTK_RESPONSE_ACCEPT) {
    GFile* file = gtk_file_chooser_get_file(GTK_FILE_CHOOSER(dialog));
    gchar* path = file ? g_file_get_path(file) : nullptr;
    choice = path ? SaveChoice{SaveChoice::Kind::chosen, path}
                  : SaveChoice{SaveChoice::Kind::failed, "The chosen location is not a local file"};
    g_free(path);
    if (file) g_object_unref(file);
  }
  (*answer)(std::move(choice));
  g_object_unref(dialog);
}

void GtkShell::show_save_dialog(const std::string& default_name, const std::string& filter_name,
                                const std::string& ext, std::function<void(SaveChoice)> answer) {
  // Modal to the window, so the page cannot start a second save meanwhile.
  GtkFileChooserNative* dialog = gtk_file_chooser_native_new(nullptr, GTK_WINDOW(window_),
                                                             GTK_FILE_CHOOSER_ACTION_SAVE, nullptr, nullptr);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
  gtk_file_chooser_set_current_name(chooser, default_name.c_str());
  GtkFileFilter* filter = gtk_file_filter_new();
  gtk_file_filter_set_name(filter, filter_name.c_str());
  gtk_file_filter_add_pattern(filter, any_case_pattern(ext).c_str());
  gtk_file_chooser_add_filter(chooser, filter);

  auto* pending = new std::function<void(SaveChoice)>(std::move(answer));
  g_signal_connect(dialog, "response", G_CALLBACK(on_save_dialog_response), pending);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

bool GtkShell::confirm_replace(const std::vector<std::string>& paths) {
  auto answer = std::make_shared<std::promise<bool>>();
  std::future<bool> replace = answer->get_future();
  post([=, this] { show_replace_question(paths, [answer](bool yes) { answer->set_value(yes); }); });
  return replace.get();
}

// GTK's own words for this question, in the user's language as the file
// chooser shows them; "%s" is filled by hand so a translation can never
// mislead a format routine.
std::string gtk_text(const char* english, const std::string& fill = {}) {
  std::string text = g_dgettext("gtk30", english);
  if (size_t at = text.find("%s"); at != std::string::npos) text.replace(at, 2, fill);
  return text;
}

std::string display_name(const std::string& path, bool folder_part) {
  gchar* part = folder_part ? g_path_get_dirname(path.c_str()) : g_path_get_basename(path.c_str());
  gchar* shown = g_filename_display_name(part);
  std::string text = shown;
  g_free(shown);
  g_free(part);
  return text;
}

// The files the save dialog never named (the extension added, or a numbered
// series) are asked about as GTK's file chooser asks about the name it shows.
void GtkShell::show_replace_question(const std::vector<std::string>& paths, std::function<void(bool)> answer) {
  if (!window_ || paths.empty()) {
    answer(false);
    return;
  }
  constexpr size_t kNamesListed = 8;
  GtkWidget* dialog = gtk_message_dialog_new(
      GTK_WINDOW(window_), static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
      GTK_MESSAGE_QUESTION, GTK_BUTTONS_NONE, "%s",
      gtk_text("A file named “%s” already exists.  Do you want to replace it?", display_name(paths[0], false)).c_str());
  std::string details =
      gtk_text("The file already exists in “%s”.  Replacing it will overwrite its contents.", display_name(paths[0], true));
  if (paths.size() > 1) {
    details += "\n";
    for (size_t i = 0; i < paths.size() && i < kNamesListed; ++i) details += "\n" + display_name(paths[i], false);
    if (paths.size() > kNamesListed) details += "\n…";
  }
  gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", details.c_str());
  gtk_dialog_add_button(GTK_DIALOG(dialog), g_dgettext("gtk30", "_Cancel"), GTK_RESPONSE_CANCEL);
  gtk_dialog_add_button(GTK_DIALOG(dialog), g_dgettext("gtk30", "_Replace"), GTK_RESPONSE_ACCEPT);
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);

  auto* pending = new std::function<void(bool)>(std::move(answer));
  g_signal_connect(dialog, "response", G_CALLBACK(+[](GtkDialog* d, gint response, gpointer data) {
                     std::unique_ptr<std::function<void(bool)>> reply(static_cast<std::function<void(bool)>*>(data));
                     (*reply)(response == GTK_RESPONSE_ACCEPT);
                     gtk_widget_destroy(GTK_WIDGET(d));
                   }),
                   pending);
  gtk_widget_show(dialog);
}

std::optional<std::string> GtkShell::print_page() {
  if (!view_ || !window_) return "The web view is not available";
  // The print panel runs its own loop; start it after this reply is sent.
  post([this] { run_print_dialog(); });
  return std::nullopt;
}

// The chosen paper with the margins that centre one report page on each
// sheet, scaled to fit: the paper the user picked in the panel is known only
// once the panel closes, and the page prints each report page as one image
// that fills the printable width.
GtkPageSetup* report_sheet_setup(GtkPageSetup* chosen) {
  GtkPageSetup* setup = gtk_page_setup_copy(chosen);
  GtkPageOrientation orientation = gtk_page_setup_get_orientation(setup);
  bool landscape =
      orientation == GTK_PAGE_ORIENTATION_LANDSCAPE || orientation == GTK_PAGE_ORIENTATION_REVERSE_LANDSCAPE;
  // GTK keeps margins on the portrait paper's edges; on a landscape sheet
  // its top and bottom margins are the sheet's sides.
  double sides = std::max(gtk_page_setup_get_left_margin(setup, GTK_UNIT_POINTS),
                          gtk_page_setup_get_right_margin(setup, GTK_UNIT_POINTS));
  double ends = std::max(gtk_page_setup_get_top_margin(setup, GTK_UNIT_POINTS),
                         gtk_page_setup_get_bottom_margin(setup, GTK_UNIT_POINTS));
  if (landscape) std::swap(sides, ends);
  SheetMargins m = report_sheet_margins(gtk_page_setup_get_paper_width(setup, GTK_UNIT_POINTS),
                                        gtk_page_setup_get_paper_height(setup, GTK_UNIT_POINTS), sides, ends);
  double left_right = landscape ? m.vertical : m.horizontal;
  double top_bottom = landscape ? m.horizontal : m.vertical;
  gtk_page_setup_set_left_margin(setup, left_right, GTK_UNIT_POINTS);
  gtk_page_setup_set_right_margin(setup, left_right, GTK_UNIT_POINTS);
  gtk_page_setup_set_top_margin(setup, top_bottom, GTK_UNIT_POINTS);
  gtk_page_setup_set_bottom_margin(setup, top_bottom, GTK_UNIT_POINTS);
  return setup;
}

// The system's print panel, with the options WebKit's own panel offers. The
// page sets its own margins: the paper starts with none from us.
void GtkShell::run_print_dialog() {
  if (!view_ || !window_ || print_dialog_) return;
  if (!print_settings_) print_settings_.reset(gtk_print_settings_new());
  if (!page_setup_) {
    page_setup_.reset(gtk_page_setup_new());
    gtk_page_setup_set_top_margin(page_setup_.get(), 0, GTK_UNIT_POINTS);
    gtk_page_setup_set_right_margin(page_setup_.get(), 0, GTK_UNIT_POINTS);
    gtk_page_setup_set_bottom_margin(page_setup_.get(), 0, GTK_UNIT_POINTS);
    gtk_page_setup_set_left_margin(page_setup_.get(), 0, GTK_UNIT_POINTS);
  }
  print_dialog_ = gtk_print_unix_dialog_new(nullptr, GTK_WINDOW(window_));
  auto* panel = GTK_PRINT_UNIX_DIALOG(print_dialog_);
  gtk_print_unix_dialog_set_manual_capabilities(
      panel, static_cast<GtkPrintCapabilities>(GTK_PRINT_CAPABILITY_NUMBER_UP | GTK_PRINT_CAPABILITY_NUMBER_UP_LAYOUT |
                                               GTK_PRINT_CAPABILITY_PAGE_SET | GTK_PRINT_CAPABILITY_REVERSE |
                                               GTK_PRINT_CAPABILITY_COPIES | GTK_PRINT_CAPABILITY_COLLATE |
                                               GTK_PRINT_CAPABILITY_SCALE));
  gtk_print_unix_dialog_set_settings(panel, print_settings_.get());
  gtk_print_unix_dialog_set_page_setup(panel, page_setup_.get());
  gtk_print_unix_dialog_set_embed_page_setup(panel, TRUE);
  gtk_window_set_modal(GTK_WINDOW(print_dialog_), TRUE);
  g_signal_connect(print_dialog_, "response", G_CALLBACK(+[](GtkDialog*, gint response, gpointer self) {
                     static_cast<GtkShell*>(self)->print_chosen(response == GTK_RESPONSE_OK);
                   }),
                   this);
  gtk_widget_show(print_dialog_);
}

// Prints with the panel's choices (printer, copies, paper), the paper's
// margins set so that every report page lands on a sheet of its own.
void GtkShell::print_chosen(bool accepted) {
  auto* panel = GTK_PRINT_UNIX_DIALOG(print_dialog_);
  if (accepted) {
    print_settings_.reset(gtk_print_unix_dialog_get_settings(panel));
    page_setup_.reset(GTK_PAGE_SETUP(g_object_ref(gtk_print_unix_dialog_get_page_setup(panel))));
  }
  gtk_widget_destroy(print_dialog_);
  print_dialog_ = nullptr;
  if (!accepted || !view_) return;
  GObjectPtr<GtkPageSetup> sheet(report_sheet_setup(page_setup_.get()));
  // The previous operation may still be sending its job; it is released only now.
  print_operation_.reset(webkit_print_operation_new(view_));
  webkit_print_operation_set_print_settings(print_operation_.get(), print_settings_.get());
  webkit_print_operation_set_page_setup(print_operation_.get(), sheet.get());
  webkit_print_operation_print(print_operation_.get());
}

WebKitWebView* GtkShell::make_web_view() {
  const std::string data_dir = join(g_get_user_data_dir(), kAppId);
  const std::string cache_dir = join(g_get_user_cache_dir(), kAppId);
  GObjectPtr<WebKitWebsiteDataManager> data(webkit_website_data_manager_new(
      "base-data-directory", data_dir.c_str(), "base-cache-directory", cache_dir.c_str(), nullptr));
  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(data.get());
  webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  webkit_web_context_register_uri_scheme(context, kScheme, answer_scheme_request, this, nullptr);
  // A secure origin keeps local storage and the other secure-context features.
  webkit_security_manager_register_uri_scheme_as_secure(webkit_web_context_get_security_manager(context), kScheme);

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  webkit_user_content_manager_register_script_message_handler_with_reply(content, kMessageHandler, nullptr);
  g_signal_connect(content, "script-message-with-reply-received::tl2", G_CALLBACK(on_message), this);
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

// Closing the window: it goes at once, but the program ends only after the
// page has handed over what it was sending (a save of a change made just
// before the close), and run() then writes every save received.
gboolean GtkShell::on_delete_event(GtkWidget* window, GdkEvent*, gpointer self) {
  auto* shell = static_cast<GtkShell*>(self);
  gtk_widget_hide(window);
  shell->end_after_page_flush();
  return TRUE;
}

void GtkShell::end_after_page_flush() {
  if (closing_) return;
  closing_ = true;
  // The page's messages reach us in the order it sent them: once the page
  // has sent the last message of a save it was sending, and answered this
  // call, everything it sent is here. A page that does not answer in time
  // does not keep the program from ending.
  auto end = [](gpointer) -> gboolean {
    if (gtk_main_level() > 0) gtk_main_quit();
    return G_SOURCE_REMOVE;
  };
  g_timeout_add(kCloseFlushMs, end, nullptr);
  webkit_web_view_call_async_javascript_function(
      view_, "if (window.tl2Bridge) await window.tl2Bridge.sent(); return 0;", -1, nullptr, nullptr, nullptr,
      nullptr,
      [](GObject*, GAsyncResult*, gpointer) {
        if (gtk_main_level() > 0) gtk_main_quit();
      },
      nullptr);
}

// Closing the window ends the program, with status 0 unless exit_app set one.
void GtkShell::on_window_destroyed(GtkWidget*, gpointer self) {
  auto* shell = static_cast<GtkShell*>(self);
  shell->window_ = nullptr;
  shell->view_ = nullptr;
  if (gtk_main_level() > 0) gtk_main_quit();
}

int GtkShell::run() {
  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window_), "Torquelink 2");
  gtk_window_set_default_size(GTK_WINDOW(window_), 1024, 768);
  gtk_window_set_position(GTK_WINDOW(window_), GTK_WIN_POS_CENTER);
  g_signal_connect(window_, "key-press-event", G_CALLBACK(swallow_zoom_keys), nullptr);
  g_signal_connect(window_, "delete-event", G_CALLBACK(on_delete_event), this);
  g_signal_connect(window_, "destroy", G_CALLBACK(on_window_destroyed), this);

  view_ = make_web_view();
  // The minimum inner size: the window cannot shrink below its content.
  gtk_widget_set_size_request(GTK_WIDGET(view_), 1000, 700);
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
  webkit_web_view_load_uri(view_, kStartPage);
  gtk_widget_show_all(window_);
  gtk_widget_grab_focus(GTK_WIDGET(view_));

  gtk_main();
  // Every save the page sent is written before the program ends.
  request_lane_.finish();
  if (window_) gtk_widget_destroy(window_);
  return exit_status_;
}

}  // namespace

std::optional<int> run_gtk_shell(int argc, char** argv, const CommandTable& table, AppState& state) {
  g_set_prgname(kAppId);
  g_set_application_name("Torquelink 2");
  if (!gtk_init_check(&argc, &argv)) return std::nullopt;
  gtk_window_set_default_icon_name(kAppId);
  // Never destroyed: background commands may still be running when the
  // program ends, and the process exits without waiting for them.
  auto* shell = new GtkShell(table, state);
  return shell->run();
}

}  // namespace tl2
