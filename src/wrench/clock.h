#pragma once
// The wrench's real-time clock: six bytes from register 0x00, second first,
// the year as year minus 2000, plain numbers (not BCD).
#include <ctime>

#include "app_state.h"
#include "protocol.h"
#include "result.h"
#include "types.h"

namespace tl2 {

// Fields are passed on as read, without any check.
ClockArray clock_array_from_bytes(std::span<const std::uint8_t, 6> bytes);

// second, minute, hour, day, month, year modulo 100 of a local time.
std::array<std::uint8_t, 6> clock_bytes_from_local(const std::tm& local);

Result<ClockArray> read_clock(SerialPort& port);

Result<ClockArray> read_time(AppState& state);

// Reads the clock, sets it to the computer's local time, reads it again.
// A failed read gives null; only a failed write is an error.
Result<SyncResult> sync_time(AppState& state);

}  // namespace tl2
