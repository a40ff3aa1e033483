#pragma once
// The page's commands of the central database: central_status,
// central_sync_now, central_test and central_save_password, the all-stations
// reads central_count, central_rows, central_stats and central_facets, and
// the store listener that wakes the sync (and tells the reads) after every
// load and save of the store.
#include <memory>

#include "central_sync.h"
#include "command_table.h"

namespace tl2::central {

void add_central_commands(CommandTable& table, std::shared_ptr<CentralSync> sync);

}  // namespace tl2::central
