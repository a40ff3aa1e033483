#pragma once
// The filter of the all-stations reads, from the page's JSON, and the SQL it
// becomes. The SQL text is put together from fixed fragments only, chosen by
// which members are present; every value of the filter travels as a
// parameter ($1, $2, ...).
#include <optional>
#include <string>
#include <vector>

#include "pg.h"
#include "reply.h"
#include "result.h"

namespace tl2::central {

// Tolerance limits in thousandths (of a percent of the preset for torque, of
// a degree for the angle), as the page's Stats.limitsOf makes them from
// prefs.tolerance; nothing on a side without a limit. `plan`: the page
// judges by the quality plan (the tolerance in force names the version of
// its copy): the server's torque_characteristics judge the tightenings they
// cover, the sides the others.
struct Limits {
  std::optional<int> lower, upper, angle_lower, angle_upper;
  bool plan = false;
  bool any() const { return lower || upper || angle_lower || angle_upper || plan; }
};

// The page's parseLimit: "" or nothing is no limit; 0 … 1000 with at most
// three decimals, a decimal comma taken as a point; a lower torque limit of
// 100 % or more is refused. A refused text counts as no limit.
std::optional<int> limit_milli(const Json& value, bool lower_torque);
// prefs.tolerance -> Limits, or nothing when no limit is set (verdicts off).
std::optional<Limits> limits_of(const Json& tolerance);

struct PresetChoice {
  std::optional<std::string> value;  // the number as text; nothing for an Err preset
  std::string unit;                  // the unit name as the table shows it
};

// The tightenings of one wrench made while its calibration was overdue: from
// `from` (the wrench's time, "YYYY-MM-DDTHH:MM:SS") until the day of its next
// calibration (nothing: until now), as the page works them out from the
// tool register.
struct OverdueWindow {
  std::string serial, from;
  std::optional<std::string> until;  // "YYYY-MM-DD"
};

struct CentralFilter {
  std::optional<std::string> day, from, to;  // "YYYY-MM-DD"
  std::optional<std::string> serial, station;
  std::optional<PresetChoice> preset;
  std::optional<std::string> verdict;  // "ok" or "nok"
  std::optional<Limits> limits;        // nothing: no limits set
  std::optional<std::string> month;    // "YYYY-MM", the calendar's month (facets)
  // The beginning of a part identifier or batch, as typed (trimmed); an
  // unassigned tightening never matches.
  std::optional<std::string> part;
  // Made while overdue only: the windows of the tool register (none: no tightening).
  std::optional<std::vector<OverdueWindow>> overdue;
};

// The longest part identifier or batch kept (the page's Assignment.MAX).
inline constexpr size_t kAssignedMax = 100;

// The filter of a command, or the text of what is wrong with it.
Result<CentralFilter> parse_filter(const Json& filter);

// A statement being written: fixed SQL text and the parameters it names.
class Sql {
 public:
  // Adds a parameter and answers its placeholder ("$3").
  std::string param(pg::Param value);
  std::string text;
  std::vector<pg::Param> params;
};

// Which members a WHERE clause leaves out (a facet's own field).
struct Without {
  bool dates = false, serial = false, station = false, preset = false;
};

// The table's order: newest first, then the key. NULL dates sort last as
// '-infinity'; the same expression leads the reading index of 002.
inline constexpr const char* kWhen = "coalesce(t.tightened_at, '-infinity'::timestamp)";
inline constexpr const char* kOrder =
    "coalesce(t.tightened_at, '-infinity'::timestamp) DESC, t.wrench_serial, t.station_part, t.record_key";

// The conditions of `filter` on torque_tightenings t, joined with AND ("true"
// when none). `plain_dates` repeats the date range on tightened_at itself,
// which lets a count use the narrow time index (see central_reads.cpp).
std::string where_clause(const CentralFilter& filter, Sql& sql, Without without = {}, bool plain_dates = false);

// SQL truth values of a tightening t under `limits`: its torque fails, its
// angle fails, either fails (Stats.torqueVerdict / angleVerdict on the raw
// integers).
std::string torque_fails(const Limits& limits, Sql& sql);
std::string angle_fails(const Limits& limits, Sql& sql);
std::string verdict_fails(const Limits& limits, Sql& sql);
// The id of the quality plan's characteristic that judges tightening t, NULL
// when none does.
std::string plan_characteristic_of();

}  // namespace tl2::central
