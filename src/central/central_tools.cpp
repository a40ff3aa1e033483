// The tool register of the central database (migration 008): read by every
// login, written by tl2_quality. The cycles of a wrench are its tightenings
// since the day of its calibration, counted along the wrench's reading index;
// the tightening that used up a calibration's cycles is found on the same
// index, so the page can tell which tightenings were made while overdue.
#include <array>
#include <cmath>

#include "central_reads.h"

namespace tl2::central {

namespace {

// A calibration's window on one wrench's tightenings: from its day until the
// day of the next calibration of that wrench (none: until now). A tightening
// without a calendar date sorts as '-infinity' and falls in no window.
constexpr const char* kWhen = "coalesce(x.tightened_at, '-infinity'::timestamp)";

std::string in_window(const std::string& serial, const std::string& since, const std::string& until) {
  return std::string("x.wrench_serial = ") + serial + " AND " + kWhen + " >= " + since + "::timestamp AND (" + until +
         " IS NULL OR " + kWhen + " < " + until + "::timestamp)";
}

// The time of the tightening that brought the window to its cycles: the
// backward walk of the index (serial, newest first) gives oldest first.
std::string cycles_used_at(const std::string& serial, const std::string& since, const std::string& until,
                           const std::string& cycles) {
  return "(SELECT to_char(x.tightened_at, 'YYYY-MM-DD\"T\"HH24:MI:SS') FROM torque_tightenings x WHERE " +
         in_window(serial, since, until) + " ORDER BY " + kWhen +
         ", x.station_part DESC, x.record_key DESC OFFSET " + cycles + " - 1 LIMIT 1)";
}

// The day of the next later calibration of the same wrench, or NULL.
std::string next_day(const char* alias) {
  return std::string("(SELECT min(n.calibrated_on) FROM torque_tool_history n WHERE n.wrench_serial = ") + alias +
         ".wrench_serial AND n.calibrated_on > " + alias + ".calibrated_on)";
}

std::string utc(const std::string& column) {
  return "to_char(" + column + " AT TIME ZONE 'UTC', 'YYYY-MM-DD\"T\"HH24:MI:SS\"Z\"')";
}

constexpr const char* kFields =
    ".wrench_serial, %.model, %.calibrated_on::text, %.certificate, %.interval_days, %.interval_cycles,"
    " %.as_found_ok, %.note, %.recorded_by::text, ";

std::string fields_of(const char* alias) {
  std::string out = std::string(alias) + kFields;
  for (size_t at = out.find('%'); at != std::string::npos; at = out.find('%', at)) out.replace(at, 1, alias);
  return out + utc(std::string(alias) + ".recorded_at");
}

OrderedJson tool_json(const pg::Rows& r, int row) {
  OrderedJson out = OrderedJson::object();
  out["serial"] = r.text(row, 0);
  out["model"] = r.text(row, 1);
  out["calibratedOn"] = r.text(row, 2);
  out["certificate"] = r.text(row, 3);
  out["intervalDays"] = std::stoll(r.text(row, 4));
  out["intervalCycles"] = std::stoll(r.text(row, 5));
  out["asFoundOk"] = r.text(row, 6) == "t";
  out["note"] = r.text(row, 7);
  out["recordedBy"] = r.text(row, 8);
  out["recordedAt"] = r.text(row, 9);
  out["cyclesUsedAt"] = r.at(row, 10) ? OrderedJson(*r.at(row, 10)) : OrderedJson(nullptr);
  return out;
}

// The text members of a tool, checked; nothing when all are fine.
std::optional<std::string> bad_tool(const Json& tool) {
  if (!tool.is_object()) return "tool must be an object";
  for (const char* key : {"serial", "model", "calibratedOn", "certificate", "note"}) {
    auto it = tool.find(key);
    if (it == tool.end() || !it->is_string()) return std::string(key) + " must be a text";
  }
  if (tool.at("serial").get<std::string>().empty()) return std::string("serial must not be empty");
  const std::string day = tool.at("calibratedOn").get<std::string>();
  if (!parse_filter(Json{{"day", day}}).ok()) return "calibratedOn is not a day (YYYY-MM-DD): " + day;
  for (const char* key : {"intervalDays", "intervalCycles"}) {
    auto it = tool.find(key);
    if (it == tool.end() || !it->is_number_integer() || it->get<int64_t>() < 1)
      return std::string(key) + " must be a whole number of 1 or more";
  }
  auto ok = tool.find("asFoundOk");
  if (ok == tool.end() || !ok->is_boolean()) return std::string("asFoundOk must be true or false");
  return std::nullopt;
}

}  // namespace

Reply CentralReads::tools(const Json&) {
  return with_connection([&](pg::Connection& c) -> std::variant<OrderedJson, Failed> {
    OrderedJson out = OrderedJson::object();
    out["tools"] = OrderedJson::array();
    out["history"] = OrderedJson::array();
    out["mayEdit"] = false;
    if (!has_tools_) return out;  // a server before 008: no register, nothing changes
    Sql sql;
    sql.text = "SELECT " + fields_of("t") + ", " +
               cycles_used_at("t.wrench_serial", "t.calibrated_on", "NULL::date", "t.interval_cycles") +
               ", (SELECT count(*) FROM torque_tightenings x WHERE " +
               in_window("t.wrench_serial", "t.calibrated_on", "NULL::date") + ")" +
               // The window of suspect tightenings when the last calibration found it out of tolerance.
               ", (SELECT max(g.calibrated_on)::text FROM torque_tool_history g WHERE g.wrench_serial = t.wrench_serial"
               "   AND g.as_found_ok AND g.calibrated_on < t.calibrated_on)"
               " FROM torque_tools t ORDER BY t.wrench_serial";
    auto tools = query(c, sql);
    if (auto* failed = std::get_if<Failed>(&tools)) return *failed;
    const pg::Rows& r = std::get<pg::Rows>(tools);
    for (int i = 0; i < r.size(); ++i) {
      OrderedJson tool = tool_json(r, i);
      tool["cycles"] = std::stoll(r.text(i, 11));
      if (!tool["asFoundOk"].get<bool>()) {
        OrderedJson window = OrderedJson::object();
        window["from"] = r.at(i, 12) ? OrderedJson(*r.at(i, 12)) : OrderedJson(nullptr);
        window["to"] = tool["calibratedOn"];
        tool["suspect"] = std::move(window);
      }
      out["tools"].push_back(std::move(tool));
    }
    Sql past;
    past.text = "SELECT " + fields_of("h") + ", " +
                cycles_used_at("h.wrench_serial", "h.calibrated_on", next_day("h"), "h.interval_cycles") +
                " FROM torque_tool_history h ORDER BY h.wrench_serial, h.change_id";
    auto history = query(c, past);
    if (auto* failed = std::get_if<Failed>(&history)) return *failed;
    const pg::Rows& h = std::get<pg::Rows>(history);
    for (int i = 0; i < h.size(); ++i) out["history"].push_back(tool_json(h, i));
    Sql rights;
    rights.text = "SELECT has_any_column_privilege('torque_tools', 'UPDATE')";
    auto may = query(c, rights);
    if (auto* failed = std::get_if<Failed>(&may)) return *failed;
    out["mayEdit"] = std::get<pg::Rows>(may).text(0, 0) == "t";
    return out;
  });
}

Reply CentralReads::record_tool(const Json& args) {
  auto it = args.find("tool");
  if (it == args.end()) return Reply::fail("bad_tool: tool is missing");
  if (auto bad = bad_tool(*it)) return Reply::fail("bad_tool: " + *bad);
  const Json& tool = *it;
  return with_connection([&](pg::Connection& c) -> std::variant<OrderedJson, Failed> {
    if (!has_tools_) return Failed{"error", "the central database has no tool register yet (schema version 8)"};
    Sql sql;
    std::array<std::string, 8> p;
    size_t i = 0;
    for (const char* key : {"serial", "model", "calibratedOn", "certificate"}) p[i++] = sql.param(tool.at(key).get<std::string>());
    for (const char* key : {"intervalDays", "intervalCycles"}) p[i++] = sql.param(std::to_string(tool.at(key).get<int64_t>()));
    p[i++] = sql.param(tool.at("asFoundOk").get<bool>() ? "true" : "false");
    p[i++] = sql.param(tool.at("note").get<std::string>());
    sql.text = "INSERT INTO torque_tools AS t (wrench_serial, model, calibrated_on, certificate, interval_days,"
               " interval_cycles, as_found_ok, note) VALUES (" + p[0] + ", " + p[1] + ", " + p[2] + "::date, " + p[3] +
               ", " + p[4] + "::integer, " + p[5] + "::integer, " + p[6] + "::boolean, " + p[7] +
               ") ON CONFLICT (wrench_serial) DO UPDATE SET model = excluded.model, calibrated_on = excluded.calibrated_on,"
               " certificate = excluded.certificate, interval_days = excluded.interval_days,"
               " interval_cycles = excluded.interval_cycles, as_found_ok = excluded.as_found_ok, note = excluded.note"
               " RETURNING t.wrench_serial";
    auto done = query(c, sql, false);
    if (auto* failed = std::get_if<Failed>(&done)) return *failed;
    OrderedJson out = OrderedJson::object();
    out["recorded"] = std::get<pg::Rows>(done).size() == 1;
    return out;
  });
}

}  // namespace tl2::central
