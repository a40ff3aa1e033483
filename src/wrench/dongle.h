#pragma once
// The dongle's information block (serial text, MAC address), read by a
// short exchange at 300 baud, a rate only the dongle itself listens to.
#include <optional>
#include <span>
#include <string>

#include "serial_port.h"
#include "types.h"

namespace tl2 {

// None unless the answer has at least 31 bytes and starts with 0x81.
std::optional<DongleInfo> parse_dongle_block(std::span<const std::uint8_t> answer);

// Opens the path on its own; every failure is none.
std::optional<DongleInfo> query_dongle_info(const PortOpener& opener, const std::string& path);

}  // namespace tl2
