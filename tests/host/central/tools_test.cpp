// The tool register against a real PostgreSQL server: a quality engineer's
// login records calibrations (with their history, stamped by the server),
// stations and viewers read them and may not write them, the cycles are the
// wrench's tightenings since the calibration's day, and the suspect
// tightenings of an out-of-tolerance finding are the ones a plain SQL count
// finds since the previous good calibration, over every station.
#include <fstream>
#include <set>

#include "central_reads.h"
#include "contract_replies.h"
#include "private_server.h"

namespace tl2::testing {
namespace {

using central::CentralReads;

// Used twice in engineer_uri, when the role is created and in the password file, so the two cannot
// drift apart.
constexpr const char* kEngineerPassword = "engineer-secret";

// A login of the quality role, made once per test program (the role is the
// migration's), its password in the test logins' password file.
std::string engineer_uri(const TestDatabase& db) {
  // Roles belong to the whole PostgreSQL server and not to one database, so a single creation
  // serves the TestDatabase of every test in this program; only the URI returned below differs per
  // test.
  static std::once_flag once;
  std::call_once(once, [] {
    // The exception handler lets the test program run again on a server that still has the role.
    // In that case CREATE ROLE changes nothing, so the existing role keeps the password it was
    // first given.
    pg::Connection su = open_or_fail(superuser_uri("postgres"));
    su.run(std::string("DO $$ BEGIN CREATE ROLE qa_engineer LOGIN PASSWORD '") + kEngineerPassword +
           "' IN ROLE tl2_quality; EXCEPTION WHEN duplicate_object THEN NULL; END $$");
    // Opened for appending because the file already holds the other test logins. The stream closes
    // when the lambda ends, so the entry is on disk before a caller can connect with the returned
    // URI.
    std::ofstream out(env("PGPASSFILE"), std::ios::app);
    // libpq looks an entry up by the host as the connection names it, hence one line for each
    // spelling. The two stars stand for any port and any database, which covers databases created
    // later.
    for (const char* host : {"127.0.0.1", "localhost"}) out << host << ":*:*:qa_engineer:" << kEngineerPassword << "\n";
  });
  return db.uri("qa_engineer");
}

// The three members are the same for every reader; the login inside the URI is what makes one an
// engineer and another a viewer.
Json reads_prefs(const std::string& uri) { return {{"uri", uri}, {"station", "reader"}, {"enabled", true}}; }

// Records the reply before looking at it, so a failed one is recorded too. A failure is reported
// without ending the test, since a function that returns a value cannot use the ASSERT macros; the
// caller then gets a null Json. Otherwise the value is written out and parsed again, so the tests
// compare what its text form carries.
Json value_of(std::string_view name, const Reply& reply) {
  record_reply(name, reply);
  if (!reply.is_ok()) {
    ADD_FAILURE() << name << " failed: " << reply.error();
    return Json();
  }
  return Json::parse(reply.value().dump());
}

// The certificate is derived from the day, so "2026-01-05" gives "C-2026-01-05" and a test can
// tell from it which calibration it is looking at.
Json calibration(const std::string& serial, const std::string& day, bool as_found_ok, int cycles = 5000) {
  return {{"serial", serial}, {"model", "TW-135"}, {"calibratedOn", day}, {"certificate", "C-" + day},
          {"intervalDays", 365}, {"intervalCycles", cycles}, {"asFoundOk", as_found_ok}, {"note", ""}};
}

// `count` tightenings of `serial` at `station`, one a minute from `start`,
// written as the sync would (a wrench's time, its decoded fields).
void add_tightenings(pg::Connection& su, const std::string& serial, const std::string& station, const std::string& start,
                     int count) {
  // Several calls may name the same station, so an existing row is left as it is.
  exec_or_fail(su, "INSERT INTO torque_stations (station) VALUES ($1) ON CONFLICT DO NOTHING", {station});
  // The series runs from 0 to count - 1, so the first tightening falls on `start` itself: 120 from
  // 23:00 end at 00:59 the next day, and a count of 0 inserts nothing. The record key is built
  // from the minute and constants, without the station, so calls for one serial must not overlap
  // in time or they produce equal keys.
  exec_or_fail(su,
               "INSERT INTO torque_tightenings (wrench_serial, station_part, record_key, rec_year, rec_month, rec_day,"
               " rec_hour, rec_minute, rec_second, mode_code, unit_code, preset_torque_raw, actual_torque_raw,"
               " preset_angle_raw, actual_angle_raw, angle_torque_raw, tightened_at, dev_model, dev_range,"
               " dev_min_percent, first_station, first_utc_offset_minutes)"
               " SELECT $1, '', concat_ws('|', extract(year FROM w)::int, extract(month FROM w)::int,"
               "   extract(day FROM w)::int, extract(hour FROM w)::int, extract(minute FROM w)::int, 0, 1, 0, 600, 600,"
               "   0, 0, 0), extract(year FROM w), extract(month FROM w), extract(day FROM w), extract(hour FROM w),"
               "   extract(minute FROM w), 0, 1, 0, 600, 600, 0, 0, 0, w, 4, 135, 5, $2, 60"
               " FROM (SELECT $3::timestamp + make_interval(mins => g) AS w FROM generate_series(0, $4::int - 1) g) s",
               {serial, station, start, std::to_string(count)});
}

// The result points into `answer`, which must outlive it; nullptr means the serial is not listed.
const Json* tool_of(const Json& answer, const std::string& serial) {
  for (const Json& tool : answer["tools"])
    if (tool["serial"] == serial) return &tool;
  return nullptr;
}

TEST(CentralTools, AQualityLoginRecordsCalibrationsWithTheirHistoryAndOthersOnlyReadThem) {
  TL2_NEED_SERVER();
  TestDatabase db;
  CentralReads engineer;
  engineer.store_seen(reads_prefs(engineer_uri(db)));
  // An empty register must answer with an empty list, and the right to edit must show before there
  // is any row to edit.
  const Json empty = value_of("central_tools", engineer.tools({}));
  EXPECT_EQ(empty["tools"], Json::array());
  EXPECT_EQ(empty["mayEdit"], true);

  EXPECT_EQ(value_of("central_record_tool", engineer.record_tool({{"tool", calibration("SN-1", "2025-01-10", true)}})),
            Json({{"recorded", true}}));
  // Same serial, later day: this must replace the register's row, while the history keeps both.
  // The shorter interval and the note make the two easy to tell apart.
  Json later = calibration("SN-1", "2026-01-05", false, 2500);
  later["note"] = "clicks late";
  value_of("central_record_tool", engineer.record_tool({{"tool", later}}));

  CentralReads viewer;
  viewer.store_seen(reads_prefs(db.uri("qa_viewer")));
  const Json seen = value_of("central_tools", viewer.tools({}));
  EXPECT_EQ(seen["mayEdit"], false);
  ASSERT_EQ(seen["tools"].size(), 1u);
  const Json& tool = seen["tools"][0];
  EXPECT_EQ(tool["calibratedOn"], "2026-01-05");
  EXPECT_EQ(tool["intervalCycles"], 2500);
  EXPECT_EQ(tool["asFoundOk"], false);
  EXPECT_EQ(tool["note"], "clicks late");
  // The recorded tool carries no such member; the name is that of the login that wrote it.
  EXPECT_EQ(tool["recordedBy"], "qa_engineer");
  // The window opens at the last good calibration, 2025-01-10, and closes at the day of the bad
  // finding.
  EXPECT_EQ(tool["suspect"], Json({{"from", "2025-01-10"}, {"to", "2026-01-05"}}));
  ASSERT_EQ(seen["history"].size(), 2u);
  // The history is expected oldest first.
  EXPECT_EQ(seen["history"][0]["calibratedOn"], "2025-01-10");
  EXPECT_EQ(seen["history"][1]["certificate"], "C-2026-01-05");

  // Neither a viewer nor a station may write the register or its history.
  const Reply refused = viewer.record_tool({{"tool", calibration("SN-2", "2025-01-10", true)}});
  ASSERT_FALSE(refused.is_ok());
  EXPECT_NE(refused.error().find("permission denied"), std::string::npos) << refused.error();
  // A plain connection goes around CentralReads, so it is the server itself that has to refuse
  // these writes.
  pg::Connection station = db.as("st_a");
  for (const char* write : {"INSERT INTO torque_tools (wrench_serial, calibrated_on, as_found_ok) VALUES ('SN-3', '2025-01-01', true)",
                            "UPDATE torque_tools SET note = 'x'",
                            "INSERT INTO torque_tool_history (wrench_serial, model, calibrated_on, certificate, interval_days,"
                            " interval_cycles, as_found_ok, note, recorded_by, recorded_at)"
                            " VALUES ('SN-1', '', '2025-01-01', '', 1, 1, true, '', 'st_a', now())"}) {
    auto f = station.run(write);
    ASSERT_TRUE(f) << write;
    // 42501 is PostgreSQL's insufficient_privilege; checking the code rules out a statement that
    // failed for another reason, such as a misspelt column.
    EXPECT_EQ(f->sqlstate, "42501") << write;
  }
  // Nor may the engineer write who recorded it.
  pg::Connection as_engineer = open_or_fail(engineer_uri(db));
  auto forged = as_engineer.run("UPDATE torque_tools SET recorded_by = 'someone'");
  ASSERT_TRUE(forged);
  EXPECT_EQ(forged->sqlstate, "42501");

  // The day has the right shape but does not exist, so a check of the format alone would let it
  // pass.
  const Reply bad = engineer.record_tool({{"tool", calibration("SN-1", "2025-02-30", true)}});
  ASSERT_FALSE(bad.is_ok());
  EXPECT_EQ(bad.error().rfind("bad_tool: ", 0), 0u) << bad.error();
  // value_of would count this expected refusal as a test failure, so the reply is recorded by
  // hand.
  record_reply("central_record_tool", bad);
}

TEST(CentralTools, CyclesAndTheTighteningThatUsedThemUpAreCountedOnEveryStation) {
  TL2_NEED_SERVER();
  TestDatabase db;
  pg::Connection su = db.superuser();
  add_tightenings(su, "SN-1", "line-1", "2025-01-09 23:00:00", 120);  // 60 of them before the calibration's day
  add_tightenings(su, "SN-1", "line-2", "2025-02-01 08:00:00", 40);
  // Another wrench, busy in the same period, whose tightenings must not leak into the count of
  // SN-1.
  add_tightenings(su, "SN-2", "line-1", "2025-01-10 08:00:00", 500);
  CentralReads engineer;
  engineer.store_seen(reads_prefs(engineer_uri(db)));
  // The limit equals the tightenings that count, 60 on line-1 and 40 on line-2, so the last one is
  // exactly the one that uses it up.
  value_of("central_record_tool", engineer.record_tool({{"tool", calibration("SN-1", "2025-01-10", true, 100)}}));
  const Json answer = value_of("central_tools", engineer.tools({}));
  const Json* tool = tool_of(answer, "SN-1");
  ASSERT_TRUE(tool);
  EXPECT_EQ((*tool)["cycles"], 100);
  EXPECT_EQ((*tool)["cycles"].get<int64_t>(),
            std::stoll(scalar(su, "SELECT count(*) FROM torque_tightenings WHERE wrench_serial = 'SN-1'"
                                  " AND tightened_at >= '2025-01-10'")));
  // The 100th of them: 60 on line-1 from midnight, then the 40th of line-2.
  EXPECT_EQ((*tool)["cyclesUsedAt"], "2025-02-01T08:39:00");
  // One more than the 100 tightenings there are: the limit is not reached, so there is no moment
  // to report. Recording the same serial and day again must succeed.
  value_of("central_record_tool", engineer.record_tool({{"tool", calibration("SN-1", "2025-01-10", true, 101)}}));
  EXPECT_EQ((*tool_of(value_of("central_tools", engineer.tools({})), "SN-1"))["cyclesUsedAt"], nullptr);
}

TEST(CentralTools, TheSuspectTighteningsOfAnOutOfToleranceFindingAreThoseASqlCountFinds) {
  TL2_NEED_SERVER();
  TestDatabase db;
  pg::Connection su = db.superuser();
  add_tightenings(su, "SN-1", "line-1", "2024-12-31 20:00:00", 600);   // before and after the good calibration
  add_tightenings(su, "SN-1", "line-2", "2025-06-01 06:00:00", 900);
  add_tightenings(su, "SN-1", "line-1", "2026-01-05 23:00:00", 120);   // the finding's day, and after it
  add_tightenings(su, "SN-2", "line-2", "2025-06-01 06:00:00", 300);   // another wrench
  CentralReads engineer;
  engineer.store_seen(reads_prefs(engineer_uri(db)));
  // An earlier bad finding, there to show that the window starts at the last good calibration and
  // not at the first record.
  value_of("central_record_tool", engineer.record_tool({{"tool", calibration("SN-1", "2024-01-02", false)}}));
  value_of("central_record_tool", engineer.record_tool({{"tool", calibration("SN-1", "2025-01-01", true)}}));
  value_of("central_record_tool", engineer.record_tool({{"tool", calibration("SN-1", "2026-01-05", false)}}));
  const Json answer = value_of("central_tools", engineer.tools({}));
  const Json* tool = tool_of(answer, "SN-1");
  ASSERT_TRUE(tool);
  const Json window = (*tool)["suspect"];
  ASSERT_EQ(window, Json({{"from", "2025-01-01"}, {"to", "2026-01-05"}}));

  // The list is a filter of all stations; its count is the plain count.
  const Json filter = {{"serial", "SN-1"}, {"from", window["from"]}, {"to", window["to"]}};
  CentralReads viewer;
  viewer.store_seen(reads_prefs(db.uri("qa_viewer")));
  const int64_t listed = value_of("central_count", viewer.count({{"filter", filter}}))["count"].get<int64_t>();
  const std::string plain = scalar(su, "SELECT count(*) FROM torque_tightenings WHERE wrench_serial = 'SN-1'"
                                       " AND tightened_at >= '2025-01-01' AND tightened_at < '2026-01-06'");
  EXPECT_EQ(listed, std::stoll(plain));
  // Of the first 600, 240 fall before midnight and drop out; of the last 120, 60 fall on the
  // finding's day. That leaves 360 + 900 + 60 = 1320.
  EXPECT_EQ(listed, 600 - 240 + 900 + 60);
  // A full page of 1000 must show both stations whatever the order, since line-1 has 420 of the
  // listed tightenings and line-2 has 900.
  const Json first = value_of("central_rows", viewer.rows({{"filter", filter}, {"first", 0}, {"count", 1000}}));
  std::set<std::string> stations;
  for (const Json& row : first["rows"]) stations.insert(row["station"].get<std::string>());
  EXPECT_EQ(stations, (std::set<std::string>{"line-1", "line-2"}));
}

}  // namespace
}  // namespace tl2::testing

namespace tl2::testing {
namespace {

TEST(CentralTools, TheOverdueFilterListsEachWrenchsTighteningsOfItsOverdueStretchOnEveryStation) {
  TL2_NEED_SERVER();
  TestDatabase db;
  pg::Connection su = db.superuser();
  add_tightenings(su, "SN-1", "line-1", "2025-01-31 23:00:00", 120);
  add_tightenings(su, "SN-1", "line-2", "2025-02-01 02:00:00", 10);
  add_tightenings(su, "SN-1", "line-2", "2025-02-02 02:00:00", 10);  // after its next calibration's day
  add_tightenings(su, "SN-2", "line-1", "2025-01-31 23:00:00", 120);
  CentralReads viewer;
  viewer.store_seen(reads_prefs(db.uri("qa_viewer")));
  // `from` is a moment and is included; `until` is a day and is itself excluded, unlike `to` in
  // the suspect filter. A null `until` leaves the stretch open.
  const Json windows = Json::array({{{"serial", "SN-1"}, {"from", "2025-01-31T23:30:00"}, {"until", "2025-02-02"}},
                                    {{"serial", "SN-2"}, {"from", "2025-02-01T00:30:00"}, {"until", nullptr}}});
  const Json filter = {{"overdue", windows}};
  const std::string plain = scalar(su, "SELECT count(*) FROM torque_tightenings WHERE"
                                       " (wrench_serial = 'SN-1' AND tightened_at >= '2025-01-31 23:30' AND tightened_at < '2025-02-02')"
                                       " OR (wrench_serial = 'SN-2' AND tightened_at >= '2025-02-01 00:30')");
  EXPECT_EQ(value_of("central_count", viewer.count({{"filter", filter}}))["count"].get<int64_t>(), std::stoll(plain));
  // SN-1 has 90 on line-1 from 23:30 to 00:59 and 10 on line-2; SN-2 has 30 from 00:30 to 00:59.
  EXPECT_EQ(plain, std::to_string(90 + 10 + 30));
  const Json page = value_of("central_rows", viewer.rows({{"filter", filter}, {"first", 0}, {"count", 1000}}));
  EXPECT_EQ(page["rows"].size(), 130u);
  // With the station or the day too, as any other filter member.
  EXPECT_EQ(value_of("central_count", viewer.count({{"filter", {{"overdue", windows}, {"station", "line-2"}}}}))["count"], 10);
  // An empty list of stretches matches nothing; it must not be taken for a filter that was left
  // out.
  EXPECT_EQ(value_of("central_count", viewer.count({{"filter", {{"overdue", Json::array()}}}}))["count"], 0);
  // In turn: not a list at all, a `from` not written in the form used above and without an
  // `until`, and an `until` on a day that does not exist.
  for (const Json& bad : {Json("x"), Json::array({{{"serial", "SN-1"}, {"from", "2025-01-31 23:30"}}}),
                          Json::array({{{"serial", "SN-1"}, {"from", "2025-01-31T23:30:00"}, {"until", "2025-02-30"}}})}) {
    const Reply refused = viewer.count({{"filter", {{"overdue", bad}}}});
    ASSERT_FALSE(refused.is_ok()) << bad;
    EXPECT_EQ(refused.error().rfind("bad_filter: overdue", 0), 0u) << refused.error();
  }
}

}  // namespace
}  // namespace tl2::testing
