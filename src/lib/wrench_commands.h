#pragma once
#include "command_table.h"

namespace tl2 {
// Adds detect_wrench, upload_records, sync_time and read_time to the table.
void add_wrench_commands(CommandTable& table);
}  // namespace tl2
