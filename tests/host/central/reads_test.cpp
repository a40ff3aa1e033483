// The all-stations reads against a real PostgreSQL server, as the viewer
// role: each filter member and their combinations against plain SQL over
// torque_records, keyset pages against OFFSET, verdicts against the page's
// table of cases, statistics against figures worked out by hand, refused
// filters, a stuck statement, and the migration of a version-1 database.
#include <chrono>
#include <cmath>
#include <fstream>
#include <set>
#include <thread>

#include "central_commands.h"
#include "central_reads.h"
#include "contract_replies.h"
#include "migrations.h"
#include "private_server.h"
#include "schema.h"

namespace tl2::testing {
namespace {

using central::CentralReads;

Json central_of(const TestDatabase& db, const std::string& login, bool enabled = true) {
  return {{"uri", db.uri(login)}, {"station", "reader"}, {"enabled", enabled}};
}

// The reply of the read `name`, noted for the contract check.
Json value_of(std::string_view name, const Reply& reply) {
  tl2::testing::record_reply(name, reply);
  if (!reply.is_ok()) {
    ADD_FAILURE() << "the read failed: " << reply.error();
    return Json();
  }
  return Json::parse(reply.value().dump());
}

// One tightening written straight into the central table (as the sync
// would), with `when` its tightened_at or nothing.
struct Tightening {
  std::string serial, station;
  std::vector<int> fields;  // y mo d h mi s mode unit preset actual presetAngle actualAngle angleTorque
  std::optional<std::string> when;
  int model = 4, range = 135;
};

std::string key_of(const std::vector<int>& fields) {
  std::string key;
  for (int v : fields) key += (key.empty() ? "" : "|") + std::to_string(v);
  return key;
}

void add(pg::Connection& su, const Tightening& t) {
  exec_or_fail(su, "INSERT INTO torque_stations (station) VALUES ($1) ON CONFLICT DO NOTHING", {t.station});
  std::vector<pg::Param> p = {t.serial, t.serial.empty() ? t.station : std::string(), key_of(t.fields)};
  for (int v : t.fields) p.push_back(std::to_string(v));
  p.push_back(t.when);
  p.push_back(std::to_string(t.model));
  p.push_back(std::to_string(t.range));
  p.push_back(t.station);
  exec_or_fail(su,
               "INSERT INTO torque_tightenings (wrench_serial, station_part, record_key, rec_year, rec_month, rec_day,"
               " rec_hour, rec_minute, rec_second, mode_code, unit_code, preset_torque_raw, actual_torque_raw,"
               " preset_angle_raw, actual_angle_raw, angle_torque_raw, tightened_at, dev_model, dev_range,"
               " dev_min_percent, first_station, first_utc_offset_minutes)"
               " VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11, $12, $13, $14, $15, $16, $17, $18, $19, 5, $20, 60)",
               p);
}

// Three stations, two wrenches (SN-A moves from line-1 to line-3), an
// unnamed wrench on two stations with the same record key, an Err reading,
// an Err preset, a cNm wrench, an angle-mode tightening, a record without a
// calendar date, and tightenings sharing a tightened_at.
void seed_plant(const TestDatabase& db) {
  pg::Connection su = db.superuser();
  const std::vector<Tightening> plant = {
      {"SN-A", "line-1", {2025, 3, 7, 8, 0, 0, 1, 0, 600, 585, 0, 0, 0}, "2025-03-07 08:00:00"},
      {"SN-A", "line-1", {2025, 3, 7, 8, 1, 0, 1, 0, 600, 600, 0, 0, 0}, "2025-03-07 08:01:00"},
      {"SN-A", "line-1", {2025, 3, 7, 8, 2, 0, 1, 0, 600, 615, 0, 0, 0}, "2025-03-07 08:02:00"},
      {"SN-A", "line-1", {2025, 3, 7, 8, 3, 0, 1, 0, 600, 65535, 0, 0, 0}, "2025-03-07 08:03:00"},
      {"SN-A", "line-1", {2025, 3, 9, 6, 0, 0, 1, 0, 65535, 600, 0, 0, 0}, "2025-03-09 06:00:00"},
      {"SN-B", "line-2", {2025, 3, 7, 8, 0, 0, 1, 0, 600, 640, 0, 0, 0}, "2025-03-07 08:00:00"},
      {"SN-B", "line-2", {2025, 3, 8, 9, 0, 0, 1, 0, 333, 341, 0, 0, 0}, "2025-03-08 09:00:00"},
      {"SN-B", "line-2", {2025, 3, 9, 10, 0, 0, 2, 0, 600, 600, 900, 931, 300}, "2025-03-09 10:00:00"},
      {"SN-B", "line-2", {2025, 13, 1, 0, 0, 0, 1, 0, 600, 600, 0, 0, 0}, std::nullopt},
      {"SN-B", "line-2", {2025, 3, 10, 11, 0, 0, 0, 0, 1234, 1200, 0, 0, 0}, "2025-03-10 11:00:00", 1, 200},
      {"SN-A", "line-3", {2025, 3, 8, 12, 0, 0, 1, 0, 600, 570, 0, 0, 0}, "2025-03-08 12:00:00"},
      {"", "line-3", {2025, 3, 8, 12, 0, 0, 1, 0, 600, 569, 0, 0, 0}, "2025-03-08 12:00:00"},
      {"", "line-3", {2025, 3, 10, 7, 0, 0, 1, 0, 600, 600, 0, 0, 0}, "2025-03-10 07:00:00"},
      {"", "line-1", {2025, 3, 8, 12, 0, 0, 1, 0, 600, 569, 0, 0, 0}, "2025-03-08 12:00:00"},
  };
  for (const Tightening& t : plant) add(su, t);
  exec_or_fail(su, "UPDATE torque_tightenings SET note = 'loose; re-torqued' WHERE wrench_serial = 'SN-B'"
                   " AND rec_day = 8");
  exec_or_fail(su, "INSERT INTO torque_hidden_marks SELECT wrench_serial, station_part, record_key, 'line-2', true,"
                   " now() FROM torque_tightenings WHERE wrench_serial = 'SN-B' AND rec_day = 8");
}

// The ids of torque_records rows matching `condition`, in the table's order,
// worked out by plain SQL.
std::vector<std::string> expected_ids(pg::Connection& c, const std::string& condition, const std::string& tail = "") {
  auto rows = c.exec("SELECT 'c:' || wrench_serial || chr(1) || CASE WHEN wrench_serial = '' THEN station ELSE '' END"
                     " || chr(1) || record_key FROM torque_records WHERE " + condition +
                     " ORDER BY tightened_at DESC NULLS LAST, wrench_serial,"
                     " CASE WHEN wrench_serial = '' THEN station ELSE '' END, record_key " + tail);
  std::vector<std::string> ids;
  if (auto* f = std::get_if<pg::Failure>(&rows)) {
    ADD_FAILURE() << condition << ": " << f->text;
    return ids;
  }
  const pg::Rows& r = std::get<pg::Rows>(rows);
  for (int i = 0; i < r.size(); ++i) ids.push_back(r.text(i, 0));
  return ids;
}

std::vector<std::string> ids_of(const Json& page) {
  std::vector<std::string> ids;
  for (const Json& row : page["rows"]) ids.push_back(row["id"].get<std::string>());
  return ids;
}

const Json kPct5 = {{"lower", "5"}, {"upper", "5"}};
const Json kAngles = {{"lower", "5"}, {"upper", "5"}, {"angleLower", "2"}, {"angleUpper", "3"}};
// The verdicts restated on the view's decimals.
const std::string kTorqueNok5 =
    "(actual_torque IS NULL OR preset_torque IS NULL OR actual_torque > preset_torque * 1.05"
    " OR actual_torque < preset_torque * 0.95)";
const std::string kAngleNok = "(mode = 'A' AND (actual_angle > preset_angle + 3 OR actual_angle < preset_angle - 2))";

TEST(CentralReads, EachFilterMemberAndTheirCombinationsMatchPlainSql) {
  TL2_NEED_SERVER();
  TestDatabase db;
  seed_plant(db);
  CentralReads reads;
  reads.store_seen(central_of(db, "qa_viewer"));
  pg::Connection viewer = db.as("qa_viewer");
  struct Case {
    const char* name;
    Json filter;
    std::string condition;
  };
  const std::vector<Case> cases = {
      {"everything", Json::object(), "true"},
      {"one day", {{"day", "2025-03-08"}}, "tightened_at::date = '2025-03-08'"},
      {"from a day on", {{"from", "2025-03-08"}}, "tightened_at >= '2025-03-08'"},
      {"up to a day", {{"to", "2025-03-08"}}, "tightened_at < '2025-03-09'"},
      {"a range", {{"from", "2025-03-08"}, {"to", "2025-03-09"}}, "tightened_at::date BETWEEN '2025-03-08' AND '2025-03-09'"},
      {"a range the wrong way round", {{"from", "2025-03-09"}, {"to", "2025-03-08"}}, "false"},
      {"a day outside the range", {{"day", "2025-03-07"}, {"from", "2025-03-08"}}, "false"},
      {"a wrench", {{"serial", "SN-A"}}, "wrench_serial = 'SN-A'"},
      {"unnamed wrenches", {{"serial", ""}}, "wrench_serial = ''"},
      {"a serial written like SQL", {{"serial", "x' OR '1'='1"}}, "false"},
      {"a station", {{"station", "line-3"}}, "station = 'line-3'"},
      {"a preset", {{"preset", {{"value", 60}, {"unit", "N.m"}}}}, "preset_torque = 60 AND unit_name = 'N.m'"},
      {"a preset with decimals", {{"preset", {{"value", 33.3}, {"unit", "N.m"}}}}, "preset_torque = 33.3"},
      {"a cNm preset", {{"preset", {{"value", 123.4}, {"unit", "cNm"}}}}, "preset_torque = 123.4 AND unit_name = 'cNm'"},
      {"the preset in another unit", {{"preset", {{"value", 60}, {"unit", "lb.ft"}}}}, "false"},
      {"the Err preset", {{"preset", {{"value", nullptr}, {"unit", "N.m"}}}}, "preset_torque IS NULL"},
      {"NOK", {{"verdict", "nok"}, {"limits", kPct5}}, kTorqueNok5},
      {"OK", {{"verdict", "ok"}, {"limits", kPct5}}, "NOT " + kTorqueNok5},
      {"NOK with angle limits", {{"verdict", "nok"}, {"limits", kAngles}}, "(" + kTorqueNok5 + " OR " + kAngleNok + ")"},
      {"all verdicts", {{"verdict", "all"}, {"limits", kPct5}}, "true"},
      {"a day at a station", {{"day", "2025-03-08"}, {"station", "line-3"}},
       "tightened_at::date = '2025-03-08' AND station = 'line-3'"},
      {"a wrench's NOK", {{"serial", "SN-A"}, {"verdict", "nok"}, {"limits", kPct5}},
       "wrench_serial = 'SN-A' AND " + kTorqueNok5},
      {"unnamed, a range, a preset",
       {{"serial", ""}, {"from", "2025-03-08"}, {"to", "2025-03-10"}, {"preset", {{"value", 60}, {"unit", "N.m"}}}},
       "wrench_serial = '' AND tightened_at::date BETWEEN '2025-03-08' AND '2025-03-10' AND preset_torque = 60"},
      {"a station's OK up to a day", {{"station", "line-2"}, {"to", "2025-03-09"}, {"verdict", "ok"}, {"limits", kAngles}},
       "station = 'line-2' AND tightened_at < '2025-03-10' AND NOT (" + kTorqueNok5 + " OR " + kAngleNok + ")"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<std::string> expected = expected_ids(viewer, c.condition);
    const Json count = value_of("central_count", reads.count({{"filter", c.filter}}));
    EXPECT_EQ(count["count"], expected.size());
    const Json page = value_of("central_rows", reads.rows({{"filter", c.filter}, {"first", 0}, {"count", 1000}}));
    EXPECT_EQ(ids_of(page), expected);
  }
  // The everything case met each kind of row: the filters above had work to do.
  EXPECT_EQ(expected_ids(viewer, "true").size(), 14u);
}

TEST(CentralReads, ARowHasTheLocalRecordsShape) {
  TL2_NEED_SERVER();
  TestDatabase db;
  seed_plant(db);
  CentralReads reads;
  reads.store_seen(central_of(db, "qa_viewer"));
  const Json page = value_of("central_rows", reads.rows({{"filter", {{"day", "2025-03-08"}, {"serial", "SN-B"}}}, {"first", 0}, {"count", 10}}));
  ASSERT_EQ(page["rows"].size(), 1u);
  const Json expected = {
      {"id", "c:SN-B\x01\x01" "2025|3|8|9|0|0|1|0|333|341|0|0|0"},
      {"y", 2025}, {"mo", 3}, {"d", 8}, {"h", 9}, {"mi", 0}, {"s", 0}, {"mode", 1}, {"unit", 0},
      {"presetTorque", 333}, {"actualTorque", 341}, {"presetAngle", 0}, {"actualAngle", 0}, {"angleTorque", 0},
      {"dev", {{"model", 4}, {"range", 135}, {"minPercent", 5}, {"serial", "SN-B"}}},
      {"note", "loose; re-torqued"}, {"station", "line-2"}, {"hiddenBy", {"line-2"}},
  };
  EXPECT_EQ(page["rows"][0], expected);
  EXPECT_EQ(page["first"], 0);
  // An unnamed wrench's row: its station in the id, an empty serial, nothing hidden.
  const Json unnamed = value_of("central_rows", reads.rows({{"filter", {{"serial", ""}, {"station", "line-1"}}}, {"first", 0}, {"count", 10}}));
  ASSERT_EQ(unnamed["rows"].size(), 1u);
  EXPECT_EQ(unnamed["rows"][0]["id"], "c:\x01line-1\x01" "2025|3|8|12|0|0|1|0|600|569|0|0|0");
  EXPECT_EQ(unnamed["rows"][0]["dev"]["serial"], "");
  EXPECT_EQ(unnamed["rows"][0]["hiddenBy"], Json::array());
}

// Who produced a row: its station, wrench and first upload by the server's
// clock, who hides it, and its note's and marks' history in the server's
// order, as the viewer reads them.
TEST(CentralReads, ARowsDetailsNameItsStationWrenchUploadAndHistory) {
  TL2_NEED_SERVER();
  TestDatabase db;
  seed_plant(db);
  pg::Connection su = db.superuser();
  const std::string row = "wrench_serial = 'SN-B' AND rec_day = 8";
  exec_or_fail(su, "UPDATE torque_tightenings SET note = 'checked by QA' WHERE " + row);
  exec_or_fail(su, "UPDATE torque_hidden_marks SET hidden = false WHERE (wrench_serial, station_part, record_key) IN"
                   " (SELECT wrench_serial, station_part, record_key FROM torque_tightenings WHERE " + row + ")");
  CentralReads reads;
  reads.store_seen(central_of(db, "qa_viewer"));
  const std::string id = "c:SN-B\x01\x01" "2025|3|8|9|0|0|1|0|333|341|0|0|0";
  const Json details = value_of("central_row_details", reads.details({{"id", id}}));
  EXPECT_EQ(details["found"], true);
  EXPECT_EQ(details["station"], "line-2");
  EXPECT_EQ(details["serial"], "SN-B");
  EXPECT_EQ(details["uploadedAt"],
            scalar(su, "SELECT to_char(uploaded_at AT TIME ZONE 'UTC', 'YYYY-MM-DD\"T\"HH24:MI:SS\"Z\"')"
                       " FROM torque_tightenings WHERE " + row));
  EXPECT_EQ(details["hiddenBy"], Json::array());
  EXPECT_EQ(details["note"], "checked by QA");
  const std::string login = scalar(su, "SELECT session_user");
  ASSERT_EQ(details["notes"].size(), 2u) << details.dump();
  EXPECT_EQ(details["notes"][0]["old"], "");
  EXPECT_EQ(details["notes"][0]["note"], "loose; re-torqued");
  EXPECT_EQ(details["notes"][1]["old"], "loose; re-torqued");
  EXPECT_EQ(details["notes"][1]["note"], "checked by QA");
  EXPECT_EQ(details["notes"][1]["login"], login);
  EXPECT_TRUE(details["notes"][1]["station"].is_null());
  ASSERT_EQ(details["marks"].size(), 2u) << details.dump();
  EXPECT_EQ(details["marks"][0]["hidden"], true);
  EXPECT_EQ(details["marks"][1]["hidden"], false);
  EXPECT_EQ(details["marks"][1]["station"], "line-2");
  EXPECT_EQ(details["marks"][1]["at"],
            scalar(su, "SELECT to_char(max(changed_at) AT TIME ZONE 'UTC', 'YYYY-MM-DD\"T\"HH24:MI:SS\"Z\"')"
                       " FROM torque_mark_history WHERE wrench_serial = 'SN-B'"));
  // An unnamed wrench's row is found by its station's part of the id.
  const Json unnamed = value_of("central_row_details", reads.details({{"id", "c:\x01line-3\x01" "2025|3|10|7|0|0|1|0|600|600|0|0|0"}}));
  EXPECT_EQ(unnamed["station"], "line-3");
  EXPECT_EQ(unnamed["serial"], "");
  EXPECT_EQ(unnamed["notes"], Json::array());
  EXPECT_EQ(value_of("central_row_details", reads.details({{"id", "c:SN-B\x01\x01no|such|key"}}))["found"], false);
  for (const Json& bad : {Json{{"id", 7}}, Json{{"id", "SN-B"}}, Json{{"id", "c:SN-B\x01"}}, Json::object()}) {
    const Reply refused = reads.details(bad);
    ASSERT_FALSE(refused.is_ok()) << bad.dump();
    EXPECT_EQ(refused.error().rfind("bad_filter: ", 0), 0u) << refused.error();
  }
}

// Many tightenings sharing each tightened_at, unnamed wrenches of two
// stations with the same record keys, and records without a date at the end.
void seed_pages(const TestDatabase& db) {
  pg::Connection su = db.superuser();
  exec_or_fail(su, "INSERT INTO torque_stations (station) VALUES ('line-1'), ('line-2') ON CONFLICT DO NOTHING");
  exec_or_fail(su,
               "INSERT INTO torque_tightenings (wrench_serial, station_part, record_key, rec_year, rec_month, rec_day,"
               " rec_hour, rec_minute, rec_second, mode_code, unit_code, preset_torque_raw, actual_torque_raw,"
               " preset_angle_raw, actual_angle_raw, angle_torque_raw, tightened_at, dev_model, dev_range,"
               " dev_min_percent, first_station, first_utc_offset_minutes)"
               " SELECT w.serial, w.part, concat_ws('|', 2025, m.month, 7, 8, i / 60, i % 60, 1, 0, 600, 560 + i % 80, 0, 0, 0),"
               "  2025, m.month, 7, 8, i / 60, i % 60, 1, 0, 600, 560 + i % 80, 0, 0, 0,"
               "  CASE WHEN i < 5 THEN NULL ELSE timestamp '2025-03-07 08:00' + make_interval(secs => i) END,"
               "  4, 135, 5, w.station, 60"
               " FROM (VALUES ('SN-1', '', 'line-1'), ('SN-2', '', 'line-2'), ('', 'line-1', 'line-1'),"
               "              ('', 'line-2', 'line-2')) w(serial, part, station), generate_series(0, 749) i,"
               // the first five in month 13: no calendar date
               " LATERAL (SELECT CASE WHEN i < 5 THEN 13 ELSE 3 END AS month) m");
}

TEST(CentralReads, KeysetPagesGiveExactlyTheRowsOffsetWould) {
  TL2_NEED_SERVER();
  TestDatabase db;
  seed_pages(db);
  pg::Connection viewer = db.as("qa_viewer");
  const std::vector<std::string> all = expected_ids(viewer, "true");
  const int64_t total = static_cast<int64_t>(all.size());
  ASSERT_EQ(total, 3000);
  auto slice = [&](int64_t first, int64_t count) {
    std::vector<std::string> part;
    for (int64_t i = first; i < std::min(total, first + count); ++i) part.push_back(all[i]);
    return part;
  };
  // (first, count) in the order asked: jumps far ahead before any anchor is
  // known, back, across anchors and page borders, and past the end.
  const std::vector<std::pair<int64_t, int64_t>> asks = {
      {2500, 7}, {0, 1000}, {999, 2}, {1000, 1000}, {1999, 3}, {1500, 1000}, {2995, 10},
      {total - 1, 5}, {total, 10}, {total + 5000, 10}, {1, 1}, {2001, 999}, {2000, 1000}};
  for (const bool counted_first : {false, true}) {
    CentralReads reads;
    reads.store_seen(central_of(db, "qa_viewer"));
    if (counted_first) {
      EXPECT_EQ(value_of("central_count", reads.count({{"filter", Json::object()}}))["count"], total);
    }
    for (const auto& [first, count] : asks) {
      SCOPED_TRACE("first " + std::to_string(first) + ", count " + std::to_string(count));
      const Json page = value_of("central_rows", reads.rows({{"filter", Json::object()}, {"first", first}, {"count", count}}));
      EXPECT_EQ(page["first"], first);
      EXPECT_EQ(ids_of(page), slice(first, count));
    }
  }
  // Counted first, then jumps before any anchor is met: each starts at its
  // hour of the count (four hours of rows, then the rows without a date).
  {
    CentralReads jumper;
    jumper.store_seen(central_of(db, "qa_viewer"));
    EXPECT_EQ(value_of("central_count", jumper.count({{"filter", Json::object()}}))["count"], total);
    for (const auto& [first, count] : std::vector<std::pair<int64_t, int64_t>>{
             {total - 3, 5}, {2975, 10}, {1234, 10}, {2100, 900}, {1799, 2}, {total + 1, 3}}) {
      SCOPED_TRACE("counted, then first " + std::to_string(first) + ", count " + std::to_string(count));
      EXPECT_EQ(ids_of(value_of("central_rows", jumper.rows({{"filter", Json::object()}, {"first", first}, {"count", count}}))),
                slice(first, count));
    }
  }
  // Paged through from the top in pages that do not fall on the anchors:
  // every row once, in order.
  CentralReads reads;
  reads.store_seen(central_of(db, "qa_viewer"));
  std::vector<std::string> walked;
  for (int64_t first = 0; first < total; first += 333) {
    const Json page = value_of("central_rows", reads.rows({{"filter", Json::object()}, {"first", first}, {"count", 333}}));
    for (const std::string& id : ids_of(page)) walked.push_back(id);
  }
  EXPECT_EQ(walked, all);
  // The same with a filter: its own anchors.
  const Json second_wrench = {{"serial", "SN-2"}};
  const std::vector<std::string> serial_rows = expected_ids(viewer, "wrench_serial = 'SN-2'");
  const Json far = value_of("central_rows", reads.rows({{"filter", second_wrench}, {"first", 740}, {"count", 20}}));
  EXPECT_EQ(ids_of(far), std::vector<std::string>(serial_rows.begin() + 740, serial_rows.end()));
}

// ---- sorted by a column, lists of stations and wrenches, notes searched ----

// The ids of torque_records rows matching `condition` ordered by `value`
// (on the view's own columns) in `dir`, the key breaking ties the same way.
std::vector<std::string> sorted_ids(pg::Connection& c, const std::string& condition, const std::string& value,
                                    const std::string& dir, const std::string& ties) {
  const std::string part = "CASE WHEN wrench_serial = '' THEN station ELSE '' END";
  auto rows = c.exec("SELECT 'c:' || wrench_serial || chr(1) || " + part + " || chr(1) || record_key FROM torque_records"
                     " WHERE " + condition + " ORDER BY " + value + " " + dir + ", wrench_serial " + ties + ", " + part +
                     " " + ties + ", record_key " + ties);
  std::vector<std::string> ids;
  if (auto* f = std::get_if<pg::Failure>(&rows)) {
    ADD_FAILURE() << value << ": " << f->text;
    return ids;
  }
  for (int i = 0; i < std::get<pg::Rows>(rows).size(); ++i) ids.push_back(std::get<pg::Rows>(rows).text(i, 0));
  return ids;
}

// Each column of the table, both ways, against ORDER BY on the view's
// values: Err readings (NULL there) above every reading, rows without a
// date below every date, ties by the key in the column's direction, the
// date ascending the exact reverse of the default order.
TEST(CentralSort, EachColumnBothWaysEqualsAnSqlOrderBy) {
  TL2_NEED_SERVER();
  TestDatabase db;
  seed_plant(db);
  pg::Connection su = db.superuser();
  exec_or_fail(su, "UPDATE torque_tightenings SET note = 'b' WHERE wrench_serial = 'SN-A' AND rec_day = 7");
  exec_or_fail(su, "UPDATE torque_tightenings SET part_id = 'P-' || rec_day, batch = CASE WHEN rec_day % 2 = 0 THEN 'B2'"
                   " ELSE 'B1' END, operator_name = CASE WHEN wrench_serial = 'SN-A' THEN 'Mia' ELSE '' END"
                   " WHERE rec_day <> 9");
  // The assignments are the table's own columns, not the view's.
  auto own = [](const char* column) {
    return std::string("(SELECT x.") + column + " FROM torque_tightenings x WHERE x.wrench_serial = torque_records.wrench_serial"
           " AND x.record_key = torque_records.record_key AND x.station_part = CASE WHEN torque_records.wrench_serial = ''"
           " THEN torque_records.station ELSE '' END)";
  };
  CentralReads reads;
  reads.store_seen(central_of(db, "qa_viewer"));
  pg::Connection viewer = db.as("qa_viewer");
  struct Case {
    const char* col;
    std::string value;  // on torque_records
  };
  const std::vector<Case> cases = {
      {"date", "tightened_at"}, {"time", "tightened_at"},
      {"mode", "CASE mode WHEN 'F' THEN 0 WHEN 'K' THEN 1 WHEN 'A' THEN 2 END"},
      {"unit", "unit_name"}, {"presetTorque", "preset_torque"}, {"actualTorque", "actual_torque"},
      {"presetAngle", "preset_angle"}, {"actualAngle", "actual_angle"}, {"angleTorque", "angle_torque"},
      {"station", "station"}, {"serial", "wrench_serial"}, {"note", "note"},
      {"part", own("part_id")}, {"batch", own("batch")}, {"operator", own("operator_name")},
  };
  for (const Case& c : cases) {
    for (const bool up : {true, false}) {
      SCOPED_TRACE(std::string(c.col) + (up ? " ascending" : " descending"));
      const bool date = std::string(c.col) == "date" || std::string(c.col) == "time";
      // Dates: NULL (no calendar date) lowest; values: NULL (Err) highest.
      const std::string dir = std::string(up ? "ASC" : "DESC") + (date ? (up ? " NULLS FIRST" : " NULLS LAST") : "");
      const std::string ties = (date ? !up : up) ? "ASC" : "DESC";
      const std::vector<std::string> expected = sorted_ids(viewer, "true", c.value, dir, ties);
      const Json sort = {{"col", c.col}, {"dir", up ? "asc" : "desc"}};
      EXPECT_EQ(ids_of(value_of("central_rows", reads.rows({{"filter", Json::object()}, {"first", 0}, {"count", 1000}, {"sort", sort}}))),
                expected);
      // Under a filter too.
      const Json line = {{"station", "line-1"}};
      EXPECT_EQ(ids_of(value_of("central_rows", reads.rows({{"filter", line}, {"first", 0}, {"count", 1000}, {"sort", sort}}))),
                sorted_ids(viewer, "station = 'line-1'", c.value, dir, ties));
    }
  }
  // The default order asked for by name is the default order.
  EXPECT_EQ(ids_of(value_of("central_rows", reads.rows({{"filter", Json::object()}, {"first", 0}, {"count", 1000},
                                                        {"sort", {{"col", "date"}, {"dir", "desc"}}}}))),
            expected_ids(viewer, "true"));
  // The Err readings lead the torque descending: there was an Err to place.
  const Json down = value_of("central_rows", reads.rows({{"filter", Json::object()}, {"first", 0}, {"count", 1},
                                                         {"sort", {{"col", "actualTorque"}, {"dir", "desc"}}}}));
  EXPECT_EQ(down["rows"][0]["actualTorque"], 65535);
  for (const Json& bad : {Json{{"col", "hiddenBy"}, {"dir", "asc"}}, Json{{"col", "note"}, {"dir", "up"}},
                          Json{{"col", "note"}}, Json("note"), Json{{"col", "1; DROP TABLE x"}, {"dir", "asc"}}}) {
    const Reply refused = reads.rows({{"filter", Json::object()}, {"first", 0}, {"count", 10}, {"sort", bad}});
    ASSERT_FALSE(refused.is_ok()) << bad.dump();
    EXPECT_EQ(refused.error().rfind("bad_filter: ", 0), 0u) << refused.error();
  }
}

// Pages of a sorted match read by keyset from the anchors met: every row
// once, in order, whichever way the pages are asked, with many ties (80
// torque values over 3,000 rows).
TEST(CentralSort, KeysetPagesOfASortHaveNoGapsNorRepeats) {
  TL2_NEED_SERVER();
  TestDatabase db;
  seed_pages(db);
  pg::Connection viewer = db.as("qa_viewer");
  for (const bool up : {true, false}) {
    SCOPED_TRACE(up ? "ascending" : "descending");
    const std::vector<std::string> all = sorted_ids(viewer, "true", "actual_torque", up ? "ASC" : "DESC", up ? "ASC" : "DESC");
    const int64_t total = static_cast<int64_t>(all.size());
    ASSERT_EQ(total, 3000);
    const Json sort = {{"col", "actualTorque"}, {"dir", up ? "asc" : "desc"}};
    CentralReads reads;
    reads.store_seen(central_of(db, "qa_viewer"));
    EXPECT_EQ(value_of("central_count", reads.count({{"filter", Json::object()}}))["count"], total);
    std::vector<std::string> walked;
    for (int64_t first = 0; first < total; first += 333) {
      const Json page = value_of("central_rows", reads.rows({{"filter", Json::object()}, {"first", first}, {"count", 333}, {"sort", sort}}));
      for (const std::string& id : ids_of(page)) walked.push_back(id);
    }
    EXPECT_EQ(walked, all);
    EXPECT_EQ(std::set<std::string>(walked.begin(), walked.end()).size(), all.size());
    // Jumps after the anchors are met, and on a fresh reader before any is.
    CentralReads fresh;
    fresh.store_seen(central_of(db, "qa_viewer"));
    for (CentralReads* r : {&reads, &fresh}) {
      for (const auto& [first, count] : std::vector<std::pair<int64_t, int64_t>>{
               {2500, 7}, {999, 2}, {1999, 1000}, {total - 1, 5}, {1000, 1}, {1, 998}}) {
        SCOPED_TRACE("first " + std::to_string(first));
        std::vector<std::string> want(all.begin() + first, all.begin() + std::min(total, first + count));
        EXPECT_EQ(ids_of(value_of("central_rows", r->rows({{"filter", Json::object()}, {"first", first}, {"count", count}, {"sort", sort}}))),
                  want);
      }
    }
    // A station sorted: its own anchors.
    const std::vector<std::string> line = sorted_ids(viewer, "station = 'line-2'", "actual_torque", up ? "ASC" : "DESC", up ? "ASC" : "DESC");
    std::vector<std::string> line_walked;
    for (int64_t first = 0; first < static_cast<int64_t>(line.size()); first += 400) {
      const Json page = value_of("central_rows", reads.rows({{"filter", {{"station", "line-2"}}}, {"first", first}, {"count", 400}, {"sort", sort}}));
      for (const std::string& id : ids_of(page)) line_walked.push_back(id);
    }
    EXPECT_EQ(line_walked, line);
  }
}

// Several stations and wrenches at once, as lists bound as one array
// parameter each: an element written like SQL or like an array literal is
// one name that no station has.
TEST(CentralReads, ListsOfStationsAndWrenchesMatchPlainSql) {
  TL2_NEED_SERVER();
  TestDatabase db;
  seed_plant(db);
  CentralReads reads;
  reads.store_seen(central_of(db, "qa_viewer"));
  pg::Connection viewer = db.as("qa_viewer");
  struct Case {
    const char* name;
    Json filter;
    std::string condition;
  };
  const std::vector<Case> cases = {
      {"two stations", {{"stations", {"line-1", "line-3"}}}, "station IN ('line-1', 'line-3')"},
      {"one station in a list", {{"stations", {"line-2"}}}, "station = 'line-2'"},
      {"a wrench and the unnamed", {{"serials", {"SN-B", ""}}}, "wrench_serial IN ('SN-B', '')"},
      {"stations and wrenches", {{"stations", {"line-1", "line-3"}}, {"serials", {"SN-A"}}},
       "station IN ('line-1', 'line-3') AND wrench_serial = 'SN-A'"},
      {"an empty list", {{"stations", Json::array()}}, "false"},
      {"an element like SQL", {{"stations", {"line-1') OR ('1'='1"}}}, "false"},
      {"an element like an array", {{"stations", {"line-1\",\"line-2", "x\\\"}"}}}, "false"},
      {"lists with a day and NOK", {{"stations", {"line-1", "line-2"}}, {"day", "2025-03-07"}, {"verdict", "nok"}, {"limits", kPct5}},
       "station IN ('line-1', 'line-2') AND tightened_at::date = '2025-03-07' AND " + kTorqueNok5},
  };
  for (const bool summaries : {true, false}) {
    CentralReads scanner({}, central::ReadSettings{.use_hour_counts = summaries});
    scanner.store_seen(central_of(db, "qa_viewer"));
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (summaries ? "" : ", scanned"));
      const std::vector<std::string> expected = expected_ids(viewer, c.condition);
      EXPECT_EQ(value_of("central_count", scanner.count({{"filter", c.filter}}))["count"], expected.size());
      EXPECT_EQ(ids_of(value_of("central_rows", scanner.rows({{"filter", c.filter}, {"first", 0}, {"count", 1000}}))), expected);
    }
  }
  // The choices of stations leave out the station list, and keep the wrenches'.
  const Json facets = value_of("central_facets", reads.facets({{"filter", {{"stations", {"line-2"}}, {"serials", {"SN-A"}}}}}));
  EXPECT_EQ(facets["stations"], Json({"line-1", "line-3"}));
  EXPECT_EQ(facets["serials"], Json({"SN-B"}));
  for (const Json& bad : {Json{{"stations", "line-1"}}, Json{{"stations", {1}}}, Json{{"station", "line-1"}, {"stations", {"line-2"}}}}) {
    const Reply refused = reads.count({{"filter", bad}});
    ASSERT_FALSE(refused.is_ok()) << bad.dump();
    EXPECT_EQ(refused.error().rfind("bad_filter: ", 0), 0u) << refused.error();
  }
}

// The search in notes: any case, the text's %, _ and \ meaning themselves;
// with the trigram index of the notes that the migration made as the owner.
TEST(CentralReads, NotesAreSearchedForTheTextAsWritten) {
  TL2_NEED_SERVER();
  TestDatabase db;
  seed_plant(db);
  pg::Connection su = db.superuser();
  const std::vector<std::pair<std::string, std::string>> notes = {
      {"rec_day = 7 AND rec_minute = 0 AND wrench_serial = 'SN-A'", "100% torque"},
      {"rec_day = 7 AND rec_minute = 1", "100 torque"},
      {"rec_day = 7 AND rec_minute = 2", "bolt a_b"},
      {"rec_day = 7 AND rec_minute = 3", "bolt axb"},
      {"rec_day = 9 AND wrench_serial = 'SN-A'", "path c:\\x LOOSE"},
  };
  for (const auto& [where, note] : notes) exec_or_fail(su, "UPDATE torque_tightenings SET note = $1 WHERE " + where, {note});
  EXPECT_EQ(scalar(su, "SELECT count(*) FROM pg_indexes WHERE indexname = 'torque_tightenings_note_trgm'"), "1");
  CentralReads reads;
  reads.store_seen(central_of(db, "qa_viewer"));
  pg::Connection viewer = db.as("qa_viewer");
  struct Case {
    std::string text, condition;
  };
  const std::vector<Case> cases = {
      {"100%", "note = '100% torque'"},
      {"a_b", "note = 'bolt a_b'"},
      {"_", "note = 'bolt a_b'"},
      {"%", "note = '100% torque'"},
      {"c:\\x", "note = 'path c:\\x LOOSE'"},
      {"\\", "note = 'path c:\\x LOOSE'"},
      {"loose", "note IN ('loose; re-torqued', 'path c:\\x LOOSE')"},
      {"torque", "note IN ('100% torque', '100 torque', 'loose; re-torqued')"},
      {"' OR 1=1 --", "false"},
      {"", "true"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("note " + c.text);
    const std::vector<std::string> expected = expected_ids(viewer, c.condition);
    const Json filter = {{"note", c.text}};
    EXPECT_EQ(value_of("central_count", reads.count({{"filter", filter}}))["count"], expected.size());
    EXPECT_EQ(ids_of(value_of("central_rows", reads.rows({{"filter", filter}, {"first", 0}, {"count", 1000}}))), expected);
  }
  // With a station and sorted by the note.
  EXPECT_EQ(ids_of(value_of("central_rows", reads.rows({{"filter", {{"note", "TORQUE"}, {"stations", {"line-1"}}}}, {"first", 0},
                                                        {"count", 1000}, {"sort", {{"col", "note"}, {"dir", "asc"}}}}))),
            sorted_ids(viewer, "note ILIKE '%torque%' AND station = 'line-1'", "note", "ASC", "ASC"));
  const Json facets = value_of("central_facets", reads.facets({{"filter", {{"note", "bolt"}}}}));
  EXPECT_EQ(facets["stations"], Json({"line-1"}));
}

TEST(CentralReads, NewTighteningsMoveThePositionsOnceCountedAgain) {
  TL2_NEED_SERVER();
  TestDatabase db;
  seed_pages(db);
  pg::Connection viewer = db.as("qa_viewer");
  CentralReads reads;
  reads.store_seen(central_of(db, "qa_viewer"));
  value_of("central_rows", reads.rows({{"filter", Json::object()}, {"first", 2500}, {"count", 1}}));  // anchors met
  {
    pg::Connection su = db.superuser();
    add(su, {"SN-NEW", "line-1", {2025, 3, 9, 8, 0, 0, 1, 0, 600, 600, 0, 0, 0}, "2025-03-09 08:00:00"});
  }
  EXPECT_EQ(value_of("central_count", reads.count({{"filter", Json::object()}}))["count"], 3001);
  const std::vector<std::string> all = expected_ids(viewer, "true");
  const Json page = value_of("central_rows", reads.rows({{"filter", Json::object()}, {"first", 2500}, {"count", 3}}));
  EXPECT_EQ(ids_of(page), std::vector<std::string>(all.begin() + 2500, all.begin() + 2503));
}

// ---- verdicts: the page's table of cases ----

Json verdict_cases() {
  std::ifstream in(TL2_SOURCE_DIR "/tests/central/verdict_cases.json");
  return Json::parse(in);
}

TEST(CentralReads, SqlVerdictsEqualThePagesOnTheSharedCases) {
  TL2_NEED_SERVER();
  TestDatabase db;
  const Json cases = verdict_cases();
  std::map<std::string, std::string> name_at;  // point time -> case
  {
    pg::Connection su = db.superuser();
    int minute = 0;
    for (const Json& c : cases["records"]) {
      const int mode = c["mode"], preset = c["presetTorque"], actual = c["actualTorque"];
      const int pa = c["presetAngle"], aa = c["actualAngle"];
      char when[32];
      std::snprintf(when, sizeof when, "2025-04-01 10:%02d:00", minute);
      add(su, {"SN-V", "line-1", {2025, 4, 1, 10, minute, 0, mode, 0, preset, actual, pa, aa, 0}, std::string(when)});
      name_at[std::string(when).replace(10, 1, "T")] = c["name"];
      ++minute;
    }
  }
  CentralReads reads;
  reads.store_seen(central_of(db, "qa_viewer"));
  for (const auto& [set, tolerance] : cases["limits"].items()) {
    SCOPED_TRACE(set);
    std::set<std::string> nok, ok;
    for (const Json& c : cases["records"]) {
      const std::string e = c["expected"][set];
      (e.find("nok") != std::string::npos ? nok : ok).insert(c["name"].get<std::string>());
    }
    for (const char* verdict : {"ok", "nok"}) {
      const Json page = value_of("central_rows", reads.rows({{"filter", {{"verdict", verdict}, {"limits", tolerance}}}, {"first", 0}, {"count", 100}}));
      std::set<std::string> got;
      for (const Json& row : page["rows"])
        for (const Json& c : cases["records"])
          if (c["actualTorque"] == row["actualTorque"] && c["presetTorque"] == row["presetTorque"] &&
              c["actualAngle"] == row["actualAngle"] && c["mode"] == row["mode"])
            got.insert(c["name"].get<std::string>());
      EXPECT_EQ(got, std::string(verdict) == "ok" ? ok : nok) << verdict;
    }
    // The run chart's points carry the same verdicts and which value failed.
    const Json stats = value_of("central_stats", reads.stats({{"filter", Json::object()}, {"limits", tolerance}}));
    size_t seen = 0;
    for (const Json& group : stats["groups"])
      for (const Json& point : group["points"]) {
        const std::string name = name_at.at(point["t"]);
        for (const Json& c : cases["records"]) {
          if (c["name"] != name) continue;
          const std::string e = c["expected"][set];
          const bool torque_nok = e.rfind("nok/", 0) == 0, angle_nok = e.size() > 4 && e.substr(e.size() - 4) == "/nok";
          EXPECT_EQ(point["verdict"], torque_nok || angle_nok ? "nok" : "ok") << name;
          const Json fail = torque_nok && angle_nok ? Json("both") : torque_nok ? Json("torque")
                                                      : angle_nok              ? Json("angle")
                                                                               : Json(nullptr);
          EXPECT_EQ(point["fail"], fail) << name;
          ++seen;
        }
      }
    EXPECT_EQ(seen, cases["records"].size() - 1) << "every case but the Err reading is charted";
  }
}

// ---- statistics ----

TEST(CentralReads, StatisticsEqualAHandComputation) {
  TL2_NEED_SERVER();
  TestDatabase db;
  {
    pg::Connection su = db.superuser();
    // 60.0 N.m: 58.5, 60.0, 61.5 and an Err reading.
    const int actual[] = {585, 600, 615, 65535};
    for (int i = 0; i < 4; ++i)
      add(su, {"SN-A", "line-1", {2025, 5, 2, 8, i, 0, 1, 0, 600, actual[i], 0, 0, 0},
               "2025-05-02 08:0" + std::to_string(i) + ":00"});
    // 60.0 lb.ft, 25 readings on two stations: 13 × 59.0 and 12 × 61.0.
    for (int i = 0; i < 25; ++i)
      add(su, {i % 2 ? "SN-B" : "SN-C", i % 2 ? "line-2" : "line-3",
               {2025, 5, 3, 9, i, 0, 1, 3, 600, i % 2 ? 610 : 590, 0, 0, 0},
               "2025-05-03 09:" + std::string(i < 10 ? "0" : "") + std::to_string(i) + ":00"});
    // An Err preset.
    add(su, {"SN-A", "line-1", {2025, 5, 4, 8, 0, 0, 1, 0, 65535, 600, 0, 0, 0}, "2025-05-04 08:00:00"});
    // 50 kg.cm, 2100 readings: the chart gets the newest 2000.
    exec_or_fail(su,
                 "INSERT INTO torque_tightenings (wrench_serial, station_part, record_key, rec_year, rec_month, rec_day,"
                 " rec_hour, rec_minute, rec_second, mode_code, unit_code, preset_torque_raw, actual_torque_raw,"
                 " preset_angle_raw, actual_angle_raw, angle_torque_raw, tightened_at, dev_model, dev_range,"
                 " dev_min_percent, first_station, first_utc_offset_minutes)"
                 " SELECT 'SN-K', '', concat_ws('|', 2025, 6, 1, i / 3600, i / 60 % 60, i % 60, 1, 1, 50, 50 + i % 2, 0, 0, 0),"
                 "  2025, 6, 1, i / 3600, i / 60 % 60, i % 60, 1, 1, 50, 50 + i % 2, 0, 0, 0,"
                 "  timestamp '2025-06-01' + make_interval(secs => i), 4, 135, 5, 'line-1', 60"
                 " FROM generate_series(0, 2099) i");
  }
  CentralReads reads;
  reads.store_seen(central_of(db, "qa_viewer"));
  const Json stats = value_of("central_stats", reads.stats({{"filter", Json::object()}, {"limits", kPct5}, {"subgroup", 5}}));
  ASSERT_EQ(stats["groups"].size(), 4u);
  const Json& nm = stats["groups"][0];
  const Json& err = stats["groups"][1];
  const Json& kgcm = stats["groups"][2];
  const Json& lbft = stats["groups"][3];
  // The view's order: unit name, then preset, the Err preset last.
  EXPECT_EQ(nm["unit"], "N.m");
  EXPECT_EQ(err["unit"], "N.m");
  EXPECT_EQ(kgcm["unit"], "kg.cm");
  EXPECT_EQ(lbft["unit"], "lb.ft");

  EXPECT_EQ(nm["preset"], 60.0);
  EXPECT_EQ(nm["presetText"], "60.0");
  EXPECT_EQ(nm["n"], 4);
  EXPECT_EQ(nm["ok"], 3);
  EXPECT_EQ(nm["nok"], 1);  // the Err reading
  EXPECT_DOUBLE_EQ(nm["pctOk"].get<double>(), 75.0);
  EXPECT_NEAR(nm["mean"].get<double>(), 60.0, 1e-9);
  EXPECT_DOUBLE_EQ(nm["min"].get<double>(), 58.5);
  EXPECT_DOUBLE_EQ(nm["max"].get<double>(), 61.5);
  EXPECT_NEAR(nm["sd"].get<double>(), 1.5, 1e-9);
  // Three readings: the capability is sent; the page shows it greyed.
  EXPECT_NEAR(nm["cp"].get<double>(), 6.0 / (6 * 1.5), 1e-9);
  EXPECT_NEAR(nm["cpk"].get<double>(), 3.0 / (3 * 1.5), 1e-9);
  EXPECT_EQ(nm["pointsTotal"], 3);
  const Json expected_points = Json::array({
      {{"t", "2025-05-02T08:00:00"}, {"v", 58.5}, {"verdict", "ok"}, {"fail", nullptr}},
      {{"t", "2025-05-02T08:01:00"}, {"v", 60.0}, {"verdict", "ok"}, {"fail", nullptr}},
      {{"t", "2025-05-02T08:02:00"}, {"v", 61.5}, {"verdict", "ok"}, {"fail", nullptr}},
  });
  EXPECT_EQ(nm["points"], expected_points);

  EXPECT_TRUE(err["preset"].is_null());
  EXPECT_EQ(err["presetText"], "Err");
  EXPECT_EQ(err["n"], 1);
  EXPECT_EQ(err["nok"], 1);

  // 13 × 59 and 12 × 61: mean 59.96, variance 24.96 / 24 = 1.04; limits 57 and 63.
  const double sd = std::sqrt(1.04);
  EXPECT_EQ(lbft["n"], 25);
  EXPECT_EQ(lbft["ok"], 25);
  EXPECT_NEAR(lbft["mean"].get<double>(), 59.96, 1e-9);
  EXPECT_NEAR(lbft["sd"].get<double>(), sd, 1e-9);
  EXPECT_NEAR(lbft["usl"].get<double>(), 63.0, 1e-9);
  EXPECT_NEAR(lbft["lsl"].get<double>(), 57.0, 1e-9);
  EXPECT_NEAR(lbft["cp"].get<double>(), 6.0 / (6 * sd), 1e-9);
  EXPECT_NEAR(lbft["cpk"].get<double>(), 2.96 / (3 * sd), 1e-9);

  EXPECT_EQ(kgcm["presetText"], "50");
  EXPECT_EQ(kgcm["n"], 2100);
  EXPECT_EQ(kgcm["pointsTotal"], 2100);
  ASSERT_EQ(kgcm["points"].size(), 2000u);
  EXPECT_EQ(kgcm["points"][0]["t"], "2025-06-01T00:01:40");  // the 101st oldest
  EXPECT_EQ(kgcm["points"][1999]["t"], "2025-06-01T00:34:59");  // the newest

  // Without limits there are no verdicts; a filter narrows the groups.
  const Json plain = value_of("central_stats", reads.stats({{"filter", {{"station", "line-2"}}}}));
  ASSERT_EQ(plain["groups"].size(), 1u);
  EXPECT_EQ(plain["groups"][0]["n"], 12);
  EXPECT_TRUE(plain["groups"][0]["ok"].is_null());
  EXPECT_TRUE(plain["groups"][0]["cp"].is_null());
  EXPECT_EQ(plain["groups"][0]["points"][0]["verdict"], "none");
  EXPECT_NEAR(plain["groups"][0]["mean"].get<double>(), 61.0, 1e-9);
}

// ---- facets ----

// The page's table of statistics cases: each case's readings on a station
// of its own; the same figures, and Cp and Cpk sent under the same rule the
// page greys them by (a spread and both limits; weak below capabilityMin).
TEST(CentralReads, StatisticsEqualThePagesOnTheSharedCases) {
  TL2_NEED_SERVER();
  TestDatabase db;
  std::ifstream in(TL2_SOURCE_DIR "/tests/central/stats_cases.json");
  const Json table = Json::parse(in);
  {
    pg::Connection su = db.superuser();
    for (const Json& c : table["cases"]) {
      int minute = 0;
      for (const Json& actual : c["actualTorques"]) {
        char when[32];
        std::snprintf(when, sizeof when, "2025-05-02 08:%02d:00", minute);
        add(su, {"SN-" + c["name"].get<std::string>(), c["name"], {2025, 5, 2, 8, minute++, 0, 1, 0, c["presetTorque"], actual, 0, 0, 0},
                 std::string(when)});
      }
    }
  }
  CentralReads reads;
  reads.store_seen(central_of(db, "qa_viewer"));
  for (const Json& c : table["cases"]) {
    SCOPED_TRACE(c["name"].get<std::string>());
    Json args = {{"filter", {{"station", c["name"]}}}};
    if (!c["limits"].is_null()) args["limits"] = c["limits"];
    const Json stats = value_of("central_stats", reads.stats(args));
    ASSERT_EQ(stats["groups"].size(), 1u);
    const Json& g = stats["groups"][0];
    for (const char* figure : {"n", "ok", "nok", "pctOk", "mean", "sd", "usl", "lsl", "cp", "cpk"}) {
      const Json& want = c["expected"][figure];
      if (want.is_null()) EXPECT_TRUE(g[figure].is_null()) << figure << " " << g[figure];
      else if (!g[figure].is_number()) ADD_FAILURE() << figure << " is " << g[figure] << ", expected " << want;
      else EXPECT_NEAR(g[figure].get<double>(), want.get<double>(), 1e-9) << figure;
    }
    const bool weak = !g["cp"].is_null() && g["m"].get<int>() < table["capabilityMin"].get<int>();
    EXPECT_EQ(weak, c["expected"]["weak"].get<bool>());
  }
}

// The page's table of X̄/R subgroup cases: each case's readings on a day of
// its own, a minute apart; the chart's subgroups of the group are the
// case's wrench (serial and station) and its means and ranges, oldest first.
TEST(CentralReads, RationalSubgroupsEqualThePagesOnTheSharedCases) {
  TL2_NEED_SERVER();
  TestDatabase db;
  std::ifstream in(TL2_SOURCE_DIR "/tests/central/subgroup_cases.json");
  const Json table = Json::parse(in);
  const auto day_of = [](size_t index) {
    char day[16];
    std::snprintf(day, sizeof day, "2025-06-%02zu", index + 1);
    return std::string(day);
  };
  {
    pg::Connection su = db.superuser();
    for (size_t k = 0; k < table["cases"].size(); ++k) {
      const Json& c = table["cases"][k];
      int minute = 0;
      for (const Json& r : c["readings"]) {
        const std::string when = day_of(k) + " 08:" + (minute < 10 ? "0" : "") + std::to_string(minute) + ":00";
        add(su, {r[0], r[1], {2025, 6, static_cast<int>(k) + 1, 8, minute++, 0, 1, 0, c["presetTorque"], r[2], 0, 0, 0}, when});
      }
    }
  }
  CentralReads reads;
  reads.store_seen(central_of(db, "qa_viewer"));
  for (size_t k = 0; k < table["cases"].size(); ++k) {
    const Json& c = table["cases"][k];
    SCOPED_TRACE(c["name"].get<std::string>());
    const Json stats = value_of("central_stats", reads.stats({{"filter", {{"day", day_of(k)}}}, {"subgroup", c["size"]}}));
    ASSERT_EQ(stats["groups"].size(), 1u);
    const Json& got = stats["groups"][0]["subgroups"];
    const Json& want = c["expected"];
    ASSERT_TRUE(got.is_object()) << got;
    EXPECT_EQ(got["serial"], want["serial"]);
    EXPECT_EQ(got["station"], want["station"]);
    EXPECT_EQ(got["size"], c["size"]);
    EXPECT_EQ(got["total"].get<size_t>(), want["means"].size());
    ASSERT_EQ(got["means"].size(), want["means"].size());
    for (size_t g = 0; g < want["means"].size(); ++g) {
      EXPECT_NEAR(got["means"][g].get<double>(), want["means"][g].get<double>(), 1e-9) << "mean " << g;
      EXPECT_NEAR(got["ranges"][g].get<double>(), want["ranges"][g].get<double>(), 1e-9) << "range " << g;
    }
    // Each subgroup's first and last reading: the wrench's own, `size` apart.
    if (!want["means"].empty()) {
      const Json& readings = c["readings"];
      std::vector<int> own;
      for (size_t i = 0; i < readings.size(); ++i)
        if (readings[i][0] == want["serial"] && readings[i][1] == want["station"]) own.push_back(static_cast<int>(i));
      const int size = c["size"].get<int>();
      char first[32], last[32];
      std::snprintf(first, sizeof first, "%sT08:%02d:00", day_of(k).c_str(), own[0]);
      std::snprintf(last, sizeof last, "%sT08:%02d:00", day_of(k).c_str(), own[size - 1]);
      EXPECT_EQ(got["first"][0], first);
      EXPECT_EQ(got["last"][0], last);
    }
  }
}

// The central database's units, decimals and torque values against the one
// table of a record's meaning, which the page is held to too.
TEST(CentralReads, SqlUnitsAndTorqueValuesEqualTheRecordTable) {
  TL2_NEED_SERVER();
  TestDatabase db;
  std::ifstream in(TL2_SOURCE_DIR "/contract/record.json");
  const Json table = Json::parse(in);
  pg::Connection su = db.superuser();
  auto number = [](const Json& v) -> pg::Param { return v.is_null() ? pg::Param() : pg::Param(std::to_string(v.get<int>())); };
  for (const Json& c : table["units"]) {
    const std::vector<pg::Param> p = {std::to_string(c["unit"].get<int>()), number(c["model"]), number(c["range"])};
    EXPECT_EQ(scalar(su, "SELECT torque_unit_name($1::int, $2::int, $3::int) || ' ' || torque_decimals($1::int, $2::int, $3::int)", p),
              c["name"].get<std::string>() + " " + std::to_string(c["decimals"].get<int>()))
        << c;
  }
  for (const Json& c : table["values"]) {
    const std::vector<pg::Param> p = {std::to_string(c["raw"].get<int>()), std::to_string(c["unit"].get<int>()),
                                      number(c["model"]), number(c["range"])};
    // Err is no number: NULL.
    const std::string want = c["text"] == "Err" ? "" : c["text"].get<std::string>();
    EXPECT_EQ(scalar(su, "SELECT torque_value($1::int, $2::int, $3::int, $4::int)::text", p), want) << c;
  }
}

TEST(CentralReads, FacetsOfferTheChoicesUnderTheOtherMembers) {
  TL2_NEED_SERVER();
  TestDatabase db;
  seed_plant(db);
  CentralReads reads;
  reads.store_seen(central_of(db, "qa_viewer"));
  const Json all = value_of("central_facets", reads.facets({{"filter", Json::object()}, {"month", "2025-03"}}));
  EXPECT_EQ(all["stations"], Json({"line-1", "line-2", "line-3"}));
  EXPECT_EQ(all["serials"], Json({"", "SN-A", "SN-B"}));
  const Json presets = Json::array({
      {{"value", 60.0}, {"unit", "N.m"}, {"text", "60.0"}},
      {{"value", 33.3}, {"unit", "N.m"}, {"text", "33.3"}},
      {{"value", nullptr}, {"unit", "N.m"}, {"text", "Err"}},
      {{"value", 123.4}, {"unit", "cNm"}, {"text", "123.4"}},
  });
  EXPECT_EQ(all["days"], Json({"2025-03-07", "2025-03-08", "2025-03-09", "2025-03-10"}));
  std::set<std::string> got, want;
  for (const Json& p : all["presets"]) got.insert(p.dump());
  for (const Json& p : presets) want.insert(p.dump());
  EXPECT_EQ(got, want);

  // At one station: every station still offered, its wrenches and days only.
  const Json line3 = value_of("central_facets", reads.facets({{"filter", {{"station", "line-3"}, {"month", "2025-03"}}}}));
  EXPECT_EQ(line3["stations"], Json({"line-1", "line-2", "line-3"}));
  EXPECT_EQ(line3["serials"], Json({"", "SN-A"}));
  EXPECT_EQ(line3["presets"], Json::array({{{"value", 60.0}, {"unit", "N.m"}, {"text", "60.0"}}}));
  EXPECT_EQ(line3["days"], Json({"2025-03-08", "2025-03-10"}));
  // A day chosen: the calendar still shows the month's other days.
  const Json day = value_of("central_facets", reads.facets({{"filter", {{"day", "2025-03-07"}, {"serial", "SN-B"}}}, {"month", "2025-03"}}));
  EXPECT_EQ(day["stations"], Json({"line-2"}));
  EXPECT_EQ(day["serials"], Json({"SN-A", "SN-B"}));
  EXPECT_EQ(day["days"], Json({"2025-03-07", "2025-03-08", "2025-03-09", "2025-03-10"}));
}

// ---- refusals ----

TEST(CentralReads, ABadFilterIsRefusedByEveryRead) {
  TL2_NEED_SERVER();
  TestDatabase db;
  CentralReads reads;
  reads.store_seen(central_of(db, "qa_viewer"));
  const std::vector<Json> bad = {
      "2025-03-07",
      {{"day", "2025-3-7"}},
      {{"day", "2025-02-29"}},
      {{"from", 20250307}},
      {{"to", "tomorrow"}},
      {{"serial", 7}},
      {{"station", Json::array()}},
      {{"verdict", "good"}, {"limits", kPct5}},
      {{"verdict", "nok"}},
      {{"verdict", "nok"}, {"limits", {{"upper", ""}}}},
      {{"preset", 60}},
      {{"preset", {{"value", "60"}, {"unit", "N.m"}}}},
      {{"preset", {{"value", -1}, {"unit", "N.m"}}}},
      {{"preset", {{"value", 60}}}},
      {{"limits", "5"}},
      {{"month", "2025-13"}},
      {{"stations", "line-1"}},
  };
  for (const Json& filter : bad) {
    SCOPED_TRACE(filter.dump());
    const Json args = {{"filter", filter}, {"first", 0}, {"count", 10}};
    for (const Reply& r : {reads.count(args), reads.rows(args), reads.stats(args), reads.facets(args)}) {
      ASSERT_FALSE(r.is_ok());
      EXPECT_EQ(r.error().rfind("bad_filter: ", 0), 0u) << r.error();
    }
  }
  for (const Json& args : {Json{{"first", -1}, {"count", 10}}, Json{{"first", 0}, {"count", 1001}},
                           Json{{"first", 0.5}, {"count", 10}}, Json{{"count", 10}}}) {
    const Reply r = reads.rows(args);
    ASSERT_FALSE(r.is_ok()) << args.dump();
    EXPECT_EQ(r.error().rfind("bad_filter: ", 0), 0u) << r.error();
  }
}

TEST(CentralReads, OffWhileCentralIsNotConfiguredOrNotEnabled) {
  TL2_NEED_SERVER();
  TestDatabase db;
  CentralReads reads;
  EXPECT_EQ(reads.count({}).error().rfind("off: ", 0), 0u);
  reads.store_seen(central_of(db, "qa_viewer", false));
  EXPECT_EQ(reads.rows({{"first", 0}, {"count", 1}}).error().rfind("off: ", 0), 0u);
  reads.store_seen(nullptr);
  EXPECT_EQ(reads.stats({}).error().rfind("off: ", 0), 0u);
  reads.store_seen(central_of(db, "qa_viewer"));
  EXPECT_EQ(value_of("central_count", reads.count({}))["count"], 0);
}

TEST(CentralReads, AStuckStatementEndsAsATimeoutAndTheNextReadWorks) {
  TL2_NEED_SERVER();
  TestDatabase db;
  seed_plant(db);
  central::ReadSettings quick;
  quick.statement_timeout_ms = 500;
  int lost = 0;
  CentralReads reads([&lost] { ++lost; }, quick);
  reads.store_seen(central_of(db, "qa_viewer"));
  pg::Connection holder = db.superuser();
  exec_or_fail(holder, "BEGIN");
  exec_or_fail(holder, "LOCK TABLE torque_tightenings, torque_hour_counts IN ACCESS EXCLUSIVE MODE");
  const Reply stuck = reads.count({});
  ASSERT_FALSE(stuck.is_ok());
  EXPECT_EQ(stuck.error().rfind("timeout: ", 0), 0u) << stuck.error();
  exec_or_fail(holder, "COMMIT");
  EXPECT_EQ(value_of("central_count", reads.count({}))["count"], 14);
  EXPECT_EQ(lost, 0);
}

TEST(CentralReads, AStationLoginReadsToo) {
  TL2_NEED_SERVER();
  TestDatabase db;
  seed_plant(db);
  CentralReads reads;
  reads.store_seen(central_of(db, "st_c"));
  EXPECT_EQ(value_of("central_count", reads.count({}))["count"], 14);
  EXPECT_EQ(value_of("central_rows", reads.rows({{"first", 13}, {"count", 5}}))["rows"].size(), 1u);
}

TEST(CentralReads, TheCommandsAreRegisteredOnTheWorkerPool) {
  CommandTable table;
  central::add_central_commands(table, std::make_shared<central::CentralSync>());
  for (const char* name : {"central_count", "central_rows", "central_stats", "central_facets", "central_row_details"}) {
    auto found = table.resolve(name, Json::object());
    ASSERT_TRUE(std::holds_alternative<const Command*>(found)) << name;
    EXPECT_EQ(std::get<const Command*>(found)->runs, Runs::in_background) << name;
  }
}

// ---- the counts per hour (torque_hour_counts) ----

// The rows of torque_hour_counts that differ from counting the tightenings
// themselves, as "serial/station/hour: counted, stored" ("" when none).
std::string hour_counts_astray(pg::Connection& c) {
  return scalar(c,
                "SELECT coalesce(string_agg(wrench_serial || '/' || first_station || '/' || hour::text || ': ' ||"
                " coalesce(h.tightenings::text, '-') || ' counted, ' || coalesce(s.n::text, '-') || ' stored', '; '), '')"
                " FROM torque_hour_counts h FULL JOIN (SELECT wrench_serial, first_station,"
                "  coalesce(date_trunc('hour', tightened_at), '-infinity') AS hour, count(*) AS n"
                "  FROM torque_tightenings GROUP BY 1, 2, 3) s USING (wrench_serial, first_station, hour)"
                " WHERE h.tightenings IS DISTINCT FROM s.n");
}

std::string counted_in_all(pg::Connection& c) { return scalar(c, "SELECT sum(tightenings) FROM torque_hour_counts"); }

central::ReadSettings scanning() {
  central::ReadSettings s;
  s.use_hour_counts = false;
  return s;
}

TEST(CentralHourCounts, TheMigrationCountsTheStoredRowsAndTheReadsGiveWhatTheScansGive) {
  TL2_NEED_SERVER();
  TestDatabase db(false);
  pg::Connection admin = db.as("tl2_admin");
  ASSERT_GE(central::migrations().size(), 3u);
  exec_or_fail(admin, "BEGIN");
  ASSERT_FALSE(admin.run_script(central::migrations()[0].sql)) << "version 1";
  ASSERT_FALSE(admin.run_script(central::migrations()[1].sql)) << "version 2";
  exec_or_fail(admin, "COMMIT");
  // Hours with many rows, rows without a date, unnamed wrenches of two
  // stations with the same keys, a wrench that moved between stations.
  seed_pages(db);
  seed_plant(db);
  ASSERT_TRUE(central::migrate(admin).ok());
  EXPECT_EQ(hour_counts_astray(admin), "");
  EXPECT_EQ(counted_in_all(admin), "3014");

  pg::Connection viewer = db.as("qa_viewer");
  CentralReads by_hours;
  by_hours.store_seen(central_of(db, "qa_viewer"));
  CentralReads by_scans(nullptr, scanning());
  by_scans.store_seen(central_of(db, "qa_viewer"));
  struct Case {
    const char* name;
    Json filter;
    std::string condition;
  };
  const std::vector<Case> cases = {
      {"everything, undated rows last", Json::object(), "true"},
      {"a day of many hours", {{"day", "2025-03-07"}}, "tightened_at::date = '2025-03-07'"},
      {"a day of few rows", {{"day", "2025-03-08"}}, "tightened_at::date = '2025-03-08'"},
      {"from a day on", {{"from", "2025-03-08"}}, "tightened_at >= '2025-03-08'"},
      {"up to a day: no undated row", {{"to", "2025-03-07"}}, "tightened_at < '2025-03-08'"},
      {"a range", {{"from", "2025-03-07"}, {"to", "2025-03-08"}}, "tightened_at::date BETWEEN '2025-03-07' AND '2025-03-08'"},
      {"a range the wrong way round", {{"from", "2025-03-09"}, {"to", "2025-03-07"}}, "false"},
      {"a wrench with undated rows", {{"serial", "SN-1"}}, "wrench_serial = 'SN-1'"},
      {"unnamed wrenches of every station", {{"serial", ""}}, "wrench_serial = ''"},
      {"the unnamed wrench of one station", {{"serial", ""}, {"station", "line-2"}}, "wrench_serial = '' AND station = 'line-2'"},
      {"a station, named and unnamed", {{"station", "line-1"}}, "station = 'line-1'"},
      {"a moved wrench at its later station", {{"serial", "SN-A"}, {"station", "line-3"}},
       "wrench_serial = 'SN-A' AND station = 'line-3'"},
      {"a day at a station", {{"day", "2025-03-07"}, {"station", "line-2"}},
       "tightened_at::date = '2025-03-07' AND station = 'line-2'"},
      {"a wrench up to a day", {{"serial", "SN-2"}, {"to", "2025-03-07"}}, "wrench_serial = 'SN-2' AND tightened_at < '2025-03-08'"},
      {"a preset: scanned", {{"preset", {{"value", 60}, {"unit", "N.m"}}}}, "preset_torque = 60 AND unit_name = 'N.m'"},
      {"a verdict: scanned", {{"verdict", "nok"}, {"limits", kPct5}}, kTorqueNok5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<std::string> expected = expected_ids(viewer, c.condition);
    const int64_t n = static_cast<int64_t>(expected.size());
    EXPECT_EQ(value_of("central_count", by_hours.count({{"filter", c.filter}}))["count"], n);
    EXPECT_EQ(value_of("central_count", by_scans.count({{"filter", c.filter}}))["count"], n);
    // Jumps before any anchor is met start at the hour the count gave.
    for (const int64_t first : {n - 3, n / 2 + 1, int64_t{1001}, n + 2}) {
      if (first < 0) continue;
      SCOPED_TRACE("first " + std::to_string(first));
      std::vector<std::string> slice;
      for (int64_t i = first; i < std::min(n, first + 5); ++i) slice.push_back(expected[i]);
      for (CentralReads* reads : {&by_hours, &by_scans})
        EXPECT_EQ(ids_of(value_of("central_rows", reads->rows({{"filter", c.filter}, {"first", first}, {"count", 5}}))), slice);
    }
  }
  // The counts above did come from the hours' table: a count put wrong by
  // hand shows in its reads and not in the scans.
  pg::Connection su = db.superuser();
  exec_or_fail(su, "UPDATE torque_hour_counts SET tightenings = tightenings + 1 WHERE wrench_serial = 'SN-1'"
                   " AND hour = '2025-03-07 08:00'");
  CentralReads fresh;
  fresh.store_seen(central_of(db, "qa_viewer"));
  EXPECT_EQ(value_of("central_count", fresh.count({{"filter", {{"serial", "SN-1"}}}}))["count"], 751);
  EXPECT_EQ(value_of("central_count", by_scans.count({{"filter", {{"serial", "SN-1"}}}}))["count"], 750);
  const Json day_of_sn1 = {{"serial", "SN-1"}, {"day", "2025-03-07"}};
  EXPECT_EQ(value_of("central_count", fresh.count({{"filter", day_of_sn1}}))["count"], 746);
  EXPECT_EQ(value_of("central_count", by_scans.count({{"filter", day_of_sn1}}))["count"], 745);
}

// ---- the summaries of the choices and of presets and verdicts (005) ----

// The rows of torque_wrench_stations and torque_reading_counts that differ
// from summing the tightenings themselves ("" when none).
std::string summaries_astray(pg::Connection& c) {
  const std::string pairs = scalar(
      c, "SELECT coalesce(string_agg(wrench_serial || '/' || first_station, '; '), '') FROM torque_wrench_stations w"
         " FULL JOIN (SELECT wrench_serial, first_station, min(tightened_at)::date AS first_day,"
         "  max(tightened_at)::date AS last_day, count(*) AS tightenings,"
         "  count(*) FILTER (WHERE tightened_at IS NULL) AS undated FROM torque_tightenings GROUP BY 1, 2) s"
         " USING (wrench_serial, first_station)"
         " WHERE (w.first_day, w.last_day, w.tightenings, w.undated) IS DISTINCT FROM"
         "       (s.first_day, s.last_day, s.tightenings, s.undated)");
  const std::string readings = scalar(
      c, "SELECT coalesce(string_agg(wrench_serial || '/' || first_station || '/' || preset_torque_raw || '/' ||"
         "  actual_torque_raw || ': ' || coalesce(r.tightenings::text, '-') || ' summed, ' ||"
         "  coalesce(s.n::text, '-') || ' stored', '; '), '') FROM torque_reading_counts r"
         " FULL JOIN (SELECT wrench_serial, first_station, unit_code, coalesce(dev_model, -1) AS dev_model,"
         "  coalesce(dev_range, -1) AS dev_range, mode_code, preset_torque_raw, actual_torque_raw,"
         "  CASE WHEN mode_code = 2 THEN preset_angle_raw ELSE 0 END AS preset_angle_raw,"
         "  CASE WHEN mode_code = 2 THEN actual_angle_raw ELSE 0 END AS actual_angle_raw, count(*) AS n"
         "  FROM torque_tightenings GROUP BY 1, 2, 3, 4, 5, 6, 7, 8, 9, 10) s"
         " USING (wrench_serial, first_station, unit_code, dev_model, dev_range, mode_code, preset_torque_raw,"
         "        actual_torque_raw, preset_angle_raw, actual_angle_raw)"
         " WHERE r.tightenings IS DISTINCT FROM s.n");
  // The presets of each day (010), where the database has them.
  const std::string days =
      scalar(c, "SELECT to_regclass('torque_preset_days') IS NULL") == "t"
          ? ""
          : scalar(c, "SELECT coalesce(string_agg(wrench_serial || '/' || first_station || '/' || day || '/' ||"
                      "  preset_torque_raw || ': ' || coalesce(p.tightenings::text, '-') || ' summed, ' ||"
                      "  coalesce(s.n::text, '-') || ' stored', '; '), '') FROM torque_preset_days p"
                      " FULL JOIN (SELECT wrench_serial, first_station, coalesce(tightened_at::date, '-infinity') AS day,"
                      "  unit_code, coalesce(dev_model, -1) AS dev_model, coalesce(dev_range, -1) AS dev_range,"
                      "  preset_torque_raw, count(*) AS n FROM torque_tightenings GROUP BY 1, 2, 3, 4, 5, 6, 7) s"
                      " USING (wrench_serial, first_station, day, unit_code, dev_model, dev_range, preset_torque_raw)"
                      " WHERE p.tightenings IS DISTINCT FROM s.n");
  std::string out;
  for (const std::string* part : {&pairs, &readings, &days})
    if (!part->empty()) out += (out.empty() ? "" : " | ") + *part;
  return out;
}

// Angle-mode tightenings of one wrench with angles on and off the limits,
// a torque-mode one whose angles differ (a verdict does not read them), and
// one of a wrench whose identity is not known.
void seed_angles_and_unknown_identity(const TestDatabase& db) {
  pg::Connection su = db.superuser();
  for (const Tightening& t : std::vector<Tightening>{
           {"SN-ANG", "line-2", {2025, 3, 11, 9, 0, 0, 2, 0, 600, 600, 900, 900, 300}, "2025-03-11 09:00:00"},
           {"SN-ANG", "line-2", {2025, 3, 11, 9, 1, 0, 2, 0, 600, 600, 900, 920, 300}, "2025-03-11 09:01:00"},
           {"SN-ANG", "line-2", {2025, 3, 11, 9, 2, 0, 2, 0, 600, 600, 900, 879, 300}, "2025-03-11 09:02:00"},
           {"SN-ANG", "line-2", {2025, 3, 11, 9, 3, 0, 1, 0, 600, 600, 900, 999, 0}, "2025-03-11 09:03:00"},
       })
    add(su, t);
  exec_or_fail(su,
               "INSERT INTO torque_tightenings (wrench_serial, station_part, record_key, rec_year, rec_month, rec_day,"
               " rec_hour, rec_minute, rec_second, mode_code, unit_code, preset_torque_raw, actual_torque_raw,"
               " preset_angle_raw, actual_angle_raw, angle_torque_raw, tightened_at, first_station,"
               " first_utc_offset_minutes) VALUES ('SN-OLD', '', '2025|3|12|6|0|0|1|0|6000|6400|0|0|0', 2025, 3, 12,"
               " 6, 0, 0, 1, 0, 6000, 6400, 0, 0, 0, '2025-03-12 06:00', 'line-1', 60)");
}

TEST(CentralSummaries, TheMigrationSumsAVersionFourDatabaseAndTheReadsGiveWhatTheScansGive) {
  TL2_NEED_SERVER();
  TestDatabase db(false);
  pg::Connection admin = db.as("tl2_admin");
  ASSERT_GE(central::migrations().size(), 5u);
  exec_or_fail(admin, "BEGIN");
  for (int v = 0; v < 4; ++v) ASSERT_FALSE(admin.run_script(central::migrations()[v].sql)) << "version " << v + 1;
  exec_or_fail(admin, "COMMIT");
  EXPECT_EQ(scalar(admin, "SELECT max(version) FROM torque_schema_version"), "4");
  seed_pages(db);
  seed_plant(db);
  seed_angles_and_unknown_identity(db);
  ASSERT_TRUE(central::migrate(admin).ok());
  EXPECT_EQ(scalar(admin, "SELECT max(version) FROM torque_schema_version"), std::to_string(central::known_schema_version()));
  EXPECT_EQ(summaries_astray(admin), "");
  // A day's presets: one row per wrench, station, day and preset.
  EXPECT_EQ(scalar(admin, "SELECT sum(tightenings) FROM torque_preset_days"), "3019");
  EXPECT_EQ(scalar(admin, "SELECT sum(tightenings) FROM torque_reading_counts"), "3019");
  // The torque-mode rows of one value share a row whatever their angles.
  EXPECT_EQ(scalar(admin, "SELECT string_agg(tightenings::text, ',' ORDER BY actual_angle_raw) FROM torque_reading_counts"
                          " WHERE wrench_serial = 'SN-ANG'"),
            "1,1,1,1");
  EXPECT_EQ(scalar(admin, "SELECT count(*) FROM torque_reading_counts WHERE wrench_serial = 'SN-1'"), "80");

  pg::Connection viewer = db.as("qa_viewer");
  CentralReads by_sums;
  by_sums.store_seen(central_of(db, "qa_viewer"));
  CentralReads by_scans(nullptr, scanning());
  by_scans.store_seen(central_of(db, "qa_viewer"));
  const Json n_m_60 = {{"value", 60}, {"unit", "N.m"}};
  const std::string kTorqueNok4 =
      "(actual_torque IS NULL OR preset_torque IS NULL OR actual_torque > preset_torque * 1.04"
      " OR actual_torque < preset_torque * 0.96)";
  struct Case {
    const char* name;
    Json filter;
    std::string condition;
  };
  const std::vector<Case> cases = {
      {"everything", Json::object(), "true"},
      {"NOK of the plant", {{"verdict", "nok"}, {"limits", kPct5}}, kTorqueNok5},
      {"OK of the plant", {{"verdict", "ok"}, {"limits", kPct5}}, "NOT " + kTorqueNok5},
      {"NOK with angle limits", {{"verdict", "nok"}, {"limits", kAngles}}, "(" + kTorqueNok5 + " OR " + kAngleNok + ")"},
      {"NOK above only", {{"verdict", "nok"}, {"limits", {{"upper", "4"}}}},
       "(actual_torque IS NULL OR preset_torque IS NULL OR actual_torque > preset_torque * 1.04)"},
      {"NOK of a station", {{"verdict", "nok"}, {"limits", {{"lower", "4"}, {"upper", "4"}}}, {"station", "line-1"}},
       kTorqueNok4 + " AND station = 'line-1'"},
      {"NOK of the unnamed wrenches", {{"verdict", "nok"}, {"limits", kPct5}, {"serial", ""}},
       kTorqueNok5 + " AND wrench_serial = ''"},
      {"a preset", {{"preset", n_m_60}}, "preset_torque = 60 AND unit_name = 'N.m'"},
      {"the Err preset", {{"preset", {{"value", nullptr}, {"unit", "N.m"}}}}, "preset_torque IS NULL AND unit_name = 'N.m'"},
      {"a cNm preset", {{"preset", {{"value", 123.4}, {"unit", "cNm"}}}}, "preset_torque = 123.4 AND unit_name = 'cNm'"},
      {"an unknown wrench's preset", {{"preset", {{"value", 60}, {"unit", "N.m"}}}, {"serial", "SN-OLD"}},
       "preset_torque = 60 AND unit_name = 'N.m' AND wrench_serial = 'SN-OLD'"},
      {"a preset's NOK at a station", {{"preset", n_m_60}, {"verdict", "nok"}, {"limits", kAngles}, {"station", "line-2"}},
       "preset_torque = 60 AND unit_name = 'N.m' AND (" + kTorqueNok5 + " OR " + kAngleNok + ") AND station = 'line-2'"},
      {"NOK of a day: scanned", {{"verdict", "nok"}, {"limits", kPct5}, {"day", "2025-03-07"}},
       kTorqueNok5 + " AND tightened_at::date = '2025-03-07'"},
      {"a wrench", {{"serial", "SN-A"}}, "wrench_serial = 'SN-A'"},
      {"a day", {{"day", "2025-03-08"}}, "tightened_at::date = '2025-03-08'"},
      {"a station up to a day", {{"station", "line-1"}, {"to", "2025-03-08"}}, "station = 'line-1' AND tightened_at < '2025-03-09'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int64_t n = static_cast<int64_t>(expected_ids(viewer, c.condition).size());
    EXPECT_GT(n, 0);  // every case counts something
    EXPECT_EQ(value_of("central_count", by_sums.count({{"filter", c.filter}}))["count"], n);
    EXPECT_EQ(value_of("central_count", by_scans.count({{"filter", c.filter}}))["count"], n);
  }

  // The choices from the summaries are the scans' SELECT DISTINCT under
  // every filter, with dates and without, and the calendar's days too.
  const std::vector<std::pair<Json, bool>> facet_filters = {  // the filter, and whether it matches some row
      {Json::object(), true},
      {{{"day", "2025-03-08"}}, true},
      {{{"from", "2025-03-08"}, {"to", "2025-03-09"}}, true},
      {{{"to", "2025-03-07"}}, true},
      {{{"from", "2025-03-09"}, {"to", "2025-03-07"}}, false},
      {{{"station", "line-3"}}, true},
      {{{"serial", ""}}, true},
      {{{"serial", "SN-A"}, {"from", "2025-03-08"}}, true},
      {{{"station", "line-2"}, {"day", "2025-03-07"}}, true},
      {{{"preset", n_m_60}}, true},
      {{{"verdict", "nok"}, {"limits", kAngles}}, true},
      {{{"verdict", "ok"}, {"limits", kPct5}, {"station", "line-1"}}, true},
      {{{"preset", n_m_60}, {"day", "2025-03-08"}}, true},
      {{{"preset", n_m_60}, {"from", "2025-03-07"}, {"to", "2025-03-31"}}, true},
      {{{"preset", {{"value", 123.4}, {"unit", "cNm"}}}, {"from", "2025-03-01"}}, true},
      {{{"station", "line-1"}, {"from", "2025-03-01"}, {"to", "2025-03-31"}}, true},
      {{{"verdict", "nok"}, {"limits", kPct5}, {"from", "2025-03-01"}}, true},
  };
  for (const auto& [filter, matches] : facet_filters) {
    SCOPED_TRACE(filter.dump());
    const Json args = {{"filter", filter}, {"month", "2025-03"}};
    const Json summed = value_of("central_facets", by_sums.facets(args)), scanned = value_of("central_facets", by_scans.facets(args));
    EXPECT_EQ(summed, scanned);
    EXPECT_EQ(summed["serials"].empty(), !matches);
  }
  // Against plain SQL once: every station and wrench of a day.
  const Json day = value_of("central_facets", by_sums.facets({{"filter", {{"day", "2025-03-08"}}}}));
  EXPECT_EQ(day["stations"], Json({"line-1", "line-2", "line-3"}));
  EXPECT_EQ(day["serials"], Json({"", "SN-A", "SN-B"}));

  // The figures above did come from the summaries: a count put wrong by
  // hand shows in their reads and not in the scans.
  pg::Connection su = db.superuser();
  exec_or_fail(su, "UPDATE torque_reading_counts SET tightenings = tightenings + 1 WHERE wrench_serial = 'SN-B'"
                   " AND actual_torque_raw = 640");
  exec_or_fail(su, "INSERT INTO torque_wrench_stations VALUES ('SN-GHOST', 'line-1', '2025-03-08', '2025-03-08', 1, 0)");
  exec_or_fail(su, "INSERT INTO torque_preset_days VALUES ('SN-A', 'line-1', '2025-03-08', 0, 4, 135, 777, 1)");
  CentralReads fresh;
  fresh.store_seen(central_of(db, "qa_viewer"));
  const Json nok = {{"verdict", "nok"}, {"limits", kPct5}};
  const int64_t noks = static_cast<int64_t>(expected_ids(viewer, kTorqueNok5).size());
  EXPECT_EQ(value_of("central_count", fresh.count({{"filter", nok}}))["count"], noks + 1);
  EXPECT_EQ(value_of("central_count", by_scans.count({{"filter", nok}}))["count"], noks);
  EXPECT_EQ(value_of("central_facets", fresh.facets({{"filter", Json::object()}}))["serials"], Json({"", "SN-1", "SN-2", "SN-A", "SN-ANG", "SN-B", "SN-GHOST", "SN-OLD"}));
  // A month's presets come from the days' table: its preset put there by
  // hand is offered, and the scans know nothing of it.
  const Json month = {{"filter", {{"from", "2025-03-01"}, {"to", "2025-03-31"}}}, {"month", "2025-03"}};
  const auto texts = [](const Json& facets) {
    std::vector<std::string> out;
    for (const Json& p : facets["presets"]) out.push_back(p["text"].get<std::string>());
    return out;
  };
  const std::vector<std::string> summed = texts(value_of("central_facets", fresh.facets(month)));
  const std::vector<std::string> scanned = texts(value_of("central_facets", by_scans.facets(month)));
  EXPECT_NE(std::find(summed.begin(), summed.end(), "77.7"), summed.end());
  EXPECT_EQ(std::find(scanned.begin(), scanned.end(), "77.7"), scanned.end());
}

// The rows of SN-MOVES at line-1 once more as other tightenings of the same
// times (their preset angle `angle` instead of 0, and so their keys), and
// once as they are: one statement, the second half skipped.
std::string copies_of_line_1(int angle) {
  const std::string k = std::to_string(angle);
  return "INSERT INTO torque_tightenings (wrench_serial, station_part, record_key, rec_year, rec_month, rec_day,"
         " rec_hour, rec_minute, rec_second, mode_code, unit_code, preset_torque_raw, actual_torque_raw,"
         " preset_angle_raw, actual_angle_raw, angle_torque_raw, tightened_at, first_station, first_utc_offset_minutes)"
         " SELECT wrench_serial, station_part, torque_key_of(rec_year, rec_month, rec_day, rec_hour, rec_minute,"
         "  rec_second, mode_code, unit_code, preset_torque_raw, actual_torque_raw, k, actual_angle_raw,"
         "  angle_torque_raw), rec_year, rec_month, rec_day, rec_hour, rec_minute,"
         "  rec_second, mode_code, unit_code, preset_torque_raw, actual_torque_raw, k,"
         "  actual_angle_raw, angle_torque_raw, tightened_at, first_station, 60"
         " FROM torque_tightenings, (VALUES (" + k + "), (0)) angles(k)"
         " WHERE wrench_serial = 'SN-MOVES' AND first_station = 'line-1' AND preset_angle_raw = 0"
         " ON CONFLICT DO NOTHING";
}

TEST(CentralHourCounts, EveryWayATighteningArrivesIsCountedOnce) {
  TL2_NEED_SERVER();
  TestDatabase db;
  pg::Connection su = db.superuser();
  // Through the sync: the second station's copies of the shared wrench are
  // updates of rows the first sent (ON CONFLICT DO UPDATE), not new rows;
  // the unnamed wrench is one per station; a record without a date.
  Station a(db.uri("st_a"), "line-1");
  Station b(db.uri("st_b"), "line-2");
  Json shared = many_records(50, "SN-MOVES");
  Json a_records = shared, b_records = shared;
  for (const Json& r : many_records(4, "", 9)) a_records.push_back(r), b_records.push_back(r);
  a_records.push_back(record({2025, 13, 1, 0, 0, 0, 1, 0, 600, 600, 0, 0, 0}, "SN-MOVES"));
  a.save(a_records);
  ASSERT_TRUE(a.synced());
  b.save(b_records);
  ASSERT_TRUE(b.synced());
  EXPECT_EQ(hour_counts_astray(su), "");
  EXPECT_EQ(summaries_astray(su), "");
  EXPECT_EQ(counted_in_all(su), "59");
  EXPECT_EQ(scalar(su, "SELECT tightenings FROM torque_hour_counts WHERE hour = '-infinity'"), "1");
  // A later sync adds to the hours already counted.
  for (const Json& r : many_records(10, "SN-MOVES", 10)) a_records.push_back(r);
  a.save(a_records);
  ASSERT_TRUE(a.synced());
  EXPECT_EQ(hour_counts_astray(su), "");
  EXPECT_EQ(summaries_astray(su), "");
  EXPECT_EQ(counted_in_all(su), "69");

  // A station's own INSERT … ON CONFLICT DO NOTHING: the skipped half is not counted.
  pg::Connection station = db.as("st_a");
  exec_or_fail(station, copies_of_line_1(1));
  EXPECT_EQ(hour_counts_astray(su), "");
  EXPECT_EQ(summaries_astray(su), "");
  EXPECT_EQ(counted_in_all(su), "130");

  // COPY straight into the table (by the owner: a station's COPY would meet
  // the row policies, which COPY FROM refuses), with a record without a date.
  std::string lines;
  for (const auto& [month, when] : std::vector<std::pair<int, pg::Param>>{
           {3, std::string("2025-03-07 08:30:00")}, {13, std::nullopt}}) {
    const std::vector<int> fields = {2025, month, 7, 8, 30, 0, 1, 0, 600, 600, 0, 0, 0};
    pg::copy_field(lines, "SN-COPY", true);
    pg::copy_field(lines, "");
    pg::copy_field(lines, key_of(fields));
    for (int v : fields) pg::copy_field(lines, std::to_string(v));
    pg::copy_field(lines, when);
    pg::copy_field(lines, "line-2");
    pg::copy_field(lines, "60");
    lines += '\n';
  }
  ASSERT_FALSE(su.copy_in("COPY torque_tightenings (wrench_serial, station_part, record_key, rec_year, rec_month,"
                             " rec_day, rec_hour, rec_minute, rec_second, mode_code, unit_code, preset_torque_raw,"
                             " actual_torque_raw, preset_angle_raw, actual_angle_raw, angle_torque_raw, tightened_at,"
                             " first_station, first_utc_offset_minutes) FROM STDIN",
                             lines));
  EXPECT_EQ(hour_counts_astray(su), "");
  EXPECT_EQ(summaries_astray(su), "");
  EXPECT_EQ(counted_in_all(su), "132");

  // Two inserts at once into the same hours: the second waits for the first
  // and adds to its counts (none is lost).
  pg::Connection second = db.as("st_a");
  exec_or_fail(station, "BEGIN");
  exec_or_fail(station, copies_of_line_1(2));
  std::optional<pg::Failure> second_outcome;
  std::thread waiting([&] { second_outcome = second.run(copies_of_line_1(3)); });
  while (scalar(su, "SELECT count(*) FROM pg_stat_activity WHERE usename = 'st_a' AND wait_event_type = 'Lock'") != "1")
    std::this_thread::yield();
  exec_or_fail(station, "COMMIT");
  waiting.join();
  EXPECT_FALSE(second_outcome.has_value()) << second_outcome->text;
  EXPECT_EQ(hour_counts_astray(su), "");
  EXPECT_EQ(summaries_astray(su), "");
  EXPECT_EQ(counted_in_all(su), "254");

  // A caller's temporary table of the same name does not take the counts.
  exec_or_fail(station, "CREATE TEMP TABLE torque_hour_counts (wrench_serial text, first_station text,"
                        " hour timestamp, tightenings bigint, PRIMARY KEY (wrench_serial, first_station, hour))");
  exec_or_fail(station, copies_of_line_1(4));
  EXPECT_EQ(scalar(station, "SELECT count(*) FROM pg_temp.torque_hour_counts"), "0");
  EXPECT_EQ(hour_counts_astray(su), "");
  EXPECT_EQ(summaries_astray(su), "");
  EXPECT_EQ(counted_in_all(su), "315");

  // Stations and viewers read the counts and never write them.
  for (const char* login : {"st_a", "qa_viewer"}) {
    SCOPED_TRACE(login);
    pg::Connection c = db.as(login);
    EXPECT_EQ(counted_in_all(c), "315");
    for (const char* write : {"INSERT INTO torque_hour_counts VALUES ('SN-X', 'line-1', '2025-01-01', 5)",
                              "UPDATE torque_hour_counts SET tightenings = 0", "DELETE FROM torque_hour_counts",
                              "UPDATE torque_wrench_stations SET tightenings = 0",
                              "DELETE FROM torque_reading_counts"}) {
      auto refused = c.run(write);
      ASSERT_TRUE(refused.has_value()) << write;
      EXPECT_NE(refused->text.find("permission denied"), std::string::npos) << refused->text;
    }
  }

  // The reads count them: the shared wrench, and the unnamed one per station.
  CentralReads reads;
  reads.store_seen(central_of(db, "qa_viewer"));
  pg::Connection viewer = db.as("qa_viewer");
  for (const Json& filter : {Json{{"serial", "SN-MOVES"}}, Json{{"serial", ""}, {"station", "line-2"}},
                             Json{{"day", "2025-03-07"}, {"station", "line-2"}}, Json::object()}) {
    SCOPED_TRACE(filter.dump());
    std::string condition = "true";
    if (filter.contains("serial")) condition += " AND wrench_serial = '" + filter["serial"].get<std::string>() + "'";
    if (filter.contains("station")) condition += " AND station = '" + filter["station"].get<std::string>() + "'";
    if (filter.contains("day")) condition += " AND tightened_at::date = '" + filter["day"].get<std::string>() + "'";
    EXPECT_EQ(value_of("central_count", reads.count({{"filter", filter}}))["count"], expected_ids(viewer, condition).size());
  }
}

// ---- the migration ----

TEST(CentralSchema, AVersionOneDatabaseGetsTheReadingIndexes) {
  TL2_NEED_SERVER();
  TestDatabase db(false);
  pg::Connection admin = db.as("tl2_admin");
  ASSERT_GE(central::migrations().size(), 2u);
  exec_or_fail(admin, "BEGIN");
  ASSERT_FALSE(admin.run_script(central::migrations()[0].sql)) << "version 1";
  exec_or_fail(admin, "COMMIT");
  seed_plant(db);
  ASSERT_TRUE(central::migrate(admin).ok());
  EXPECT_EQ(scalar(admin, "SELECT max(version) FROM torque_schema_version"),
            std::to_string(central::known_schema_version()));
  EXPECT_EQ(scalar(admin, "SELECT string_agg(indexname, ',' ORDER BY indexname) FROM pg_indexes"
                          " WHERE tablename = 'torque_tightenings' AND indexname LIKE '%newest'"),
            "torque_tightenings_newest,torque_tightenings_serial_newest,torque_tightenings_station_newest");
  // None of them is unique: the keys stay led by the wrench serial.
  EXPECT_EQ(scalar(admin, "SELECT count(*) FROM pg_index i JOIN pg_class c ON c.oid = i.indexrelid"
                          " WHERE c.relname LIKE 'torque_tightenings_%newest' AND i.indisunique"),
            "0");
  CentralReads reads;
  reads.store_seen(central_of(db, "qa_viewer"));
  EXPECT_EQ(value_of("central_count", reads.count({{"filter", {{"station", "line-2"}}}}))["count"], 5);
  // The reads' order is the index's: a page is read along it, not sorted.
  exec_or_fail(admin, "ANALYZE torque_tightenings");
  exec_or_fail(admin, "SET enable_seqscan = off");
  // The index was built over rows the seed had updated, so the server lets a
  // query use it only once no snapshot older than the build is open anywhere
  // on it (pg_index.indcheckxmin); the tests running beside this one hold
  // such snapshots for moments. Each EXPLAIN takes a new snapshot.
  std::string plan;
  for (int tries = 0; tries < 100; ++tries) {
    plan = scalar(admin, "EXPLAIN (FORMAT JSON) SELECT t.record_key FROM torque_tightenings t ORDER BY " +
                             std::string(central::kOrder) + " LIMIT 10");
    if (plan.find("torque_tightenings_newest") != std::string::npos) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_NE(plan.find("torque_tightenings_newest"), std::string::npos) << plan;
  EXPECT_EQ(plan.find("\"Sort\""), std::string::npos) << plan;
}

}  // namespace
}  // namespace tl2::testing
