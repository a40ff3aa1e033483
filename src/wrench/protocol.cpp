/*
 * Carries out register reads and writes as request and reply over a serial port. Both drain old
 * input, send their bytes and let receive_exactly gather a reply of known length, whose echoed
 * header and CRC are then checked. Reads get a second attempt and writes do not. The functions
 * keep no state between calls, so callers must see to it that exchanges on one port do not
 * overlap.
 */
#include "protocol.h"

#include <array>
#include <chrono>
#include <cstdio>
#include <functional>

namespace tl2 {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr auto kDrainWindow = milliseconds(30);
// Limits the gap between bytes, not the whole reply: the count restarts whenever bytes arrive.
constexpr auto kReplyInactivityLimit = milliseconds(700);
constexpr auto kAckInactivityLimit = milliseconds(800);
constexpr std::size_t kScratchSize = 1024;

std::string hex_reg(std::uint8_t value) {
  char text[8];
  std::snprintf(text, sizeof text, "0x%02X", value);
  return text;
}

// The CRC travels low byte first. The frame must have at least two bytes; the callers here pass
// five or more.
bool crc_matches(std::span<const std::uint8_t> frame) {
  const std::uint16_t crc = crc16_modbus(frame.first(frame.size() - 2));
  return frame[frame.size() - 2] == (crc & 0xFF) && frame[frame.size() - 1] == (crc >> 8);
}

// One request and its reply; a request that could not even be written is not
// worth repeating, every other failure is.
struct Attempt {
  Result<Bytes> result;
  bool may_retry;
};

Attempt read_regs_once(SerialPort& port, std::uint8_t start_reg, std::uint8_t count) {
  // Bytes left from an earlier exchange would otherwise be taken for the start of this reply.
  drain_input(port);
  const std::array<std::uint8_t, 3> request{kReadOp, start_reg, count};
  auto written = port.write_all(request);
  if (!written.ok()) return {Result<Bytes>::fail(write_error_text(written.error())), false};
  port.flush();  // a failed flush shows up as a missing reply, if at all

  // Three echoed header bytes and two CRC bytes surround the data: six clock registers make an
  // 11-byte reply.
  const std::size_t expected = std::size_t{count} + 5;
  auto reply = receive_exactly(port, expected, kReplyInactivityLimit);
  if (!reply.ok()) return {reply, true};
  const Bytes& r = reply.value();
  // The echo ties the reply to this request; a CRC alone would also accept an intact reply for
  // another register.
  const bool good = r[0] == kReadOp && r[1] == start_reg && r[2] == count && crc_matches(r);
  if (!good) return {Result<Bytes>::fail("Bad reply for reg " + hex_reg(start_reg)), true};
  // Strips header and CRC, leaving exactly count bytes for callers to index.
  return {Bytes(r.begin() + 3, r.end() - 2), true};
}

}  // namespace

// Works bit by bit from the low end. A single 0x00 byte takes 0xFFFF to 0x40BF in eight shifts,
// sent as BF 40.
std::uint16_t crc16_modbus(std::span<const std::uint8_t> bytes) {
  std::uint16_t crc = 0xFFFF;
  for (std::uint8_t byte : bytes) {
    crc ^= byte;
    for (int bit = 0; bit < 8; ++bit) crc = (crc & 1) ? (crc >> 1) ^ 0xA001 : crc >> 1;
  }
  return crc;
}

Bytes build_write_frame(std::uint8_t start_reg, std::span<const std::uint8_t> data) {
  Bytes frame;
  frame.reserve(data.size() + 5);
  frame.push_back(kWriteOp);
  frame.push_back(start_reg);
  // One byte holds the length, so data must not exceed 255 bytes.
  frame.push_back(static_cast<std::uint8_t>(data.size()));
  frame.insert(frame.end(), data.begin(), data.end());
  // Computed before the CRC bytes are appended, so it covers header and data.
  const std::uint16_t crc = crc16_modbus(frame);
  frame.push_back(crc & 0xFF);
  frame.push_back(crc >> 8);
  return frame;
}

std::string write_error_text(const std::string& system_text) { return "Serial write error: " + system_text; }
std::string read_error_text(const std::string& system_text) { return "Serial read error: " + system_text; }
std::string timed_out_text(std::size_t received, std::size_t expected) {
  return "Timed out (" + std::to_string(received) + " of " + std::to_string(expected) + " bytes)";
}

Result<Bytes> receive_exactly(SerialPort& port, std::size_t expected, Clock::duration inactivity,
                              const std::function<void(std::size_t)>& on_bytes, const std::function<bool()>& stop) {
  Bytes reply;
  reply.reserve(expected);
  std::array<std::uint8_t, kScratchSize> scratch;
  auto last_activity = Clock::now();
  while (reply.size() < expected) {
    // Tested for being set first, because calling an empty std::function throws.
    if (stop && stop()) return Result<Bytes>::fail(kStoppedText);
    // With 3000 bytes expected, full reads ask for 1024, 1024 and then 952.
    const std::size_t wanted = std::min(expected - reply.size(), scratch.size());
    const ReadOutcome got = port.read(std::span(scratch).first(wanted));
    // A failed read ends the collection at once and discards what had arrived.
    if (got.kind == ReadOutcome::Kind::failed) return Result<Bytes>::fail(read_error_text(got.error));
    if (got.kind == ReadOutcome::Kind::bytes && got.count > 0) {
      reply.insert(reply.end(), scratch.begin(), scratch.begin() + got.count);
      last_activity = Clock::now();
      if (on_bytes) on_bytes(reply.size());
      continue;
    }
    // Checked only after a read that brought nothing, so a pause inside a reply is tolerated up to
    // the limit. Stopping after 4 of 11 bytes gives "Timed out (4 of 11 bytes)".
    if (Clock::now() - last_activity > inactivity) {
      return Result<Bytes>::fail(timed_out_text(reply.size(), expected));
    }
  }
  return reply;
}

void drain_input(SerialPort& port) {
  port.clear_buffers();  // best effort: the reads below catch what it missed
  std::array<std::uint8_t, 256> discard;
  // Bounds the drain on a line that keeps sending; the first quiet or failed read ends it sooner.
  const auto deadline = Clock::now() + kDrainWindow;
  while (Clock::now() < deadline) {
    const ReadOutcome got = port.read(discard);
    if (got.kind != ReadOutcome::Kind::bytes || got.count == 0) break;
  }
}

Result<Bytes> read_regs(SerialPort& port, std::uint8_t start_reg, std::uint8_t count) {
  Attempt first = read_regs_once(port, start_reg, count);
  if (first.result.ok() || !first.may_retry) return first.result;
  // The second attempt drains again, which discards remains of the first reply. Its result stands,
  // even if it is another error.
  return read_regs_once(port, start_reg, count).result;
}

// A failure does not prove the registers are unchanged: the wrench may have stored the data while
// its acknowledgement was lost or damaged.
Result<Done> write_regs(SerialPort& port, std::uint8_t start_reg, std::span<const std::uint8_t> data) {
  const Bytes frame = build_write_frame(start_reg, data);
  drain_input(port);
  auto written = port.write_all(frame);
  if (!written.ok()) return Result<Done>::fail(write_error_text(written.error()));
  port.flush();

  auto ack = receive_exactly(port, 5, kAckInactivityLimit);
  if (!ack.ok()) return Result<Done>::fail(ack.error());
  // Five bytes are certain here. The CRC still covers byte 2, although its value is not compared.
  const Bytes& a = ack.value();
  // Byte 2 varies between wrenches and carries nothing we need.
  if (a[0] != kWriteOp || a[1] != start_reg || !crc_matches(a)) {
    return Result<Done>::fail("Bad ack for reg " + hex_reg(start_reg));
  }
  return Done{};
}

}  // namespace tl2
