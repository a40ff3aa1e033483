#include "central_filter.h"

#include <algorithm>
#include <cmath>

namespace tl2::central {

namespace {

constexpr int kMilli = 1000;
constexpr int kLimitMax = 1000 * kMilli;    // percent or degrees; more is a typing slip
constexpr int kLowerBelow = 100 * kMilli;  // a lower torque limit of 100 % lies at zero torque

// An empty range is no number and answers false. The caller keeps `to` within the text.
bool digits(const std::string& s, size_t from, size_t to) {
  if (from >= to) return false;
  for (size_t i = from; i < to; ++i)
    if (s[i] < '0' || s[i] > '9') return false;
  return true;
}

// A limit as the page's String(value) writes it.
std::optional<std::string> limit_text(const Json& v) {
  if (v.is_string()) return v.get<std::string>();
  if (v.is_number_integer()) return v.dump();
  if (v.is_number_float()) {
    const double d = v.get<double>();
    // Dumped, a negative zero would carry a sign, which limit_milli refuses.
    if (d == 0) return std::string("0");  // String(-0) is "0"
    return v.dump();
  }
  return std::nullopt;
}

std::string trimmed(const std::string& s) {
  const char* space = " \t\n\r\v\f";
  const size_t a = s.find_first_not_of(space);
  if (a == std::string::npos) return "";
  return s.substr(a, s.find_last_not_of(space) - a + 1);
}

bool leap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// "YYYY-MM-DD" of a real calendar day.
bool is_day(const std::string& s) {
  // Length and digits are checked first, so std::stoi below meets only two to four digits and
  // cannot throw.
  if (s.size() != 10 || s[4] != '-' || s[7] != '-' || !digits(s, 0, 4) || !digits(s, 5, 7) || !digits(s, 8, 10))
    return false;
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const int y = std::stoi(s.substr(0, 4)), m = std::stoi(s.substr(5, 2)), d = std::stoi(s.substr(8, 2));
  if (y < 1 || m < 1 || m > 12 || d < 1) return false;
  // The month is known to be 1 to 12 here, so the index is in range. 2024-02-29 passes with 28 + 1
  // days; 2023-02-29 does not.
  return d <= kDays[m - 1] + (m == 2 && leap(y) ? 1 : 0);
}

bool is_month(const std::string& s) {
  return s.size() == 7 && s[4] == '-' && digits(s, 0, 4) && digits(s, 5, 7) && std::stoi(s.substr(0, 4)) >= 1 &&
         std::stoi(s.substr(5, 2)) >= 1 && std::stoi(s.substr(5, 2)) <= 12;
}

using Fail = Result<CentralFilter>;

// An absent member and a null one both give nothing and no error. A value of another type also
// gives nothing but sets `error`, which the caller has to check; with several wrong members the
// last one read is named.
std::optional<std::string> text_member(const Json& filter, const char* key, std::string& error) {
  auto it = filter.find(key);
  if (it == filter.end() || it->is_null()) return std::nullopt;
  if (!it->is_string()) {
    error = std::string(key) + " must be a text";
    return std::nullopt;
  }
  return it->get<std::string>();
}

// One text under `one` or a list of texts under `many` (not both).
std::optional<std::vector<std::string>> one_or_list(const Json& filter, const char* one, const char* many,
                                                    std::string& error) {
  std::optional<std::string> single = text_member(filter, one, error);
  auto it = filter.find(many);
  if (it == filter.end() || it->is_null()) {
    if (!single) return std::nullopt;
    return std::vector<std::string>{*single};
  }
  if (single) {
    error = std::string("give ") + one + " or " + many + ", not both";
    return std::nullopt;
  }
  if (!it->is_array()) {
    error = std::string(many) + " must be a list of texts";
    return std::nullopt;
  }
  std::vector<std::string> list;
  for (const Json& item : *it) {
    if (!item.is_string()) {
      error = std::string(many) + " must be a list of texts";
      return std::nullopt;
    }
    list.push_back(item.get<std::string>());
  }
  return list;
}

// A raw torque as thousandths of its unit, comparable across decimal
// places; Err above every reading.
std::string torque_thousandths(const std::string& a, const std::string& raw) {
  return "CASE WHEN " + a + "." + raw + " = 65535 THEN 9223372036854775807 ELSE " + a + "." + raw +
         "::bigint * (ARRAY[1000, 100, 10, 1])[torque_decimals(" + a + ".unit_code, " + a + ".dev_model, " + a +
         ".dev_range) + 1] END";
}

// "YYYY-MM-DDTHH:MM:SS" of a real day and time.
bool is_time(const std::string& s) {
  return s.size() == 19 && is_day(s.substr(0, 10)) && s[10] == 'T' && s[13] == ':' && s[16] == ':' &&
         digits(s, 11, 13) && digits(s, 14, 16) && digits(s, 17, 19) && std::stoi(s.substr(11, 2)) < 24 &&
         std::stoi(s.substr(14, 2)) < 60 && std::stoi(s.substr(17, 2)) < 60;
}

constexpr size_t kWindowsMax = 10000;

Result<std::vector<OverdueWindow>> overdue_windows(const Json& list) {
  using Fail = Result<std::vector<OverdueWindow>>;
  if (!list.is_array() || list.size() > kWindowsMax)
    return Fail::fail("overdue must be a list of at most 10000 {serial, from, until}");
  std::vector<OverdueWindow> out;
  for (const Json& w : list) {
    if (!w.is_object()) return Fail::fail("overdue holds a window that is not {serial, from, until}");
    auto serial = w.find("serial"), from = w.find("from"), until = w.find("until");
    if (serial == w.end() || !serial->is_string()) return Fail::fail("overdue: serial must be a text");
    if (from == w.end() || !from->is_string() || !is_time(from->get<std::string>()))
      return Fail::fail("overdue: from must be a time (YYYY-MM-DDTHH:MM:SS)");
    OverdueWindow window{serial->get<std::string>(), from->get<std::string>(), std::nullopt};
    if (until != w.end() && !until->is_null()) {
      if (!until->is_string() || !is_day(until->get<std::string>())) return Fail::fail("overdue: until must be a day or null");
      window.until = until->get<std::string>();
    }
    out.push_back(std::move(window));
  }
  return out;
}

}  // namespace

std::string like_escaped(const std::string& text) {
  std::string out;
  for (char ch : text) {
    if (ch == '%' || ch == '_' || ch == '\\') out += '\\';
    out += ch;
  }
  return out;
}

std::string note_pattern(const std::string& text) { return "%" + like_escaped(text) + "%"; }

std::string text_array(const std::vector<std::string>& items) {
  std::string out = "{";
  for (const std::string& item : items) {
    if (out.size() > 1) out += ',';
    out += '"';
    for (char ch : item) {
      if (ch == '"' || ch == '\\') out += '\\';
      out += ch;
    }
    out += '"';
  }
  return out + "}";
}

Result<SortOrder> parse_sort(const Json& sort) {
  using Fail = Result<SortOrder>;
  if (sort.is_null()) return SortOrder{};
  if (!sort.is_object()) return Fail::fail("sort must be {col, dir}");
  auto col = sort.find("col");
  auto dir = sort.find("dir");
  if (col == sort.end() || !col->is_string()) return Fail::fail("sort.col must be a column's name");
  if (dir == sort.end() || !dir->is_string() || (*dir != "asc" && *dir != "desc"))
    return Fail::fail("sort.dir must be asc or desc");
  if (sort_key(col->get<std::string>()).expr.empty()) return Fail::fail("no column to sort by: " + col->get<std::string>());
  SortOrder order{col->get<std::string>(), *dir == "asc"};
  if (order.column == "time") order.column = "date";  // the time of day is part of the date's order
  return order;
}

SortKey sort_key(const std::string& column, const std::string& a) {
  if (column == "date" || column == "time") return {"coalesce(" + a + ".tightened_at, '-infinity'::timestamp)", "timestamp"};
  if (column == "mode") return {a + ".mode_code", "integer"};
  if (column == "unit") return {"torque_unit_name(" + a + ".unit_code, " + a + ".dev_model, " + a + ".dev_range)", "text"};
  if (column == "presetTorque") return {torque_thousandths(a, "preset_torque_raw"), "bigint"};
  if (column == "actualTorque") return {torque_thousandths(a, "actual_torque_raw"), "bigint"};
  if (column == "presetAngle") return {a + ".preset_angle_raw", "integer"};
  if (column == "actualAngle") return {a + ".actual_angle_raw", "integer"};
  // The table shows 0 for a tightening not in angle mode.
  if (column == "angleTorque")
    return {"CASE WHEN " + a + ".mode_code = 2 THEN " + torque_thousandths(a, "angle_torque_raw") + " ELSE 0 END", "bigint"};
  if (column == "station") return {a + ".first_station", "text"};
  if (column == "serial") return {a + ".wrench_serial", "text"};
  if (column == "note") return {a + ".note", "text"};
  // Kept from 006 on; the reads refuse them on an older server.
  if (column == "part") return {a + ".part_id", "text"};
  if (column == "batch") return {a + ".batch", "text"};
  if (column == "operator") return {a + ".operator_name", "text"};
  return {};
}

// Works on the decimal text instead of a double, so the thousandths are exact: "12,5" splits into
// 12 and "5", the fraction is padded to "500", and the result is 12 × 1000 + 500 = 12500.
std::optional<int> limit_milli(const Json& value, bool lower_torque) {
  std::optional<std::string> raw = limit_text(value);
  if (!raw) return std::nullopt;
  const std::string text = trimmed(*raw);
  if (text.empty()) return std::nullopt;
  const size_t point = text.find_first_of(".,");
  const size_t whole_end = point == std::string::npos ? text.size() : point;
  // Four digits at most keep the product below within an int. A sign or a missing whole part, as
  // in ".5", is refused here too.
  if (whole_end > 4 || !digits(text, 0, whole_end)) return std::nullopt;
  std::string fraction;
  if (point != std::string::npos) {
    fraction = text.substr(point + 1);
    if (fraction.empty() || fraction.size() > 3 || !digits(fraction, 0, fraction.size())) return std::nullopt;
  }
  fraction.resize(3, '0');
  const int milli = std::stoi(text.substr(0, whole_end)) * kMilli + std::stoi(fraction);
  if (milli > kLimitMax) return std::nullopt;
  // For torque the largest lower limit is thus 99.999; a lower angle limit may go up to 1000.
  if (lower_torque && milli >= kLowerBelow) return std::nullopt;
  return milli;
}

std::optional<Limits> limits_of(const Json& tolerance) {
  if (!tolerance.is_object()) return std::nullopt;
  auto side = [&tolerance](const char* key, bool lower_torque) -> std::optional<int> {
    auto it = tolerance.find(key);
    return it == tolerance.end() ? std::nullopt : limit_milli(*it, lower_torque);
  };
  Limits limits{side("lower", true), side("upper", false), side("angleLower", false), side("angleUpper", false)};
  auto plan = tolerance.find("plan");
  limits.plan = plan != tolerance.end() && plan->is_number_integer();
  if (!limits.any()) return std::nullopt;
  return limits;
}

Result<CentralFilter> parse_filter(const Json& filter) {
  if (filter.is_null()) return CentralFilter{};
  if (!filter.is_object()) return Fail::fail("the filter must be an object");
  static const char* kKnown[] = {"day",    "from",    "to",     "serial", "serials", "station", "stations",
                                 "preset", "verdict", "limits", "month",  "part",    "note",    "overdue"};
  for (auto it = filter.begin(); it != filter.end(); ++it) {
    if (std::find(std::begin(kKnown), std::end(kKnown), it.key()) == std::end(kKnown))
      return Fail::fail("unknown member " + it.key());
  }
  CentralFilter f;
  std::string error;
  f.day = text_member(filter, "day", error);
  f.from = text_member(filter, "from", error);
  f.to = text_member(filter, "to", error);
  f.serials = one_or_list(filter, "serial", "serials", error);
  f.stations = one_or_list(filter, "station", "stations", error);
  f.verdict = text_member(filter, "verdict", error);
  f.month = text_member(filter, "month", error);
  f.note = text_member(filter, "note", error);
  f.part = text_member(filter, "part", error);
  if (!error.empty()) return Fail::fail(error);
  if (f.note && f.note->empty()) f.note.reset();
  if (f.part) {
    f.part = trimmed(*f.part);
    if (f.part->empty()) f.part.reset();
    else if (f.part->size() > 4 * kAssignedMax) return Fail::fail("part is longer than a part identifier");
  }
  for (const auto* d : {&f.day, &f.from, &f.to})
    if (*d && !is_day(**d)) return Fail::fail("not a day (YYYY-MM-DD): " + **d);
  if (f.month && !is_month(*f.month)) return Fail::fail("not a month (YYYY-MM): " + *f.month);
  if (f.verdict == "all") f.verdict.reset();
  if (f.verdict && *f.verdict != "ok" && *f.verdict != "nok") return Fail::fail("verdict must be ok or nok");

  if (auto it = filter.find("preset"); it != filter.end() && !it->is_null()) {
    if (!it->is_object()) return Fail::fail("preset must be {value, unit}");
    auto unit = it->find("unit");
    auto value = it->find("value");
    if (unit == it->end() || !unit->is_string()) return Fail::fail("preset.unit must be a text");
    if (value == it->end()) return Fail::fail("preset.value is missing");
    PresetChoice p{std::nullopt, unit->get<std::string>()};
    if (!value->is_null()) {  // null: the Err preset
      if (!value->is_number() || !std::isfinite(value->get<double>()) || value->get<double>() < 0)
        return Fail::fail("preset.value must be a number of 0 or more");
      p.value = value->dump();
    }
    f.preset = p;
  }
  if (auto it = filter.find("limits"); it != filter.end() && !it->is_null()) {
    if (!it->is_object()) return Fail::fail("limits must be an object (the tolerance as stored)");
    f.limits = limits_of(*it);
  }
  if (f.verdict && !f.limits) return Fail::fail("a verdict needs limits: none are set");
  if (auto it = filter.find("overdue"); it != filter.end() && !it->is_null()) {
    auto windows = overdue_windows(*it);
    if (!windows.ok()) return Fail::fail(windows.error());
    f.overdue = windows.value();
  }
  return f;
}

// The placeholder's number is the parameter's place in the list after adding, so the first is $1.
// Every call adds an entry, even for an equal value; to use a value twice, keep the placeholder.
std::string Sql::param(pg::Param value) {
  params.push_back(std::move(value));
  return "$" + std::to_string(params.size());
}

namespace {

// The characteristic that judges tightening t, as the page's
// Stats.characteristicOf picks it, and what fails under it: bit 1 the
// torque, bit 2 the angle; NULL when none matches (the local limits judge).
// The same integers as the page: thousandths of the unit for absolute torque
// limits, of a degree for absolute angle limits, of a percent otherwise.
// The characteristic that judges tightening t, as the page's
// Stats.characteristicOf picks it: the matching ones of its unit and preset,
// in the order of which wins (the order of the index of 007). `what` is
// selected of it.
std::string plan_pick(const char* what) {
  return std::string("(SELECT ") + what +
         " FROM torque_characteristics c"
         " WHERE NOT c.retired AND t.preset_torque_raw <> 65535"
         "  AND c.unit_name = torque_unit_name(t.unit_code, t.dev_model, t.dev_range)"
         "  AND c.preset_milli = t.preset_torque_raw::bigint"
         "   * (ARRAY[1000, 100, 10, 1])[torque_decimals(t.unit_code, t.dev_model, t.dev_range) + 1]"
         "  AND (c.preset_angle_milli IS NULL OR (t.mode_code = 2 AND c.preset_angle_milli = t.preset_angle_raw::bigint * 100))"
         "  AND (c.station IS NULL OR c.station = t.first_station)"
         "  AND (c.serial IS NULL OR c.serial = t.wrench_serial)"
         " ORDER BY c.serial IS NULL, c.station IS NULL, c.preset_angle_milli IS NULL, c.characteristic_id"
         " LIMIT 1)";
}

// What fails under that characteristic: bit 1 the torque, bit 2 the angle;
// NULL when none matches (the local limits judge). The same integers as the
// page: thousandths of the unit for absolute torque limits, of a degree for
// absolute angle limits, of a percent otherwise.
constexpr const char* kPlanFailBits =
    "CASE WHEN t.actual_torque_raw = 65535 THEN 1"
    "  WHEN c.torque_kind = 'abs' THEN CASE WHEN"
    "   (c.torque_upper IS NOT NULL AND t.actual_torque_raw::bigint"
    "     * (ARRAY[1000, 100, 10, 1])[torque_decimals(t.unit_code, t.dev_model, t.dev_range) + 1] > c.torque_upper)"
    "   OR (c.torque_lower IS NOT NULL AND t.actual_torque_raw::bigint"
    "     * (ARRAY[1000, 100, 10, 1])[torque_decimals(t.unit_code, t.dev_model, t.dev_range) + 1] < c.torque_lower)"
    "   THEN 1 ELSE 0 END"
    "  ELSE CASE WHEN"
    "   (c.torque_upper IS NOT NULL AND t.actual_torque_raw::bigint * 100000 > t.preset_torque_raw::bigint * (100000 + c.torque_upper))"
    "   OR (c.torque_lower IS NOT NULL AND t.actual_torque_raw::bigint * 100000 < t.preset_torque_raw::bigint * (100000 - c.torque_lower))"
    "   THEN 1 ELSE 0 END END"
    " + CASE WHEN t.mode_code = 2 AND (CASE WHEN c.angle_kind = 'abs' THEN"
    "   (c.angle_upper IS NOT NULL AND t.actual_angle_raw::bigint * 100 > c.angle_upper)"
    "   OR (c.angle_lower IS NOT NULL AND t.actual_angle_raw::bigint * 100 < c.angle_lower)"
    "  ELSE (c.angle_upper IS NOT NULL AND t.actual_angle_raw::bigint * 100000 > t.preset_angle_raw::bigint * (100000 + c.angle_upper))"
    "   OR (c.angle_lower IS NOT NULL AND t.actual_angle_raw::bigint * 100000 < t.preset_angle_raw::bigint * (100000 - c.angle_lower))"
    "  END) THEN 2 ELSE 0 END";

std::string local_torque_fails(const Limits& limits, Sql& sql) {
  // actual > preset × (100 % + upper), both sides in thousandths of a
  // percent: whole numbers, so a value on a limit is OK in every unit.
  std::string out = "(t.actual_torque_raw = 65535 OR t.preset_torque_raw = 65535";
  if (limits.upper)
    out += " OR t.actual_torque_raw::bigint * 100000 > t.preset_torque_raw::bigint * (100000 + " +
           sql.param(std::to_string(*limits.upper)) + "::bigint)";
  if (limits.lower)
    out += " OR t.actual_torque_raw::bigint * 100000 < t.preset_torque_raw::bigint * (100000 - " +
           sql.param(std::to_string(*limits.lower)) + "::bigint)";
  return out + ")";
}

std::string local_angle_fails(const Limits& limits, Sql& sql) {
  if (!limits.angle_upper && !limits.angle_lower) return "false";
  // Raw angles are tenths of a degree: × 100 gives thousandths.
  std::string sides;
  if (limits.angle_upper)
    sides += "t.actual_angle_raw::bigint * 100 > t.preset_angle_raw::bigint * 100 + " +
             sql.param(std::to_string(*limits.angle_upper)) + "::bigint";
  if (limits.angle_lower)
    sides += std::string(sides.empty() ? "" : " OR ") + "t.actual_angle_raw::bigint * 100 < t.preset_angle_raw::bigint * 100 - " +
             sql.param(std::to_string(*limits.angle_lower)) + "::bigint";
  return "(t.mode_code = 2 AND (" + sides + "))";
}

// `column` equal to one of `values`. One value is compared as such: an
// index led by the column then gives its rows in the table's order, which
// `= ANY` of an array does not (PostgreSQL before 17), and a page of one
// station or wrench took four times as long.
std::string one_of(const char* column, const std::vector<std::string>& values, Sql& sql) {
  if (values.size() == 1) return std::string(column) + " = " + sql.param(values[0]);
  return std::string(column) + " = ANY(" + sql.param(text_array(values)) + "::text[])";
}

}  // namespace

// Under the plan the characteristic's bits decide, where one matches: one
// look-up per tightening, read once by coalesce.
std::string torque_fails(const Limits& limits, Sql& sql) {
  if (!limits.plan) return local_torque_fails(limits, sql);
  return "coalesce((" + plan_pick(kPlanFailBits) + " & 1) = 1, " + local_torque_fails(limits, sql) + ")";
}

std::string angle_fails(const Limits& limits, Sql& sql) {
  if (!limits.plan) return local_angle_fails(limits, sql);
  return "coalesce((" + plan_pick(kPlanFailBits) + " & 2) = 2, " + local_angle_fails(limits, sql) + ")";
}

std::string verdict_fails(const Limits& limits, Sql& sql) {
  if (!limits.plan) return "(" + local_torque_fails(limits, sql) + " OR " + local_angle_fails(limits, sql) + ")";
  return "coalesce(" + plan_pick(kPlanFailBits) + " <> 0, " + local_torque_fails(limits, sql) + " OR " +
         local_angle_fails(limits, sql) + ")";
}

std::string plan_characteristic_of() { return plan_pick("c.characteristic_id"); }

std::string where_clause(const CentralFilter& f, Sql& sql, Without without, bool plain_dates) {
  std::vector<std::string> parts;
  if (!without.dates) {
    for (const std::string when : {std::string(kWhen), std::string(plain_dates ? "t.tightened_at" : "")}) {
      if (when.empty()) continue;
      if (f.day) {
        const std::string d = sql.param(*f.day);
        parts.push_back(when + " >= " + d + "::date::timestamp AND " + when + " < (" + d + "::date + 1)::timestamp");
      }
      if (f.from) parts.push_back(when + " >= " + sql.param(*f.from) + "::date::timestamp");
      // NULL dates are '-infinity' in the order: they match no range.
      if (f.to)
        parts.push_back(when + " < (" + sql.param(*f.to) + "::date + 1)::timestamp AND " + when +
                        " > '-infinity'::timestamp");
    }
  }
  if (f.serials && !without.serial) parts.push_back(one_of("t.wrench_serial", *f.serials, sql));
  if (f.stations && !without.station) parts.push_back(one_of("t.first_station", *f.stations, sql));
  // A note holding the text: an empty note holds none (which lets the
  // trigram index of the notes, kept for notes that are not empty, serve).
  if (f.note) parts.push_back("t.note <> '' AND t.note ILIKE " + sql.param(note_pattern(*f.note)) + " ESCAPE '\\'");
  if (f.preset && !without.preset) {
    parts.push_back("torque_unit_name(t.unit_code, t.dev_model, t.dev_range) = " + sql.param(f.preset->unit));
    if (f.preset->value)
      parts.push_back("torque_value(t.preset_torque_raw, t.unit_code, t.dev_model, t.dev_range) = " +
                      sql.param(*f.preset->value) + "::numeric");
    else
      parts.push_back("t.preset_torque_raw = 65535");
  }
  if (f.part) {
    // LIKE's own characters in the text stand for themselves. The partial
    // indexes of 006 hold only assigned rows, which the <> '' tells the
    // planner.
    const std::string p = sql.param(like_escaped(*f.part) + "%");
    parts.push_back("((t.part_id <> '' AND t.part_id LIKE " + p + ") OR (t.batch <> '' AND t.batch LIKE " + p + "))");
  }
  if (f.overdue) {
    // One wrench's stretch each, on its reading index (serial, time).
    std::string any;
    for (const OverdueWindow& w : *f.overdue) {
      std::string one = "(t.wrench_serial = " + sql.param(w.serial) + " AND " + kWhen + " >= " + sql.param(w.from) +
                        "::timestamp";
      if (w.until) one += " AND " + std::string(kWhen) + " < " + sql.param(*w.until) + "::date::timestamp";
      any += (any.empty() ? "" : " OR ") + one + ")";
    }
    parts.push_back(any.empty() ? "false" : "(" + any + ")");
  }
  if (f.verdict && f.limits) {
    const std::string fails = verdict_fails(*f.limits, sql);
    parts.push_back(*f.verdict == "nok" ? fails : "NOT " + fails);
  }
  if (parts.empty()) return "true";
  std::string out;
  for (const std::string& p : parts) out += (out.empty() ? "" : " AND ") + p;
  return out;
}

}  // namespace tl2::central
