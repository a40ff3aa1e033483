#include "detect.h"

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

}  // namespace

DeviceStatus detect_wrench(AppState& state) {
  auto link = state.try_take_link();
  if (!link) return state.stored_status().value_or(DeviceStatus{});

  DeviceStatus status;
  auto found = open_wrench(*link);
  if (!found.ok()) {
    state.cache_dongle(std::nullopt);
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
