#pragma once
// Finding the wrench: the likely ports in a fixed order, each opened at the
// link settings and asked for the four identity registers.
#include <optional>
#include <string>
#include <vector>

#include "app_state.h"
#include "result.h"
#include "serial_port.h"
#include "types.h"

namespace tl2 {

inline constexpr std::uint16_t kDongleVid = 0x1A86;
inline constexpr std::uint16_t kDonglePid = 0x55D6;
inline constexpr const char* kNoDongleText = "No CH9143 USB dongle found";

// Dongle ports first (by USB ids or "CH9143" in the product name), then other
// ports of the chip's vendor, each in listing order; the remembered port, if
// any, goes in front whether listed or not.
std::vector<std::string> candidate_ports(const std::vector<PortInfo>& listing,
                                         const std::optional<std::string>& last_port);

struct OpenWrench {
  std::string path;
  PortHandle port;
  WrenchInfo info;
};

Result<WrenchInfo> read_identity(SerialPort& port);

// Tries the candidates in order; on success remembers the path in last_port.
// A failure carries the last candidate's text and, when the port could not
// be opened, the system's error number.
Result<OpenWrench> open_wrench(LinkHold& link);

}  // namespace tl2
