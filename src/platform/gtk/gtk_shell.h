#pragma once
// The desktop shell on GTK 3 and WebKitGTK: one window with the web view
// (web_view.h), the request bridge and host events, the dialogs (dialogs.h),
// printing (printing.h), and closing: by the window, by exit_app, or by a
// signal that ends the session, each after the page's last save is written.
#include <optional>

#include "command_table.h"

namespace tl2 {

// Runs the window until the program ends; the exit status, or nothing when the
// shell cannot start (no display, for example).
std::optional<int> run_gtk_shell(int argc, char** argv, const CommandTable& table, AppState& state);

}  // namespace tl2
