#pragma once
// The byte exchanges with the wrench: read requests (03 reg count) answered
// with the bytes and a CRC, write frames (06 reg count data CRC) answered with
// a five-byte acknowledgement. Every exchange starts by draining stale input.
#include <chrono>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "result.h"
#include "serial_port.h"

namespace tl2 {

using Bytes = std::vector<std::uint8_t>;

namespace reg {
inline constexpr std::uint8_t clock = 0x00;
inline constexpr std::uint8_t min_percent = 0x20;
inline constexpr std::uint8_t range = 0x21;
inline constexpr std::uint8_t model = 0x23;
inline constexpr std::uint8_t count = 0x24;
}  // namespace reg

inline constexpr std::uint8_t kReadOp = 0x03;
inline constexpr std::uint8_t kWriteOp = 0x06;

// CRC-16/MODBUS: initial 0xFFFF, reflected polynomial 0xA001, no final XOR.
std::uint16_t crc16_modbus(std::span<const std::uint8_t> bytes);

// 06 reg n data CRC-low CRC-high.
Bytes build_write_frame(std::uint8_t start_reg, std::span<const std::uint8_t> data);

// Texts shared by every exchange that reads or writes the link.
std::string write_error_text(const std::string& system_text);
std::string read_error_text(const std::string& system_text);
std::string timed_out_text(std::size_t received, std::size_t expected);

// Collects exactly `expected` bytes, asking each read only for what is still
// missing (at most 1024) so that bytes after a reply stay for the next drain.
// Fails after `inactivity` without a byte; a quiet read alone is no failure.
// `on_bytes` hears the running total after every read that brought bytes.
// `stop`, asked before every read, ends the collection early with kStoppedText.
Result<Bytes> receive_exactly(SerialPort& port, std::size_t expected,
                              std::chrono::steady_clock::duration inactivity,
                              const std::function<void(std::size_t)>& on_bytes = {},
                              const std::function<bool()>& stop = {});
inline constexpr const char* kStoppedText = "stopped";

// Clears both buffers, then reads and discards for about 30 ms. Never fails.
void drain_input(SerialPort& port);

// Reads count (1..250) register bytes, with one retry.
Result<Bytes> read_regs(SerialPort& port, std::uint8_t start_reg, std::uint8_t count);

// Writes data from start_reg and checks the acknowledgement; no retry.
Result<Done> write_regs(SerialPort& port, std::uint8_t start_reg, std::span<const std::uint8_t> data);

}  // namespace tl2
