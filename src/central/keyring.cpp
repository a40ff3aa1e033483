/*
 * Looks up, stores and removes the central database's password through libsecret's blocking calls.
 * Both public functions first make sure a session bus is named, then use the same schema and the
 * same three attributes, so that what one saves the other finds. A failed look-up is simply no
 * password, while a failed save returns its reason.
 */
#include "keyring.h"

#include <libsecret/secret.h>

#include "store.h"

namespace tl2::central {

namespace {

const SecretSchema* schema() {
  // Static because libsecret receives a pointer to it. The entry with the null name ends the
  // attribute list.
  static const SecretSchema the_schema = {
      "com.veldra.torquelink2.Central",
      SECRET_SCHEMA_NONE,
      {{"application", SECRET_SCHEMA_ATTRIBUTE_STRING},
       {"uri", SECRET_SCHEMA_ATTRIBUTE_STRING},
       {"station", SECRET_SCHEMA_ATTRIBUTE_STRING},
       {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
      0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  return &the_schema;
}

// Frees the error on every return path; libsecret fills it only on failure.
struct ErrorHolder {
  GError* error = nullptr;
  ~ErrorHolder() {
    if (error) g_error_free(error);
  }
  std::string text() const { return error && error->message ? error->message : "the keyring did not answer"; }
};

// Without a session bus there is no Secret Service to ask: libsecret would
// otherwise try to start one through X11.
bool session_bus_named() {
  const char* address = g_getenv("DBUS_SESSION_BUS_ADDRESS");
  return address && *address;
}

}  // namespace

std::optional<std::string> keyring_password(const std::string& uri, const std::string& station) {
  if (!session_bus_named()) return std::nullopt;
  ErrorHolder e;
  // A null must end the attribute list. Nothing stored and a failed look-up both give null here.
  gchar* found = secret_password_lookup_sync(schema(), nullptr, &e.error, "application", kAppId, "uri", uri.c_str(),
                                             "station", station.c_str(), nullptr);
  if (!found) return std::nullopt;
  std::string password(found);
  secret_password_free(found);
  return password;
}

KeyringWrite keyring_save(const std::string& uri, const std::string& station, const std::string& password) {
  if (!session_bus_named()) return {false, "no desktop keyring is running (no session bus)"};
  ErrorHolder e;
  if (password.empty()) {
    // The call also returns false when there was nothing to remove, so only the error decides
    // whether it failed.
    secret_password_clear_sync(schema(), nullptr, &e.error, "application", kAppId, "uri", uri.c_str(), "station",
                               station.c_str(), nullptr);
    if (e.error) return {false, e.text()};
    return {true, ""};
  }
  const std::string label = "Torquelink 2 central database (" + station + ")";
  const gboolean ok = secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), password.c_str(),
                                                 nullptr, &e.error, "application", kAppId, "uri", uri.c_str(),
                                                 "station", station.c_str(), nullptr);
  if (!ok) return {false, e.text()};
  return {true, ""};
}

}  // namespace tl2::central
