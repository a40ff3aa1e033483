#pragma once
// Serial ports through termios: raw 8N1, no flow control, exclusive access
// (TIOCEXCL plus an advisory flock, since TIOCEXCL does not stop root).
#include "serial_port.h"

namespace tl2 {

class PosixPortOpener final : public PortOpener {
 public:
  Result<PortHandle> open(const std::string& path, const PortSettings& settings) const override;
};

}  // namespace tl2
