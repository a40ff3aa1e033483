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
  // The wrenches and stations chosen ("serial"/"station" for one, or the
  // lists "serials"/"stations"): a row matches one of them. An empty list
  // matches no row.
  std::optional<std::vector<std::string>> serials, stations;
  // A text the note holds, any case ("note"); "" searches nothing.
  std::optional<std::string> note;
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

// `text` in a LIKE pattern: its %, _ and \ stand for themselves (escaped
// with \, LIKE's default escape).
std::string like_escaped(const std::string& text);
// The LIKE pattern of notes holding `text`: any text before and after.
std::string note_pattern(const std::string& text);

// A list of texts as the literal of a PostgreSQL text[] parameter: each
// element quoted, its " and \ escaped, so that no element is read as more.
std::string text_array(const std::vector<std::string>& items);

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

// The order of a page of rows: a column of the table and its direction.
// Descending is the exact reverse of ascending; ties are broken by the key
// (wrench_serial, station_part, record_key). The default is the date
// descending with the key ascending (kOrder).
struct SortOrder {
  std::string column = "date";
  bool ascending = false;
  bool is_default() const { return column == "date" && !ascending; }
};
// {col, dir} of a command ("date", "time", "mode", "unit", "presetTorque",
// "actualTorque", "presetAngle", "actualAngle", "angleTorque", "station",
// "serial", "part", "batch", "operator", "note"; "asc" or "desc"), nothing
// for the default.
Result<SortOrder> parse_sort(const Json& sort);
// The SQL value a column sorts by, on torque_tightenings `alias`, never NULL
// (so that a row comparison from a keyset anchor holds for every row), and
// the type its text is read back as.
struct SortKey {
  std::string expr, type;
};
SortKey sort_key(const std::string& column, const std::string& alias = "t");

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
