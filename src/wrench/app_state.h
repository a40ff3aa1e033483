#pragma once
// The state the wrench commands share for the life of the process: the link
// lock with the remembered port, the last detection result and the dongle
// information cache. Lock order: the link lock first, then one of the two
// short locks, never both short locks at once.
#include <exception>
#include <mutex>
#include <optional>
#include <string>

#include "result.h"
#include "serial_port.h"
#include "types.h"

namespace tl2 {

// The dongle information found for a port, or the fact that none was readable.
struct DongleCacheEntry {
  std::string path;
  std::optional<DongleInfo> info;
};

class AppState;

// Holding the link. A holder that leaves by an exception leaves the link
// unusable for the rest of the run: whatever it was doing may have left the
// link state half-changed.
class LinkHold {
 public:
  LinkHold(LinkHold&& other) noexcept;
  LinkHold& operator=(LinkHold&&) = delete;
  ~LinkHold();

  std::optional<std::string>& last_port();
  const SerialBackend& backend() const;

 private:
  friend class AppState;
  LinkHold(AppState& state, std::unique_lock<std::mutex> lock);
  AppState* state_;
  std::unique_lock<std::mutex> lock_;
  int exceptions_on_entry_;
};

class AppState {
 public:
  // The ports to use: the program hands in the system's, tests their fakes.
  explicit AppState(SerialBackend backend);
  AppState(const AppState&) = delete;
  AppState& operator=(const AppState&) = delete;

  // Waits for the link; fails with the poisoned-lock text if a holder failed.
  Result<LinkHold> take_link();
  // Never waits: none while another command holds the link or it is unusable.
  std::optional<LinkHold> try_take_link();

  void store_status(const DeviceStatus& status);
  std::optional<DeviceStatus> stored_status() const;

  std::optional<DongleCacheEntry> cached_dongle() const;
  void cache_dongle(std::optional<DongleCacheEntry> entry);

  // An upload in progress, and the user's wish to stop it. A request while
  // none runs is ignored, so it can never stop a later upload.
  void begin_upload();
  void end_upload();
  bool cancel_upload();  // whether an upload was running
  bool upload_cancelled() const;

 private:
  friend class LinkHold;
  SerialBackend backend_;

  std::mutex link_mutex_;
  bool link_poisoned_ = false;  // guarded by link_mutex_
  std::optional<std::string> last_port_;  // guarded by link_mutex_

  mutable std::mutex status_mutex_;
  std::optional<DeviceStatus> last_status_;

  mutable std::mutex dongle_mutex_;
  std::optional<DongleCacheEntry> dongle_cache_;

  mutable std::mutex upload_mutex_;
  bool uploading_ = false;         // guarded by upload_mutex_
  bool upload_cancelled_ = false;  // guarded by upload_mutex_
};

inline constexpr const char* kPoisonedLinkText = "poisoned lock: another task failed inside";

}  // namespace tl2
