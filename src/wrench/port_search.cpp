/*
 * Finds the wrench by ranking the listed ports, then opening each candidate in turn until one
 * answers the identity reads. open_wrench works through a LinkHold, so the link lock is held while
 * it searches and updates the remembered port. On success the caller receives the port still open,
 * together with its path and identity.
 */
#include "port_search.h"

#include <algorithm>
#include <cctype>

#include "protocol.h"

namespace tl2 {
namespace {

enum class Rank { dongle, vendor, dropped };

// The final dot matters: a Linux name such as /dev/ttyUSB0 does not match.
bool is_macos_dial_in(const std::string& path) {
  // macOS lists each device twice; the /dev/cu. twin is the one to open.
  return path.size() >= 9 && path.starts_with("/dev/tty.");
}

std::string upper(std::string text) {
  // toupper is undefined for negative values, so bytes above 0x7F must go through unsigned char.
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return text;
}

Rank rank_port(const PortInfo& port) {
  if (is_macos_dial_in(port.path) || !port.usb) return Rank::dropped;
  if (port.vid == kDongleVid && port.pid == kDonglePid) return Rank::dongle;
  // Has to come before the vendor test, or a CH9143 with another product id would rank only as a
  // vendor port.
  if (upper(port.product.value_or("")).find("CH9143") != std::string::npos) return Rank::dongle;
  if (port.vid == kDongleVid) return Rank::vendor;
  return Rank::dropped;
}

// Needs at least two bytes: 0x01 0xF4 gives 500.
std::uint16_t big_endian(const Bytes& bytes) { return static_cast<std::uint16_t>(bytes[0] << 8 | bytes[1]); }

}  // namespace

std::vector<std::string> candidate_ports(const std::vector<PortInfo>& listing,
                                         const std::optional<std::string>& last_port) {
  std::vector<std::string> dongles;
  std::vector<std::string> vendor_ports;
  for (const PortInfo& port : listing) {
    switch (rank_port(port)) {
      case Rank::dongle: dongles.push_back(port.path); break;
      case Rank::vendor: vendor_ports.push_back(port.path); break;
      case Rank::dropped: break;
    }
  }
  std::vector<std::string> candidates = std::move(dongles);
  candidates.insert(candidates.end(), vendor_ports.begin(), vendor_ports.end());
  if (last_port) {
    // Removed first so that it is not tried twice: dongle A, vendor port B and remembered B give
    // B, A.
    std::erase(candidates, *last_port);
    candidates.insert(candidates.begin(), *last_port);
  }
  return candidates;
}

// The first failed read ends it with that error, so a partly filled WrenchInfo is never returned.
Result<WrenchInfo> read_identity(SerialPort& port) {
  WrenchInfo info;
  auto model = read_regs(port, reg::model, 1);
  if (!model.ok()) return Result<WrenchInfo>::fail(model.error());
  info.model = model.value()[0];
  auto range = read_regs(port, reg::range, 2);
  if (!range.ok()) return Result<WrenchInfo>::fail(range.error());
  info.range = big_endian(range.value());
  auto min_percent = read_regs(port, reg::min_percent, 1);
  if (!min_percent.ok()) return Result<WrenchInfo>::fail(min_percent.error());
  info.min_percent = min_percent.value()[0];
  auto count = read_regs(port, reg::count, 2);
  if (!count.ok()) return Result<WrenchInfo>::fail(count.error());
  info.count = big_endian(count.value());
  return info;
}

Result<OpenWrench> open_wrench(LinkHold& link) {
  const SerialBackend& backend = link.backend();
  const auto listing = backend.lister->list();  // a failed listing counts as empty
  const auto candidates = candidate_ports(listing.value_or(std::vector<PortInfo>{}), link.last_port());
  if (candidates.empty()) return Result<OpenWrench>::fail(kNoDongleText);

  std::string error;
  // Describes the last candidate that failed, like error; earlier failures are overwritten.
  int system_error = 0;
  for (const std::string& path : candidates) {
    auto opened = backend.opener->open(path, wrench_link_settings);
    if (!opened.ok()) {
      error = "Cannot open " + path + ": " + opened.error();
      system_error = opened.system_error();
      continue;
    }
    auto identity = read_identity(*opened.value());
    if (!identity.ok()) {
      error = identity.error();
      // Clears the number an earlier candidate may have left. If A fails with EBUSY and B opens
      // but stays silent, the caller sees 0, which detection reports as no answer.
      system_error = 0;
      continue;  // the port closes as its handle goes
    }
    // Stored only after the identity was read, so a port that merely opens is not remembered. A
    // failed search keeps the old path.
    link.last_port() = path;
    return OpenWrench{path, std::move(opened.value()), identity.value()};
  }
  return Result<OpenWrench>::fail(error, system_error);
}

}  // namespace tl2
