// The quality plan against a real PostgreSQL server: the server's SQL judges
// the shared plan cases as the page does, the same tightenings get the same
// verdicts under the local limits of two stations, the plan is read and
// edited by a quality login, and a station or viewer may not edit it.
#include <fstream>
#include <map>
#include <set>

#include "central_reads.h"
#include "contract_replies.h"
#include "private_server.h"

namespace tl2::testing {
namespace {

using central::CentralReads;

// The station name is the same for every login, since these tests differ only in the login that
// the uri carries. The keys are those Station::central() gives the sync.
Json central_of(const TestDatabase& db, const std::string& login) {
  return {{"uri", db.uri(login)}, {"station", "reader"}, {"enabled", true}};
}

// Records the reply before looking at it, so a failed read is recorded too. A failure marks the
// test failed and yields a null Json instead of stopping it, so the caller runs on.
Json value_of(std::string_view name, const Reply& reply) {
  record_reply(name, reply);
  if (!reply.is_ok()) {
    ADD_FAILURE() << "the read failed: " << reply.error();
    return Json();
  }
  // The trip through text makes the tests compare what a reader of the JSON would get.
  return Json::parse(reply.value().dump());
}

// Parsed once, on the first call; the reference stays valid until the program ends. The result is
// const, so a key read with [] must exist in the file and is not created on the way.
const Json& plan_cases() {
  static const Json cases = [] {
    std::ifstream in(TL2_SOURCE_DIR "/tests/central/verdict_cases.json");
    return Json::parse(in)["plan"];
  }();
  return cases;
}

// The cases' characteristics with their ids, and one tightening per record
// case (model 4, range 135) at its station with its serial, a minute apart.
void seed_plan_cases(const TestDatabase& db) {
  // The superuser is not held back by table privileges, so the seed needs neither a station nor a
  // quality login.
  pg::Connection su = db.superuser();
  for (const Json& c : plan_cases()["characteristics"]) {
    // A null in the case goes in as an empty Param, because get<std::string>() would throw on it.
    auto text = [&c](const char* k) { return c[k].is_null() ? pg::Param() : pg::Param(c[k].get<std::string>()); };
    auto milli = [&c](const char* k) { return c[k].is_null() ? pg::Param() : pg::Param(std::to_string(c[k].get<int64_t>())); };
    // OVERRIDING SYSTEM VALUE stores the case file's own ids in place of the numbers the identity
    // column would give out.
    exec_or_fail(su,
                 "INSERT INTO torque_characteristics (characteristic_id, name, unit_name, preset_milli, preset_angle_milli,"
                 " station, serial, torque_kind, torque_lower, torque_upper, angle_kind, angle_lower, angle_upper,"
                 " category, retired) OVERRIDING SYSTEM VALUE"
                 " VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11, $12, $13, $14, $15)",
                 {std::to_string(c["id"].get<int>()), text("name"), text("unit"), milli("presetMilli"),
                  milli("presetAngleMilli"), text("station"), text("serial"), text("torqueKind"), milli("torqueLower"),
                  milli("torqueUpper"), text("angleKind"), milli("angleLower"), milli("angleUpper"), text("category"),
                  c["retired"].get<bool>() ? "true" : "false"});
  }
  // Sixty records fill the hour from 09:00, then the day moves on, not the hour: minute 59 is
  // 2025-06-01 09:59 and minute 60 is 2025-06-02 09:00. Each record so has a time of its own, by
  // which the chart's points can be found again.
  int minute = 0;
  for (const Json& r : plan_cases()["records"]) {
    std::vector<int> fields = {2025, 6, 1 + minute / 60, 9, minute % 60, 0, r["mode"], r["unit"], r["presetTorque"],
                               r["actualTorque"], r["presetAngle"], r["actualAngle"], 0};
    // The thirteen fields joined by "|" without padding; the first record's key begins
    // "2025|6|1|9|0|0|".
    std::string key;
    for (int v : fields) key += (key.empty() ? "" : "|") + std::to_string(v);
    // The order must match the INSERT's placeholders: $1 serial, $2 key, $3 to $15 the thirteen
    // fields, $16 the station and $17 the time.
    std::vector<pg::Param> p = {r["serial"].get<std::string>(), key};
    for (int v : fields) p.push_back(std::to_string(v));
    p.push_back(r["station"].get<std::string>());
    char when[32];
    std::snprintf(when, sizeof when, "2025-06-%02d 09:%02d:00", 1 + minute / 60, minute % 60);
    p.push_back(std::string(when));
    ++minute;
    exec_or_fail(su, "INSERT INTO torque_stations (station) VALUES ($1) ON CONFLICT DO NOTHING", {p.back()});
    exec_or_fail(su,
                 "INSERT INTO torque_tightenings (wrench_serial, station_part, record_key, rec_year, rec_month, rec_day,"
                 " rec_hour, rec_minute, rec_second, mode_code, unit_code, preset_torque_raw, actual_torque_raw,"
                 " preset_angle_raw, actual_angle_raw, angle_torque_raw, tightened_at, dev_model, dev_range,"
                 " dev_min_percent, first_station, first_utc_offset_minutes)"
                 " VALUES ($1, '', $2, $3, $4, $5, $6, $7, $8, $9, $10, $11, $12, $13, $14, $15,"
                 " $17::timestamp, 4, 135, 5, $16, 60)",
                 p);
  }
}

// Finds the case a row came from by its raw values, serial and station, as the seed stores no case
// name. Cases alike in all of these would both get the first one's name.
std::string name_of_row(const Json& row) {
  for (const Json& r : plan_cases()["records"])
    if (r["actualTorque"] == row["actualTorque"] && r["presetTorque"] == row["presetTorque"] &&
        r["actualAngle"] == row["actualAngle"] && r["mode"] == row["mode"] && r["unit"] == row["unit"] &&
        r["serial"] == row["dev"]["serial"] && r["station"] == row["station"])
      return r["name"];
  // A row that fits no case puts "?" in the compared set, so the comparison fails visibly.
  return "?";
}

// The names of the cases the verdict filter gives under `tolerance`.
std::set<std::string> filtered(CentralReads& reads, const Json& tolerance, const char* verdict) {
  // One page of up to 1000 rows has to hold the whole answer; rows beyond that would be missing
  // from the set.
  const Json page = value_of("central_rows", reads.rows({{"filter", {{"verdict", verdict}, {"limits", tolerance}}},
                                                         {"first", 0}, {"count", 1000}}));
  std::set<std::string> got;
  for (const Json& row : page["rows"]) got.insert(name_of_row(row));
  return got;
}

// Checks one set of verdicts through three reads: the filtered rows, the count and the chart's
// points.
TEST(CentralPlan, SqlVerdictsEqualThePagesOnThePlanCases) {
  // Has to come before TestDatabase, whose constructor aborts the program when it cannot connect.
  TL2_NEED_SERVER();
  TestDatabase db;
  seed_plan_cases(db);
  CentralReads reads;
  // Gives the reads their connection settings, so it comes before the first read.
  reads.store_seen(central_of(db, "qa_viewer"));
  Json tolerance = plan_cases()["local"];
  // Switches the plan on over the local limits; without this key the local limits judge alone.
  tolerance["plan"] = 1;
  std::set<std::string> ok, nok;
  // One failed value makes the record nok, so "ok/nok" counts as nok. The search is for "nok"
  // because "ok" is contained in both words.
  for (const Json& r : plan_cases()["records"])
    (r["expected"].get<std::string>().find("nok") != std::string::npos ? nok : ok).insert(r["name"].get<std::string>());
  EXPECT_EQ(filtered(reads, tolerance, "ok"), ok);
  EXPECT_EQ(filtered(reads, tolerance, "nok"), nok);
  // The count of a verdict (from the summaries) agrees with the rows.
  const Json counted = value_of("central_count", reads.count({{"filter", {{"verdict", "nok"}, {"limits", tolerance}}}}));
  // nok is a set of names, so its size equals the count only while each case has a name of its
  // own.
  EXPECT_EQ(counted["count"], nok.size());
  // The run chart's points name which value failed, as the cases do.
  const Json stats = value_of("central_stats", reads.stats({{"filter", Json::object()}, {"limits", tolerance}}));
  std::map<std::string, std::string> fail_of;
  for (const Json& group : stats["groups"])
    for (const Json& point : group["points"]) fail_of[point["t"]] = point["fail"].is_null() ? "" : point["fail"].get<std::string>();
  // Repeats the time arithmetic of seed_plan_cases, with a "T" between date and time as the points
  // have it. The two must change together.
  int minute = 0;
  for (const Json& r : plan_cases()["records"]) {
    char when[32];
    std::snprintf(when, sizeof when, "2025-06-%02dT09:%02d:00", 1 + minute / 60, minute % 60);
    ++minute;
    // Such a record has no entry in fail_of, and at() below would throw.
    if (r["actualTorque"] == 65535) continue;  // not charted
    const std::string e = r["expected"];
    // Torque stands before the slash and angle after it: "nok/ok" sets t, "ok/nok" sets a. The
    // size check keeps size() - 4 from wrapping round on a shorter text, where substr would throw.
    const bool t = e.rfind("nok/", 0) == 0, a = e.size() > 4 && e.substr(e.size() - 4) == "/nok";
    EXPECT_EQ(fail_of.at(when), t && a ? "both" : t ? "torque" : a ? "angle" : "") << r["name"];
  }
}

// A group's capability limits: its one characteristic's, the local ones
// where none judged it, none where several did (as tests/ui/unit's
// central-verdicts.test.js holds the page's statistics to).
TEST(CentralPlan, AGroupHasTheLimitsOfTheOneCharacteristicThatJudgedIt) {
  TL2_NEED_SERVER();
  TestDatabase db;
  seed_plan_cases(db);
  CentralReads reads;
  reads.store_seen(central_of(db, "qa_viewer"));
  Json tolerance = plan_cases()["local"];
  tolerance["plan"] = 1;
  const Json stats = value_of("central_stats", reads.stats({{"filter", Json::object()}, {"limits", tolerance}}));
  std::map<std::string, std::pair<Json, Json>> bounds;
  // The key is unit and preset text, such as "N.m 60.0"; a second group with the same key would
  // replace the first.
  for (const Json& g : stats["groups"]) bounds[g["unit"].get<std::string>() + " " + g["presetText"].get<std::string>()] = {g["lsl"], g["usl"]};
  EXPECT_EQ(bounds.at("N.m 60.0"), std::make_pair(Json(58.0), Json(63.0)));  // absolute
  // 40.0 less 2.5 % is 39.0, and 40.0 plus 5 % is 42.0.
  EXPECT_EQ(bounds.at("N.m 40.0"), std::make_pair(Json(39.0), Json(42.0)));  // -2.5 % +5 %
  EXPECT_EQ(bounds.at("N.m 70.0"), std::make_pair(Json(nullptr), Json(nullptr)));  // several characteristics
  EXPECT_EQ(bounds.at("N.m 50.0"), std::make_pair(Json(49.5), Json(50.5)));  // the local ±1 %
}

TEST(CentralPlan, TwoStationsWithOtherLocalLimitsGetTheSameVerdictsFromOnePlan) {
  TL2_NEED_SERVER();
  TestDatabase db;
  seed_plan_cases(db);
  CentralReads reads;
  reads.store_seen(central_of(db, "qa_viewer"));
  // Only records with a characteristic in "by" are compared; the rest fall to the local limits and
  // may differ between stations.
  std::set<std::string> planned;
  for (const Json& r : plan_cases()["records"])
    if (!r["by"].is_null()) planned.insert(r["name"].get<std::string>());
  // Takes the limits by value, so strict and loose stay without "plan" for the last check.
  auto planned_noks = [&](Json tolerance) {
    tolerance["plan"] = 1;
    std::set<std::string> out;
    for (const std::string& n : filtered(reads, tolerance, "nok"))
      if (planned.count(n)) out.insert(n);
    return out;
  };
  // One limit has a decimal comma and one a decimal point, so both spellings are read.
  const Json strict = {{"lower", "0,5"}, {"upper", "0.5"}, {"angleLower", "1"}, {"angleUpper", "1"}};
  const Json loose = {{"upper", "50"}};
  // Two empty sets would be equal as well, and the comparisons below would then prove nothing.
  EXPECT_FALSE(planned_noks(strict).empty());
  EXPECT_EQ(planned_noks(strict), planned_noks(loose));
  EXPECT_EQ(planned_noks(loose), planned_noks(Json::object()));
  // Without the plan the two stations disagree on those very tightenings.
  EXPECT_NE(filtered(reads, strict, "nok"), filtered(reads, loose, "nok"));
}

// Limits and preset are in thousandths: 25000 is 25 N.m, allowed from 24.0 to 26.5. There is no
// "id", so plan_save adds a new characteristic.
Json characteristic(const std::string& name) {
  return {{"name", name}, {"unit", "N.m"}, {"presetMilli", 25000}, {"presetAngleMilli", nullptr}, {"station", nullptr},
          {"serial", nullptr}, {"torqueKind", "abs"}, {"torqueLower", 24000}, {"torqueUpper", 26500},
          {"angleKind", "pct"}, {"angleLower", nullptr}, {"angleUpper", nullptr}, {"category", "A"}, {"retired", false}};
}

TEST(CentralPlan, AQualityLoginAddsChangesAndRetiresWithHistoryAndVersion) {
  TL2_NEED_SERVER();
  TestDatabase db;
  CentralReads reads;
  reads.store_seen(central_of(db, "qa_plan"));
  const Json empty = value_of("central_plan", reads.plan(Json::object()));
  EXPECT_EQ(empty["version"], 0);
  EXPECT_EQ(empty["editable"], true);
  EXPECT_TRUE(empty["characteristics"].empty());
  const Json added = value_of("central_plan_save", reads.plan_save({{"characteristic", characteristic("M5 cover")}}));
  // Stops here on any other size, as the next line reads element 0.
  ASSERT_EQ(added["characteristics"].size(), 1u);
  Json c = added["characteristics"][0];
  EXPECT_EQ(c["changedBy"], "qa_plan");
  c["torqueUpper"] = 27000;
  c["retired"] = true;
  // The server supplies who changed the row and when, so the row goes back without these two.
  c.erase("changedBy");
  c.erase("changedAt");
  const Json changed = value_of("central_plan_save", reads.plan_save({{"characteristic", c}}));
  EXPECT_GT(changed["version"].get<int>(), added["version"].get<int>());
  EXPECT_EQ(changed["characteristics"][0]["torqueUpper"], 27000);
  EXPECT_EQ(changed["characteristics"][0]["retired"], true);
  pg::Connection su = db.superuser();
  // Each history row reads login, whether there was no old row, and the new retired flag. The
  // addition gives "qa_plan:true:false", the change that retires it "qa_plan:false:true".
  EXPECT_EQ(scalar(su, "SELECT string_agg(login || ':' || (old_row IS NULL)::text || ':' || (new_row->>'retired'), ',' ORDER BY change_id)"
                       " FROM torque_characteristic_history"),
            "qa_plan:true:false,qa_plan:false:true");
  // The server's checks: lower below upper, around the preset, no impossible %.
  Json wrong = characteristic("wrong");
  // 25500 is still below the upper limit of 26500, so only the check around the preset can refuse
  // it.
  wrong["torqueLower"] = 25500;  // above the preset
  // Not passed through value_of, which would count the expected refusal as a failure.
  const Reply refused = reads.plan_save({{"characteristic", wrong}});
  record_reply("central_plan_save", refused);
  ASSERT_FALSE(refused.is_ok());
  EXPECT_EQ(refused.error().rfind("invalid: ", 0), 0u) << refused.error();
}

TEST(CentralPlan, AStationOrAViewerMayReadThePlanButNotEditIt) {
  TL2_NEED_SERVER();
  TestDatabase db;
  for (const char* login : {"st_a", "qa_viewer"}) {
    SCOPED_TRACE(login);
    CentralReads reads;
    reads.store_seen(central_of(db, login));
    // The read itself must succeed; only the editable flag tells these logins apart from qa_plan.
    EXPECT_EQ(value_of("central_plan", reads.plan(Json::object()))["editable"], false);
    const Reply refused = reads.plan_save({{"characteristic", characteristic("M5 cover")}});
    record_reply("central_plan_save", refused);
    ASSERT_FALSE(refused.is_ok());
    EXPECT_EQ(refused.error().rfind("denied: ", 0), 0u) << refused.error();
  }
  // Goes round CentralReads with plain SQL, to show that the database itself refuses the station.
  pg::Connection station = db.as("st_a");
  auto denied = station.exec("INSERT INTO torque_characteristics (name, unit_name, preset_milli, torque_kind, torque_upper,"
                             " angle_kind, category) VALUES ('x', 'N.m', 1000, 'pct', 1000, 'pct', 'C')");
  ASSERT_TRUE(std::holds_alternative<pg::Failure>(denied));
  // 42501 is PostgreSQL's insufficient_privilege; a broken constraint or a misspelt column would
  // give another code.
  EXPECT_EQ(std::get<pg::Failure>(denied).sqlstate, "42501");
}

}  // namespace
}  // namespace tl2::testing
