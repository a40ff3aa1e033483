// The part, batch and operator of a tightening against a real PostgreSQL
// server: sent by the sync as notes are, stamped and kept in their history
// by the server, written only in a station's own name, and found by the
// all-stations filter by the beginning of a part or batch.
#include "central_reads.h"
#include "contract_replies.h"
#include "private_server.h"

namespace tl2::testing {
namespace {

using central::CentralReads;

Json assigned(Json record, const std::string& part, const std::string& batch, const std::string& operator_name) {
  if (!part.empty()) record["part"] = part;
  if (!batch.empty()) record["batch"] = batch;
  if (!operator_name.empty()) record["operator"] = operator_name;
  return record;
}

// The history of one tightening's assignment, oldest first:
// "old part/batch/operator > new ... @station by login".
std::string history_of(pg::Connection& c, const std::string& key) {
  return scalar(c,
                "SELECT string_agg(old_part_id || '/' || old_batch || '/' || old_operator_name || ' > ' || part_id || '/'"
                " || batch || '/' || operator_name || ' @' || coalesce(station, '-') || ' by ' || login, E'\\n'"
                " ORDER BY change_id) FROM torque_assignment_history WHERE record_key = $1",
                {key});
}

const std::string kFirst = "2025|3|7|8|0|0|1|0|600|500|0|0|0";

TEST(CentralAssignment, AnAssignmentReachesTheServerWithItsHistoryAndTheLastChangeWins) {
  TL2_NEED_SERVER();
  TestDatabase db;
  Station a(db.uri("st_a"), "line-1");
  Station b(db.uri("st_b"), "line-2");
  Json records = many_records(3, "SN-P");
  a.save(records);
  b.save(records);
  ASSERT_TRUE(a.synced());
  ASSERT_TRUE(b.synced());
  pg::Connection viewer = db.as("qa_viewer");
  EXPECT_EQ(scalar(viewer, "SELECT count(*) FROM torque_tightenings WHERE part_id <> '' OR assign_station IS NOT NULL"),
            "0");

  records[0] = assigned(records[0], "PN-4711-01", "B-17", "Jürgen");
  a.save(records);
  ASSERT_TRUE(a.synced());
  const std::string row = "SELECT part_id || '|' || batch || '|' || operator_name || '|' || assign_station ||"
                          " '|' || (assign_changed_at IS NOT NULL)::text FROM torque_tightenings WHERE record_key = $1";
  EXPECT_EQ(scalar(viewer, row, {kFirst}), "PN-4711-01|B-17|Jürgen|line-1|true");
  // The other records stay unassigned.
  EXPECT_EQ(scalar(viewer, "SELECT count(*) FROM torque_tightenings WHERE part_id <> ''"), "1");

  // Another station assigns the same tightening later: the last change the
  // server receives wins, and the history keeps both, each in its name.
  Json other = many_records(3, "SN-P");
  other[0] = assigned(other[0], "PN-4711-02", "", "Ana");
  b.save(other);
  ASSERT_TRUE(b.synced());
  EXPECT_EQ(scalar(viewer, row, {kFirst}), "PN-4711-02||Ana|line-2|true");
  EXPECT_EQ(history_of(viewer, kFirst),
            "// > PN-4711-01/B-17/Jürgen @line-1 by st_a\n"
            "PN-4711-01/B-17/Jürgen > PN-4711-02//Ana @line-2 by st_b");

  // A note and an assignment of one save both arrive; an emptied part is an
  // edit too (unassigned again).
  records[0]["note"] = "checked";
  records[0].erase("part");
  a.save(records);
  ASSERT_TRUE(a.synced());
  EXPECT_EQ(scalar(viewer, row + std::string(" AND note = 'checked'"), {kFirst}), "|B-17|Jürgen|line-1|true");

  // Deleted and restored from the wrench (without its assignment): nobody
  // cleared it, so the server keeps it.
  Json kept = Json::array({records[1], records[2]});
  a.save(kept, Json::array({kFirst}));
  ASSERT_TRUE(a.synced());
  Json restored = records;
  restored[0] = many_records(1, "SN-P")[0];
  a.save(restored);
  ASSERT_TRUE(a.synced());
  EXPECT_EQ(scalar(viewer, row, {kFirst}), "|B-17|Jürgen|line-1|true");
  EXPECT_EQ(scalar(viewer, "SELECT count(*) FROM torque_assignment_history WHERE record_key = $1", {kFirst}), "3");

  // Sending again after a restart changes nothing twice.
  a.restart();
  a.save(restored);
  ASSERT_TRUE(a.synced());
  EXPECT_EQ(scalar(viewer, "SELECT count(*) FROM torque_assignment_history"), "3");
}

TEST(CentralAssignment, AStationAssignsOnlyInItsOwnNameAndCannotWriteAnotherStationsNoteThatWay) {
  TL2_NEED_SERVER();
  TestDatabase db;
  Station a(db.uri("st_a"), "line-1");
  Station b(db.uri("st_b"), "line-2");
  Json records = many_records(2, "SN-R");
  records[1] = assigned(records[1], "PN-B", "", "");
  a.save(many_records(2, "SN-R"));
  b.save(records);
  ASSERT_TRUE(a.synced());
  ASSERT_TRUE(b.synced());
  struct Forbidden {
    const char* login;
    const char* sql;
  };
  const Forbidden cases[] = {
      {"st_a", "UPDATE torque_tightenings SET part_id = 'X', assign_station = 'line-2'"},
      {"st_a", "UPDATE torque_tightenings SET part_id = 'X', assign_station = NULL"},
      // the assignment in its own name does not carry a note in another's
      {"st_a", "UPDATE torque_tightenings SET part_id = 'X', assign_station = 'line-1', note = 'forged',"
               " note_station = 'line-2'"},
      {"st_a", "UPDATE torque_tightenings SET assign_changed_at = now() - interval '1 day'"},
      {"st_a", "INSERT INTO torque_assignment_history (wrench_serial, station_part, record_key, old_part_id, old_batch,"
               " old_operator_name, part_id, batch, operator_name, station, login) SELECT wrench_serial, station_part,"
               " record_key, '', '', '', 'X', '', '', 'line-1', 'st_a' FROM torque_tightenings LIMIT 1"},
      {"st_a", "DELETE FROM torque_assignment_history"},
      {"qa_viewer", "UPDATE torque_tightenings SET part_id = 'X'"},
      {"st_a", "UPDATE torque_tightenings SET part_id = repeat('x', 101), assign_station = 'line-1'"},
  };
  for (const Forbidden& f : cases) {
    pg::Connection c = db.as(f.login);
    EXPECT_TRUE(c.run(f.sql).has_value()) << f.login << " may: " << f.sql;
  }
  pg::Connection su = db.superuser();
  EXPECT_EQ(scalar(su, "SELECT string_agg(part_id || ':' || coalesce(assign_station, '-') || ':' || note, ','"
                       " ORDER BY record_key) FROM torque_tightenings"),
            ":-:,PN-B:line-2:");
  // In its own name a station may assign a tightening that holds another's note.
  exec_or_fail(su, "UPDATE torque_tightenings SET note = 'by line-2', note_station = 'line-2'");
  pg::Connection st = db.as("st_a");
  exec_or_fail(st, "UPDATE torque_tightenings SET part_id = 'PN-A', assign_station = 'line-1'");
  EXPECT_EQ(scalar(su, "SELECT string_agg(part_id || ':' || assign_station || ':' || note || ':' || note_station, ','"
                       " ORDER BY record_key) FROM torque_tightenings"),
            "PN-A:line-1:by line-2:line-2,PN-A:line-1:by line-2:line-2");
}

TEST(CentralAssignment, TheFilterFindsAPartOrBatchByItsBeginningAndNeverAnUnassignedTightening) {
  TL2_NEED_SERVER();
  TestDatabase db;
  Station a(db.uri("st_a"), "line-1");
  Json records = many_records(6, "SN-F");
  records[0] = assigned(records[0], "PN-47", "B-1", "Ana");
  records[1] = assigned(records[1], "PN-4711", "", "");
  records[2] = assigned(records[2], "", "PN-4-lot", "");  // a batch that begins like a part
  records[3] = assigned(records[3], "P%N_", "", "");       // LIKE's characters, typed
  records[4] = assigned(records[4], "", "", "PN-47");       // an operator is no part
  a.save(records);
  ASSERT_TRUE(a.synced());

  CentralReads reads;
  reads.store_seen({{"uri", db.uri("qa_viewer")}, {"station", "reader"}, {"enabled", true}});
  struct Case {
    Json filter;
    std::vector<std::string> parts;  // the matching rows' part/batch, newest first
  };
  const Case cases[] = {
      {{{"part", "PN-47"}}, {"PN-4711/", "PN-47/B-1"}},
      {{{"part", " PN-4 "}}, {"/PN-4-lot", "PN-4711/", "PN-47/B-1"}},
      {{{"part", "B-"}}, {"PN-47/B-1"}},
      {{{"part", "P%"}}, {"P%N_/"}},
      {{{"part", "P_"}}, {}},
      {{{"part", "PN-47"}, {"day", "2025-03-07"}}, {"PN-4711/", "PN-47/B-1"}},
      {{{"part", "PN-47"}, {"day", "2025-03-08"}}, {}},
      {{{"part", "PN-47"}, {"serial", "SN-F"}, {"verdict", "ok"}, {"limits", {{"upper", "50"}}}}, {"PN-4711/", "PN-47/B-1"}},
      {{{"part", ""}}, {"", "", "P%N_/", "/PN-4-lot", "PN-4711/", "PN-47/B-1"}},
  };
  for (const Case& c : cases) {
    const Reply counted = reads.count({{"filter", c.filter}});
    record_reply("central_count", counted);
    ASSERT_TRUE(counted.is_ok()) << counted.error();
    EXPECT_EQ(Json::parse(counted.value().dump())["count"], c.parts.size()) << c.filter.dump();
    const Reply page = reads.rows({{"filter", c.filter}, {"first", 0}, {"count", 100}});
    record_reply("central_rows", page);
    ASSERT_TRUE(page.is_ok()) << page.error();
    std::vector<std::string> got;
    const Json answer = Json::parse(page.value().dump());
    for (const Json& row : answer["rows"])
      got.push_back(row.value("part", std::string()) + (row.contains("part") || row.contains("batch") ? "/" : "") +
                    row.value("batch", std::string()));
    EXPECT_EQ(got, c.parts) << c.filter.dump();
  }
  // A row carries its members as a record of the store does, only when set.
  const Reply page = reads.rows({{"filter", {{"part", "PN-47"}}}, {"first", 1}, {"count", 1}});
  ASSERT_TRUE(page.is_ok());
  const Json row = Json::parse(page.value().dump())["rows"][0];
  EXPECT_EQ(row["part"], "PN-47");
  EXPECT_EQ(row["batch"], "B-1");
  EXPECT_EQ(row["operator"], "Ana");
  const Reply unassigned = reads.rows({{"filter", {{"day", "2025-03-07"}}}, {"first", 0}, {"count", 1}});
  ASSERT_TRUE(unassigned.is_ok());
  const Json plain = Json::parse(unassigned.value().dump())["rows"][0];
  EXPECT_FALSE(plain.contains("part") || plain.contains("batch") || plain.contains("operator")) << plain.dump();
  // A part filter that is no text is refused.
  EXPECT_EQ(reads.count({{"filter", {{"part", 7}}}}).error(), "bad_filter: part must be a text");

  // The server finds a part through its own index.
  pg::Connection viewer = db.as("qa_viewer");
  exec_or_fail(viewer, "SET enable_seqscan = off");
  auto explained = viewer.exec("EXPLAIN SELECT count(*) FROM torque_tightenings t"
                               " WHERE (t.part_id <> '' AND t.part_id LIKE 'PN-47%')");
  ASSERT_TRUE(std::holds_alternative<pg::Rows>(explained));
  std::string plan;
  for (int i = 0; i < std::get<pg::Rows>(explained).size(); ++i) plan += std::get<pg::Rows>(explained).text(i, 0) + "\n";
  EXPECT_NE(plan.find("torque_tightenings_part"), std::string::npos) << plan;
}

}  // namespace
}  // namespace tl2::testing
