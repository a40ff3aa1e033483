#pragma once
#include <memory>

#include "command_table.h"
#include "store_journal.h"

namespace tl2 {

// Adds load_store, save_store, save_store_runs, keep_store_copy, save_file, save_files,
// list_printers, print_page and exit_app to the table.
void add_host_commands(CommandTable& table, std::shared_ptr<StoreJournal> journal);

// All fourteen commands: the host commands and the wrench commands.
// `journal` keeps the store's saves; the program folds it in at close.
CommandTable make_command_table(std::shared_ptr<StoreJournal> journal = std::make_shared<StoreJournal>());

}  // namespace tl2
