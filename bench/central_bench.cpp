// Central database figures on a loopback PostgreSQL server (not tests):
//   - the first sync of a store of N records (65,535 by default),
//   - a note edit until the server has it,
//   - the memory the sync adds to the process (peak resident set),
//   - S stations x R rows loaded (200 x 65,535 = 13.1 M by default), then one
//     day across all stations read from torque_records.
// It uses the server of tests/central/pg-private.sh named by TL2_PG_* in the
// environment, or starts one of its own (as root) and stops it at the end.
//   build/bench/central_bench [--records N] [--stations S] [--rows-per-station R] [--runs K]
// --stations 0 leaves the large load out (it takes minutes).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <variant>
#include <vector>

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
// 2025-06-30, as the page writes it.
std::string store_text(int count, int note_every) {
  std::string text = "{\"prefs\":{},\"records\":[";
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
                  "\"id\":\"m%08x\",\"dev\":{\"model\":4,\"range\":135,\"minPercent\":5,\"serial\":\"SN-BENCH\"},"
                  "\"note\":\"%s\"}",
                  i ? "," : "", p.tm_year + 1900, p.tm_mon + 1, p.tm_mday, p.tm_hour, p.tm_min, p.tm_sec,
                  560 + i % 80, i, note_every && i % note_every == 0 ? "checked" : "");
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
};

Options parse(int argc, char** argv) {
  Options o;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string k = argv[i];
    const int v = std::atoi(argv[i + 1]);
    if (k == "--records") o.records = v;
    else if (k == "--stations") o.stations = v;
    else if (k == "--rows-per-station") o.rows_per_station = v;
    else if (k == "--runs") o.runs = v;
    else {
      std::cerr << "unknown option " << k << "\n";
      std::exit(2);
    }
  }
  return o;
}

}  // namespace

int main(int argc, char** argv) {
  const Options o = parse(argc, argv);
  std::string own_server;
  if (env("TL2_PG_PORT").empty()) {
    FILE* p = popen(TL2_SOURCE_DIR "/tests/central/pg-private.sh start", "r");
    char dir[512] = {};
    if (!p || !fgets(dir, sizeof dir, p) || pclose(p) != 0) {
      std::cerr << "could not start a private PostgreSQL server\n";
      return 1;
    }
    own_server = dir;
    own_server.erase(own_server.find_last_not_of("\n") + 1);
    std::ifstream envf(own_server + "/env");
    std::string line;
    while (std::getline(envf, line)) {
      const auto eq = line.find('=');
      setenv(line.substr(0, eq).c_str(), line.substr(eq + 1).c_str(), 1);
    }
  }
  const std::string port = env("TL2_PG_PORT");
  const std::string db = "central_bench_" + std::to_string(getpid());
  const std::string su_uri = "postgresql://postgres@/postgres?host=" + env("TL2_PG_SOCKET") + "&port=" + port;
  {
    pg::Connection su = connect(su_uri);
    su.run("CREATE ROLE bench_station LOGIN PASSWORD 'bench-station'");
    must(su, "CREATE DATABASE " + db);
  }
  const std::string db_su = "postgresql://postgres@/" + db + "?host=" + env("TL2_PG_SOCKET") + "&port=" + port;
  {
    pg::Connection su = connect(db_su);
    if (auto migrated = central::migrate(su); !migrated.ok()) {
      std::cerr << "migration: " << migrated.error() << "\n";
      return 1;
    }
    must(su, "GRANT tl2_station TO bench_station");
  }
  char home[] = "/tmp/tl2-central-bench-XXXXXX";
  mkdtemp(home);
  const std::string pgpass = std::string(home) + "/pgpass";
  std::ofstream(pgpass) << "127.0.0.1:*:*:bench_station:bench-station\n";
  chmod(pgpass.c_str(), 0600);
  setenv("PGPASSFILE", pgpass.c_str(), 1);
  const std::string uri = "postgresql://bench_station@127.0.0.1:" + port + "/" + db + "?sslmode=disable";

  std::printf("Central database benchmark (loopback PostgreSQL, %d records in the store)\n", o.records);
  BenchHost host(home);
  const Result<std::filesystem::path> dir = resolve_store_dir(std::string(home));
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

  if (o.stations > 0) {
    pg::Connection su = connect(db_su);
    const auto load = Clock::now();
    must(su, "INSERT INTO torque_stations (station, login) SELECT 'station-' || s, 'bench_station'"
             " FROM generate_series(1, " + std::to_string(o.stations) + ") s");
    // Each station's wrench: one tightening every 8 minutes back from 2025-06-30.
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
    const double load_s = ms_since(load) / 1000;
    const std::string total = std::get<pg::Rows>(su.exec("SELECT count(*) FROM torque_tightenings")).text(0, 0);
    std::printf("  loaded %d stations x %d rows (%s rows in all) in %.0f s\n", o.stations, o.rows_per_station,
                total.c_str(), load_s);
    pg::Connection reader = connect(db_su);
    std::vector<double> reads;
    std::string day_rows;
    for (int run = 0; run < o.runs; ++run) {
      const auto start = Clock::now();
      auto rows = reader.exec(
          "SELECT * FROM torque_records WHERE tightened_at >= $1::timestamp AND tightened_at < $1::timestamp + interval '1 day'"
          " ORDER BY tightened_at",
          {std::string("2025-06-0") + std::to_string(1 + run % 9)});
      reads.push_back(ms_since(start));
      if (auto* r = std::get_if<pg::Rows>(&rows)) day_rows = std::to_string(r->size());
    }
    std::sort(reads.begin(), reads.end());
    std::printf("  one day across all stations (%s rows) read from torque_records (median) %6.0f ms  (target <= 200 ms; max %.0f ms)\n",
                day_rows.c_str(), reads[reads.size() / 2], reads.back());
  }

  {
    pg::Connection su = connect(su_uri);
    su.run("DROP DATABASE " + db + " WITH (FORCE)");
  }
  std::filesystem::remove_all(home);
  if (!own_server.empty()) std::system((TL2_SOURCE_DIR "/tests/central/pg-private.sh stop " + own_server).c_str());
  return 0;
}
