#pragma once
#include <functional>
#include <vector>

#include "app_state.h"
#include "result.h"
#include "types.h"

namespace tl2 {

using ProgressSink = std::function<void(const UploadProgress&)>;

inline constexpr const char* kUploadCancelledText = "Upload cancelled";

// Reads every record the wrench holds: the trigger 06 1D 01 01, then
// count x 18 bytes with no framing. Partial data of a failed upload is
// dropped. `progress` hears 0 first and then once per read that brought bytes.
// AppState::cancel_upload stops it with kUploadCancelledText, after the rest
// of the wrench's stream has been taken in and dropped; nothing is returned.
Result<std::vector<RawRecord>> upload_records(AppState& state, const ProgressSink& progress);

}  // namespace tl2
