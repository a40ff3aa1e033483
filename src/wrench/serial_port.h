#pragma once
// The two things the link needs from the operating system: an open serial
// port and a listing of the system's serial ports. Real implementations live
// under src/platform (termios, libserialport); tests may list fake ports.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "result.h"

namespace tl2 {

struct PortSettings {
  unsigned baud;
  int read_timeout_ms;  // how long one read waits for the first byte
};

// 8 data bits, no parity, 1 stop bit and no flow control are implied.
inline constexpr PortSettings wrench_link_settings{38400, 100};
inline constexpr PortSettings dongle_info_settings{300, 50};

struct ReadOutcome {
  enum class Kind { bytes, timed_out, failed } kind;
  std::size_t count = 0;  // bytes placed in the buffer (kind == bytes)
  std::string error;      // the system's text (kind == failed)

  static ReadOutcome got(std::size_t count) { return {Kind::bytes, count, {}}; }
  static ReadOutcome time_out() { return {Kind::timed_out, 0, {}}; }
  static ReadOutcome failure(std::string text) { return {Kind::failed, 0, std::move(text)}; }
};

// An open port; closing it is destroying it, so every path closes it.
class SerialPort {
 public:
  virtual ~SerialPort() = default;
  // Waits at most the read timeout for data and returns what is there, up to
  // buffer.size() bytes; a quiet line is a time-out, not an error.
  virtual ReadOutcome read(std::span<std::uint8_t> buffer) = 0;
  virtual Result<Done> write_all(std::span<const std::uint8_t> bytes) = 0;
  virtual Result<Done> flush() = 0;          // wait until the output has left
  virtual Result<Done> clear_buffers() = 0;  // discard unread input and unsent output
  virtual Result<Done> set_dtr_rts() = 0;    // both lines on
  virtual Result<Done> set_baud(unsigned baud) = 0;
};

using PortHandle = std::unique_ptr<SerialPort>;

class PortOpener {
 public:
  virtual ~PortOpener() = default;
  // Opens with exclusive access; the error is the system's description.
  virtual Result<PortHandle> open(const std::string& path, const PortSettings& settings) const = 0;
};

struct PortInfo {
  std::string path;
  bool usb = false;
  std::uint16_t vid = 0;
  std::uint16_t pid = 0;
  std::optional<std::string> product;  // USB product name, when the device gives one
};

class PortLister {
 public:
  virtual ~PortLister() = default;
  // The system's serial ports in its own stable order; none when listing failed.
  virtual std::optional<std::vector<PortInfo>> list() const = 0;
};

// What AppState talks to: shared, immutable, usable from any thread.
struct SerialBackend {
  std::shared_ptr<const PortLister> lister;
  std::shared_ptr<const PortOpener> opener;
};

}  // namespace tl2
