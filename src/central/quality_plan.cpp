// The quality plan's reads and edits (CentralReads::plan, plan_save): the
// plan as the page keeps its copy, and one characteristic added or changed.
// The server checks the limits (its CHECK constraints), stamps who changed
// it when and keeps the history; a login without the tl2_quality role is
// refused by the server's rights.
#include <set>

#include "central_reads.h"

namespace tl2::central {

namespace {

constexpr const char* kColumns[] = {"name",       "unit_name",     "preset_milli", "preset_angle_milli",
                                    "station",    "serial",        "torque_kind",  "torque_lower",
                                    "torque_upper", "angle_kind",  "angle_lower",  "angle_upper",
                                    "category",   "retired"};
// The page's names of the columns above, in that order.
constexpr const char* kMembers[] = {"name",       "unit",   "presetMilli", "presetAngleMilli", "station",
                                    "serial",     "torqueKind", "torqueLower", "torqueUpper", "angleKind",
                                    "angleLower", "angleUpper", "category", "retired"};
constexpr size_t kColumnCount = std::size(kColumns);
constexpr std::array<bool, kColumnCount> kIsText = {true, true, false, false, true, true, true,
                                                    false, false, true, false, false, true, false};
constexpr std::array<bool, kColumnCount> kNullable = {false, false, false, true, true, true, false,
                                                      true, true, false, true, true, false, false};

// One characteristic's values as parameters, or what is wrong with them.
// Only the shape is checked here; the server's constraints check the limits.
std::variant<std::vector<pg::Param>, std::string> values_of(const Json& c) {
  if (!c.is_object()) return std::string("characteristic must be an object");
  static const std::set<std::string> kKnown = [] {
    std::set<std::string> known(std::begin(kMembers), std::end(kMembers));
    known.insert("id");
    return known;
  }();
  for (const auto& [key, value] : c.items())
    if (!kKnown.count(key)) return "unknown member " + key;
  std::vector<pg::Param> values;
  for (size_t i = 0; i < kColumnCount; ++i) {
    auto it = c.find(kMembers[i]);
    const std::string member = kMembers[i];
    if (it == c.end() || it->is_null()) {
      if (!kNullable[i]) return member + " is missing";
      values.push_back(std::nullopt);
    } else if (member == "retired") {
      if (!it->is_boolean()) return member + " must be true or false";
      values.push_back(it->get<bool>() ? "true" : "false");
    } else if (kIsText[i]) {
      if (!it->is_string()) return member + " must be a text";
      values.push_back(it->get<std::string>());
    } else {
      if (!it->is_number_integer()) return member + " must be a whole number (thousandths)";
      values.push_back(std::to_string(it->get<int64_t>()));
    }
  }
  return values;
}

OrderedJson number_or_null(const pg::Rows& r, int row, int column) {
  const auto v = r.at(row, column);
  return v ? OrderedJson(std::stoll(*v)) : OrderedJson(nullptr);
}
OrderedJson text_or_null(const pg::Rows& r, int row, int column) {
  const auto v = r.at(row, column);
  return v ? OrderedJson(*v) : OrderedJson(nullptr);
}

// The plan's version (its newest change), whether this login may edit it,
// and every characteristic, retired ones too, oldest first.
constexpr const char* kPlanSql =
    "SELECT coalesce((SELECT max(change_id) FROM torque_characteristic_history), 0),"
    " has_column_privilege('torque_characteristics', 'name', 'INSERT'),"
    " c.characteristic_id, c.name, c.unit_name, c.preset_milli, c.preset_angle_milli, c.station, c.serial,"
    " c.torque_kind, c.torque_lower, c.torque_upper, c.angle_kind, c.angle_lower, c.angle_upper, c.category,"
    " c.retired, c.changed_by, to_char(c.changed_at AT TIME ZONE 'UTC', 'YYYY-MM-DD\"T\"HH24:MI:SS\"Z\"')"
    " FROM (SELECT 1) one LEFT JOIN torque_characteristics c ON true ORDER BY c.characteristic_id";

OrderedJson plan_of(const pg::Rows& r) {
  OrderedJson out = OrderedJson::object();
  out["version"] = r.size() ? std::stoll(r.text(0, 0)) : 0;
  out["editable"] = r.size() && r.text(0, 1) == "t";
  out["characteristics"] = OrderedJson::array();
  for (int i = 0; i < r.size(); ++i) {
    if (!r.at(i, 2)) continue;  // the row of an empty plan
    OrderedJson c = OrderedJson::object();
    c["id"] = std::stoll(r.text(i, 2));
    for (size_t k = 0; k < kColumnCount; ++k) {
      const int column = 3 + static_cast<int>(k);
      if (std::string(kMembers[k]) == "retired") c[kMembers[k]] = r.text(i, column) == "t";
      else c[kMembers[k]] = kIsText[k] ? text_or_null(r, i, column) : number_or_null(r, i, column);
    }
    c["changedBy"] = r.text(i, 3 + kColumnCount);
    c["changedAt"] = r.text(i, 4 + kColumnCount);
    out["characteristics"].push_back(std::move(c));
  }
  return out;
}

}  // namespace

std::variant<OrderedJson, CentralReads::Failed> CentralReads::read_plan(pg::Connection& c) {
  if (!has_plan_) {  // a server before schema version 7: no plan
    OrderedJson none = OrderedJson::object();
    none["version"] = 0;
    none["editable"] = false;
    none["characteristics"] = OrderedJson::array();
    return none;
  }
  Sql sql;
  sql.text = kPlanSql;
  auto rows = query(c, sql);
  if (auto* failed = std::get_if<Failed>(&rows)) return *failed;
  return plan_of(std::get<pg::Rows>(rows));
}

Reply CentralReads::plan(const Json&) {
  return with_connection([&](pg::Connection& c) { return read_plan(c); });
}

Reply CentralReads::plan_save(const Json& args) {
  auto it = args.find("characteristic");
  if (it == args.end()) return Reply::fail("invalid: characteristic is missing");
  auto values = values_of(*it);
  if (auto* e = std::get_if<std::string>(&values)) return Reply::fail("invalid: " + *e);
  std::optional<std::string> id;
  if (auto found = it->find("id"); found != it->end() && !found->is_null()) {
    if (!found->is_number_integer()) return Reply::fail("invalid: id must be a whole number");
    id = std::to_string(found->get<int64_t>());
  }
  return with_connection([&](pg::Connection& c) -> std::variant<OrderedJson, Failed> {
    if (!has_plan_) return Failed{"error", "the central database holds no quality plan yet (schema version 7)"};
    Sql sql;
    std::string columns, placeholders, sets;
    for (size_t i = 0; i < kColumnCount; ++i) {
      const std::string p = sql.param(std::get<std::vector<pg::Param>>(values)[i]);
      columns += std::string(i ? ", " : "") + kColumns[i];
      placeholders += (i ? ", " : "") + p;
      sets += std::string(i ? ", " : "") + kColumns[i] + " = " + p;
    }
    sql.text = id ? "UPDATE torque_characteristics SET " + sets + " WHERE characteristic_id = " + sql.param(*id) +
                        "::bigint RETURNING characteristic_id"
                  : "INSERT INTO torque_characteristics (" + columns + ") VALUES (" + placeholders +
                        ") RETURNING characteristic_id";
    auto failed = [&c](const pg::Failure& f) {
      if (c.usable()) c.run("ROLLBACK");
      if (f.sqlstate == "42501") return Failed{"denied", f.text};  // insufficient_privilege
      if (f.sqlstate.rfind("23", 0) == 0 || f.sqlstate.rfind("22", 0) == 0) return Failed{"invalid", f.text};
      if (f.sqlstate == "57014") return Failed{"timeout", f.text};
      return Failed{c.usable() ? "error" : "offline", f.text};
    };
    if (auto f = c.run_script("BEGIN; SET LOCAL statement_timeout = " + std::to_string(settings_.statement_timeout_ms)))
      return failed(*f);
    auto done = c.exec(sql.text, sql.params);
    if (auto* f = std::get_if<pg::Failure>(&done)) return failed(*f);
    if (std::get<pg::Rows>(done).size() == 0) {
      c.run("ROLLBACK");
      return Failed{"invalid", "no characteristic " + *id};
    }
    if (auto f = c.run("COMMIT")) return failed(*f);
    return read_plan(c);
  });
}

}  // namespace tl2::central
