#include "posix_serial_port.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

namespace tl2 {
namespace {

std::string system_text(int error) { return std::strerror(error); }

Result<Done> failure(int error) { return Result<Done>::fail(system_text(error), error); }

std::optional<speed_t> termios_speed(unsigned baud) {
  switch (baud) {
    case 300: return B300;
    case 1200: return B1200;
    case 2400: return B2400;
    case 4800: return B4800;
    case 9600: return B9600;
    case 19200: return B19200;
    case 38400: return B38400;
    case 57600: return B57600;
    case 115200: return B115200;
    default: return std::nullopt;
  }
}

Result<Done> apply_line_settings(int fd, unsigned baud) {
  auto speed = termios_speed(baud);
  if (!speed) return failure(EINVAL);
  termios tio{};
  if (tcgetattr(fd, &tio) != 0) return failure(errno);
  cfmakeraw(&tio);
  tio.c_cflag &= ~(CSIZE | PARENB | CSTOPB | CRTSCTS);
  tio.c_cflag |= CS8 | CLOCAL | CREAD;
  tio.c_iflag &= ~(IXON | IXOFF | IXANY);
  tio.c_cc[VMIN] = 0;  // reads never block: poll decides how long to wait
  tio.c_cc[VTIME] = 0;
  cfsetispeed(&tio, *speed);
  cfsetospeed(&tio, *speed);
  if (tcsetattr(fd, TCSANOW, &tio) != 0) return failure(errno);
  return Done{};
}

class PosixSerialPort final : public SerialPort {
 public:
  PosixSerialPort(int fd, int read_timeout_ms) : fd_(fd), read_timeout_ms_(read_timeout_ms) {}

  ~PosixSerialPort() override {
    // With another descriptor on the same terminal (a pseudo-terminal's
    // owner), the exclusive flag would outlive us and lock out the next open.
    if (took_exclusive_) ioctl(fd_, TIOCNXCL);
    ::close(fd_);
  }

  // Exclusive use: the advisory lock first, so that a port another process
  // holds is left exactly as that process set it.
  Result<Done> take_exclusive() {
    if (flock(fd_, LOCK_EX | LOCK_NB) != 0) {
      // Say "busy" as TIOCEXCL does, not flock's "try again".
      return failure(errno == EWOULDBLOCK ? EBUSY : errno);
    }
    if (ioctl(fd_, TIOCEXCL) != 0) return failure(errno);
    took_exclusive_ = true;
    return Done{};
  }

  ReadOutcome read(std::span<std::uint8_t> buffer) override {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(read_timeout_ms_);
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() < 0) return ReadOutcome::time_out();
      pollfd p{fd_, POLLIN, 0};
      const int ready = poll(&p, 1, static_cast<int>(left.count()));
      if (ready < 0) {
        if (errno == EINTR) continue;
        return ReadOutcome::failure(system_text(errno));
      }
      if (ready == 0) return ReadOutcome::time_out();
      const ssize_t got = ::read(fd_, buffer.data(), buffer.size());
      if (got > 0) return ReadOutcome::got(static_cast<std::size_t>(got));
      if (got < 0 && (errno == EAGAIN || errno == EINTR)) continue;
      if (got < 0) return ReadOutcome::failure(system_text(errno));
      // End of file (a hung-up line): no bytes, like a quiet line. Wait out
      // the timeout so that callers polling for more do not spin.
      std::this_thread::sleep_until(deadline);
      return ReadOutcome::got(0);
    }
  }

  Result<Done> write_all(std::span<const std::uint8_t> bytes) override {
    std::size_t sent = 0;
    while (sent < bytes.size()) {
      const ssize_t n = ::write(fd_, bytes.data() + sent, bytes.size() - sent);
      if (n > 0) {
        sent += static_cast<std::size_t>(n);
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && errno != EAGAIN) return failure(errno);
      // Output buffer full: wait for room, but not forever on a stuck device.
      pollfd p{fd_, POLLOUT, 0};
      const int ready = poll(&p, 1, kWriteStallMs);
      if (ready == 0) return failure(ETIMEDOUT);
      if (ready < 0 && errno != EINTR) return failure(errno);
    }
    return Done{};
  }

  Result<Done> flush() override {
    if (tcdrain(fd_) != 0) return failure(errno);
    return Done{};
  }

  Result<Done> clear_buffers() override {
    if (tcflush(fd_, TCIOFLUSH) != 0) return failure(errno);
    return Done{};
  }

  Result<Done> set_dtr_rts() override {
    int lines = TIOCM_DTR | TIOCM_RTS;
    if (ioctl(fd_, TIOCMBIS, &lines) != 0) return failure(errno);
    return Done{};
  }

  Result<Done> set_baud(unsigned baud) override { return apply_line_settings(fd_, baud); }

 private:
  static constexpr int kWriteStallMs = 2000;
  int fd_;
  int read_timeout_ms_;
  bool took_exclusive_ = false;
};

}  // namespace

Result<PortHandle> PosixPortOpener::open(const std::string& path, const PortSettings& settings) const {
  const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return Result<PortHandle>::fail(system_text(errno), errno);
  // From here on the owner closes the descriptor on every path.
  auto port = std::make_unique<PosixSerialPort>(fd, settings.read_timeout_ms);
  auto exclusive = port->take_exclusive();
  if (!exclusive.ok()) return Result<PortHandle>::fail(exclusive.error(), exclusive.system_error());
  auto applied = apply_line_settings(fd, settings.baud);
  if (!applied.ok()) return Result<PortHandle>::fail(applied.error(), applied.system_error());
  return PortHandle(std::move(port));
}

}  // namespace tl2
