#pragma once
// The private PostgreSQL server the tests run against (tests/central/pg-private.sh,
// started by scripts/test.sh), and homes of stations that sync into it.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <variant>
#include <vector>

#include "../core/fake_host.h"
#include "central_sync.h"
#include "pg.h"
#include "schema.h"
#include "store.h"

namespace tl2::testing {

inline std::string env(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

inline bool server_started() { return !env("TL2_PG_PORT").empty(); }

#define TL2_NEED_SERVER()                                                                                   \
  if (!::tl2::testing::server_started())                                                                    \
  GTEST_SKIP() << "no private PostgreSQL server was started: run scripts/test.sh, or set the variables of " \
                  "tests/central/pg-private.sh start's env file"

inline const std::string& port() {
  static const std::string p = env("TL2_PG_PORT");
  return p;
}

// The passwords of the test logins, for libpq's password file.
inline const char* kAdminPassword = "admin-secret";
inline const char* kStationPassword = "station-secret";
inline const char* kViewerPassword = "viewer-secret";

// A connection or the test fails.
inline pg::Connection open_or_fail(const std::string& uri, std::optional<std::string> password = {}) {
  auto opened = pg::Connection::open({uri, password, 10});
  if (auto* refusal = std::get_if<pg::Connection::Refusal>(&opened)) {
    ADD_FAILURE() << "cannot connect to " << uri << ": " << refusal->text;
    std::abort();
  }
  return std::move(std::get<pg::Connection>(opened));
}

inline std::string superuser_uri(const std::string& db) {
  return "postgresql://postgres@/" + db + "?host=" + env("TL2_PG_SOCKET") + "&port=" + port();
}

inline std::string login_uri(const std::string& login, const std::string& db, const std::string& extra = "sslmode=disable") {
  return "postgresql://" + login + "@127.0.0.1:" + port() + "/" + db + (extra.empty() ? "" : "?" + extra);
}

inline void exec_or_fail(pg::Connection& c, const std::string& sql, const std::vector<pg::Param>& params = {}) {
  if (auto f = c.run(sql, params)) FAIL() << sql << ": " << f->text;
}

// The first cell of a query's first row ("" for NULL or no row).
inline std::string scalar(pg::Connection& c, const std::string& sql, const std::vector<pg::Param>& params = {}) {
  auto rows = c.exec(sql, params);
  if (auto* f = std::get_if<pg::Failure>(&rows)) {
    ADD_FAILURE() << sql << ": " << f->text;
    return "<failed>";
  }
  const pg::Rows& r = std::get<pg::Rows>(rows);
  return r.size() ? r.text(0, 0) : "";
}

// The logins of every test, made on a server by its superuser: an
// administrator who owns the test databases, three station logins and a viewer.
inline void create_logins(pg::Connection& su) {
  su.run("SELECT pg_advisory_lock(4242)");
  for (const char* role : {"tl2_station", "tl2_viewer", "tl2_quality"})
    su.run(std::string("DO $$ BEGIN CREATE ROLE ") + role + " NOLOGIN; EXCEPTION WHEN duplicate_object THEN NULL; END $$");
  auto login = [&su](const std::string& name, const char* password, const std::string& extra) {
    su.run("DO $$ BEGIN CREATE ROLE " + name + " LOGIN " + extra + " PASSWORD '" + password +
           "'; EXCEPTION WHEN duplicate_object THEN NULL; END $$");
  };
  login("tl2_admin", kAdminPassword, "CREATEROLE");
  for (const char* s : {"st_a", "st_b", "st_c"}) login(s, kStationPassword, "IN ROLE tl2_station");
  login("qa_viewer", kViewerPassword, "IN ROLE tl2_viewer");
  login("qa_plan", kViewerPassword, "IN ROLE tl2_viewer, tl2_quality");
  su.run("SELECT pg_advisory_unlock(4242)");
}

// A password file naming the test logins' passwords on every loopback port
// (libpq's ~/.pgpass way), once per test program.
inline void use_password_file() {
  static std::once_flag once;
  std::call_once(once, [] {
    // Removed when the test program ends.
    struct PasswordFile {
      std::string path = (std::filesystem::temp_directory_path() / ("tl2-pgpass-" + std::to_string(getpid()))).string();
      ~PasswordFile() { std::filesystem::remove(path); }
    };
    static const PasswordFile password_file;
    const std::string& file = password_file.path;
    std::ofstream out(file);
    for (const char* host : {"127.0.0.1", "localhost"}) {
      out << host << ":*:*:tl2_admin:" << kAdminPassword << "\n";
      for (const char* s : {"st_a", "st_b", "st_c"}) out << host << ":*:*:" << s << ":" << kStationPassword << "\n";
      out << host << ":*:*:qa_viewer:" << kViewerPassword << "\n";
      out << host << ":*:*:qa_plan:" << kViewerPassword << "\n";
    }
    out.close();
    ::chmod(file.c_str(), 0600);
    setenv("PGPASSFILE", file.c_str(), 1);
  });
}

// The test logins on the shared server, once per test program.
inline void prepare_logins() {
  static std::once_flag once;
  std::call_once(once, [] {
    pg::Connection su = open_or_fail(superuser_uri("postgres"));
    create_logins(su);
  });
  use_password_file();
}

// A database of its own for one test, owned by the administrator, with the
// schema applied by the program's migrations (unless `migrated` is false).
class TestDatabase {
 public:
  explicit TestDatabase(bool migrated = true) {
    prepare_logins();
    static std::atomic<int> counter{0};
    name_ = "t_" + std::to_string(getpid()) + "_" + std::to_string(counter++);
    pg::Connection su = open_or_fail(superuser_uri("postgres"));
    exec_or_fail(su, "CREATE DATABASE " + name_ + " OWNER tl2_admin");
    if (migrated) {
      pg::Connection admin = open_or_fail(login_uri("tl2_admin", name_));
      if (auto migrated = central::migrate(admin); !migrated.ok()) ADD_FAILURE() << "migration: " << migrated.error();
      // The station names the tests use, bound by the owner as the README shows.
      for (const auto& [station, login] : kBoundNames) bind(admin, station, login);
    }
  }
  // The names an administrator bound to the station logins.
  static constexpr std::pair<const char*, const char*> kBoundNames[] = {{"line-1", "st_a"}, {"line-2", "st_b"}};
  static void bind(pg::Connection& owner, const std::string& station, const std::string& login) {
    exec_or_fail(owner, "INSERT INTO torque_stations (station, login) VALUES ($1, $2)", {station, login});
  }
  ~TestDatabase() {
    auto opened = pg::Connection::open({superuser_uri("postgres"), std::nullopt, 10});
    if (auto* su = std::get_if<pg::Connection>(&opened)) su->run("DROP DATABASE IF EXISTS " + name_ + " WITH (FORCE)");
  }
  const std::string& name() const { return name_; }
  std::string uri(const std::string& login) const { return login_uri(login, name_); }
  pg::Connection superuser() const { return open_or_fail(superuser_uri(name_)); }
  pg::Connection as(const std::string& login) const { return open_or_fail(uri(login)); }

 private:
  std::string name_;
};

// A Host that records the events the sync sends.
class EventHost : public FakeHost {
 public:
  void emit(const std::string& event, const Json& payload) override {
    std::lock_guard lock(mutex_);
    events_.emplace_back(event, payload);
  }
  std::vector<std::pair<std::string, Json>> events() {
    std::lock_guard lock(mutex_);
    return events_;
  }

 private:
  std::mutex mutex_;
  std::vector<std::pair<std::string, Json>> events_;
};

// One record as the page stores it.
inline Json record(std::vector<int> fields, const std::string& serial, const std::string& note = "",
                   Json model = 4, Json range = 135) {
  static const char* names[] = {"y", "mo", "d", "h", "mi", "s", "mode", "unit", "presetTorque",
                                "actualTorque", "presetAngle", "actualAngle", "angleTorque"};
  Json r = Json::object();
  for (size_t i = 0; i < 13; ++i) r[names[i]] = fields.at(i);
  r["id"] = "r" + std::to_string(fields[5]) + std::to_string(fields[9]);
  Json dev = Json::object();
  if (!model.is_null()) dev["model"] = model;
  if (!range.is_null()) dev["range"] = range;
  dev["minPercent"] = 5;
  dev["serial"] = serial;
  r["dev"] = dev;
  r["note"] = note;
  return r;
}

// `count` records of one wrench, one a minute from 2025-03-07 08:00 on.
inline Json many_records(int count, const std::string& serial, int day = 7) {
  Json records = Json::array();
  for (int i = 0; i < count; ++i)
    records.push_back(record({2025, 3, day, 8 + (i / 3600) % 16, (i / 60) % 60, i % 60, 1, 0, 600, 500 + i % 100, 0, 0, 0},
                             serial));
  return records;
}

// A station's home: its store.json and a sync of its own.
class Station {
 public:
  Station(std::string uri, std::string name, central::SyncTiming timing = fast_timing())
      : uri_(std::move(uri)), name_(std::move(name)), sync_(std::make_unique<central::CentralSync>(timing)) {
    host_.data_dir = home_.path().string();
  }

  static central::SyncTiming fast_timing() {
    central::SyncTiming t;
    t.first_retry = std::chrono::milliseconds(200);
    t.last_retry = std::chrono::milliseconds(1000);
    t.error_retry = std::chrono::milliseconds(1000);
    return t;
  }

  Json central(bool enabled = true) const { return {{"uri", uri_}, {"station", name_}, {"enabled", enabled}}; }

  // Writes the store as the page saves it and tells the sync.
  void save(const Json& records, const Json& deleted = Json::array(), bool enabled = true) {
    Json doc = {{"records", records}, {"deleted", deleted}, {"prefs", {{"lang", "en"}, {"central", central(enabled)}}}};
    Result<std::filesystem::path> dir = resolve_store_dir(host_.data_dir);
    ASSERT_TRUE(dir.ok()) << dir.error();
    Result<Done> saved = save_store_file(dir.value(), doc);
    ASSERT_TRUE(saved.ok()) << saved.error();
    sync_->store_seen(host_, doc["prefs"]["central"]);
    seen_ = sync_->wakes();
  }

  // Waits until everything is confirmed by the server.
  bool synced(std::chrono::seconds limit = std::chrono::seconds(60)) {
    return sync_->wait_for([](const central::CentralStatus& s) { return s.state == "synced" && s.pending == 0; },
                           limit, seen_);
  }
  bool reaches(const std::string& state, std::chrono::seconds limit = std::chrono::seconds(60)) {
    return sync_->wait_for([&](const central::CentralStatus& s) { return s.state == state; }, limit, seen_);
  }

  // The program starting again in the same home.
  void restart(central::SyncTiming timing = fast_timing()) {
    sync_.reset();
    sync_ = std::make_unique<central::CentralSync>(timing);
    seen_ = 0;
  }

  central::CentralSync& sync() { return *sync_; }
  EventHost& host() { return host_; }
  std::filesystem::path dir() const { return std::filesystem::path(*host_.data_dir) / kAppId; }
  void set_uri(std::string uri) { uri_ = std::move(uri); }

 private:
  TempDir home_;
  EventHost host_;
  std::string uri_;
  std::string name_;
  std::unique_ptr<central::CentralSync> sync_;
  uint64_t seen_ = 0;  // the sync's wake of the last save
};

}  // namespace tl2::testing
