#include "central_reads.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <functional>
#include <map>
#include <variant>

#include "central_sync.h"
#include "schema.h"
#include "store_digest.h"

namespace tl2::central {

namespace {

// A tightening's unit name, decimal places, preset in thousandths (NULL for
// an Err preset: one group of its own) and actual torque as a number (NULL
// for Err), as the statistics group and chart them.
constexpr const char* kUnit = "torque_unit_name(t.unit_code, t.dev_model, t.dev_range)";
constexpr const char* kPlaces = "torque_decimals(t.unit_code, t.dev_model, t.dev_range)";
constexpr const char* kPresetKey =
    "CASE WHEN t.preset_torque_raw = 65535 THEN NULL ELSE t.preset_torque_raw::bigint"
    " * (ARRAY[1000, 100, 10, 1])[torque_decimals(t.unit_code, t.dev_model, t.dev_range) + 1] END";
constexpr const char* kValue =
    "CASE WHEN t.actual_torque_raw = 65535 THEN NULL ELSE t.actual_torque_raw::float8"
    " / (ARRAY[1, 10, 100, 1000])[torque_decimals(t.unit_code, t.dev_model, t.dev_range) + 1] END";

// The columns of a row as the page holds a record.
constexpr const char* kRowColumns =
    "r.wrench_serial, r.station_part, r.record_key, r.rec_year, r.rec_month, r.rec_day, r.rec_hour, r.rec_minute,"
    " r.rec_second, r.mode_code, r.unit_code, r.preset_torque_raw, r.actual_torque_raw, r.preset_angle_raw,"
    " r.actual_angle_raw, r.angle_torque_raw, r.dev_model, r.dev_range, r.dev_min_percent, r.note,"
    " r.first_station, array_to_json(r.hidden_by)::text, coalesce(r.tightened_at, '-infinity'::timestamp)::text";
// Then the part, batch and operator, '' from a server before 006.
constexpr const char* kAssignedColumns = ", r.part_id, r.batch, r.operator_name";
constexpr const char* kNoAssignedColumns = ", '', '', ''";
constexpr const char* kRowOrder =
    "coalesce(r.tightened_at, '-infinity'::timestamp) DESC, r.wrench_serial, r.station_part, r.record_key";

// Each read's settings: ISO dates (anchors are read back as text), the
// limit of one statement, and the costs of the schema's migrations (also
// where an administrator did not run them with rights on the database): no
// compiling of a read that lasts milliseconds, random pages as cheap as a QA
// server's memory or SSD makes them. SET LOCAL, in a transaction of the
// read's own: behind a pooler the next transaction may run on another
// server connection, and this one goes to another client after it.
std::string read_transaction_sql(int timeout_ms, bool read_only) {
  return std::string(read_only ? "BEGIN READ ONLY" : "BEGIN") + "; SET LOCAL DateStyle = 'ISO, YMD'; SET LOCAL statement_timeout = " +
         std::to_string(timeout_ms) + "; SET LOCAL jit = off; SET LOCAL random_page_cost = 1.1";
}

long long whole(const pg::Rows& rows, int row, int column) { return std::stoll(rows.text(row, column)); }

// A preset in thousandths with `places` decimals: 60000, 1 -> "60.0".
std::string preset_text(long long milli, int places) {
  static const long long kDiv[] = {1000, 100, 10, 1};
  const long long raw = milli / kDiv[std::clamp(places, 0, 3)];
  if (places <= 0) return std::to_string(raw);
  std::string digits = std::to_string(raw);
  if (digits.size() <= static_cast<size_t>(places)) digits.insert(0, places + 1 - digits.size(), '0');
  return digits.substr(0, digits.size() - places) + "." + digits.substr(digits.size() - places);
}

std::string filter_key(const Sql& where) {
  std::string key = where.text;
  for (const pg::Param& p : where.params) key += "\x1f" + p.value_or("\x1e");
  return key;
}

std::variant<int64_t, std::string> whole_arg(const Json& args, const char* key, int64_t min, int64_t max) {
  auto it = args.find(key);
  if (it == args.end() || !it->is_number_integer()) return std::string(key) + " must be a whole number";
  const int64_t v = it->get<int64_t>();
  if (v < min || v > max)
    return std::string(key) + " must be " + std::to_string(min) + " … " + std::to_string(max);
  return v;
}

const Json& filter_arg(const Json& args) {
  static const Json none;
  auto it = args.find("filter");
  return it == args.end() ? none : *it;
}

}  // namespace

CentralReads::CentralReads(std::function<void()> on_lost, ReadSettings settings)
    : on_lost_(std::move(on_lost)), settings_(settings) {}

CentralReads::~CentralReads() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  closer_wake_.notify_all();
  if (closer_.joinable()) closer_.join();
}

bool CentralReads::connected() {
  std::lock_guard lock(mutex_);
  return connection_.has_value();
}

// Runs on a thread of its own: waits for the reading connection to have been
// idle long enough, then closes it. A read under way holds the lock, so a
// connection is never closed under it.
void CentralReads::close_when_idle() {
  std::unique_lock lock(mutex_);
  while (!stopping_) {
    if (!connection_) {
      closer_wake_.wait(lock);
      continue;
    }
    const auto close_at = last_read_ + settings_.idle_close;
    if (std::chrono::steady_clock::now() < close_at) {
      closer_wake_.wait_until(lock, close_at);
      continue;
    }
    connection_.reset();
    anchors_.clear();
  }
}

void CentralReads::store_seen(const Json& central) {
  std::optional<CentralPrefs> prefs = central_prefs_of(central);
  std::lock_guard lock(prefs_mutex_);
  prefs_ = prefs;
}

std::variant<pg::Connection*, CentralReads::Failed> CentralReads::connection() {
  std::optional<CentralPrefs> prefs;
  {
    std::lock_guard lock(prefs_mutex_);
    prefs = prefs_;
  }
  if (!prefs || !prefs->enabled || prefs->uri.empty()) {
    connection_.reset();
    return Failed{"off", "the central database is off"};
  }
  const std::string station = station_in_effect(prefs->station, prefs->uri);
  const std::string target = prefs->uri + "\n" + station;
  if (connection_ && connected_to_ == target && connection_->usable()) return &*connection_;
  connection_.reset();
  anchors_.clear();
  if (auto bad = check_uri(prefs->uri)) return Failed{"error", bad->detail};
  pg::ConnectSpec spec = connect_spec(prefs->uri, station, "");
  spec.timeout_seconds = settings_.connect_timeout_s;
  spec.application = "torquelink2 reads";
  auto opened = pg::Connection::open(spec);
  if (auto* refusal = std::get_if<pg::Connection::Refusal>(&opened)) {
    const ConnectionCheck v = classify_refusal(*refusal);
    return Failed{v.outcome == Outcome::not_found ? "offline" : "error", v.detail};
  }
  pg::Connection& c = std::get<pg::Connection>(opened);
  auto ours = c.exec(
      "SELECT to_regclass('torque_tightenings') IS NOT NULL, to_regclass('torque_hour_counts') IS NOT NULL,"
      " to_regclass('torque_reading_counts') IS NOT NULL, to_regclass('torque_note_history') IS NOT NULL,"
      " to_regclass('torque_assignment_history') IS NOT NULL, to_regclass('torque_preset_days') IS NOT NULL,"
      " to_regclass('torque_characteristics') IS NOT NULL, to_regclass('torque_tools') IS NOT NULL");
  if (auto* f = std::get_if<pg::Failure>(&ours)) return Failed{c.usable() ? "error" : "offline", f->text};
  if (std::get<pg::Rows>(ours).text(0, 0) != "t")
    return Failed{"error", "the central database holds no tightenings table of this program yet"};
  // A server not yet migrated to 003 (by a login that may not) is read by
  // scanning, as before.
  has_hour_counts_ = std::get<pg::Rows>(ours).text(0, 1) == "t";
  has_summaries_ = has_hour_counts_ && std::get<pg::Rows>(ours).text(0, 2) == "t";
  // Before 004 the server kept no history of notes and marks.
  has_history_ = std::get<pg::Rows>(ours).text(0, 3) == "t";
  has_assignments_ = std::get<pg::Rows>(ours).text(0, 4) == "t";
  // Before 010 the presets of a date range were read from the tightenings.
  has_preset_days_ = std::get<pg::Rows>(ours).text(0, 5) == "t";
  has_plan_ = std::get<pg::Rows>(ours).text(0, 6) == "t";
  has_tools_ = std::get<pg::Rows>(ours).text(0, 7) == "t";
  connection_.emplace(std::move(c));
  connected_to_ = target;
  return &*connection_;
}

std::variant<pg::Rows, CentralReads::Failed> CentralReads::query(pg::Connection& c, const Sql& sql, bool read_only) {
  auto failed = [&c](const pg::Failure& f) {
    if (c.usable()) c.run("ROLLBACK");
    if (f.sqlstate == "57014") return Failed{"timeout", f.text};  // query_canceled: the statement timeout
    if (!c.usable()) return Failed{"offline", f.text};
    return Failed{"error", f.text};
  };
  if (auto f = c.run_script(read_transaction_sql(settings_.statement_timeout_ms, read_only))) return failed(*f);
  auto outcome = c.exec(sql.text, sql.params);
  if (auto* f = std::get_if<pg::Failure>(&outcome)) return failed(*f);
  if (auto f = c.run("COMMIT")) return failed(*f);
  return std::move(std::get<pg::Rows>(outcome));
}

Reply CentralReads::with_connection(const Work& work) {
  std::lock_guard lock(mutex_);
  struct ReadEnds {  // however the read ends, the idle time counts from then
    CentralReads& reads;
    ~ReadEnds() {
      reads.last_read_ = std::chrono::steady_clock::now();
      if (reads.connection_ && !reads.closer_.joinable()) reads.closer_ = std::thread([r = &reads] { r->close_when_idle(); });
      reads.closer_wake_.notify_all();
    }
  } ends{*this};
  Failed failed;
  // A connection kept from before may have died with a restarted server:
  // one more try on a new one.
  for (int attempt = 0; attempt < 2; ++attempt) {
    const bool reused = connection_.has_value();
    auto got = connection();
    if (auto* f = std::get_if<Failed>(&got)) {
      failed = *f;
      break;
    }
    auto done = work(*std::get<pg::Connection*>(got));
    if (auto* value = std::get_if<OrderedJson>(&done)) return Reply::ok(std::move(*value));
    failed = std::get<Failed>(done);
    if (failed.code != "offline") break;
    connection_.reset();
    anchors_.clear();
    if (!reused) break;
  }
  if (failed.code == "offline" && on_lost_) on_lost_();
  return Reply::fail(failed.code + ": " + failed.reason);
}

CentralReads::Anchors& CentralReads::anchors_of(const std::string& filter_key) {
  // A few filters are kept: the page goes back and forth between them.
  constexpr size_t kKept = 16;
  if (anchors_.size() >= kKept && !anchors_.count(filter_key)) {
    auto oldest = std::min_element(anchors_.begin(), anchors_.end(),
                                   [](const auto& a, const auto& b) { return a.second.used < b.second.used; });
    anchors_.erase(oldest);
  }
  Anchors& a = anchors_[filter_key];
  a.used = ++uses_;
  return a;
}

namespace {

// The count's SQL. A count by dates (and station or wrench) alone reads the
// time index, a fifth of the width of the reading index, in a fraction of
// the time. With a preset or a verdict the reading index serves: the
// planner would take the repeated range for a narrower one than it is and
// read the rows themselves.
std::string count_where(const CentralFilter& f, Sql& sql) {
  return where_clause(f, sql, {}, !f.preset && !f.verdict);
}

// torque_hour_counts and torque_reading_counts under the name t, with the
// columns the filters read: where_clause() then means the same on them as
// on the tightenings. An hour stands for its tightenings' time (see above);
// the readings' summary has no time, and its unknown wrench identity (-1)
// is NULL again.
constexpr const char* kHourCounts =
    "(SELECT wrench_serial, first_station, hour AS tightened_at, tightenings FROM torque_hour_counts) t";
constexpr const char* kReadingCounts =
    "(SELECT wrench_serial, first_station, unit_code, NULLIF(dev_model, -1) AS dev_model,"
    " NULLIF(dev_range, -1) AS dev_range, mode_code, preset_torque_raw, actual_torque_raw, preset_angle_raw,"
    " actual_angle_raw, tightenings FROM torque_reading_counts) t";
// torque_preset_days likewise: a day stands for its tightenings' time as an
// hour does (every date bound is a midnight), '-infinity' for no date.
constexpr const char* kPresetDays =
    "(SELECT wrench_serial, first_station, day::timestamp AS tightened_at, unit_code, NULLIF(dev_model, -1) AS dev_model,"
    " NULLIF(dev_range, -1) AS dev_range, preset_torque_raw, tightenings FROM torque_preset_days) t";

// The hours of the match and their counts from torque_hour_counts. Under
// the name t.tightened_at its hour meets the same conditions as the
// tightenings would: every date bound is a midnight, so a tightening is
// within a bound exactly when the start of its hour is; the hour
// '-infinity' (no calendar date) matches no date, as NULL does.
std::string hour_counts_sql(const CentralFilter& f, Sql& sql) {
  return std::string("SELECT NULLIF(hours.hour, '-infinity'::timestamp)::text, n FROM (SELECT t.tightened_at AS hour,"
                     " sum(t.tightenings) AS n FROM ") + kHourCounts + " WHERE " + where_clause(f, sql, {}, true) +
         " GROUP BY 1) hours ORDER BY hours.hour DESC";
}

bool has_dates(const CentralFilter& f, Without without = {}) {
  return !without.dates && (f.day || f.from || f.to);
}

}  // namespace

// torque_reading_counts holds counts per wrench serial, first station and
// the values a preset and a verdict read, without the time: it answers every
// filter without dates.
bool CentralReads::by_reading_counts(const CentralFilter& f, Without without) const {
  return has_summaries_ && settings_.use_hour_counts && !has_dates(f, without) && !f.part && !f.note && !f.overdue;
}

// torque_hour_counts holds counts per wrench serial, first station and hour:
// it answers the dates, the serial and the station, not a preset or a
// verdict, nor a part (those need the tightenings' values).
bool CentralReads::by_hour_counts(const CentralFilter& f) const {
  return has_hour_counts_ && settings_.use_hour_counts && !f.preset && !f.verdict && !f.part && !f.note && !f.overdue;
}

// torque_preset_days holds counts per wrench serial, first station, day and
// preset: it answers the dates, the serial, the station and a preset, not a
// verdict nor a part.
bool CentralReads::by_preset_days(const CentralFilter& f) const {
  return has_preset_days_ && settings_.use_hour_counts && !f.verdict && !f.part && !f.note;
}

// Counts the match per hour (the index is in time order, so the grouping
// costs little more than the count): a page anywhere then starts at its
// hour, a short OFFSET away, without walking there.
std::optional<CentralReads::Failed> CentralReads::count_hours(pg::Connection& c, const CentralFilter& f,
                                                                Anchors& anchors) {
  Sql sql;
  if (by_hour_counts(f)) {
    sql.text = hour_counts_sql(f, sql);
  } else {
    // Grouped by the timestamp and written as text after: grouping by the
    // text sorted a million texts, on disk.
    sql.text = "SELECT hour::text, n FROM (SELECT date_trunc('hour', t.tightened_at) AS hour, count(*) AS n"
               " FROM torque_tightenings t WHERE " + count_where(f, sql) + " GROUP BY 1) hours"
               " ORDER BY hours.hour DESC NULLS LAST";
  }
  auto rows = query(c, sql);
  if (auto* failed = std::get_if<Failed>(&rows)) return *failed;
  const pg::Rows& r = std::get<pg::Rows>(rows);
  std::vector<Hour> hours;
  int64_t n = 0;
  for (int i = 0; i < r.size(); ++i) {
    const int64_t in_hour = whole(r, i, 1);
    hours.push_back({r.at(i, 0), n, in_hour});
    n += in_hour;
  }
  counted(anchors, n);
  anchors.hours = std::move(hours);
  return std::nullopt;
}

// New tightenings move every position: what was met before is dropped.
void CentralReads::counted(Anchors& anchors, int64_t n) {
  if (anchors.count != n) {
    anchors.at.clear();
    anchors.hours.clear();
    anchors.sorted.clear();
  }
  anchors.count = n;
}

Reply CentralReads::count(const Json& args) {
  Result<CentralFilter> f = parse_filter(filter_arg(args));
  if (!f.ok()) return Reply::fail("bad_filter: " + f.error());
  return with_connection([&](pg::Connection& c) -> std::variant<OrderedJson, Failed> {
    Sql keyed;
    keyed.text = where_clause(f.value(), keyed);
    Anchors& anchors = anchors_of(filter_key(keyed));
    const CentralFilter& filter = f.value();
    if (filter.day || filter.from || filter.to) {
      // A range of dates: counted per hour at once, for the jumps to come.
      if (auto failed = count_hours(c, filter, anchors)) return *failed;
    } else {
      // Without dates (up to every tightening of the plant): the plain
      // count, the hours only when a jump needs them. Summing the hours'
      // counts without grouping them took half the time (1.75 M rows).
      Sql sql;
      if (by_hour_counts(filter))
        sql.text = std::string("SELECT coalesce(sum(t.tightenings), 0) FROM ") + kHourCounts + " WHERE " +
                   where_clause(filter, sql, {}, true);
      else if (by_reading_counts(filter))  // a preset or a verdict: the sum of the readings that match
        sql.text = std::string("SELECT coalesce(sum(t.tightenings), 0) FROM ") + kReadingCounts + " WHERE " +
                   where_clause(filter, sql);
      else
        sql.text = "SELECT count(*) FROM torque_tightenings t WHERE " + count_where(filter, sql);
      auto rows = query(c, sql);
      if (auto* failed = std::get_if<Failed>(&rows)) return *failed;
      counted(anchors, whole(std::get<pg::Rows>(rows), 0, 0));
    }
    OrderedJson out = OrderedJson::object();
    out["count"] = anchors.count;
    return out;
  });
}

namespace {

// A row of kRowColumns as the page holds a record.
OrderedJson row_of(const pg::Rows& r, int i) {
  OrderedJson row = OrderedJson::object();
  row["id"] = "c:" + r.text(i, 0) + "\x01" + r.text(i, 1) + "\x01" + r.text(i, 2);
  for (std::size_t k = 0; k < kFieldNames.size(); ++k) row[kFieldNames[k]] = whole(r, i, 3 + static_cast<int>(k));
  OrderedJson dev = OrderedJson::object();
  if (auto v = r.at(i, 16)) dev["model"] = std::stoll(*v);
  if (auto v = r.at(i, 17)) dev["range"] = std::stoll(*v);
  if (auto v = r.at(i, 18)) dev["minPercent"] = std::stoll(*v);
  dev["serial"] = r.text(i, 0);
  row["dev"] = std::move(dev);
  row["note"] = r.text(i, 19);
  row["station"] = r.text(i, 20);
  row["hiddenBy"] = r.at(i, 21) ? OrderedJson::parse(*r.at(i, 21)) : OrderedJson::array();
  // Only when assigned, as a record of the store holds them.
  for (const auto& [column, member] : {std::pair{23, "part"}, {24, "batch"}, {25, "operator"}})
    if (!r.text(i, column).empty()) row[member] = r.text(i, column);
  return row;
}

// The column after kRowColumns and the assigned ones: a sorted page's value.
constexpr int kSortValueColumn = 26;
// kRowColumns' column of the tightening's time, a time-ordered page's anchor.
constexpr int kWhenColumn = 22;

// The page's rows into out["rows"], and every kAnchorEvery-th position's
// key kept in `anchors`: the value of `anchor_column` and the row's key.
template <typename Anchors>
void take_page(const pg::Rows& r, int64_t first, int anchor_column, OrderedJson& out, Anchors& anchors) {
  for (int i = 0; i < r.size(); ++i) {
    out["rows"].push_back(row_of(r, i));
    const int64_t at = first + i;
    if (at % CentralReads::kAnchorEvery == 0 && at > 0) anchors[at] = {r.text(i, anchor_column), r.text(i, 0), r.text(i, 1), r.text(i, 2)};
  }
}

}  // namespace

// A page in another order than the default: from the nearest keyset anchor
// met before at or above `first` (every 1000th row read), a short OFFSET
// on; without one, from the top. Each order reads an index of its own
// where 009 made one (the first page of 13 M rows without a sort of them).
std::variant<OrderedJson, CentralReads::Failed> CentralReads::sorted_rows(pg::Connection& c, const CentralFilter& f,
                                                                          const SortOrder& order, int64_t first,
                                                                          int64_t count) {
  OrderedJson out = OrderedJson::object();
  out["first"] = first;
  out["rows"] = OrderedJson::array();
  if (count == 0) return out;
  if (!has_assignments_ && (order.column == "part" || order.column == "batch" || order.column == "operator"))
    return Failed{"bad_filter", "this server keeps no parts, batches or operators (schema before version 6)"};
  Sql probe;
  probe.text = where_clause(f, probe);
  Anchors& anchors = anchors_of(filter_key(probe));
  if (anchors.count >= 0 && first >= anchors.count) return out;
  std::map<int64_t, Key>& met = anchors.sorted[order.column + (order.ascending ? "+" : "-")];
  const SortKey key = sort_key(order.column);
  // The date descending is the default order, its ties by the key
  // ascending; its reverse, the date ascending, has them descending.
  const bool ties_up = order.column == "date" ? !order.ascending : order.ascending;
  const std::string dir = order.ascending ? " ASC" : " DESC", ties = ties_up ? " ASC" : " DESC";
  Sql sql;
  std::string where = where_clause(f, sql);
  int64_t base = 0;
  if (auto anchor = met.upper_bound(first); anchor != met.begin()) {
    --anchor;
    base = anchor->first;
    const Key& k = anchor->second;
    const std::string v = sql.param(k.when) + "::" + key.type;
    where += " AND " + key.expr + (order.ascending ? " >= " : " <= ") + v + " AND (" + key.expr +
             (order.ascending ? " > " : " < ") + v + " OR (t.wrench_serial, t.station_part, t.record_key) " +
             (ties_up ? ">=" : "<=") + " (" + sql.param(k.serial) + ", " + sql.param(k.part) + ", " +
             sql.param(k.record) + "))";
  }
  const std::string offset = sql.param(std::to_string(first - base));
  const std::string limit = sql.param(std::to_string(count));
  sql.text = std::string("SELECT ") + kRowColumns + (has_assignments_ ? kAssignedColumns : kNoAssignedColumns) +
             ", r.sort_value::text FROM (SELECT t.*, " + key.expr +
             " AS sort_value FROM torque_tightenings t WHERE " + where + " ORDER BY " + key.expr + dir +
             ", t.wrench_serial" + ties + ", t.station_part" + ties + ", t.record_key" + ties + " OFFSET " + offset +
             " LIMIT " + limit + ") r ORDER BY r.sort_value" + dir + ", r.wrench_serial" + ties + ", r.station_part" +
             ties + ", r.record_key" + ties;
  auto rows = query(c, sql);
  if (auto* failed = std::get_if<Failed>(&rows)) return *failed;
  take_page(std::get<pg::Rows>(rows), first, kSortValueColumn, out, met);
  return out;
}

Reply CentralReads::rows(const Json& args) {
  Result<CentralFilter> f = parse_filter(filter_arg(args));
  if (!f.ok()) return Reply::fail("bad_filter: " + f.error());
  auto first_arg = whole_arg(args, "first", 0, INT64_MAX / 2);
  auto count_arg = whole_arg(args, "count", 0, kPageMax);
  if (auto* e = std::get_if<std::string>(&first_arg)) return Reply::fail("bad_filter: " + *e);
  if (auto* e = std::get_if<std::string>(&count_arg)) return Reply::fail("bad_filter: " + *e);
  const int64_t first = std::get<int64_t>(first_arg);
  const int64_t count = std::get<int64_t>(count_arg);
  auto sort_it = args.find("sort");
  const Result<SortOrder> order = parse_sort(sort_it == args.end() ? Json() : *sort_it);
  if (!order.ok()) return Reply::fail("bad_filter: " + order.error());
  if (!order.value().is_default())
    return with_connection([&](pg::Connection& c) { return sorted_rows(c, f.value(), order.value(), first, count); });
  return with_connection([&](pg::Connection& c) -> std::variant<OrderedJson, Failed> {
    OrderedJson out = OrderedJson::object();
    out["first"] = first;
    out["rows"] = OrderedJson::array();
    if (count == 0) return out;
    Sql probe;
    probe.text = where_clause(f.value(), probe);
    Anchors& anchors = anchors_of(filter_key(probe));
    if (anchors.count >= 0 && first >= anchors.count) return out;
    Sql sql;
    std::string where = where_clause(f.value(), sql);
    // Where the page starts: the anchor at `first` rounded down to a
    // thousand, or the start of its hour when that is nearer (a jump before
    // the anchors are met), or the anchor walked to.
    int64_t base = first / kAnchorEvery * kAnchorEvery;
    const Hour* hour = nullptr;
    if (base > 0 && !anchors.at.count(base)) {
      if (anchors.hours.empty())
        if (auto failed = count_hours(c, f.value(), anchors)) return *failed;
      for (const Hour& h : anchors.hours)
        if (first >= h.before && first < h.before + h.rows) hour = &h;
      if (!hour) return out;  // the match ends before `first`
    }
    if (hour) {
      base = hour->before;
      if (hour->hour)
        where += std::string(" AND ") + kWhen + " < " + sql.param(*hour->hour) + "::timestamp + interval '1 hour'";
      else
        where += std::string(" AND ") + kWhen + " = '-infinity'::timestamp";
    } else if (base > 0) {
      const Key& key = anchors.at.at(base);
      const std::string when = sql.param(key.when);
      where += std::string(" AND ") + kWhen + " <= " + when + "::timestamp AND (" + kWhen + " < " + when +
               "::timestamp OR (t.wrench_serial, t.station_part, t.record_key) >= (" + sql.param(key.serial) + ", " +
               sql.param(key.part) + ", " + sql.param(key.record) + "))";
    }
    const std::string offset = sql.param(std::to_string(first - base));
    const std::string limit = sql.param(std::to_string(count));
    const std::string columns = std::string(kRowColumns) + (has_assignments_ ? kAssignedColumns : kNoAssignedColumns);
    if (f.value().preset || f.value().verdict || f.value().part) {
      // The page's keys first, judged on the index alone (most rows passed
      // over may not match; a part's own index finds its few), then their rows.
      sql.text = "SELECT " + columns +
                 " FROM (SELECT t.wrench_serial, t.station_part, t.record_key FROM torque_tightenings t WHERE " + where +
                 " ORDER BY " + kOrder + " OFFSET " + offset + " LIMIT " + limit +
                 ") page JOIN torque_tightenings r USING (wrench_serial, station_part, record_key) ORDER BY " +
                 kRowOrder;
    } else {
      // Every row the index passes over matches: read them along it.
      sql.text = "SELECT " + columns + " FROM (SELECT * FROM torque_tightenings t WHERE " + where +
                 " ORDER BY " + kOrder + " OFFSET " + offset + " LIMIT " + limit + ") r ORDER BY " + kRowOrder;
    }
    auto rows = query(c, sql);
    if (auto* failed = std::get_if<Failed>(&rows)) return *failed;
    take_page(std::get<pg::Rows>(rows), first, kWhenColumn, out, anchors.at);
    return out;
  });
}

namespace {

// The conditions of one statistics group (a unit name and a preset in
// thousandths, nothing for Err) on torque_tightenings t, with their values
// as parameters of the SQL they go into.
std::function<std::string(Sql&)> same_group_of(const std::string& unit, std::optional<long long> key) {
  return [unit, key](Sql& sql) {
    return std::string(kUnit) + " = " + sql.param(unit) + " AND " +
           (key ? std::string("t.preset_torque_raw <> 65535 AND ") + kPresetKey + " = " +
                      sql.param(std::to_string(*key)) + "::bigint"
                : std::string("t.preset_torque_raw = 65535"));
  };
}

// The wrench (serial, station) with the most readings; of equal ones the
// first by serial, then station. Nothing without readings.
std::optional<std::pair<std::string, std::string>> largest_wrench(
    const std::map<std::pair<std::string, std::string>, long long>& wrenches) {
  std::optional<std::pair<std::string, std::string>> best;
  long long most = 0;
  for (const auto& [wrench, m] : wrenches)
    if (m > most) most = m, best = wrench;
  return best;
}

// A reading's time on the wrench's own clock, as the chart's points have it.
constexpr const char* kWhenText =
    "lpad(t.rec_year::text, 4, '0') || '-' || lpad(t.rec_month::text, 2, '0') || '-' || lpad(t.rec_day::text, 2, '0')"
    " || 'T' || lpad(t.rec_hour::text, 2, '0') || ':' || lpad(t.rec_minute::text, 2, '0') || ':' ||"
    " lpad(t.rec_second::text, 2, '0')";

}  // namespace

// The X̄/R chart's rational subgroups of a group: `size` consecutive
// readings of one wrench at one station (the given one, the group's largest),
// oldest first over the whole filter, a last incomplete subgroup left out, as
// the page forms them (Stats.rationalSubgroups); each with the mean and range
// of its readings and the times of its first and last. The newest
// kSubgroupsMax are sent; null without a wrench.
std::variant<OrderedJson, CentralReads::Failed> CentralReads::rational_subgroups(
    pg::Connection& c, const CentralFilter& f, const std::function<std::string(Sql&)>& same_group,
    const std::optional<std::pair<std::string, std::string>>& wrench, int size) {
  if (!wrench) return OrderedJson(nullptr);
  Sql sql;
  const std::string where = where_clause(f, sql);
  const std::string group = same_group(sql);
  const std::string k = std::to_string(size);
  // Oldest first: the table's order turned round.
  sql.text = "SELECT count(*) OVER (), n, mean, range, first, last FROM (SELECT (i - 1) / " + k +
             " AS g, count(*) AS n, avg(v) AS mean, max(v) - min(v) AS range, (array_agg(w ORDER BY i))[1] AS first,"
             " (array_agg(w ORDER BY i DESC))[1] AS last FROM (SELECT " + kValue + " AS v, " + kWhenText +
             " AS w, row_number() OVER (ORDER BY coalesce(t.tightened_at, '-infinity'::timestamp),"
             " t.station_part DESC, t.record_key DESC) AS i FROM torque_tightenings t WHERE " + where + " AND " + group +
             " AND t.actual_torque_raw <> 65535 AND t.wrench_serial = " + sql.param(wrench->first) +
             " AND t.first_station = " + sql.param(wrench->second) + ") r GROUP BY 1 HAVING count(*) = " + k +
             ") s ORDER BY g DESC LIMIT " + std::to_string(kSubgroupsMax);
  auto rows = query(c, sql);
  if (auto* failed = std::get_if<Failed>(&rows)) return *failed;
  const pg::Rows& r = std::get<pg::Rows>(rows);
  OrderedJson out = OrderedJson::object();
  out["serial"] = wrench->first;
  out["station"] = wrench->second;
  out["size"] = size;
  out["total"] = r.size() > 0 ? whole(r, 0, 0) : 0;
  for (const char* list : {"means", "ranges", "first", "last"}) out[list] = OrderedJson::array();
  for (int i = r.size() - 1; i >= 0; --i) {
    out["means"].push_back(std::stod(r.text(i, 2)));
    out["ranges"].push_back(std::stod(r.text(i, 3)));
    out["first"].push_back(r.text(i, 4));
    out["last"].push_back(r.text(i, 5));
  }
  return out;
}

Reply CentralReads::stats(const Json& args) {
  Result<CentralFilter> f = parse_filter(filter_arg(args));
  if (!f.ok()) return Reply::fail("bad_filter: " + f.error());
  std::optional<Limits> limits = f.value().limits;
  if (auto it = args.find("limits"); it != args.end() && !it->is_null()) {
    if (!it->is_object()) return Reply::fail("bad_filter: limits must be an object (the tolerance as stored)");
    limits = limits_of(*it);
  }
  // The X̄/R chart's subgroup size, as the page keeps it (2 … 10, else 5).
  int size = 5;
  if (auto it = args.find("subgroup"); it != args.end() && it->is_number_integer()) {
    const long long k = it->get<long long>();
    if (k >= 2 && k <= 10) size = static_cast<int>(k);
  }
  return with_connection([&](pg::Connection& c) -> std::variant<OrderedJson, Failed> {
    Sql sql;
    const std::string where = where_clause(f.value(), sql);
    const std::string fails =
        limits ? verdict_fails(*limits, sql) : std::string("false");
    // Grouped by the raw integers first (a wrench identity and a preset):
    // no unit name or decimal places worked out per row. The groups of one
    // unit name and preset are then merged here.
    const std::string actual = "NULLIF(t.actual_torque_raw, 65535)::float8";
    sql.text = std::string("SELECT torque_unit_name(t.unit_code, t.dev_model, t.dev_range),"
                           " torque_decimals(t.unit_code, t.dev_model, t.dev_range), t.preset_torque_raw, count(*),"
                           " count(*) FILTER (WHERE ") + fails + "), count(" + actual + "), avg(" + actual + "), min(" +
               actual + "), max(" + actual + "), var_samp(" + actual +
               "), t.wrench_serial, t.first_station FROM torque_tightenings t WHERE " + where +
               " GROUP BY t.unit_code, t.dev_model, t.dev_range, t.preset_torque_raw, t.wrench_serial, t.first_station";
    auto rows = query(c, sql);
    if (auto* failed = std::get_if<Failed>(&rows)) return *failed;
    const pg::Rows& r = std::get<pg::Rows>(rows);
    struct Group {
      std::string unit;
      std::optional<long long> key;  // the preset in thousandths; nothing for Err
      int places = 0;
      long long n = 0, nok = 0, m = 0;
      double mean = 0, m2 = 0, min = 0, max = 0;  // of the m readings that are no Err
      std::map<std::pair<std::string, std::string>, long long> wrenches;  // (serial, station) -> its m
    };
    std::vector<Group> groups;
    for (int i = 0; i < r.size(); ++i) {
      static const long long kScale[] = {1, 10, 100, 1000};
      const int places = std::clamp(static_cast<int>(whole(r, i, 1)), 0, 3);
      const long long preset = whole(r, i, 2);
      Group part{r.text(i, 0), preset == 65535 ? std::nullopt : std::optional<long long>(preset * kScale[3 - places]),
                 places, whole(r, i, 3), whole(r, i, 4), whole(r, i, 5), 0, 0, 0, 0, {}};
      part.wrenches[{r.text(i, 10), r.text(i, 11)}] = part.m;
      const double scale = static_cast<double>(kScale[places]);
      if (part.m > 0) {
        part.mean = std::stod(r.text(i, 6)) / scale;
        part.min = std::stod(r.text(i, 7)) / scale;
        part.max = std::stod(r.text(i, 8)) / scale;
        part.m2 = part.m > 1 ? std::stod(r.text(i, 9)) * (part.m - 1) / (scale * scale) : 0;
      }
      auto same = std::find_if(groups.begin(), groups.end(),
                               [&](const Group& g) { return g.unit == part.unit && g.key == part.key; });
      if (same == groups.end()) {
        groups.push_back(part);
        continue;
      }
      // Two parts of one group: their means and squared deviations combined
      // (Chan, Golub and LeVeque), as if summed over every reading.
      Group& g = *same;
      if (part.m > 0) {
        if (g.m == 0) {
          g.mean = part.mean, g.m2 = part.m2, g.min = part.min, g.max = part.max;
        } else {
          const double total = static_cast<double>(g.m + part.m), delta = part.mean - g.mean;
          g.m2 += part.m2 + delta * delta * static_cast<double>(g.m) * static_cast<double>(part.m) / total;
          g.mean += delta * static_cast<double>(part.m) / total;
          g.min = std::min(g.min, part.min);
          g.max = std::max(g.max, part.max);
        }
      }
      g.places = std::max(g.places, part.places);
      g.n += part.n, g.nok += part.nok, g.m += part.m;
      for (const auto& [wrench, m] : part.wrenches) g.wrenches[wrench] += m;
    }
    // The statistics view's order: unit name, then preset, Err last.
    std::sort(groups.begin(), groups.end(), [](const Group& a, const Group& b) {
      if (a.unit != b.unit) return a.unit < b.unit;
      if (a.key.has_value() != b.key.has_value()) return a.key.has_value();
      return a.key.value_or(0) < b.key.value_or(0);
    });
    // Under the plan a group's limits are those of the one characteristic
    // that judged all its tightenings, the local ones where none did, none
    // where several did (Stats.summarise alike).
    struct Judged {
      bool one = false;  // one characteristic, or none, judged them all
      std::optional<std::string> kind;
      std::optional<long long> lower, upper;
    };
    std::map<std::pair<std::string, long long>, Judged> judged_by;
    if (limits && limits->plan) {
      Sql by;
      const std::string bywhere = where_clause(f.value(), by);
      by.text = "SELECT g.unit, g.preset, g.lo IS NOT DISTINCT FROM g.hi AND (g.lo IS NULL OR g.unjudged = 0),"
                " c.torque_kind, c.torque_lower, c.torque_upper"
                " FROM (SELECT " + std::string(kUnit) + " AS unit, " + kPresetKey + " AS preset, min(p.id) AS lo,"
                "  max(p.id) AS hi, count(*) FILTER (WHERE p.id IS NULL) AS unjudged"
                "  FROM torque_tightenings t, LATERAL (SELECT " + plan_characteristic_of() + " AS id) p"
                "  WHERE " + bywhere + " AND t.preset_torque_raw <> 65535 GROUP BY 1, 2) g"
                " LEFT JOIN torque_characteristics c ON c.characteristic_id = g.lo AND g.lo = g.hi AND g.unjudged = 0";
      auto judged = query(c, by);
      if (auto* failed = std::get_if<Failed>(&judged)) return *failed;
      const pg::Rows& j = std::get<pg::Rows>(judged);
      for (int i = 0; i < j.size(); ++i) {
        Judged one{j.text(i, 2) == "t", j.at(i, 3), std::nullopt, std::nullopt};
        if (auto v = j.at(i, 4)) one.lower = std::stoll(*v);
        if (auto v = j.at(i, 5)) one.upper = std::stoll(*v);
        judged_by[{j.text(i, 0), whole(j, i, 1)}] = one;
      }
    }
    OrderedJson out = OrderedJson::object();
    out["groups"] = OrderedJson::array();
    for (const Group& g : groups) {
      const int places = g.places;
      const long long n = g.n, m = g.m;
      OrderedJson group = OrderedJson::object();
      const std::optional<double> preset = g.key ? std::optional<double>(*g.key / 1000.0) : std::nullopt;
      group["preset"] = preset ? OrderedJson(*preset) : OrderedJson(nullptr);
      group["presetText"] = g.key ? preset_text(*g.key, places) : std::string("Err");
      group["unit"] = g.unit;
      group["places"] = places;
      group["n"] = n;
      group["ok"] = limits ? OrderedJson(n - g.nok) : OrderedJson(nullptr);
      group["nok"] = limits ? OrderedJson(g.nok) : OrderedJson(nullptr);
      group["pctOk"] = limits && n > 0 ? OrderedJson(static_cast<double>(n - g.nok) / n * 100) : OrderedJson(nullptr);
      const OrderedJson mean = m > 0 ? OrderedJson(g.mean) : OrderedJson(nullptr);
      group["mean"] = mean;
      group["min"] = m > 0 ? OrderedJson(g.min) : OrderedJson(nullptr);
      group["max"] = m > 0 ? OrderedJson(g.max) : OrderedJson(nullptr);
      const OrderedJson sd = m > 1 ? OrderedJson(std::sqrt(g.m2 / static_cast<double>(m - 1))) : OrderedJson(nullptr);
      group["sd"] = sd;
      // The torque limits of the preset, and the capability wherever it can
      // be computed (a spread and both limits): the page greys it below
      // 25 readings, in this view as in the local one.
      std::optional<double> usl, lsl;
      if (limits && g.key) {
        const double p = *g.key / 1000.0;
        std::optional<int> upper = limits->upper, lower = limits->lower;
        auto judged = judged_by.find({g.unit, *g.key});
        if (limits->plan && judged != judged_by.end() && !judged->second.one) upper.reset(), lower.reset();
        if (limits->plan && judged != judged_by.end() && judged->second.one && judged->second.kind) {
          const Judged& by = judged->second;
          upper.reset(), lower.reset();
          if (by.kind == "abs") {
            if (by.upper) usl = *by.upper / 1000.0;
            if (by.lower) lsl = *by.lower / 1000.0;
          } else {
            if (by.upper) usl = (p * (100000 + *by.upper)) / 100000;
            if (by.lower) lsl = (p * (100000 - *by.lower)) / 100000;
          }
        }
        if (upper) usl = (p * (100000 + *upper)) / 100000;
        if (lower) lsl = (p * (100000 - *lower)) / 100000;
      }
      group["usl"] = usl ? OrderedJson(*usl) : OrderedJson(nullptr);
      group["lsl"] = lsl ? OrderedJson(*lsl) : OrderedJson(nullptr);
      const bool capable = sd.is_number() && sd.get<double>() > 0 && usl && lsl;
      if (capable) {
        const double s = sd.get<double>(), mu = mean.get<double>();
        group["cp"] = (*usl - *lsl) / (6 * s);
        group["cpk"] = std::min(*usl - mu, mu - *lsl) / (3 * s);
      } else {
        group["cp"] = nullptr;
        group["cpk"] = nullptr;
      }
      // The run chart's readings: the newest of the group, oldest first.
      Sql points;
      const std::string pwhere = where_clause(f.value(), points);
      std::string ptorque = "false", pangle = "false";
      if (limits) {
        ptorque = torque_fails(*limits, points);
        pangle = angle_fails(*limits, points);
      }
      const std::string same_group = same_group_of(g.unit, g.key)(points);
      points.text = "SELECT t.rec_year, t.rec_month, t.rec_day, t.rec_hour, t.rec_minute, t.rec_second, " +
                    std::string(kValue) + ", " + ptorque + ", " + pangle +
                    " FROM torque_tightenings t WHERE " + pwhere + " AND " + same_group +
                    " AND t.actual_torque_raw <> 65535 ORDER BY " + kOrder + " LIMIT " + std::to_string(kPointsMax);
      auto prow = query(c, points);
      if (auto* failed = std::get_if<Failed>(&prow)) return *failed;
      const pg::Rows& p = std::get<pg::Rows>(prow);
      OrderedJson list = OrderedJson::array();
      for (int k = p.size() - 1; k >= 0; --k) {
        char when[64];
        std::snprintf(when, sizeof when, "%04lld-%02lld-%02lldT%02lld:%02lld:%02lld", whole(p, k, 0), whole(p, k, 1),
                      whole(p, k, 2), whole(p, k, 3), whole(p, k, 4), whole(p, k, 5));
        const bool tf = p.text(k, 7) == "t", af = p.text(k, 8) == "t";
        OrderedJson point = OrderedJson::object();
        point["t"] = when;
        point["v"] = std::stod(p.text(k, 6));
        point["verdict"] = !limits ? "none" : (tf || af) ? "nok" : "ok";
        point["fail"] = tf && af ? OrderedJson("both") : tf ? OrderedJson("torque") : af ? OrderedJson("angle")
                                                                                          : OrderedJson(nullptr);
        list.push_back(std::move(point));
      }
      group["points"] = std::move(list);
      group["pointsTotal"] = m;
      group["m"] = m;
      auto subgroups = rational_subgroups(c, f.value(), same_group_of(g.unit, g.key), largest_wrench(g.wrenches), size);
      if (auto* failed = std::get_if<Failed>(&subgroups)) return *failed;
      group["subgroups"] = std::move(std::get<OrderedJson>(subgroups));
      out["groups"].push_back(std::move(group));
    }
    return out;
  });
}

namespace {

// The conditions of `f` on the dates of torque_wrench_stations w: the days
// of a pair overlap the range (a pair with no dated tightening meets none).
std::string days_overlap(const CentralFilter& f, Sql& sql) {
  std::string out = "true";
  if (f.day) {
    const std::string d = sql.param(*f.day);
    out += " AND w.first_day <= " + d + "::date AND w.last_day >= " + d + "::date";
  }
  if (f.from) out += " AND w.last_day >= " + sql.param(*f.from) + "::date";
  if (f.to) out += " AND w.first_day <= " + sql.param(*f.to) + "::date";
  return out;
}

}  // namespace

// The distinct values of one column (first_station or wrench_serial) under
// the filter without its own member, from the summaries where they answer:
// without dates the readings' summary; with dates the pairs of wrench and
// station whose days overlap them, each probed in its hours' counts; with
// dates and a preset or a verdict, the tightenings themselves. Without the
// summaries (a schema before 005) with no member at all, walked along the
// column's index (a few hundred stations among millions of rows).
std::variant<OrderedJson, CentralReads::Failed> CentralReads::distinct_of(pg::Connection& c, const CentralFilter& f,
                                                                          const char* column, Without without) {
  Sql sql;
  const std::string col = column;
  CentralFilter own = f;
  if (without.dates) own.day.reset(), own.from.reset(), own.to.reset();
  if (without.serial) own.serials.reset();
  if (without.station) own.stations.reset();
  if (without.preset) own.preset.reset();
  if (by_hour_counts(own) && has_dates(own) && has_summaries_) {
    const std::string overlap = days_overlap(own, sql);
    const std::string where = where_clause(own, sql, {}, true);
    sql.text = "SELECT w." + col + " FROM torque_wrench_stations w WHERE " + overlap +
               " AND EXISTS (SELECT 1 FROM " + kHourCounts + " WHERE t.wrench_serial = w.wrench_serial"
               " AND t.first_station = w.first_station AND " + where + ") GROUP BY 1 ORDER BY 1";
  } else if (has_dates(own) && by_preset_days(own)) {
    sql.text = "SELECT DISTINCT t." + col + " FROM " + kPresetDays + " WHERE " + where_clause(own, sql, {}, true) +
               " ORDER BY 1";
  } else if (by_reading_counts(own)) {
    const std::string where = where_clause(own, sql);
    const bool pairs = by_hour_counts(own);  // the serial and station alone: the pairs answer
    sql.text = std::string("SELECT DISTINCT t.") + col + " FROM " + (pairs ? "torque_wrench_stations t" : kReadingCounts) +
               " WHERE " + where + " ORDER BY 1";
  } else {
    const std::string where = where_clause(own, sql);
    if (where == "true")
      sql.text = "WITH RECURSIVE walk(v) AS (SELECT min(" + col + ") FROM torque_tightenings UNION ALL SELECT (SELECT min(" +
                 col + ") FROM torque_tightenings WHERE " + col + " > walk.v) FROM walk WHERE walk.v IS NOT NULL)"
                 " SELECT v FROM walk WHERE v IS NOT NULL";
    else
      sql.text = "SELECT DISTINCT t." + col + " FROM torque_tightenings t WHERE " + where + " ORDER BY 1";
  }
  auto rows = query(c, sql);
  if (auto* failed = std::get_if<Failed>(&rows)) return *failed;
  OrderedJson list = OrderedJson::array();
  const pg::Rows& r = std::get<pg::Rows>(rows);
  for (int i = 0; i < r.size(); ++i) list.push_back(r.text(i, 0));
  return list;
}

Reply CentralReads::facets(const Json& args) {
  Result<CentralFilter> parsed = parse_filter(filter_arg(args));
  if (!parsed.ok()) return Reply::fail("bad_filter: " + parsed.error());
  CentralFilter f = parsed.value();
  if (auto it = args.find("month"); it != args.end() && !it->is_null()) {
    Result<CentralFilter> month = parse_filter(Json{{"month", *it}});
    if (!month.ok()) return Reply::fail("bad_filter: " + month.error());
    f.month = month.value().month;
  }
  return with_connection([&](pg::Connection& c) -> std::variant<OrderedJson, Failed> {
    OrderedJson out = OrderedJson::object();
    auto distinct = [&](const char* column, Without without) { return distinct_of(c, f, column, without); };
    Without no_station;
    no_station.station = true;
    auto stations = distinct("first_station", no_station);
    if (auto* failed = std::get_if<Failed>(&stations)) return *failed;
    out["stations"] = std::get<OrderedJson>(stations);
    Without no_serial;
    no_serial.serial = true;
    auto serials = distinct("wrench_serial", no_serial);
    if (auto* failed = std::get_if<Failed>(&serials)) return *failed;
    out["serials"] = std::get<OrderedJson>(serials);

    Without no_preset;
    no_preset.preset = true;
    Sql presets;
    // Without dates the readings' summary answers, with dates the days'.
    const bool daily = has_dates(f) && by_preset_days(f);
    const std::string pwhere = where_clause(f, presets, no_preset, daily);
    const char* from = by_reading_counts(f, no_preset) ? kReadingCounts : daily ? kPresetDays : "torque_tightenings t";
    presets.text = std::string("SELECT unit, preset_key, max(places) FROM (SELECT DISTINCT ") + kUnit + " AS unit, " +
                   kPresetKey + " AS preset_key, " + kPlaces + " AS places FROM " + from + " WHERE " + pwhere +
                   ") p GROUP BY unit, preset_key ORDER BY unit, preset_key NULLS LAST";
    auto prow = query(c, presets);
    if (auto* failed = std::get_if<Failed>(&prow)) return *failed;
    const pg::Rows& p = std::get<pg::Rows>(prow);
    out["presets"] = OrderedJson::array();
    for (int i = 0; i < p.size(); ++i) {
      OrderedJson choice = OrderedJson::object();
      const auto key = p.at(i, 1);
      choice["value"] = key ? OrderedJson(std::stoll(*key) / 1000.0) : OrderedJson(nullptr);
      choice["unit"] = p.text(i, 0);
      choice["text"] = key ? preset_text(std::stoll(*key), static_cast<int>(whole(p, i, 2))) : std::string("Err");
      out["presets"].push_back(std::move(choice));
    }

    out["days"] = OrderedJson::array();
    if (f.month) {
      Without no_dates;
      no_dates.dates = true;
      Sql days;
      const std::string month = days.param(*f.month + "-01");
      const std::string dwhere = where_clause(f, days, no_dates);
      // One probe of an index per day of the month: of the hours' counts
      // when they answer the other members.
      const bool hourly = by_hour_counts(f), daily = !hourly && by_preset_days(f);
      const std::string when = hourly || daily ? "t.tightened_at" : kWhen;
      days.text = "SELECT d::date::text FROM generate_series(" + month + "::date::timestamp, (" + month +
                  "::date + interval '1 month' - interval '1 day')::timestamp, interval '1 day') d"
                  " WHERE EXISTS (SELECT 1 FROM " + (hourly ? kHourCounts : daily ? kPresetDays : "torque_tightenings t") +
                  " WHERE " +
                  when + " >= d AND " + when + " < d + interval '1 day' AND " + dwhere + ") ORDER BY 1";
      auto drow = query(c, days);
      if (auto* failed = std::get_if<Failed>(&drow)) return *failed;
      const pg::Rows& d = std::get<pg::Rows>(drow);
      for (int i = 0; i < d.size(); ++i) out["days"].push_back(d.text(i, 0));
    }
    return out;
  });
}

namespace {

// A server time as the page reads it: UTC, to the second.
std::string utc_text(const std::string& column) {
  return "to_char(" + column + " AT TIME ZONE 'UTC', 'YYYY-MM-DD\"T\"HH24:MI:SS\"Z\"')";
}

// The row's id as the rows read makes it: "c:" serial, part and key, joined by U+0001.
std::optional<std::array<std::string, 3>> key_of_id(const std::string& id) {
  if (id.rfind("c:", 0) != 0) return std::nullopt;
  std::array<std::string, 3> key;
  size_t at = 2;
  for (int i = 0; i < 3; ++i) {
    const size_t end = i < 2 ? id.find('\x01', at) : id.size();
    if (end == std::string::npos) return std::nullopt;
    key[i] = id.substr(at, end - at);
    at = end + 1;
  }
  if (key[2].find('\x01') != std::string::npos) return std::nullopt;
  return key;
}

}  // namespace

Reply CentralReads::details(const Json& args) {
  auto it = args.find("id");
  if (it == args.end() || !it->is_string()) return Reply::fail("bad_filter: id must be the text of a row's id");
  const auto key = key_of_id(it->get<std::string>());
  if (!key) return Reply::fail("bad_filter: id is not the id of a row of all stations");
  return with_connection([&](pg::Connection& c) -> std::variant<OrderedJson, Failed> {
    Sql sql;
    const std::string same = "(h.wrench_serial, h.station_part, h.record_key) = (t.wrench_serial, t.station_part, t.record_key)";
    // The histories in the server's order of changes, as JSON text.
    const std::string notes =
        has_history_ ? "(SELECT coalesce(json_agg(json_build_object('old', h.old_note, 'note', h.new_note, 'station', "
                       "h.station, 'login', h.login, 'at', " + utc_text("h.changed_at") +
                           ") ORDER BY h.change_id), '[]') FROM torque_note_history h WHERE " + same + ")::text"
                     : std::string("NULL");
    const std::string marks =
        has_history_ ? "(SELECT coalesce(json_agg(json_build_object('station', h.station, 'hidden', h.hidden, 'login', "
                       "h.login, 'at', " + utc_text("h.changed_at") +
                           ") ORDER BY h.change_id), '[]') FROM torque_mark_history h WHERE " + same + ")::text"
                     : std::string("NULL");
    sql.text = "SELECT t.first_station, t.wrench_serial, " + utc_text("t.uploaded_at") +
               ", coalesce(array_to_json(t.hidden_by), '[]')::text, t.note, " + notes + ", " + marks +
               " FROM torque_tightenings t WHERE t.wrench_serial = " + sql.param((*key)[0]) +
               " AND t.station_part = " + sql.param((*key)[1]) + " AND t.record_key = " + sql.param((*key)[2]);
    auto rows = query(c, sql);
    if (auto* failed = std::get_if<Failed>(&rows)) return *failed;
    const pg::Rows& r = std::get<pg::Rows>(rows);
    OrderedJson out = OrderedJson::object();
    out["id"] = it->get<std::string>();
    out["found"] = r.size() > 0;
    if (r.size() == 0) return out;
    out["station"] = r.text(0, 0);
    out["serial"] = r.text(0, 1);
    out["uploadedAt"] = r.text(0, 2);
    out["hiddenBy"] = OrderedJson::parse(r.text(0, 3));
    out["note"] = r.text(0, 4);
    // Null: the server keeps no history (a schema before version 4).
    out["notes"] = r.at(0, 5) ? OrderedJson::parse(*r.at(0, 5)) : OrderedJson(nullptr);
    out["marks"] = r.at(0, 6) ? OrderedJson::parse(*r.at(0, 6)) : OrderedJson(nullptr);
    return out;
  });
}

}  // namespace tl2::central
