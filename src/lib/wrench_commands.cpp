// Placeholder until the wrench link lands: the four wrench commands exist and
// answer a clear error.
#include "wrench_commands.h"

namespace tl2 {

void add_wrench_commands(CommandTable& table) {
  for (const char* name : {"detect_wrench", "upload_records", "sync_time", "read_time"}) {
    table.add({name, Runs::in_background, {}, [](CommandContext&, const Json&) {
                 return Reply::fail("The wrench link is not available yet");
               }});
  }
}

}  // namespace tl2
