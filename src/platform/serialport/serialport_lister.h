#pragma once
// The system's serial ports as libserialport lists them, with USB metadata.
// Ports are never opened here: libserialport's own open fails on
// pseudo-terminals and the link opens ports through termios.
#include "serial_port.h"

namespace tl2 {

class SerialportLister final : public PortLister {
 public:
  std::optional<std::vector<PortInfo>> list() const override;
};

}  // namespace tl2
