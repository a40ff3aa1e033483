// The password in a real desktop keyring (run by tests/central/with-keyring.sh
// under a private session bus with gnome-keyring-daemon).
#include "keyring.h"
#include "private_server.h"

namespace tl2::testing {
namespace {

TEST(CentralKeyring, ThePasswordGoesIntoTheKeyringAndTheSyncUsesIt) {
  TL2_NEED_SERVER();
  if (env("DBUS_SESSION_BUS_ADDRESS").empty()) GTEST_SKIP() << "no session bus: run under tests/central/with-keyring.sh";
  TestDatabase db;
  // No password file: only the keyring can give the password.
  const std::string file = env("PGPASSFILE");
  setenv("PGPASSFILE", "/nonexistent/pgpass", 1);
  const std::string uri = db.uri("st_a");
  EXPECT_EQ(central::test_connection(uri, "line-1", "").outcome, central::Outcome::login_refused);

  central::KeyringWrite w = central::keyring_save(uri, "line-1", kStationPassword);
  ASSERT_TRUE(w.stored) << w.reason;
  EXPECT_EQ(central::keyring_password(uri, "line-1"), std::optional<std::string>(kStationPassword));
  // Found by the URI and the station together.
  EXPECT_FALSE(central::keyring_password(uri, "line-2").has_value());
  EXPECT_FALSE(central::keyring_password(db.uri("st_b"), "line-1").has_value());
  EXPECT_EQ(central::test_connection(uri, "line-1", "").outcome, central::Outcome::ready);

  Station a(uri, "line-1");
  a.save(many_records(3, "SN-KEY"));
  EXPECT_TRUE(a.synced()) << a.sync().status().reason;

  // An empty password removes it.
  ASSERT_TRUE(central::keyring_save(uri, "line-1", "").stored);
  EXPECT_FALSE(central::keyring_password(uri, "line-1").has_value());
  EXPECT_EQ(central::test_connection(uri, "line-1", "").outcome, central::Outcome::login_refused);
  setenv("PGPASSFILE", file.c_str(), 1);
}

}  // namespace
}  // namespace tl2::testing
