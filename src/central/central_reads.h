#pragma once
// The all-stations reads of the central database: how many tightenings match
// a filter, a page of them in the table's order, their statistics computed
// by the server, and the choices for the filter fields.
//
// One reading connection, apart from the sync's: opened at the first read
// with prefs.central of the loaded store (the password from the keyring, or
// libpq's ~/.pgpass or service file), reused, and opened again after a
// failure. Every statement runs under a statement timeout, so a stuck server
// never holds a worker for long. Only SELECT is needed: the viewer role may
// run every read. Failures are the texts "<code>: <reason>" with code off,
// offline, timeout, bad_filter or error.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "central_filter.h"
#include "pg.h"
#include "reply.h"
#include "store_digest.h"

namespace tl2::central {

struct ReadSettings {
  int statement_timeout_ms = 10000;
  int connect_timeout_s = 5;
  // Counts and choices from the summaries the server keeps
  // (torque_hour_counts, torque_wrench_stations, torque_reading_counts)
  // where the filter allows it (false: always by scanning the tightenings,
  // as the tests compare both).
  bool use_hour_counts = true;
  // The reading connection is closed after this long without a read: a QA
  // engineer's view left open must not hold a connection slot of the server.
  std::chrono::milliseconds idle_close{std::chrono::minutes(1)};
};

class CentralReads {
 public:
  // `on_lost` is called when the reading connection was lost (the sync is
  // woken with it, so that its status catches up).
  explicit CentralReads(std::function<void()> on_lost = {}, ReadSettings settings = {});
  ~CentralReads();
  CentralReads(const CentralReads&) = delete;
  CentralReads& operator=(const CentralReads&) = delete;

  // Whether the reading connection is open (tests).
  bool connected();

  // The store was loaded or written: its prefs.central (null when absent).
  void store_seen(const Json& central);

  Reply count(const Json& args);   // {filter} -> {count}
  Reply rows(const Json& args);    // {filter, first, count[, sort: {col, dir}]} -> {first, rows}
  Reply stats(const Json& args);   // {filter, limits, subgroup} -> {groups}
  Reply facets(const Json& args);  // {filter[, month]} -> {stations, serials, presets, days}
  // {id} -> {id, found, station, serial, uploadedAt, hiddenBy, note, notes, marks}: who
  // produced one row, and the history of its note and hidden marks.
  Reply details(const Json& args);
  // The quality plan: {} -> {version, editable, characteristics}; and
  // {characteristic} (with an id: changed, else added) -> the plan after it.
  // Refusals: denied (the login may not edit it), invalid (the server's
  // checks of the limits, or the shape).
  Reply plan(const Json& args);
  Reply plan_save(const Json& args);
  // The tool register (central_tools.cpp): {} -> {tools, history, mayEdit},
  // each wrench's cycles since its calibration counted by the server; and
  // {tool} -> {recorded}, a calibration recorded by a login of tl2_quality.
  Reply tools(const Json& args);
  Reply record_tool(const Json& args);

  // Rows of the table's order between two keyset anchors (every 1000th).
  static constexpr int64_t kAnchorEvery = 1000;
  static constexpr int kPageMax = 1000;
  static constexpr int kPointsMax = 2000;
  static constexpr int kSubgroupsMax = 20000;  // the X̄/R chart's newest subgroups

 private:
  struct Key {
    std::string when, serial, part, record;
  };
  // An hour of the match, from its count: the rows of the hours after it
  // come before its first row. `hour` is nothing for the rows without a date.
  struct Hour {
    std::optional<std::string> hour;
    int64_t before = 0, rows = 0;
  };
  // The keyset anchors met for one filter: position -> key; and its hours.
  struct Anchors {
    int64_t count = -1;
    std::map<int64_t, Key> at;
    std::vector<Hour> hours;  // newest first
    // The anchors of the other orders of the same match: "column+" or
    // "column-" -> position -> key, its `when` the sort value as text.
    std::map<std::string, std::map<int64_t, Key>> sorted;
    uint64_t used = 0;
  };
  struct Failed {
    std::string code, reason;
  };
  using Work = std::function<std::variant<OrderedJson, Failed>(pg::Connection&)>;

  Reply with_connection(const Work& work);
  std::variant<pg::Connection*, Failed> connection();
  std::variant<pg::Rows, Failed> query(pg::Connection& c, const Sql& sql, bool read_only = true);
  Anchors& anchors_of(const std::string& filter_key);
  bool by_hour_counts(const CentralFilter& f) const;
  bool by_reading_counts(const CentralFilter& f, Without without = {}) const;
  bool by_preset_days(const CentralFilter& f) const;
  std::variant<OrderedJson, Failed> rational_subgroups(pg::Connection& c, const CentralFilter& f,
                                                       const std::function<std::string(Sql&)>& same_group,
                                                       const std::optional<std::pair<std::string, std::string>>& wrench,
                                                       int size);
  std::variant<OrderedJson, Failed> distinct_of(pg::Connection& c, const CentralFilter& f, const char* column,
                                                Without without);
  std::variant<OrderedJson, Failed> sorted_rows(pg::Connection& c, const CentralFilter& f, const SortOrder& order,
                                                int64_t first, int64_t count);
  std::optional<Failed> count_hours(pg::Connection& c, const CentralFilter& f, Anchors& anchors);
  static void counted(Anchors& anchors, int64_t n);
  std::variant<OrderedJson, Failed> read_plan(pg::Connection& c);
  void close_when_idle();

  std::function<void()> on_lost_;
  ReadSettings settings_;
  std::mutex prefs_mutex_;
  std::optional<CentralPrefs> prefs_;
  // One read at a time on the one connection; the anchors with it.
  std::mutex mutex_;
  std::optional<pg::Connection> connection_;
  std::string connected_to_;
  bool has_hour_counts_ = false;  // the server's schema has torque_hour_counts (003)
  bool has_summaries_ = false;     // ... and torque_wrench_stations, torque_reading_counts (005)
  bool has_preset_days_ = false;  // torque_preset_days (010)
  bool has_history_ = false;      // torque_note_history, torque_mark_history (004)
  bool has_assignments_ = false;  // part, batch and operator on the tightenings (006)
  bool has_plan_ = false;         // torque_characteristics (007)
  bool has_tools_ = false;        // torque_tools, torque_tool_history (008)
  std::map<std::string, Anchors> anchors_;
  uint64_t uses_ = 0;
  // The closer of an idle connection: started with the first connection.
  std::chrono::steady_clock::time_point last_read_{};
  bool stopping_ = false;
  std::condition_variable closer_wake_;
  std::thread closer_;
};

}  // namespace tl2::central
