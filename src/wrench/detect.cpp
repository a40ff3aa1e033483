#include "detect.h"

#include <cerrno>

#include "dongle.h"
#include "port_search.h"

namespace tl2 {
namespace {

// Asked once per port path: a dongle whose block was unreadable is not asked
// again until detection fails or the wrench shows up on another path.
std::optional<DongleInfo> dongle_for(AppState& state, const LinkHold& link, const std::string& path) {
  if (auto cached = state.cached_dongle(); cached && cached->path == path) return cached->info;
  auto info = query_dongle_info(*link.backend().opener, path);
  state.cache_dongle(DongleCacheEntry{path, info});
  return info;
}

// Why a dongle that is there cannot be used, or nothing when none is there
// (none listed, or the remembered port has gone with its dongle).
std::optional<Unreachable> unreachable_reason(const Result<OpenWrench>& failed) {
  if (failed.error() == kNoDongleText) return std::nullopt;
  Unreachable reason{Unreachable::Kind::other, failed.error()};
  switch (failed.system_error()) {
    case ENOENT: case ENODEV: case ENXIO: return std::nullopt;
    case EACCES: case EPERM: reason.kind = Unreachable::Kind::permission; break;
    case EBUSY: reason.kind = Unreachable::Kind::busy; break;
    case 0: reason.kind = Unreachable::Kind::no_answer; break;  // it opened, but the wrench did not answer right
    default: break;
  }
  return reason;
}

}  // namespace

DeviceStatus detect_wrench(AppState& state) {
  auto link = state.try_take_link();
  if (!link) return state.stored_status().value_or(DeviceStatus{});

  DeviceStatus status;
  auto found = open_wrench(*link);
  if (!found.ok()) {
    state.cache_dongle(std::nullopt);
    status.reason = unreachable_reason(found);
  } else {
    const std::string path = found.value().path;
    const WrenchInfo info = found.value().info;
    found.value().port.reset();  // the dongle query opens the port itself
    status = DeviceStatus{true, path, info, dongle_for(state, *link, path)};
  }
  state.store_status(status);
  return status;
}

}  // namespace tl2
