/*
 * Hands out the link as a LinkHold, and keeps the status, dongle cache and upload flags behind
 * mutexes of their own. A hold reaches the backend and the remembered port while it owns the lock;
 * its destruction releases the link. If an exception is unwinding at that moment the link is
 * marked poisoned, and both ways of taking it refuse from then on.
 */
#include "app_state.h"

namespace tl2 {

LinkHold::LinkHold(AppState& state, std::unique_lock<std::mutex> lock)
    : state_(&state), lock_(std::move(lock)), exceptions_on_entry_(std::uncaught_exceptions()) {}

// The moved-from hold no longer owns the lock, so its destructor cannot poison the link.
LinkHold::LinkHold(LinkHold&& other) noexcept
    : state_(other.state_), lock_(std::move(other.lock_)), exceptions_on_entry_(other.exceptions_on_entry_) {}

LinkHold::~LinkHold() {
  // Comparing with the count at entry ignores exceptions already in flight: a hold taken at count
  // 1 poisons at 2, not at 1. The flag is written before lock_ is destroyed, so still under
  // link_mutex_.
  if (lock_.owns_lock() && std::uncaught_exceptions() > exceptions_on_entry_) state_->link_poisoned_ = true;
}

std::optional<std::string>& LinkHold::last_port() { return state_->last_port_; }
const SerialBackend& LinkHold::backend() const { return state_->backend_; }

AppState::AppState(SerialBackend backend) : backend_(std::move(backend)) {}

Result<LinkHold> AppState::take_link() {
  std::unique_lock lock(link_mutex_);
  if (link_poisoned_) return Result<LinkHold>::fail(kPoisonedLinkText);
  return LinkHold(*this, std::move(lock));
}

std::optional<LinkHold> AppState::try_take_link() {
  std::unique_lock lock(link_mutex_, std::try_to_lock);
  if (!lock.owns_lock() || link_poisoned_) return std::nullopt;
  return LinkHold(*this, std::move(lock));
}

void AppState::store_status(const DeviceStatus& status) {
  std::lock_guard lock(status_mutex_);
  last_status_ = status;
}

std::optional<DeviceStatus> AppState::stored_status() const {
  std::lock_guard lock(status_mutex_);
  return last_status_;
}

std::optional<DongleCacheEntry> AppState::cached_dongle() const {
  std::lock_guard lock(dongle_mutex_);
  return dongle_cache_;
}

void AppState::cache_dongle(std::optional<DongleCacheEntry> entry) {
  std::lock_guard lock(dongle_mutex_);
  dongle_cache_ = std::move(entry);
}

void AppState::begin_upload() {
  std::lock_guard lock(upload_mutex_);
  uploading_ = true;
  upload_cancelled_ = false;
}

void AppState::end_upload() {
  std::lock_guard lock(upload_mutex_);
  uploading_ = false;
  upload_cancelled_ = false;
}

bool AppState::cancel_upload() {
  std::lock_guard lock(upload_mutex_);
  if (uploading_) upload_cancelled_ = true;
  return uploading_;
}

bool AppState::upload_cancelled() const {
  std::lock_guard lock(upload_mutex_);
  return upload_cancelled_;
}

}  // namespace tl2
