// Torquelink 2: one window with the page, the host commands behind it.
#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <memory>

#include "app_state.h"
#include "central_commands.h"
#include "gtk_shell.h"
#include "host_commands.h"
#include "posix_serial_port.h"
#include "serialport_lister.h"
#include "store_journal.h"

int main(int argc, char** argv) {
  // The system's serial ports: listed by libserialport, opened through termios.
  tl2::AppState state(
      tl2::SerialBackend{std::make_shared<tl2::SerialportLister>(), std::make_shared<tl2::PosixPortOpener>()});
  auto store_journal = std::make_shared<tl2::StoreJournal>();
  tl2::CommandTable table = tl2::make_command_table(store_journal);
  // The central database's commands, and its sync woken by every store save.
  tl2::central::add_central_commands(table, std::make_shared<tl2::central::CentralSync>());

  std::optional<int> status;
  try {
    status = tl2::run_gtk_shell(argc, argv, table, state);
  } catch (const std::exception&) {
    status.reset();
  }
  // Every acknowledged save is in store.json or its journal; the journal
  // is folded in now, so that store.json alone is the whole store.
  if (auto folded = store_journal->close(); !folded.ok())
    std::cerr << "the store's journal stays beside store.json: " << folded.error() << std::endl;
  if (!status) {
    std::cerr << "error while running Torquelink 2" << std::endl;
    return 1;
  }
  // A background command (an upload, a save dialog's worker) may still run;
  // the program ends now without waiting for it.
  std::fflush(nullptr);
  _exit(*status);
}
