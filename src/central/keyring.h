#pragma once
// The central database's password in the desktop keyring (the Secret
// Service, through libsecret), found by the application id, the URI and the
// station name. Without a keyring libpq's ~/.pgpass or service file applies.
#include <optional>
#include <string>

namespace tl2::central {

// The stored password, or nothing (none stored, or no keyring running).
std::optional<std::string> keyring_password(const std::string& uri, const std::string& station);

struct KeyringWrite {
  bool stored;
  std::string reason;  // why not, when not stored
};
// Stores the password; an empty one removes the stored one.
KeyringWrite keyring_save(const std::string& uri, const std::string& station, const std::string& password);

}  // namespace tl2::central
