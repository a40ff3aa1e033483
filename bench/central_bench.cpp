// Central database figures on a loopback PostgreSQL server (not tests):
//   - the first sync of a store of N records (65,535 by default),
//   - a note edit until the server has it,
//   - the memory the sync adds to the process (peak resident set),
//   - S stations x R rows loaded (200 x 65,535 = 13.1 M by default), then one
//     day across all stations read from torque_records,
//   - on those rows, the all-stations reads as the page asks them (as the
//     viewer role, through the program's own CentralReads): a filter change
//     (count and the first page), a jump far into a match of about a million
//     rows, the statistics of a month, and 65,535 rows paged through;
//   - with --plant S, a plant's load: S stations (each its own login in
//     tl2_station and a store of --rows-per-station records of its own
//     wrench) syncing at once through PgBouncer in transaction pooling
//     (--pool server connections for the database, shared by all logins) into
//     a server of --max-connections slots (its own when it starts one):
//     --programs of them the real program under X (DISPLAY; its own home and
//     store.json written before it starts), the rest the program's sync in
//     this process. Printed: the time until every station is synced, the
//     rows counted on the server against what the stores hold, the server's
//     CPU (its processes in /proc) and the pooler's, the day reads of all
//     stations (count and the first 100 rows, as the page asks them) during
//     the load, and the memory of this process's syncs.
// It uses the server of tests/central/pg-private.sh named by TL2_PG_* in the
// environment, or starts one of its own (as root) and stops it at the end.
//   build/bench/central_bench [--records N] [--stations S] [--rows-per-station R] [--runs K]
//                             [--keep-db NAME]
//                             [--plant S [--programs P] [--pool N] [--max-connections M] [--limit SECONDS]]
// --stations 0 leaves the large load out (it takes minutes); --records 0 the
// sync's figures; --plant alone measures only the plant's load, e.g.
//   DISPLAY=:1 build/bench/central_bench --plant 200 --programs 16 --keep-db loads the large rows into database NAME and keeps
// it; a later run finds them there and only applies newer migrations, e.g.
//   tests/central/pg-private.sh keep /work/pgdata-bench   (then source its env)
//   build/bench/central_bench --records 0 --keep-db central_bench_big
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <optional>
#include <iostream>
#include <map>
#include <memory>
#include <thread>
#include <sstream>
#include <string>
#include <variant>
#include <vector>

#include "central_reads.h"
#include "central_sync.h"
#include "pg.h"
#include "schema.h"
#include "store.h"

using namespace tl2;
using Clock = std::chrono::steady_clock;

namespace {

std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

long status_kib(const char* field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind(field, 0) == 0) return std::stol(line.substr(std::string(field).size()));
  return 0;
}

class BenchHost : public Host {
 public:
  explicit BenchHost(std::string dir) : dir_(std::move(dir)) {}
  void emit(const std::string&, const Json&) override {}
  SaveChoice ask_save_path(const std::string&, const std::string&, const std::string&) override {
    return {SaveChoice::Kind::cancelled, {}};
  }
  bool confirm_replace(const std::vector<std::string>&) override { return false; }
  Result<Done> print_page() override { return Done{}; }
  void quit(int) override {}
  std::optional<std::string> user_data_dir() override { return dir_; }

 private:
  std::string dir_;
};

pg::Connection connect(const std::string& uri) {
  auto opened = pg::Connection::open({uri, std::nullopt, 10});
  if (auto* r = std::get_if<pg::Connection::Refusal>(&opened)) {
    std::cerr << "cannot connect to " << uri << ": " << r->text << "\n";
    std::exit(1);
  }
  return std::move(std::get<pg::Connection>(opened));
}

void must(pg::Connection& c, const std::string& sql) {
  if (auto f = c.run(sql)) {
    std::cerr << sql << ": " << f->text << "\n";
    std::exit(1);
  }
}

// A store of `count` records of one wrench, one every 8 minutes back from
// 2025-06-30, as the page writes it, with `prefs` (a JSON object).
std::string store_text(int count, int note_every, const std::string& serial = "SN-BENCH",
                       const std::string& prefs = "{}") {
  std::string text = "{\"prefs\":" + prefs + ",\"records\":[";
  std::tm t{};
  t.tm_year = 125;
  t.tm_mon = 5;
  t.tm_mday = 30;
  t.tm_hour = 12;
  const std::time_t start = timegm(&t);
  char buffer[512];
  for (int i = 0; i < count; ++i) {
    const std::time_t at = start - static_cast<std::time_t>(i) * 480;
    std::tm p{};
    gmtime_r(&at, &p);
    std::snprintf(buffer, sizeof buffer,
                  "%s{\"y\":%d,\"mo\":%d,\"d\":%d,\"h\":%d,\"mi\":%d,\"s\":%d,\"mode\":1,\"unit\":0,"
                  "\"presetTorque\":600,\"actualTorque\":%d,\"presetAngle\":0,\"actualAngle\":0,\"angleTorque\":0,"
                  "\"id\":\"m%08x\",\"dev\":{\"model\":4,\"range\":135,\"minPercent\":5,\"serial\":\"%s\"},"
                  "\"note\":\"%s\"}",
                  i ? "," : "", p.tm_year + 1900, p.tm_mon + 1, p.tm_mday, p.tm_hour, p.tm_min, p.tm_sec,
                  560 + i % 80, i, serial.c_str(), note_every && i % note_every == 0 ? "checked" : "");
    text += buffer;
  }
  text += "]}";
  return text;
}

struct Options {
  int records = 65535;
  int stations = 200;
  int rows_per_station = 65535;
  int runs = 5;
  std::string keep_db;
  int plant = 0;  // stations of the plant's load
  int programs = 16;
  int pool = 20;
  int max_connections = 50;
  int limit_s = 1800;
};

Options parse(int argc, char** argv) {
  Options o;
  bool sized = false;  // --records or --stations given
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string k = argv[i];
    const int v = std::atoi(argv[i + 1]);
    if (k == "--keep-db") {
      o.keep_db = argv[i + 1];
      continue;
    }
    sized = sized || k == "--records" || k == "--stations";
    if (k == "--records") o.records = v;
    else if (k == "--stations") o.stations = v;
    else if (k == "--rows-per-station") o.rows_per_station = v;
    else if (k == "--runs") o.runs = v;
    else if (k == "--plant") o.plant = v;
    else if (k == "--programs") o.programs = v;
    else if (k == "--pool") o.pool = v;
    else if (k == "--max-connections") o.max_connections = v;
    else if (k == "--limit") o.limit_s = v;
    else {
      std::cerr << "unknown option " << k << "\n";
      std::exit(2);
    }
  }
  if (o.plant > 0 && !sized) o.records = o.stations = 0;
  o.programs = std::clamp(o.programs, 0, o.plant);
  return o;
}

struct Figures {
  std::vector<double> ms;
  void add(double v) { ms.push_back(v); }
  double median() {
    std::sort(ms.begin(), ms.end());
    return ms.empty() ? 0 : ms[ms.size() / 2];
  }
  double max() { return ms.empty() ? 0 : *std::max_element(ms.begin(), ms.end()); }
};

void print_figure(const char* what, Figures& f, const char* target) {
  std::printf("  %-58s median %7.0f ms  max %7.0f ms  (%s; %zu runs ok)\n", what, f.median(), f.max(), target,
              f.ms.size());
}

// The first sync of a store of `records`, note edits, and the memory the
// sync adds, into database `db`.
int sync_figures(const Options& o, const std::string& db, const std::string& db_su, const std::string& port,
                 const std::string& home) {
  const std::string uri = "postgresql://bench_station@127.0.0.1:" + port + "/" + db + "?sslmode=disable";
  BenchHost host(home);
  const Result<std::filesystem::path> dir = resolve_store_dir(home);
  if (!dir.ok()) {
    std::cerr << "store folder: " << dir.error() << "\n";
    return 1;
  }
  {
    std::string text = store_text(o.records, 0);
    std::ofstream(dir.value() / "store.json") << text;
  }
  const Json central = {{"uri", uri}, {"station", "bench-1"}, {"enabled", true}};
  const long rss_before = status_kib("VmRSS:");
  { std::ofstream("/proc/self/clear_refs") << "5"; }  // the peak starts again from here
  central::CentralSync sync;
  auto synced = [](const central::CentralStatus& s) { return s.state == "synced" && s.pending == 0; };
  const auto first = Clock::now();
  sync.store_seen(host, central);
  if (!sync.wait_for(synced, std::chrono::minutes(10), sync.wakes())) {
    std::cerr << "the first sync did not end: " << sync.status().reason << "\n";
    return 1;
  }
  const double first_ms = ms_since(first);
  const long peak = status_kib("VmHWM:");
  const long rss_after = status_kib("VmRSS:");
  std::printf("  first sync of %d records             %8.0f ms   (target <= 5000 ms)\n", o.records, first_ms);
  std::printf("  memory the sync adds: peak           %8.1f MiB  (target <= 50 MiB; %.1f MiB held after)\n",
              (peak - rss_before) / 1024.0, (rss_after - rss_before) / 1024.0);

  // Note edits: the store saved with one note changed, until the server has it.
  std::vector<double> notes;
  pg::Connection viewer = connect(db_su);
  for (int run = 0; run < o.runs; ++run) {
    std::string text = store_text(o.records, 0);
    const std::string note = "edit " + std::to_string(run);
    const auto at = text.find("\"note\":\"\"");
    text.replace(at, 9, "\"note\":\"" + note + "\"");
    std::ofstream(dir.value() / "store.json") << text;
    const auto start = Clock::now();
    sync.store_seen(host, central);
    sync.wait_for(synced, std::chrono::minutes(1), sync.wakes());
    const double ms = ms_since(start);
    auto rows = viewer.exec("SELECT count(*) FROM torque_tightenings WHERE note = $1", {note});
    if (std::get_if<pg::Rows>(&rows) == nullptr || std::get<pg::Rows>(rows).text(0, 0) != "1") {
      std::cerr << "the note did not arrive\n";
      return 1;
    }
    notes.push_back(ms);
  }
  std::sort(notes.begin(), notes.end());
  std::printf("  note edit -> on the server (median)  %8.0f ms   (target <= 1000 ms; %d runs, max %.0f ms)\n",
              notes[notes.size() / 2], o.runs, notes.back());
  return 0;
}

// S stations x R rows: each station's wrench, one tightening every 8 minutes
// back from 2025-06-30, a hidden mark on every 60th. Skipped when `db`
// already holds them (a kept database).
void load_large(const Options& o, pg::Connection& su) {
  const long long want = static_cast<long long>(o.stations) * o.rows_per_station;
  const std::string have =
      std::get<pg::Rows>(su.exec("SELECT count(*) FROM torque_tightenings WHERE wrench_serial LIKE 'SN-%'"
                                 " AND wrench_serial <> 'SN-BENCH'")).text(0, 0);
  if (std::stoll(have) == want) {
    std::printf("  %lld rows of %d stations found loaded: reused\n", want, o.stations);
    return;
  }
  const auto load = Clock::now();
  must(su, "INSERT INTO torque_stations (station, login) SELECT 'station-' || s, 'bench_station'"
           " FROM generate_series(1, " + std::to_string(o.stations) + ") s ON CONFLICT DO NOTHING");
  must(su,
       "INSERT INTO torque_tightenings (wrench_serial, station_part, record_key, rec_year, rec_month, rec_day,"
       " rec_hour, rec_minute, rec_second, mode_code, unit_code, preset_torque_raw, actual_torque_raw,"
       " preset_angle_raw, actual_angle_raw, angle_torque_raw, tightened_at, dev_model, dev_range,"
       " dev_min_percent, first_station, first_utc_offset_minutes)"
       " SELECT 'SN-' || s, '', concat_ws('|', extract(year from t)::int, extract(month from t)::int,"
       "   extract(day from t)::int, extract(hour from t)::int, extract(minute from t)::int,"
       "   extract(second from t)::int, 1, 0, 600, 560 + i % 80, 0, 0, 0),"
       "   extract(year from t), extract(month from t), extract(day from t), extract(hour from t),"
       "   extract(minute from t), extract(second from t), 1, 0, 600, 560 + i % 80, 0, 0, 0, t, 4, 135, 5,"
       "   'station-' || s, 60"
       " FROM generate_series(1, " + std::to_string(o.stations) + ") s,"
       "      generate_series(0, " + std::to_string(o.rows_per_station - 1) + ") i,"
       "      LATERAL (SELECT timestamp '2025-06-30 12:00' - make_interval(secs => i * 480 + s) AS t) x");
  must(su, "INSERT INTO torque_hidden_marks SELECT wrench_serial, station_part, record_key, first_station, true,"
           " now() FROM torque_tightenings WHERE rec_minute = 7 AND wrench_serial <> 'SN-BENCH'");
  must(su, "VACUUM ANALYZE torque_tightenings");
  must(su, "VACUUM ANALYZE torque_hidden_marks");
  std::printf("  loaded %d stations x %d rows in %.0f s\n", o.stations, o.rows_per_station, ms_since(load) / 1000);
}

// Times `read` `runs` times; a failed read (its text printed) is left out
// of the figures.
template <class F>
Figures timed(int runs, F read) {
  Figures f;
  for (int run = 0; run < runs; ++run) {
    const auto start = Clock::now();
    if (read(run)) f.add(ms_since(start));
  }
  return f;
}

bool ok(const Reply& r, const char* what) {
  if (!r.is_ok()) std::cerr << what << ": " << r.error() << "\n";
  else (void)reply_text(r);  // the reply as the page receives it
  return r.is_ok();
}

// The verdict filter under a quality plan of 500 characteristics against
// the same under one % limit. The plant's tightenings (60.0 N.m) meet a
// characteristic of their preset, one of their station and one of their
// wrench (the wrench's wins), 41 in all; the rest of the plan covers other
// presets, as a plant's joints have presets of their own. Absolute and %
// limits alternate. The plan is taken out again afterwards, so a kept
// database stays as it was.
void plan_figures(const Options& o, pg::Connection& su, const std::string& viewer_uri) {
  const int kPlan = 500;
  su.run("TRUNCATE torque_characteristic_history, torque_characteristics");
  must(su,
       "INSERT INTO torque_characteristics (name, unit_name, preset_milli, station, serial, torque_kind,"
       " torque_lower, torque_upper, angle_kind, category)"
       " SELECT 'characteristic ' || i, 'N.m', p, station, serial,"
       "   CASE WHEN i % 2 = 0 THEN 'pct' ELSE 'abs' END, CASE WHEN i % 2 = 0 THEN 3500 ELSE p * 96 / 100 END,"
       "   CASE WHEN i % 2 = 0 THEN 4000 ELSE p * 104 / 100 END, 'pct', 'B'"
       " FROM generate_series(0, " + std::to_string(kPlan - 1) + ") i,"
       "      LATERAL (SELECT CASE WHEN i <= 2 * " + std::to_string(o.stations) + " THEN 60000 ELSE 60000 + i * 100 END AS p,"
       "                      CASE WHEN i BETWEEN 1 AND " + std::to_string(o.stations) + " THEN 'station-' || i END AS station,"
       "                      CASE WHEN i > " + std::to_string(o.stations) + " AND i <= 2 * " + std::to_string(o.stations) +
       "                           THEN 'SN-' || (i - " + std::to_string(o.stations) + ") END AS serial) x");
  must(su, "ANALYZE torque_characteristics");
  const Json prefs = {{"uri", viewer_uri}, {"station", "bench-reader"}, {"enabled", true}};
  central::CentralReads reads;
  reads.store_seen(prefs);
  auto nok = [&](const Json& limits, const Json& more) {
    Json filter = more;
    filter["verdict"] = "nok";
    filter["limits"] = limits;
    const Reply c = reads.count({{"filter", filter}});
    const Reply r = reads.rows({{"filter", filter}, {"first", 0}, {"count", 100}});
    return ok(c, "count") && ok(r, "rows");
  };
  const Json pct = {{"lower", "4"}, {"upper", "4"}};
  Json plan = pct;
  plan["plan"] = 1;
  auto a_day = [](int run) { return Json{{"day", "2025-06-0" + std::to_string(1 + run % 9)}}; };
  Figures plant_pct = timed(o.runs, [&](int) { return nok(pct, Json::object()); });
  print_figure("NOK of the whole plant by one % limit -> count + first 100", plant_pct, "for comparison");
  Figures plant_plan = timed(o.runs, [&](int) { return nok(plan, Json::object()); });
  print_figure("NOK of the whole plant by a plan of 500 -> count + first 100", plant_plan, "as fast as the % limit");
  Figures day_pct = timed(o.runs, [&](int run) { return nok(pct, a_day(run)); });
  print_figure("NOK of a day by one % limit -> count + first 100", day_pct, "for comparison");
  Figures day_plan = timed(o.runs, [&](int run) { return nok(plan, a_day(run)); });
  print_figure("NOK of a day by a plan of 500 -> count + first 100", day_plan, "as fast as the % limit");
  su.run("TRUNCATE torque_characteristic_history, torque_characteristics");
}

// The tool register on the large rows: each wrench has 65,535 tightenings.
// A wrench found out of tolerance on 2025-07-01 after a good calibration on
// 2024-01-01 makes every one of them suspect; the page asks the register
// (with each wrench's cycles and the tightening that used them up), then the
// suspect list's count and its first rows, as a filter of all stations.
void tool_figures(const Options& o, central::CentralReads& reads, const std::string& owner_uri) {
  pg::Connection owner = connect(owner_uri);
  must(owner, "DELETE FROM torque_tools");
  for (int run = 0; run < o.runs; ++run) {
    const std::string serial = "SN-" + std::to_string(41 + run);
    for (const char* found : {"('2024-01-01', true)", "('2025-07-01', false)"})
      must(owner, "INSERT INTO torque_tools AS t (wrench_serial, calibrated_on, as_found_ok) SELECT '" + serial +
                      "', d::date, ok FROM (VALUES " + found + ") v(d, ok) ON CONFLICT (wrench_serial) DO UPDATE"
                      " SET calibrated_on = excluded.calibrated_on, as_found_ok = excluded.as_found_ok");
  }
  Figures tools = timed(o.runs, [&](int) { return ok(reads.tools({}), "tools"); });
  const std::string what = "central_tools: the register of " + std::to_string(o.runs) + " wrenches with their cycles";
  print_figure(what.c_str(), tools, "no target");
  long long listed = 0;
  Figures suspect = timed(o.runs, [&](int run) {
    const Json filter = {{"serial", "SN-" + std::to_string(41 + run)}, {"from", "2024-01-01"}, {"to", "2025-07-01"}};
    const Reply c = reads.count({{"filter", filter}});
    const Reply r = reads.rows({{"filter", filter}, {"first", 0}, {"count", 100}});
    if (c.is_ok()) listed = std::stoll(c.value()["count"].dump());
    return ok(c, "count") && ok(r, "rows");
  });
  const std::string list = "suspect list of a wrench (" + std::to_string(listed) + " rows) -> count + first 100";
  print_figure(list.c_str(), suspect, "target <= 500 ms");
  // Made while overdue only: each wrench's stretch after its days ran out
  // (2025-01-01 on, for the calibration of 2024-01-01), as the page asks it.
  Json windows = Json::array();
  for (int run = 0; run < o.runs; ++run)
    windows.push_back({{"serial", "SN-" + std::to_string(41 + run)}, {"from", "2025-01-01T00:00:00"}, {"until", "2025-07-01"}});
  long long overdue_rows = 0;
  Figures overdue = timed(o.runs, [&](int) {
    const Json filter = {{"overdue", windows}};
    const Reply c = reads.count({{"filter", filter}});
    const Reply r = reads.rows({{"filter", filter}, {"first", 0}, {"count", 100}});
    if (c.is_ok()) overdue_rows = std::stoll(c.value()["count"].dump());
    return ok(c, "count") && ok(r, "rows");
  });
  const std::string made = "overdue filter of " + std::to_string(o.runs) + " wrenches (" + std::to_string(overdue_rows) +
                           " rows) -> count + first 100";
  print_figure(made.c_str(), overdue, "no target");
}

// The all-stations reads on the large rows, as the page asks them.
void read_figures(const Options& o, const std::string& viewer_uri, const std::string& owner_uri) {
  const Json prefs = {{"uri", viewer_uri}, {"station", "bench-reader"}, {"enabled", true}};
  char day[16];
  auto day_of = [&day](int run) {
    std::snprintf(day, sizeof day, "2025-06-%02d", 1 + run % 28);
    return std::string(day);
  };
  const Json pct5 = {{"lower", "5"}, {"upper", "5"}};
  central::CentralReads reads;
  reads.store_seen(prefs);
  ok(reads.count({}), "count");  // the connection opened

  // Filter change: the count line and the first rows drawn (the first page
  // the table shows: 100 rows).
  auto change = [&](const Json& filter) {
    const Reply c = reads.count({{"filter", filter}});
    const Reply r = reads.rows({{"filter", filter}, {"first", 0}, {"count", 100}});
    return ok(c, "count") && ok(r, "rows");
  };
  Figures by_day = timed(o.runs, [&](int run) { return change({{"day", day_of(run)}}); });
  print_figure("filter change: a day (36 k rows) -> count + first 100 rows", by_day, "target <= 300 ms");
  Figures by_month = timed(o.runs, [&](int run) {
    return change({{"from", "2025-0" + std::to_string(1 + run % 5) + "-01"},
                   {"to", "2025-0" + std::to_string(1 + run % 5) + "-28"}});
  });
  print_figure("filter change: a month (1.0 M rows) -> count + first 100", by_month, "target <= 300 ms");
  Figures by_station = timed(o.runs, [&](int run) { return change({{"station", "station-" + std::to_string(1 + run)}}); });
  print_figure("filter change: a station (65,535 rows) -> count + first 100", by_station, "target <= 300 ms");
  Figures by_serial = timed(o.runs, [&](int run) { return change({{"serial", "SN-" + std::to_string(11 + run)}}); });
  print_figure("filter change: a wrench (65,535 rows) -> count + first 100", by_serial, "target <= 300 ms");
  Figures nok_day = timed(o.runs, [&](int run) {
    return change({{"day", day_of(run)}, {"verdict", "nok"}, {"limits", {{"lower", "4"}, {"upper", "4"}}}});
  });
  print_figure("filter change: NOK of a day -> count + first 100", nok_day, "target <= 300 ms");
  Figures everything = timed(o.runs, [&](int) { return change(Json::object()); });
  print_figure("filter change: no filter (13.1 M rows) -> count + first 100", everything, "target <= 300 ms");
  Figures nok_plant = timed(o.runs, [&](int run) {
    return change({{"verdict", "nok"}, {"limits", {{"lower", std::to_string(3 + run)}, {"upper", "4"}}}});
  });
  print_figure("filter change: NOK of the whole plant -> count + first 100", nok_plant, "target <= 1000 ms");
  // A column's header: the count and the first 100 rows in its order.
  auto sorted = [&](const Json& filter, const char* col, const char* dir) {
    const Reply c = reads.count({{"filter", filter}});
    const Reply r = reads.rows({{"filter", filter}, {"first", 0}, {"count", 100}, {"sort", {{"col", col}, {"dir", dir}}}});
    return ok(c, "count") && ok(r, "rows");
  };
  const char* kDirs[] = {"asc", "desc"};
  Figures torque_plant = timed(o.runs, [&](int run) { return sorted(Json::object(), "actualTorque", kDirs[run % 2]); });
  print_figure("sort by actual torque, whole plant (13.1 M) -> count + first 100", torque_plant, "target <= 500 ms");
  Figures torque_month = timed(o.runs, [&](int run) {
    const std::string m = "2025-0" + std::to_string(1 + run % 5);
    return sorted({{"from", m + "-01"}, {"to", m + "-28"}}, "actualTorque", kDirs[run % 2]);
  });
  print_figure("sort by actual torque over a month -> count + first 100", torque_month, "target <= 500 ms");
  Figures station_plant = timed(o.runs, [&](int run) { return sorted(Json::object(), "station", kDirs[run % 2]); });
  print_figure("sort by station, whole plant -> count + first 100", station_plant, "target <= 500 ms");
  Figures date_up = timed(o.runs, [&](int) { return sorted(Json::object(), "date", "asc"); });
  print_figure("sort by date ascending, whole plant -> count + first 100", date_up, "target <= 500 ms");
  Figures mode_day = timed(o.runs, [&](int run) { return sorted({{"day", day_of(run)}}, "mode", kDirs[run % 2]); });
  print_figure("sort by mode (no index of its own) over a day -> count + first 100", mode_day, "no target");
  // Deep in a sorted order: pages walked from the top (anchors met every
  // 1000th row), then a jump back between them.
  Figures sorted_walk = timed(1, [&](int) {
    for (int first = 0; first < 20000; first += 1000)
      if (!ok(reads.rows({{"filter", Json::object()}, {"first", first}, {"count", 1000},
                          {"sort", {{"col", "actualTorque"}, {"dir", "desc"}}}}), "rows"))
        return false;
    return true;
  });
  print_figure("sort by torque: 20 pages of 1000 walked from the top", sorted_walk, "no target");
  Figures sorted_jump = timed(o.runs, [&](int run) {
    return ok(reads.rows({{"filter", Json::object()}, {"first", 1500 + run * 4321}, {"count", 100},
                          {"sort", {{"col", "actualTorque"}, {"dir", "desc"}}}}), "rows");
  });
  print_figure("sort by torque: a jump among the anchors met", sorted_jump, "target <= 150 ms");
  // Several stations and wrenches at once, and a search in the notes.
  auto stations_of = [](int from, int n) {
    Json list = Json::array();
    for (int i = 0; i < n; ++i) list.push_back("station-" + std::to_string(from + i));
    return list;
  };
  Figures three = timed(o.runs, [&](int run) { return change({{"stations", stations_of(10 + run * 3, 3)}}); });
  print_figure("filter change: 3 stations -> count + first 100", three, "target <= 300 ms");
  Figures fifty = timed(o.runs, [&](int run) { return change({{"stations", stations_of(1 + run * 50 % 150, 50)}}); });
  print_figure("filter change: 50 stations -> count + first 100", fifty, "target <= 300 ms");
  Figures pairs = timed(o.runs, [&](int run) {
    Json serials = Json::array();
    for (int i = 0; i < 5; ++i) serials.push_back("SN-" + std::to_string(40 + run * 5 + i));
    return change({{"stations", stations_of(40 + run * 5, 5)}, {"serials", serials}, {"from", "2025-05-01"}, {"to", "2025-05-31"}});
  });
  print_figure("filter change: 5 stations x 5 wrenches over a month -> count + first 100", pairs, "target <= 300 ms");
  Figures notes = timed(o.runs, [&](int run) { return change({{"note", run % 2 ? "re-torqued" : "100%_"}}); });
  print_figure("filter change: a note searched, whole plant -> count + first 100", notes, "target <= 1000 ms");
  // The choice lists the page asks after the rows: of every station, and
  // under a month's filter (with the calendar's days).
  Figures facets_all = timed(o.runs, [&](int) { return ok(reads.facets({{"filter", Json::object()}}), "facets"); });
  print_figure("central_facets of the whole plant", facets_all, "after the rows");
  Figures facets_month = timed(o.runs, [&](int run) {
    const std::string m = "2025-0" + std::to_string(1 + run % 5);
    return ok(reads.facets({{"filter", {{"from", m + "-01"}, {"to", m + "-28"}}}, {"month", m}}), "facets");
  });
  print_figure("central_facets under a month's filter, with its days", facets_month, "after the rows");
  Figures facets_nok = timed(o.runs, [&](int) {
    return ok(reads.facets({{"filter", {{"verdict", "nok"}, {"limits", {{"lower", "4"}, {"upper", "4"}}}}}}), "facets");
  });
  print_figure("central_facets under NOK of the whole plant", facets_nok, "after the rows");

  // Jumps anywhere in a match of about a million rows (one month): each
  // first jump on a fresh reader that has only counted (no anchor met yet:
  // the page starts at its hour), then jumps on the same reader.
  const Json month = {{"from", "2025-05-01"}, {"to", "2025-05-31"}};
  const long long total = std::stoll(reads.count({{"filter", month}}).value()["count"].dump());
  Figures cold, warm;
  for (int run = 0; run < o.runs; ++run) {
    central::CentralReads fresh;
    fresh.store_seen(prefs);
    ok(fresh.count({{"filter", month}}), "count");
    const long long at = total - 1 - (run * 7919 * 13) % (total / 10) - 100;  // far down the list
    const auto start = Clock::now();
    if (!ok(fresh.rows({{"filter", month}, {"first", at}, {"count", 100}}), "rows")) std::exit(1);
    cold.add(ms_since(start));
    for (int k = 1; k <= 3; ++k) {
      const long long there = (total / 4) * k + run * 333;
      const auto s2 = Clock::now();
      if (!ok(fresh.rows({{"filter", month}, {"first", there}, {"count", 100}}), "rows")) std::exit(1);
      warm.add(ms_since(s2));
    }
  }
  std::printf("  a month holds %lld rows\n", total);
  print_figure("jump far down the month, first jump (from its hour)", cold, "target <= 150 ms");
  print_figure("jump anywhere in the month, anchors met", warm, "target <= 150 ms");

  Figures stats = timed(o.runs, [&](int run) {
    const Json m = {{"from", "2025-0" + std::to_string(1 + run % 5) + "-01"},
                    {"to", "2025-0" + std::to_string(1 + run % 5) + "-" + (run % 5 == 1 ? "28" : "30")}};
    return ok(reads.stats({{"filter", m}, {"limits", pct5}, {"subgroup", 5}}), "stats");
  });
  print_figure("central_stats over one month of all stations", stats, "target <= 1000 ms");
  // The statistics and charts of one station and its wrench over a month.
  Figures one_station = timed(o.runs, [&](int run) {
    const std::string s = std::to_string(20 + run);
    const Json m = {{"from", "2025-04-01"}, {"to", "2025-04-30"}, {"station", "station-" + s}, {"serial", "SN-" + s}};
    return ok(reads.stats({{"filter", m}, {"limits", pct5}, {"subgroup", 5}}), "stats");
  });
  print_figure("central_stats of a month for one station and wrench", one_station, "target <= 500 ms");

  Figures csv = timed(std::max(1, o.runs / 2), [&](int run) {
    const Json station = {{"station", "station-" + std::to_string(100 + run)}};
    const Reply c = reads.count({{"filter", station}});
    if (!ok(c, "count")) return false;
    const long long n = std::stoll(c.value()["count"].dump());
    size_t bytes = 0;
    for (long long first = 0; first < n; first += 1000) {
      const Reply r = reads.rows({{"filter", station}, {"first", first}, {"count", 1000}});
      if (!r.is_ok()) return ok(r, "rows");
      bytes += reply_text(r).size();
    }
    return bytes > 0;
  });
  print_figure("65,535 rows paged through central_rows (a station)", csv, "CSV end to end <= 2000 ms");

  tool_figures(o, reads, owner_uri);

  Figures count_month = timed(o.runs, [&](int) { return ok(reads.count({{"filter", month}}), "count"); });
  print_figure("count of a month (1.0 M rows) alone", count_month, "part of the above");
  Figures facets = timed(std::max(1, o.runs / 2), [&](int run) {
    return ok(reads.facets({{"filter", {{"day", day_of(run)}}}, {"month", "2025-06"}}), "facets");
  });
  print_figure("central_facets under a day filter, with June's days", facets, "no target");
}

// ---- The plant's load ----

// A line of /proc/PID/stat split after the command's closing parenthesis:
// fields from the state on (field 3 is [0]).
std::vector<std::string> stat_fields(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(in, line);
  const auto close = line.rfind(')');
  std::vector<std::string> fields;
  if (close == std::string::npos) return fields;
  std::istringstream rest(line.substr(close + 2));
  for (std::string f; rest >> f;) fields.push_back(f);
  return fields;
}

// CPU seconds of a process and its processes: the live ones, and those
// ended and reaped by it (the server's backends come and go).
double tree_cpu_s(pid_t root) {
  const double tick = static_cast<double>(sysconf(_SC_CLK_TCK));
  std::map<pid_t, std::vector<pid_t>> children;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const pid_t pid = std::stoi(name);
    const std::vector<std::string> f = stat_fields(pid);
    if (f.size() > 1) children[std::stoi(f[1])].push_back(pid);
  }
  double total = 0;
  std::vector<pid_t> todo = {root};
  while (!todo.empty()) {
    const pid_t pid = todo.back();
    todo.pop_back();
    const std::vector<std::string> f = stat_fields(pid);
    if (f.size() < 15) continue;
    total += (std::stod(f[11]) + std::stod(f[12])) / tick;                           // utime, stime
    if (pid == root) total += (std::stod(f[13]) + std::stod(f[14])) / tick;          // reaped children
    for (pid_t child : children[pid]) todo.push_back(child);
  }
  return total;
}

pid_t pid_in(const std::string& file) {
  std::ifstream in(file);
  pid_t pid = 0;
  in >> pid;
  return pid;
}

double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const size_t at = static_cast<size_t>(std::ceil(p * static_cast<double>(v.size()))) - 1;
  return v[std::min(at, v.size() - 1)];
}

// Runs `command` and gives its first line of output, or nothing.
std::optional<std::string> first_line_of(const std::string& command) {
  FILE* p = popen(command.c_str(), "r");
  char line[512] = {};
  const bool read = p && fgets(line, sizeof line, p);
  if (!p || pclose(p) != 0 || !read) return std::nullopt;
  std::string text = line;
  text.erase(text.find_last_not_of("\n") + 1);
  return text;
}

std::string env_value(const std::string& file, const std::string& name) {
  std::ifstream in(file);
  for (std::string line; std::getline(in, line);)
    if (line.rfind(name + "=", 0) == 0) return line.substr(name.size() + 1);
  return "";
}

// One station of the plant: a login, a wrench, a home; a real program or a
// sync in this process.
struct PlantStation {
  std::string login, serial, home, data;
  pid_t program = 0;
  std::unique_ptr<BenchHost> host;
  std::unique_ptr<central::CentralSync> sync;
  uint64_t woken = 0;
  double synced_ms = -1;
  bool troubled = false;  // showed an error or offline on the way
  std::string trouble;
};

std::string program_path() {
  return (std::filesystem::canonical("/proc/self/exe").parent_path().parent_path() / "src" / "torquelink2").string();
}

pid_t start_program(const PlantStation& st) {
  const std::string program = program_path();
  const pid_t pid = fork();
  if (pid != 0) return pid;
  setenv("HOME", st.home.c_str(), 1);
  setenv("XDG_DATA_HOME", st.data.c_str(), 1);
  setenv("XDG_CACHE_HOME", (st.home + "/cache").c_str(), 1);
  const int log = ::open((st.home + "/program.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (log >= 0) {
    dup2(log, 1);
    dup2(log, 2);
  }
  execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
  _exit(127);
}

void stop_program(pid_t pid) {
  kill(pid, SIGTERM);
  for (int i = 0; i < 150; ++i) {
    if (waitpid(pid, nullptr, WNOHANG) == pid) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
}

std::string plant_login(int i) {
  char name[32];
  std::snprintf(name, sizeof name, "plant_st%03d", i + 1);
  return name;
}

// The stations' logins, each in tl2_station with a password of its own,
// written to the pooler's logins file and to the password file.
void make_plant_logins(const Options& o, pg::Connection& su, const std::string& logins_file,
                       const std::string& pgpass) {
  std::ofstream logins(logins_file);
  std::ofstream pass(pgpass, std::ios::app);
  for (int i = 0; i < o.plant; ++i) {
    const std::string login = plant_login(i);
    const std::string password = "plant-" + std::to_string(getpid()) + "-" + std::to_string(i);
    if (su.run("CREATE ROLE " + login + " LOGIN PASSWORD '" + password + "'"))
      must(su, "ALTER ROLE " + login + " PASSWORD '" + password + "'");  // left by an earlier run
    must(su, "GRANT tl2_station TO " + login);
    logins << login << ' ' << password << '\n';
    pass << "127.0.0.1:*:*:" << login << ':' << password << '\n';
  }
  logins << "bench_viewer bench-viewer\n";
}

// Day reads of all stations through the pooler, as the page asks them,
// until `done`: each the count line and the first 100 rows.
void read_days(const std::string& uri, const std::atomic<bool>& done, std::vector<double>& ms,
               std::vector<std::string>& failures) {
  central::CentralReads reads;
  reads.store_seen({{"uri", uri}, {"station", "plant-reader"}, {"enabled", true}});
  for (int run = 0; !done; ++run) {
    char day[16];
    std::snprintf(day, sizeof day, "2025-06-%02d", 1 + run % 28);
    const Json filter = {{"day", day}};
    const auto start = Clock::now();
    const Reply c = reads.count({{"filter", filter}});
    const Reply r = c.is_ok() ? reads.rows({{"filter", filter}, {"first", 0}, {"count", 100}}) : c;
    if (r.is_ok()) ms.push_back(ms_since(start));
    else failures.push_back(r.error());
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // a person's pace, not a flood
  }
}

int plant_load(const Options& o, const std::string& db, const std::string& db_su, const std::string& home,
               const std::string& pgpass) {
  const std::string pg_dir = env("TL2_PG_DIR");
  pg::Connection su = connect(db_su);
  const std::string slots = std::get<pg::Rows>(su.exec("SHOW max_connections")).text(0, 0);
  const std::string logins_file = home + "/plant-logins";
  make_plant_logins(o, su, logins_file, pgpass);
  const std::optional<std::string> pgb_dir = first_line_of(TL2_SOURCE_DIR "/tests/central/pgbouncer-private.sh start " +
                                                           pg_dir + " " + std::to_string(o.pool) + " " + logins_file);
  if (!pgb_dir) {
    std::cerr << "could not start a private PgBouncer\n";
    return 1;
  }
  const std::string pgb_port = env_value(*pgb_dir + "/env", "TL2_PGB_PORT");
  auto uri_of = [&](const std::string& login) {
    return "postgresql://" + login + "@127.0.0.1:" + pgb_port + "/" + db + "?sslmode=disable";
  };
  std::printf("Plant load: %d stations x %d records (%d real programs, %d syncs in this process),\n"
              "  PgBouncer (transaction pooling, %d server connections for the database) -> server of"
              " max_connections = %s\n",
              o.plant, o.rows_per_station, o.programs, o.plant - o.programs, o.pool, slots.c_str());
  if (o.programs > 0 && env("DISPLAY").empty()) {
    std::cerr << "the real programs need an X display (DISPLAY)\n";
    return 1;
  }

  std::vector<PlantStation> stations(o.plant);
  const auto writing = Clock::now();
  for (int i = 0; i < o.plant; ++i) {
    PlantStation& st = stations[i];
    st.login = plant_login(i);
    char serial[32];
    std::snprintf(serial, sizeof serial, "SN-P%03d", i + 1);
    st.serial = serial;
    st.home = home + "/" + st.login;
    st.data = st.home + "/share";
    const Result<std::filesystem::path> dir = resolve_store_dir(st.data);
    if (!dir.ok()) {
      std::cerr << "store folder: " << dir.error() << "\n";
      return 1;
    }
    const Json central = {{"uri", uri_of(st.login)}, {"station", st.login}, {"enabled", true}};
    const std::string prefs = Json{{"lang", "en"}, {"central", central}}.dump();
    std::ofstream(dir.value() / "store.json") << store_text(o.rows_per_station, 0, st.serial, prefs);
  }
  std::printf("  %d stores written in %.0f s\n", o.plant, ms_since(writing) / 1000);

  const pid_t server = pid_in(env("TL2_PG_DATA") + "/postmaster.pid");
  const pid_t pooler = pid_in(*pgb_dir + "/pgbouncer.pid");
  const double server_cpu0 = tree_cpu_s(server), pooler_cpu0 = tree_cpu_s(pooler);
  rusage self0{};
  getrusage(RUSAGE_SELF, &self0);
  const long rss0 = status_kib("VmRSS:");
  { std::ofstream("/proc/self/clear_refs") << "5"; }

  const auto start = Clock::now();
  for (int i = 0; i < o.plant; ++i) {
    PlantStation& st = stations[i];
    if (i < o.programs) {
      st.program = start_program(st);
      continue;
    }
    st.host = std::make_unique<BenchHost>(st.data);
    st.sync = std::make_unique<central::CentralSync>();
    st.sync->store_seen(*st.host, {{"uri", uri_of(st.login)}, {"station", st.login}, {"enabled", true}});
    st.woken = st.sync->wakes();
  }
  // The day reads through the pooler, sharing its server connections with
  // the stations, and straight to the server, as a viewer beside the pooler.
  std::atomic<bool> load_over{false};
  std::vector<double> day_ms, direct_ms;
  std::vector<std::string> day_failures, direct_failures;
  std::thread reader(read_days, uri_of("bench_viewer"), std::cref(load_over), std::ref(day_ms), std::ref(day_failures));
  std::thread direct_reader(read_days,
                            "postgresql://bench_viewer@127.0.0.1:" + env("TL2_PG_PORT") + "/" + db + "?sslmode=disable",
                            std::cref(load_over), std::ref(direct_ms), std::ref(direct_failures));

  // Until every station is synced: the syncs by their status, the real
  // programs by their wrench's rows on the server.
  auto synced = [](const central::CentralStatus& s) { return s.state == "synced" && s.pending == 0; };
  int left = o.plant, most_backends = 0;
  const std::string rows_of = "SELECT count(*) FROM torque_tightenings WHERE wrench_serial = $1";
  while (left > 0 && ms_since(start) < o.limit_s * 1000.0) {
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    for (PlantStation& st : stations) {
      if (st.synced_ms >= 0) continue;
      bool done;
      if (st.sync) {
        const central::CentralStatus now = st.sync->status();
        if (now.state == "error" || now.state == "offline") {
          st.troubled = true;
          st.trouble = now.reason;
        }
        done = st.sync->wait_for(synced, std::chrono::milliseconds(0), st.woken);
      } else {
        auto rows = su.exec(rows_of, {st.serial});
        done = std::get_if<pg::Rows>(&rows) && std::get<pg::Rows>(rows).text(0, 0) == std::to_string(o.rows_per_station);
      }
      if (done) {
        st.synced_ms = ms_since(start);
        --left;
      }
    }
    auto backends = su.exec("SELECT count(*) FROM pg_stat_activity WHERE backend_type = 'client backend'");
    if (auto* r = std::get_if<pg::Rows>(&backends)) most_backends = std::max(most_backends, std::stoi(r->text(0, 0)));
  }
  const double all_ms = ms_since(start);
  load_over = true;
  reader.join();
  direct_reader.join();
  const double server_cpu = tree_cpu_s(server) - server_cpu0, pooler_cpu = tree_cpu_s(pooler) - pooler_cpu0;
  rusage self1{};
  getrusage(RUSAGE_SELF, &self1);
  auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
  const double self_cpu = seconds(self1.ru_utime) + seconds(self1.ru_stime) - seconds(self0.ru_utime) - seconds(self0.ru_stime);
  double programs_cpu = 0;
  for (const PlantStation& st : stations)
    if (st.program) programs_cpu += tree_cpu_s(st.program);

  // What the server holds against what the stores hold.
  const auto rows = std::get<pg::Rows>(su.exec(
      "SELECT count(*), count(DISTINCT wrench_serial),"
      " (SELECT count(*) FROM (SELECT 1 FROM torque_tightenings WHERE wrench_serial LIKE 'SN-P%'"
      "   GROUP BY wrench_serial HAVING count(*) <> $1::int) odd)"
      " FROM torque_tightenings WHERE wrench_serial LIKE 'SN-P%'",
      {std::to_string(o.rows_per_station)}));
  const long long want = static_cast<long long>(o.plant) * o.rows_per_station;

  std::vector<double> real_ms, sync_ms;
  int troubled = 0;
  std::map<std::string, int> troubles;  // by the first line of the reason
  for (const PlantStation& st : stations) {
    if (st.synced_ms >= 0) (st.program ? real_ms : sync_ms).push_back(st.synced_ms);
    if (st.troubled) {
      ++troubled;
      ++troubles[st.trouble.substr(0, st.trouble.find('\n'))];
    }
  }
  if (left > 0) std::printf("  %d stations NOT synced within %d s\n", left, o.limit_s);
  std::printf("  time until all %d stations synced          %8.1f s\n", o.plant - left, all_ms / 1000);
  if (!real_ms.empty())
    std::printf("    real programs (%zu): median %.1f s, last %.1f s (from the program's start)\n", real_ms.size(),
                percentile(real_ms, 0.5) / 1000, percentile(real_ms, 1) / 1000);
  if (!sync_ms.empty())
    std::printf("    syncs in this process (%zu): median %.1f s, last %.1f s\n", sync_ms.size(),
                percentile(sync_ms, 0.5) / 1000, percentile(sync_ms, 1) / 1000);
  std::printf("  rows on the server: %s of %lld (%s wrenches of %d; %s wrenches with another count)  %s\n",
              rows.text(0, 0).c_str(), want, rows.text(0, 1).c_str(), o.plant, rows.text(0, 2).c_str(),
              rows.text(0, 0) == std::to_string(want) && rows.text(0, 2) == "0" ? "exact" : "NOT EXACT");
  std::printf("  stations of this process that showed an error or offline on the way: %d\n", troubled);
  for (const auto& [reason, count] : troubles) std::printf("    %d: %s\n", count, reason.c_str());
  std::printf("  PgBouncer's reasons for closing connections (its log):\n");
  std::fflush(stdout);
  std::system(("grep -o 'closing because: [^(]*' " + *pgb_dir +
               "/pgbouncer.log | sort | uniq -c | sort -rn | head -6 | sed 's/^/    /'").c_str());
  std::printf("  server CPU %.0f s (%.1f cores on average over the load; %u cores here); PgBouncer %.0f s\n",
              server_cpu, server_cpu * 1000 / all_ms, std::thread::hardware_concurrency(), pooler_cpu);
  std::printf("  this process (%d syncs, day reads) CPU %.0f s, memory it added %.0f MiB (peak %.0f MiB);"
              " the real programs %.0f s\n",
              o.plant - o.programs, self_cpu, (status_kib("VmRSS:") - rss0) / 1024.0,
              (status_kib("VmHWM:") - rss0) / 1024.0, programs_cpu);
  std::printf("  server connections in use, most seen            %8d  (of %s)\n", most_backends, slots.c_str());
  std::printf("  day read during the load (count + first 100 rows): p95 %.0f ms, median %.0f ms, max %.0f ms"
              "  (target p95 <= 200 ms; %zu reads, %zu failed)\n",
              percentile(day_ms, 0.95), percentile(day_ms, 0.5), percentile(day_ms, 1), day_ms.size(),
              day_failures.size());
  if (!day_failures.empty()) std::printf("    a failed read: %s\n", day_failures.front().c_str());
  std::printf("  the same straight to the server (not pooled):       p95 %.0f ms, median %.0f ms, max %.0f ms"
              "  (%zu reads, %zu failed)\n",
              percentile(direct_ms, 0.95), percentile(direct_ms, 0.5), percentile(direct_ms, 1), direct_ms.size(),
              direct_failures.size());
  if (!direct_failures.empty()) std::printf("    a failed read: %s\n", direct_failures.front().c_str());

  for (PlantStation& st : stations) {
    if (st.program) stop_program(st.program);
    st.sync.reset();
  }
  std::system((TL2_SOURCE_DIR "/tests/central/pgbouncer-private.sh stop " + *pgb_dir).c_str());
  return left == 0 ? 0 : 1;
}

void drop_plant_logins(const Options& o, pg::Connection& su) {
  for (int i = 0; i < o.plant; ++i) su.run("DROP ROLE IF EXISTS " + plant_login(i));
}

}  // namespace

int main(int argc, char** argv) {
  setvbuf(stdout, nullptr, _IOLBF, 0);  // each figure as soon as it is known
  const Options o = parse(argc, argv);
  std::string own_server;
  if (env("TL2_PG_PORT").empty()) {
    const std::string slots = o.plant > 0 ? " --max-connections " + std::to_string(o.max_connections) : "";
    const std::optional<std::string> dir = first_line_of(TL2_SOURCE_DIR "/tests/central/pg-private.sh start" + slots);
    if (!dir) {
      std::cerr << "could not start a private PostgreSQL server\n";
      return 1;
    }
    own_server = *dir;
    std::ifstream envf(own_server + "/env");
    std::string line;
    while (std::getline(envf, line)) {
      const auto eq = line.find('=');
      setenv(line.substr(0, eq).c_str(), line.substr(eq + 1).c_str(), 1);
    }
  }
  const std::string port = env("TL2_PG_PORT");
  const std::string db = "central_bench_" + std::to_string(getpid());
  const std::string big = o.keep_db.empty() ? db : o.keep_db;
  const std::string su_uri = "postgresql://postgres@/postgres?host=" + env("TL2_PG_SOCKET") + "&port=" + port;
  auto db_uri = [&](const std::string& name) {
    return "postgresql://postgres@/" + name + "?host=" + env("TL2_PG_SOCKET") + "&port=" + port;
  };
  {
    pg::Connection su = connect(su_uri);
    su.run("CREATE ROLE bench_station LOGIN PASSWORD 'bench-station'");
    su.run("CREATE ROLE bench_viewer LOGIN PASSWORD 'bench-viewer'");
    must(su, "CREATE DATABASE " + db);
    if (big != db) su.run("CREATE DATABASE " + big);  // kept: may be there
  }
  for (const std::string& name : {db, big}) {
    pg::Connection su = connect(db_uri(name));
    const auto start = Clock::now();
    if (auto migrated = central::migrate(su); !migrated.ok()) {
      std::cerr << "migration: " << migrated.error() << "\n";
      return 1;
    }
    if (name == big && big != db) std::printf("  migrations of %s applied in %.0f ms\n", big.c_str(), ms_since(start));
    must(su, "GRANT tl2_station TO bench_station");
    must(su, "GRANT tl2_viewer TO bench_viewer");
    // The station's name, bound by the owner.
    must(su, "INSERT INTO torque_stations (station, login) VALUES ('bench-1', 'bench_station') ON CONFLICT DO NOTHING");
  }
  char home[] = "/tmp/tl2-central-bench-XXXXXX";
  mkdtemp(home);
  const std::string pgpass = std::string(home) + "/pgpass";
  std::ofstream(pgpass) << "127.0.0.1:*:*:bench_station:bench-station\n127.0.0.1:*:*:bench_viewer:bench-viewer\n";
  chmod(pgpass.c_str(), 0600);
  setenv("PGPASSFILE", pgpass.c_str(), 1);

  std::printf("Central database benchmark (loopback PostgreSQL, %d records in the store)\n", o.records);
  if (o.records > 0 && sync_figures(o, db, db_uri(db), port, home) != 0) return 1;

  if (o.stations > 0) {
    pg::Connection su = connect(db_uri(big));
    load_large(o, su);
    const std::string total = std::get<pg::Rows>(su.exec("SELECT count(*) FROM torque_tightenings")).text(0, 0);
    std::printf("  %s rows in all\n", total.c_str());
    // As a viewer over TCP, as an SQL tool of the quality department would.
    pg::Connection reader = connect("postgresql://bench_viewer@127.0.0.1:" + port + "/" + big + "?sslmode=disable");
    Figures reads;
    std::string day_rows;
    for (int run = 0; run < o.runs; ++run) {
      const auto start = Clock::now();
      auto rows = reader.exec(
          "SELECT * FROM torque_records WHERE tightened_at >= $1::timestamp AND tightened_at < $1::timestamp + interval '1 day'"
          " ORDER BY tightened_at",
          {std::string("2025-06-0") + std::to_string(1 + run % 9)});
      reads.add(ms_since(start));
      if (auto* r = std::get_if<pg::Rows>(&rows)) day_rows = std::to_string(r->size());
      else std::cerr << "day read: " << std::get<pg::Failure>(rows).text << "\n";
    }
    const std::string what = "one day across all stations (" + day_rows + " rows) from torque_records";
    print_figure(what.c_str(), reads, "target <= 200 ms");
    // The tool register is written by its owner.
    read_figures(o, "postgresql://bench_viewer@127.0.0.1:" + port + "/" + big + "?sslmode=disable", db_uri(big));
    plan_figures(o, su, "postgresql://bench_viewer@127.0.0.1:" + port + "/" + big + "?sslmode=disable");
  }

  int plant_failed = 0;
  if (o.plant > 0) {
    plant_failed = plant_load(o, db, db_uri(db), home, pgpass);
  }

  {
    pg::Connection su = connect(su_uri);
    su.run("DROP DATABASE " + db + " WITH (FORCE)");
    drop_plant_logins(o, su);
  }
  std::error_code ignored;  // a WebKit helper of a real program may still be ending
  std::filesystem::remove_all(home, ignored);
  if (!own_server.empty()) std::system((TL2_SOURCE_DIR "/tests/central/pg-private.sh stop " + own_server).c_str());
  return plant_failed;
}
