#include "dialogs.h"

#include <memory>

namespace tl2 {

namespace {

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

}  // namespace

void show_save_dialog(GtkWindow* parent, const std::string& default_name, const std::string& filter_name,
                      const std::string& ext, std::function<void(SaveChoice)> answer) {
  // Modal to the window, so the page cannot start a second save meanwhile.
  GtkFileChooserNative* dialog = gtk_file_chooser_native_new(nullptr, parent,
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

// The files the save dialog never named (the extension added, or a numbered
// series) are asked about as GTK's file chooser asks about the name it shows.
void show_replace_question(GtkWindow* parent, const std::vector<std::string>& paths,
                           std::function<void(bool)> answer) {
  if (!parent || paths.empty()) {
    answer(false);
    return;
  }
  constexpr size_t kNamesListed = 8;
  GtkWidget* dialog = gtk_message_dialog_new(
      parent, static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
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

}  // namespace tl2
