// Central records an auditor can trust, against the real server: what a
// station's login can no longer forge, the server's clock on notes, the
// history of notes and marks, station names bound by the owner, a viewer's
// login, an unchecked server identity, and a populated version-3 database
// migrated in place.
#include <fstream>
#include <sstream>

#include "migrations.h"
#include "private_server.h"

namespace tl2::testing {
namespace {

const char* kInsertColumns =
    "INSERT INTO torque_tightenings (wrench_serial, station_part, record_key, rec_year, rec_month, rec_day,"
    " rec_hour, rec_minute, rec_second, mode_code, unit_code, preset_torque_raw, actual_torque_raw,"
    " preset_angle_raw, actual_angle_raw, angle_torque_raw, tightened_at, dev_model, dev_range, dev_min_percent,"
    " first_station, first_utc_offset_minutes";

// A station's own INSERT of one tightening of SNVICTIM at 2025-03-07 08:00:
// `key` and `values` (13 numbers), `time` and what follows the columns.
std::string forged(const std::string& key, const std::string& values, const std::string& time,
                   const std::string& extra_columns = "", const std::string& extra_values = "",
                   const std::string& dev = "4, 135, 5") {
  return std::string(kInsertColumns) + extra_columns + ") VALUES ('SNVICTIM', '', '" + key + "', " + values + ", " +
         time + ", " + dev + ", 'line-1', 60" + extra_values + ")";
}

const std::string kTrueKey = "2025|3|7|8|0|0|1|0|600|300|0|0|0";
const std::string kTrueValues = "2025, 3, 7, 8, 0, 0, 1, 0, 600, 300, 0, 0, 0";
const std::string kTrueTime = "'2025-03-07 08:00:00'";

TEST(CentralTrust, AStationLoginCannotPlantFalseMeasurements) {
  TL2_NEED_SERVER();
  TestDatabase db;
  pg::Connection st = db.as("st_a");
  struct Case {
    const char* what;
    std::string sql;
  };
  const Case refused[] = {
      {"a key saying 3.00 N.m over an actual of 6.00",
       forged(kTrueKey, "2025, 3, 7, 8, 0, 0, 1, 0, 600, 600, 0, 0, 0", kTrueTime)},
      {"a garbage key, mode 7 and a time of 1999",
       forged("garbage-key", "2025, 3, 7, 8, 0, 0, 7, 0, 600, 300, 0, 0, 0", "'1999-01-01'")},
      {"a time other than the values'", forged(kTrueKey, kTrueValues, "'1999-01-01 00:00:00'")},
      {"a time where the values are no date", forged("2025|13|7|8|0|0|1|0|600|300|0|0|0",
                                                     "2025, 13, 7, 8, 0, 0, 1, 0, 600, 300, 0, 0, 0", kTrueTime)},
      {"a torque no wrench sends", forged("2025|3|7|8|0|0|1|0|600|70000|0|0|0",
                                          "2025, 3, 7, 8, 0, 0, 1, 0, 600, 70000, 0, 0, 0", kTrueTime)},
      {"a year before 2000", forged("1999|3|7|8|0|0|1|0|600|300|0|0|0", "1999, 3, 7, 8, 0, 0, 1, 0, 600, 300, 0, 0, 0",
                                    "'1999-03-07 08:00:00'")},
      {"an upload time of 2000", forged(kTrueKey, kTrueValues, kTrueTime, ", uploaded_at", ", '2000-01-01'")},
      {"a note time of 2999", forged(kTrueKey, kTrueValues, kTrueTime, ", note, note_station, note_changed_at",
                                     ", 'x', 'line-1', '2999-01-01'")},
  };
  for (const Case& c : refused) EXPECT_TRUE(st.run(c.sql).has_value()) << "accepted: " << c.what;
  EXPECT_EQ(scalar(st, "SELECT count(*) FROM torque_tightenings"), "0");

  // The true row goes in, stamped by the server's clock.
  const std::string before = scalar(st, "SELECT now()");
  exec_or_fail(st, forged(kTrueKey, kTrueValues, kTrueTime, ", note, note_station", ", 'checked', 'line-1'"));
  EXPECT_EQ(scalar(st, "SELECT (uploaded_at >= $1::timestamptz AND note_changed_at >= $1::timestamptz)::text"
                       " FROM torque_tightenings",
                   {before}),
            "true");
}

// A tightening the server holds with other values than the uploading
// station's: a conflict, kept on the server and shown in the status, and the
// station never counts it uploaded.
TEST(CentralTrust, AStoredTighteningThatDiffersIsAConflictNeverUploaded) {
  TL2_NEED_SERVER();
  TestDatabase db;
  Json records = many_records(3, "SNVICTIM");
  const std::string key = "2025|3|7|8|0|1|1|0|600|501|0|0|0";
  // st_a plants the tightening of line-2's wrench first, as from a wrench of
  // another range (its values agree with its key, so the server takes it).
  {
    pg::Connection st = db.as("st_a");
    exec_or_fail(st, forged(key, "2025, 3, 7, 8, 0, 1, 1, 0, 600, 501, 0, 0, 0", "'2025-03-07 08:00:01'", "", "",
                            "4, 60, 5"));
  }
  Station b(db.uri("st_b"), "line-2");
  b.save(records);
  ASSERT_TRUE(b.sync().wait_for([](const central::CentralStatus& s) { return s.state == "synced"; },
                                std::chrono::seconds(60)))
      << b.sync().status().reason;
  EXPECT_EQ(b.sync().status().conflicts, 1u);
  EXPECT_EQ(b.sync().status().pending, 0u);
  pg::Connection viewer = db.as("qa_viewer");
  EXPECT_EQ(scalar(viewer, "SELECT record_key || ' / ' || station || ' / ' || login || ' / ' || differences"
                           " FROM torque_conflicts"),
            key + " / line-2 / st_b / dev_range: server 60, station 135");
  EXPECT_EQ(scalar(viewer, "SELECT count(*) FROM torque_tightenings WHERE first_station = 'line-2'"), "2");
  // The ledger keeps it unsent; the program starting again asks once more,
  // and the same difference is not kept twice.
  std::ifstream ledger(b.dir() / "central-sync.json");
  std::stringstream text;
  text << ledger.rdbuf();
  EXPECT_NE(text.str().find("\"" + key + "\",4,135,5,false"), std::string::npos) << text.str();
  b.restart();
  b.save(records);
  ASSERT_TRUE(b.sync().wait_for([](const central::CentralStatus& s) { return s.state == "synced"; },
                                std::chrono::seconds(60)));
  EXPECT_EQ(b.sync().status().conflicts, 1u);
  EXPECT_EQ(scalar(viewer, "SELECT count(*) FROM torque_conflicts"), "1");
}

// st_a once stamped a note far in the future, so that the sync, which took
// only newer notes, never changed it again.
TEST(CentralTrust, NoStationCanFreezeANote) {
  TL2_NEED_SERVER();
  TestDatabase db;
  Station a(db.uri("st_a"), "line-1");
  Station b(db.uri("st_b"), "line-2");
  Json records = many_records(2, "SN-N");
  a.save(records);
  b.save(records);
  ASSERT_TRUE(a.synced());
  ASSERT_TRUE(b.synced());
  pg::Connection st = db.as("st_a");
  st.run("UPDATE torque_tightenings SET note = 'frozen', note_station = 'line-1', note_changed_at = '2999-01-01'");
  Json b_records = records;
  b_records[0]["note"] = "re-torqued by line-2";
  b.save(b_records);
  ASSERT_TRUE(b.synced());
  pg::Connection viewer = db.as("qa_viewer");
  EXPECT_EQ(scalar(viewer, "SELECT note FROM torque_records WHERE record_key = $1",
                   {std::string("2025|3|7|8|0|0|1|0|600|500|0|0|0")}),
            "re-torqued by line-2");
  EXPECT_EQ(scalar(viewer, "SELECT count(*) FROM torque_tightenings WHERE note_changed_at > now()"), "0");
}

// The SQLSTATE of a statement, "" when it passed.
std::string sqlstate_of(pg::Connection& c, const std::string& sql) {
  auto f = c.run(sql);
  return f ? f->sqlstate : "";
}

TEST(CentralTrust, EveryNoteAndMarkChangeIsKeptAndNobodyButTheOwnerChangesTheHistory) {
  TL2_NEED_SERVER();
  TestDatabase db;
  Station a(db.uri("st_a"), "line-1");
  Station b(db.uri("st_b"), "line-2");
  Json records = many_records(2, "SN-H");
  a.save(records);
  b.save(records);
  ASSERT_TRUE(a.synced());
  ASSERT_TRUE(b.synced());
  Json a_records = records, b_records = records;
  a_records[0]["note"] = "first look";
  a.save(a_records);
  ASSERT_TRUE(a.synced());
  b_records[0]["note"] = "QA: loose";
  b.save(b_records);
  ASSERT_TRUE(b.synced());
  a_records[0]["note"] = "re-torqued";
  a.save(a_records);
  ASSERT_TRUE(a.synced());
  // line-1 deletes and restores the other tightening.
  const std::string other = "2025|3|7|8|0|1|1|0|600|501|0|0|0";
  a.save(Json::array({a_records[0]}), Json::array({other}));
  ASSERT_TRUE(a.synced());
  a.save(a_records);
  ASSERT_TRUE(a.synced());

  pg::Connection viewer = db.as("qa_viewer");
  EXPECT_EQ(scalar(viewer, "SELECT string_agg(old_note || ' > ' || new_note || ' by ' || station || '/' || login,"
                           " '; ' ORDER BY change_id) FROM torque_note_history"),
            " > first look by line-1/st_a; first look > QA: loose by line-2/st_b; QA: loose > re-torqued by line-1/st_a");
  EXPECT_EQ(scalar(viewer, "SELECT string_agg(record_key || ' ' || hidden || ' by ' || station || '/' || login, '; '"
                           " ORDER BY change_id) FROM torque_mark_history"),
            other + " true by line-1/st_a; " + other + " false by line-1/st_a");
  EXPECT_EQ(scalar(viewer, "SELECT bool_and(changed_at <= now())::text FROM torque_note_history"), "true");

  for (const char* table : {"torque_note_history", "torque_mark_history"}) {
    SCOPED_TRACE(table);
    for (const char* login : {"st_a", "qa_viewer"}) {
      pg::Connection c = db.as(login);
      EXPECT_EQ(sqlstate_of(c, std::string("UPDATE ") + table + " SET login = 'nobody'"), "42501") << login;
      EXPECT_EQ(sqlstate_of(c, std::string("DELETE FROM ") + table), "42501") << login;
      EXPECT_EQ(sqlstate_of(c, std::string("TRUNCATE ") + table), "42501") << login;
      EXPECT_EQ(sqlstate_of(c, std::string("INSERT INTO ") + table + " (wrench_serial, station_part, record_key, login)"
                                 " SELECT wrench_serial, station_part, record_key, login FROM " + table),
                "42501")
          << login;
    }
  }
  pg::Connection admin = db.as("tl2_admin");
  EXPECT_EQ(sqlstate_of(admin, "DELETE FROM torque_mark_history"), "");
}

TEST(CentralTrust, StationNamesAreBoundByTheOwnerOrTheLoginsOwnName) {
  TL2_NEED_SERVER();
  TestDatabase db;
  // st_a squats names nobody bound to it.
  for (const char* name : {"st09", "line-3"}) {
    SCOPED_TRACE(name);
    Station squatter(db.uri("st_a"), name);
    squatter.save(many_records(1, "SN-S"));
    ASSERT_TRUE(squatter.reaches("error"));
    EXPECT_NE(squatter.sync().status().reason.find("is not bound to the login st_a"), std::string::npos)
        << squatter.sync().status().reason;
    const central::ConnectionCheck v = central::test_connection(db.uri("st_a"), name, "");
    EXPECT_EQ(v.outcome, central::Outcome::station_unbound);
    EXPECT_NE(v.detail.find("INSERT INTO torque_stations (station, login) VALUES ('" + std::string(name) + "', 'st_a')"),
              std::string::npos)
        << v.detail;
  }
  pg::Connection st = db.as("st_a");
  EXPECT_EQ(sqlstate_of(st, "INSERT INTO torque_stations (station) VALUES ('st09')"), "42501");
  pg::Connection su = db.superuser();
  EXPECT_EQ(scalar(su, "SELECT string_agg(station || '=' || login, ',' ORDER BY station) FROM torque_stations"),
            "line-1=st_a,line-2=st_b");

  // Without a name, a station is its login's name, which it may take.
  Station own(db.uri("st_c"), "");
  EXPECT_EQ(central::test_connection(db.uri("st_c"), "", "").outcome, central::Outcome::ready);
  own.save(many_records(1, "SN-S"));
  ASSERT_TRUE(own.synced()) << own.sync().status().reason;
  EXPECT_EQ(own.sync().status().station, "st_c");
  EXPECT_EQ(scalar(su, "SELECT login FROM torque_stations WHERE station = 'st_c'"), "st_c");
  EXPECT_EQ(scalar(su, "SELECT first_station FROM torque_tightenings"), "st_c");
}

TEST(CentralTrust, AViewersLoginReadsOnlyAndNeverSyncs) {
  TL2_NEED_SERVER();
  TestDatabase db;
  EXPECT_EQ(central::test_connection(db.uri("qa_viewer"), "", "").outcome, central::Outcome::read_only);
  Station viewer(db.uri("qa_viewer"), "");
  viewer.save(many_records(3, "SN-V"));
  ASSERT_TRUE(viewer.reaches("viewer")) << viewer.sync().status().reason;
  // Saving again and asking to sync stay read only, never an error.
  viewer.save(many_records(4, "SN-V"));
  ASSERT_TRUE(viewer.reaches("viewer"));
  viewer.sync().sync_now();
  EXPECT_TRUE(viewer.sync().wait_for([](const central::CentralStatus& s) { return s.state == "viewer"; },
                                     std::chrono::seconds(60), viewer.sync().wakes()));
  for (auto& [event, payload] : viewer.host().events()) EXPECT_NE(payload["state"], "error") << payload.dump();
  pg::Connection su = db.superuser();
  EXPECT_EQ(scalar(su, "SELECT count(*) FROM torque_tightenings"), "0");
}

TEST(CentralTrust, AServerWhoseIdentityIsNotCheckedIsSaidSo) {
  TL2_NEED_SERVER();
  TestDatabase db;
  struct Case {
    std::string extra;
    bool unverified;
  };
  const Case cases[] = {
      {"", true},
      {"sslmode=require", true},
      {"sslmode=prefer", true},
      {"sslmode=allow", true},
      {"sslmode=disable", true},
      {"sslmode=verify-ca&sslrootcert=" + env("TL2_PG_CA"), true},
      {"sslmode=verify-full&sslrootcert=" + env("TL2_PG_CA"), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.extra);
    const std::string uri = login_uri("st_a", db.name(), c.extra);
    const central::ConnectionCheck v = central::test_connection(uri, "line-1", "");
    EXPECT_EQ(v.outcome, central::Outcome::ready) << v.detail;
    EXPECT_EQ(v.unverified, c.unverified);
  }
  // The sync over such a connection still runs, and says so.
  Station a(login_uri("st_a", db.name(), "sslmode=require"), "line-1");
  a.save(many_records(2, "SN-U"));
  ASSERT_TRUE(a.synced());
  EXPECT_TRUE(a.sync().status().unverified);
  Station b(login_uri("st_b", db.name(), "sslmode=verify-full&sslrootcert=" + env("TL2_PG_CA")), "line-2");
  b.save(many_records(2, "SN-U"));
  ASSERT_TRUE(b.synced());
  EXPECT_FALSE(b.sync().status().unverified);
}

// A version-3 database with tightenings (one planted with a key that
// disagrees with its values), notes and hidden marks, migrated in place.
TEST(CentralTrust, APopulatedVersion3DatabaseIsMigratedKeepingEveryRow) {
  TL2_NEED_SERVER();
  TestDatabase db(false);
  pg::Connection admin = db.as("tl2_admin");
  exec_or_fail(admin, "BEGIN");
  for (const central::Migration& m : central::migrations())
    if (m.version <= 3) ASSERT_FALSE(admin.run_script(m.sql)) << m.name;
  exec_or_fail(admin, "COMMIT");
  exec_or_fail(admin, "GRANT tl2_station TO st_a");
  // A version-3 station claims its name and sends, with the columns of then.
  pg::Connection st = db.as("st_a");
  exec_or_fail(st, "INSERT INTO torque_stations (station) VALUES ('line-1')");
  for (int i = 0; i < 3; ++i) {
    const std::string v = std::to_string(500 + i);
    exec_or_fail(st, forged("2025|3|7|8|0|" + std::to_string(i) + "|1|0|600|" + v + "|0|0|0",
                            "2025, 3, 7, 8, 0, " + std::to_string(i) + ", 1, 0, 600, " + v + ", 0, 0, 0",
                            "'2025-03-07 08:00:0" + std::to_string(i) + "'", ", uploaded_at, note, note_station, note_changed_at",
                            i == 0 ? ", now(), 'kept note', 'line-1', now()" : ", now(), '', NULL, NULL"));
  }
  exec_or_fail(st, forged(kTrueKey, "2025, 3, 7, 8, 0, 0, 1, 0, 600, 600, 0, 0, 0", kTrueTime));
  exec_or_fail(st, "INSERT INTO torque_hidden_marks SELECT wrench_serial, station_part, record_key, 'line-1', true, now()"
                   " FROM torque_tightenings WHERE record_key LIKE '2025|3|7|8|0|1|%'");
  // The columns of then: later versions add columns of their own.
  const std::string columns = scalar(admin, "SELECT string_agg(quote_ident(attname), ', ' ORDER BY attnum) FROM pg_attribute"
                                            " WHERE attrelid = 'torque_tightenings'::regclass AND attnum > 0 AND NOT attisdropped");
  const std::string rows_sql = "SELECT string_agg(ROW(" + columns + ")::text, E'\\n' ORDER BY record_key) FROM torque_tightenings t";
  const std::string rows_before = scalar(admin, rows_sql);

  ASSERT_TRUE(central::migrate(admin).ok());
  EXPECT_EQ(scalar(admin, "SELECT max(version) FROM torque_schema_version"), std::to_string(central::known_schema_version()));
  EXPECT_EQ(scalar(admin, rows_sql), rows_before);
  EXPECT_EQ(scalar(admin, "SELECT string_agg(record_key, ',') FROM torque_conflicts WHERE station IS NULL"), kTrueKey);
  EXPECT_EQ(scalar(admin, "SELECT string_agg(coalesce(old_note, 'NULL') || ' > ' || new_note, ',') FROM torque_note_history"),
            "NULL > kept note");
  EXPECT_EQ(scalar(admin, "SELECT count(*) || ' ' || bool_and(hidden) FROM torque_mark_history"), "1 true");
  EXPECT_EQ(scalar(admin, "SELECT string_agg(conname || '=' || convalidated, ',' ORDER BY conname) FROM pg_constraint"
                          " WHERE conrelid = 'torque_tightenings'::regclass AND conname IN"
                          " ('torque_tightenings_derived', 'torque_tightenings_ranges')"),
            "torque_tightenings_derived=false,torque_tightenings_ranges=false");
  // The checks hold from now on, the history is written, the station syncs.
  EXPECT_TRUE(st.run(forged("garbage-key", kTrueValues, kTrueTime)).has_value());
  Station a(db.uri("st_a"), "line-1");
  Json records = many_records(4, "SNVICTIM");
  records[3]["note"] = "new note";
  a.save(records);
  ASSERT_TRUE(a.sync().wait_for([](const central::CentralStatus& s) { return s.state == "synced"; },
                                std::chrono::seconds(60)))
      << a.sync().status().reason;
  EXPECT_EQ(scalar(admin, "SELECT count(*) FROM torque_tightenings"), "5");
  EXPECT_EQ(scalar(admin, "SELECT count(*) FROM torque_note_history"), "2");

  // A fresh database's checks are validated at once.
  TestDatabase fresh;
  pg::Connection owner = fresh.as("tl2_admin");
  EXPECT_EQ(scalar(owner, "SELECT string_agg(conname || '=' || convalidated, ',' ORDER BY conname) FROM pg_constraint"
                          " WHERE conrelid = 'torque_tightenings'::regclass AND conname IN"
                          " ('torque_tightenings_derived', 'torque_tightenings_ranges')"),
            "torque_tightenings_derived=true,torque_tightenings_ranges=true");
}

}  // namespace
}  // namespace tl2::testing
