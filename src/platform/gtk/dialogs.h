#pragma once
// The dialogs the commands ask for, on the window's thread: the save dialog
// and the question whether files the dialog did not show may be replaced.
#include <gtk/gtk.h>

#include <functional>
#include <string>
#include <vector>

#include "host.h"

namespace tl2 {

// GTK's file chooser in save mode, modal to `parent`, with one filter
// (`filter_name`, *.ext in any letter case); `answer` gets the outcome once.
void show_save_dialog(GtkWindow* parent, const std::string& default_name, const std::string& filter_name,
                      const std::string& ext, std::function<void(SaveChoice)> answer);

// GTK's own "already exists" question about `paths`, modal to `parent`;
// `answer` gets whether to replace them (false without a window).
void show_replace_question(GtkWindow* parent, const std::vector<std::string>& paths,
                           std::function<void(bool)> answer);

}  // namespace tl2
