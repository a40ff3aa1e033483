/*
 * Reads and sets the wrench's clock, converting between its six register bytes and calendar
 * fields. read_time and sync_time take the link, find and open the wrench, then talk to its port.
 * The open port is declared after the link hold, so it is destroyed first and the link is still
 * held while it closes.
 */
#include "clock.h"

#include "port_search.h"

namespace tl2 {
namespace {

std::optional<ClockArray> read_clock_or_null(SerialPort& port) {
  auto clock = read_clock(port);
  if (!clock.ok()) return std::nullopt;
  return clock.value();
}

std::tm local_time_now() {
  const std::time_t now = std::time(nullptr);  // whole seconds: the fraction is dropped
  std::tm local{};
  localtime_r(&now, &local);
  return local;
}

}  // namespace

// Reverses the register order: 0, 30, 14, 5, 3, 24 becomes 2024, 3, 5, 14, 30, 0.
ClockArray clock_array_from_bytes(std::span<const std::uint8_t, 6> b) {
  return {2000 + b[5], b[4], b[3], b[2], b[1], b[0]};
}

// tm counts months from 0 and years from 1900: March 2024 arrives as tm_mon 2 and tm_year 124, and
// leaves as 3 and 24.
std::array<std::uint8_t, 6> clock_bytes_from_local(const std::tm& local) {
  return {static_cast<std::uint8_t>(local.tm_sec),  static_cast<std::uint8_t>(local.tm_min),
          static_cast<std::uint8_t>(local.tm_hour), static_cast<std::uint8_t>(local.tm_mday),
          static_cast<std::uint8_t>(local.tm_mon + 1),
          static_cast<std::uint8_t>((local.tm_year + 1900) % 100)};
}

Result<ClockArray> read_clock(SerialPort& port) {
  auto bytes = read_regs(port, reg::clock, 6);
  if (!bytes.ok()) return Result<ClockArray>::fail(bytes.error());
  // A successful read_regs returns exactly the count asked for, which the fixed-size span relies
  // on.
  return clock_array_from_bytes(std::span<const std::uint8_t, 6>(bytes.value().data(), 6));
}

Result<ClockArray> read_time(AppState& state) {
  auto link = state.take_link();
  if (!link.ok()) return Result<ClockArray>::fail(link.error());
  auto found = open_wrench(link.value());
  if (!found.ok()) return Result<ClockArray>::fail(found.error());
  return read_clock(*found.value().port);
}

Result<SyncResult> sync_time(AppState& state) {
  auto link = state.take_link();
  if (!link.ok()) return Result<SyncResult>::fail(link.error());
  auto found = open_wrench(link.value());
  if (!found.ok()) return Result<SyncResult>::fail(found.error());
  SerialPort& port = *found.value().port;

  SyncResult result;
  result.before = read_clock_or_null(port);
  // Taken only now, so the time written is as fresh as it can be.
  const auto bytes = clock_bytes_from_local(local_time_now());
  auto written = write_regs(port, reg::clock, bytes);
  if (!written.ok()) return Result<SyncResult>::fail(written.error());
  // The write was already acknowledged, so a failed read here leaves after empty instead of
  // reporting an error.
  result.after = read_clock_or_null(port);
  return result;
}

}  // namespace tl2
