#pragma once
// The desktop shell on GTK 3 and WebKitGTK: one window with the web view, the
// private "torquelink" origin serving the held files, the request bridge, host
// events, the save dialog, printing and quitting.
#include <optional>

#include "command_table.h"

namespace tl2 {

// Runs the window until the program ends; the exit status, or nothing when the
// shell cannot start (no display, for example).
std::optional<int> run_gtk_shell(int argc, char** argv, const CommandTable& table, AppState& state);

}  // namespace tl2
