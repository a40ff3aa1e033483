#pragma once
#include "app_state.h"
#include "types.h"

namespace tl2 {

// Finds and identifies the wrench; never fails (a missing wrench is simply
// not connected). Never waits for the link: while another command holds it,
// answers the status stored by the last detection.
DeviceStatus detect_wrench(AppState& state);

}  // namespace tl2
