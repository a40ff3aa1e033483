#include "central_sync.h"

#include <unistd.h>

#include <ctime>
#include <variant>

#include "keyring.h"
#include "store.h"

namespace tl2::central {

namespace fs = std::filesystem;

namespace {

constexpr const char* kLedgerName = "central-sync.json";
// The sync writes: of a URI's hosts (a primary and its standbys) it takes the
// one that accepts writes, whatever the URI asks for the reads.
constexpr const char* kWritable = "read-write";

// Wall-clock time, because these stamps are stored and compared with those of other stations.
// Retry times use the steady Clock instead, which a change of the system time does not move.
int64_t now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// A moment as PostgreSQL reads a timestamptz: UTC with milliseconds.
std::string utc_text(int64_t ms) {
  // For example, 1700000000123 gives 1700000000 seconds and a remainder of 123, written as
  // 2023-11-14 22:13:20.123+00.
  const std::time_t seconds = static_cast<std::time_t>(ms / 1000);
  std::tm parts{};
  gmtime_r(&seconds, &parts);
  char text[48];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d.%03d+00", parts.tm_year + 1900, parts.tm_mon + 1,
                parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec, static_cast<int>(ms % 1000));
  return text;
}

int utc_offset_minutes() {
  const std::time_t now = std::time(nullptr);
  std::tm parts{};
  localtime_r(&now, &parts);
  // tm_gmtoff is in seconds east of UTC, so 7200 becomes 120, and zones west of UTC give negative
  // minutes.
  return static_cast<int>(parts.tm_gmtoff / 60);
}

std::string local_hh_mm() {
  const std::time_t now = std::time(nullptr);
  std::tm parts{};
  localtime_r(&now, &parts);
  char text[8];
  std::strftime(text, sizeof text, "%H:%M", &parts);
  return text;
}

bool leap(int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// The wrench's local date and time as a timestamp, or nothing when its
// fields are no calendar date (the wrench's values are taken as they come).
pg::Param tightened_at(const RecordFields& f) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const int64_t y = f[0], mo = f[1], d = f[2], h = f[3], mi = f[4], s = f[5];
  if (y < 1 || y > 9999 || mo < 1 || mo > 12 || d < 1 || h < 0 || h > 23 || mi < 0 || mi > 59 || s < 0 || s > 59)
    return std::nullopt;
  // The month was checked above, so mo - 1 is a valid index. 29 February passes in 2024 (28 + 1
  // days) but not in 2023, nor in 1900, which is divisible by 100 but not by 400.
  if (d > kDays[mo - 1] + (mo == 2 && leap(y) ? 1 : 0)) return std::nullopt;
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", static_cast<int>(y), static_cast<int>(mo),
                static_cast<int>(d), static_cast<int>(h), static_cast<int>(mi), static_cast<int>(s));
  return std::string(text);
}

// An absent number stays absent and reaches the database as NULL, distinct from a stored 0.
pg::Param number(const std::optional<int64_t>& n) {
  if (!n) return std::nullopt;
  return std::to_string(*n);
}

const char* kTighteningColumns =
    "wrench_serial, station_part, record_key, rec_year, rec_month, rec_day, rec_hour, rec_minute, rec_second,"
    " mode_code, unit_code, preset_torque_raw, actual_torque_raw, preset_angle_raw, actual_angle_raw,"
    " angle_torque_raw, tightened_at, dev_model, dev_range, dev_min_percent, first_station,"
    " first_utc_offset_minutes, note, note_station, part_id, batch, operator_name, assign_station";

// Whether a row of a batch changes the stored row's note, its assignment.
const std::string kNoteSent = "(excluded.note_station IS NOT NULL AND t.note IS DISTINCT FROM excluded.note)";
const std::string kAssignmentSent =
    "(excluded.assign_station IS NOT NULL AND (t.part_id, t.batch, t.operator_name) IS DISTINCT FROM"
    " (excluded.part_id, excluded.batch, excluded.operator_name))";

// The values of a stored tightening that a station's own must match: the
// decoded values, the time and the wrench identity. Each difference is
// named with the server's value and the station's.
std::string differences_sql() {
  static const char* kCompared[] = {
      "rec_year", "rec_month", "rec_day", "rec_hour", "rec_minute", "rec_second", "mode_code", "unit_code",
      "preset_torque_raw", "actual_torque_raw", "preset_angle_raw", "actual_angle_raw", "angle_torque_raw",
      "tightened_at", "dev_model", "dev_range", "dev_min_percent"};
  std::string sql = "concat_ws(', '";
  for (const char* c : kCompared) {
    const std::string col = c;
    sql += ", CASE WHEN t." + col + " IS DISTINCT FROM i." + col + " THEN '" + col + ": server ' || coalesce(t." +
           col + "::text, 'NULL') || ', station ' || coalesce(i." + col + "::text, 'NULL') END";
  }
  return sql + ")";
}

// One tightening as a line of COPY text.
void tightening_line(std::string& out, const LedgerEntry& e, const RecordFields& fields, const std::string& station,
                     const std::string& offset) {
  pg::copy_field(out, e.dev.serial, true);
  pg::copy_field(out, e.dev.serial.empty() ? station : std::string());
  pg::copy_field(out, e.key);
  for (int64_t v : fields) pg::copy_field(out, std::to_string(v));
  pg::copy_field(out, tightened_at(fields));
  pg::copy_field(out, number(e.dev.model));
  pg::copy_field(out, number(e.dev.range));
  pg::copy_field(out, number(e.dev.min_percent));
  pg::copy_field(out, station);
  pg::copy_field(out, offset);
  // A note is sent with the station's name; the server stamps its time.
  const bool with_note = e.note_at != 0 && !e.note_done;
  pg::copy_field(out, with_note ? e.note : std::string());
  pg::copy_field(out, with_note ? pg::Param(station) : std::nullopt);
  // So is an assignment (part, batch, operator), changed here.
  const bool with_assignment = e.assigned_at != 0 && !e.assigned_done;
  const Assignment none;
  const Assignment& sent = with_assignment ? e.assigned : none;
  pg::copy_field(out, sent.part);
  pg::copy_field(out, sent.batch);
  pg::copy_field(out, sent.operator_name);
  pg::copy_field(out, with_assignment ? pg::Param(station) : std::nullopt);
  out += '\n';
}

// Writes one line for incoming_marks, in that table's column order. A record restored here has
// hidden 0 and goes out as "f" with its own time, so it can replace an earlier "t".
void mark_line(std::string& out, const LedgerEntry& e, const std::string& station) {
  pg::copy_field(out, e.dev.serial, true);
  pg::copy_field(out, e.dev.serial.empty() ? station : std::string());
  pg::copy_field(out, e.key);
  pg::copy_field(out, std::string(e.hidden == 1 ? "t" : "f"));
  pg::copy_field(out, utc_text(e.hidden_at));
  out += '\n';
}

// Every transaction of the sync: its statements end on the server after a
// minute, far beyond what a batch of 20,000 needs (about a second), so that a
// server stuck on a lock answers; and the server ends it when it waits for
// our next statement for 15 s: a connection lost in the middle (the answer
// to an INSERT lost in a network gone silent) would otherwise leave its
// transaction open on the server, holding the rows that the batch sent again
// after the loss must write. SET LOCAL ends with the transaction, which keeps
// the connection's settings the server's own behind a pooler that hands it to
// another client next.
std::optional<pg::Failure> begin_sync_transaction(pg::Connection& c) {
  return c.run_script(
      "BEGIN; SET LOCAL statement_timeout = '60s'; SET LOCAL idle_in_transaction_session_timeout = '15s'");
}

}  // namespace

OrderedJson status_json(const CentralStatus& s) {
  OrderedJson j = OrderedJson::object();
  j["state"] = s.state;
  j["pending"] = s.pending;
  j["since"] = s.since;
  j["reason"] = s.reason;
  j["station"] = s.station;
  j["conflicts"] = s.conflicts;
  j["unverified"] = s.unverified;
  return j;
}

std::string station_in_effect(const std::string& pref, const std::string& uri) {
  if (!pref.empty()) return pref;
  auto user_of = [](PQconninfoOption* options) {
    std::string user;
    for (PQconninfoOption* o = options; o && o->keyword; ++o)
      if (std::string(o->keyword) == "user" && o->val) user = o->val;
    PQconninfoFree(options);
    return user;
  };
  std::string user = user_of(PQconninfoParse(uri.c_str(), nullptr));
  if (user.empty()) user = user_of(PQconndefaults());
  return user.empty() ? "station" : user;
}

// A typed password wins over the keyring's. When neither exists the password stays unset, which
// leaves libpq to its own sources.
pg::ConnectSpec connect_spec(const std::string& uri, const std::string& station, const std::string& typed) {
  pg::ConnectSpec spec{uri, std::nullopt, 5};
  if (!typed.empty()) spec.password = typed;
  else spec.password = keyring_password(uri, station);
  return spec;
}

ConnectionCheck test_connection(const std::string& uri, const std::string& station_pref, const std::string& password) {
  if (auto bad = check_uri(uri)) return *bad;
  const std::string station = station_in_effect(station_pref, uri);
  pg::ConnectSpec spec = connect_spec(uri, station, password);
  spec.session_attrs = kWritable;
  auto opened = pg::Connection::open(spec);
  if (auto* refusal = std::get_if<pg::Connection::Refusal>(&opened)) return classify_refusal(*refusal);
  pg::Connection& c = std::get<pg::Connection>(opened);
  const bool unverified = !identity_checked(c);
  auto reached = [unverified](ConnectionCheck v) {
    v.unverified = unverified;
    return v;
  };
  ConnectionCheck schema = check_schema(c);
  if (schema.outcome != Outcome::ready) return reached(schema);
  const std::optional<bool> writer = may_write(c);
  if (!writer) return reached({Outcome::error, c.error_text()});
  if (!*writer) return reached({Outcome::read_only, ""});
  if (auto taken = check_station(c, station)) return reached(*taken);
  return reached(schema);
}

CentralSync::CentralSync(SyncTiming timing) : timing_(timing) {}

CentralSync::~CentralSync() {
  {
    // Setting the flag under the lock means the thread cannot miss it between testing stopping_
    // and starting to wait. The join comes after the lock is released, because the thread needs
    // the mutex to finish.
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void CentralSync::store_seen(Host& host, const Json& central) {
  std::optional<CentralPrefs> prefs = central_prefs_of(central);
  std::lock_guard lock(mutex_);
  host_ = &host;
  const bool was_on = prefs_ && prefs_->enabled;
  const bool on = prefs && prefs->enabled;
  prefs_ = prefs;
  status_.station = station_in_effect(prefs ? prefs->station : "", prefs ? prefs->uri : "");
  ++wakes_;
  if (!on && !was_on) {  // nothing to do, nothing started
    handled_ = wakes_;
    return;
  }
  dirty_ = true;
  retry_at_.reset();
  if (!thread_.joinable()) thread_ = std::thread([this] { run(); });
  wake_.notify_all();
}

void CentralSync::sync_now() {
  std::lock_guard lock(mutex_);
  ++wakes_;
  if (!prefs_ || !prefs_->enabled) {
    handled_ = wakes_;
    return;
  }
  // Beyond making a pass due, asked_ makes unseen_due look up the deleted keys without waiting for
  // the recheck time.
  asked_ = true;
  dirty_ = true;
  retry_at_.reset();
  if (!thread_.joinable()) thread_ = std::thread([this] { run(); });
  wake_.notify_all();
}

CentralStatus CentralSync::status() const {
  std::lock_guard lock(mutex_);
  return status_;
}

uint64_t CentralSync::wakes() const {
  std::lock_guard lock(mutex_);
  return wakes_;
}

bool CentralSync::wait_for(const std::function<bool(const CentralStatus&)>& done, std::chrono::milliseconds limit,
                           uint64_t after) {
  std::unique_lock lock(mutex_);
  // done runs with mutex_ held, so it must not call back into this object. The result is false
  // when the limit passes first.
  return changed_.wait_for(lock, limit, [&] { return handled_ >= after && done(status_); });
}

void CentralSync::publish(CentralStatus next) {
  Host* host = nullptr;
  {
    std::lock_guard lock(mutex_);
    next.station = status_.station;
    if (next.state != "off") {
      next.conflicts = conflicts_;
      next.unverified = unverified_;
    }
    if (next == status_) return;
    status_ = next;
    host = host_;
  }
  changed_.notify_all();
  if (host) host->emit("central-status", status_json(next));
}

void CentralSync::run() {
  std::unique_lock lock(mutex_);
  while (!stopping_) {
    const bool due = dirty_ || asked_ || (retry_at_ && Clock::now() >= *retry_at_);
    if (!due) {
      std::optional<Clock::time_point> until = retry_at_;
      if (connection_) {  // the sync thread's own, as in a cycle
        const Clock::time_point close_at = idle_since_ + timing_.idle_close;
        if (Clock::now() >= close_at) {
          drop_connection();
          continue;
        }
        until = until ? std::min(*until, close_at) : close_at;
      }
      if (until) wake_.wait_until(lock, *until);
      else wake_.wait(lock);
      continue;
    }
    const uint64_t seen = wakes_;
    cycle(lock);
    idle_since_ = Clock::now();
    handled_ = seen;
    changed_.notify_all();
  }
}

// One pass: read the store when it changed, then send what is pending.
// Called with the lock held; works without it.
void CentralSync::cycle(std::unique_lock<std::mutex>& lock) {
  const std::optional<CentralPrefs> prefs = prefs_;
  const bool reread = dirty_;
  const bool asked = asked_;
  dirty_ = false;
  asked_ = false;
  retry_at_.reset();
  Host* host = host_;
  const std::string station = status_.station;
  lock.unlock();

  auto relock = [&lock] { lock.lock(); };
  if (!prefs || !prefs->enabled || !host) {
    drop_connection();
    ledger_.reset();
    publish(CentralStatus{});
    return relock();
  }
  const Result<std::filesystem::path> dir = resolve_store_dir(host->user_data_dir());
  if (!dir.ok()) {
    publish({"error", 0, "", dir.error(), ""});
    return relock();
  }
  // A URI carrying a password is refused before anything keeps it.
  if (auto bad = check_uri(prefs->uri)) {
    drop_connection();
    publish({"error", 0, "", bad->detail, ""});
    return relock();
  }
  // A viewer's login syncs nothing; asked again when the user asks.
  if (!asked && viewer_of_ == prefs->uri + "\n" + station) {
    publish({"viewer", 0, "", "", ""});
    return relock();
  }
  const std::optional<bool> fresh = prepare_ledger(*prefs, station, dir.value());
  if (!fresh) return relock();
  if (reread || *fresh) {
    Result<StoreDigest> store = read_store_digest(dir.value() / "store.json");
    if (!store.ok()) {
      publish({"error", ledger_->pending_count(), "", store.error(), ""});
      return relock();
    }
    if (ledger_->take(store.value(), now_ms())) {
      if (auto saved = ledger_->save(); !saved.ok()) {
        publish({"error", ledger_->pending_count(), "", "the sync ledger cannot be written: " + saved.error(), ""});
        return relock();
      }
    }
  }
  auto show_pending = [this] {
    CentralStatus now = status();
    if (now.state != "offline") now = {"pending", 0, "", "", ""};
    now.pending = ledger_->pending_count();
    publish(now);
  };
  // A sync the user asks for starts on a new connection: an idle one may be
  // to a server that is gone, and a new one finds a standby promoted since
  // and what it lacks of the confirmed work.
  if (asked) drop_connection();
  if (ledger_->pending_count() > 0 || !connection_) {
    show_pending();
    if (connect(*prefs, station) || send(station)) return relock();  // the status and the retry are set
  }
  if (unseen_due(asked)) {
    if (look_up_unseen(station)) return relock();
    if (ledger_->pending_count() > 0) {
      show_pending();
      if (send(station)) return relock();
    }
  }
  publish({"synced", 0, "", "", ""});
  next_retry_ = std::chrono::milliseconds(0);
  relock();
  if (!ledger_->unseen_deleted().empty()) retry_at_ = unseen_looked_at_ + timing_.unseen_recheck;
}

// Whether to ask the server for the tightenings of the unseen deleted keys
// now: there are some, and the connection, the keys, the user's asking or
// the time since the last look-up says so.
bool CentralSync::unseen_due(bool asked) const {
  if (ledger_->unseen_deleted().empty() || !connection_) return false;
  // unseen_generation_ starts empty and so differs from any number, which makes the first look-up
  // due. A reconnect raises connections_, say from 1 to 2, while unseen_connection_ still holds 1.
  return asked || unseen_connection_ != connections_ || unseen_generation_ != ledger_->unseen_generation() ||
         Clock::now() >= unseen_looked_at_ + timing_.unseen_recheck;
}

// Asks the server for tightenings whose keys this station deleted before it
// had them in its ledger, and hides each found here (the marks are then
// sent like any other). The refusal, with the status set.
std::optional<ConnectionCheck> CentralSync::look_up_unseen(const std::string& station) {
  size_t adopted = 0;
  if (auto failure = find_unseen(station, now_ms(), adopted)) return refused_work(*failure);
  unseen_connection_ = connections_;
  unseen_looked_at_ = Clock::now();
  if (adopted > 0) {
    ledger_->settle_unseen();
    if (auto saved = ledger_->save(); !saved.ok()) {
      publish({"error", ledger_->pending_count(), "", "the sync ledger cannot be written: " + saved.error(), ""});
      return ConnectionCheck{Outcome::error, saved.error()};
    }
  }
  unseen_generation_ = ledger_->unseen_generation();
  return std::nullopt;
}

// The look-up itself. A key deleted here hides every tightening of that key
// this station would not show: the local deleted list names keys, not
// wrenches, so it holds back that key from every wrench at the next upload.
// A wrench without a serial is kept apart per station: only this station's
// own such rows are its to hide. The key's time leads the search through
// the index on tightened_at.
std::optional<pg::Failure> CentralSync::find_unseen(const std::string& station, int64_t now, size_t& adopted) {
  std::string wanted;
  for (const std::string& key : ledger_->unseen_deleted()) {
    std::optional<RecordFields> fields = fields_of_key(key);
    if (!fields) continue;
    pg::copy_field(wanted, key, true);
    pg::copy_field(wanted, tightened_at(*fields));
    wanted += '\n';
  }
  pg::Connection& c = *connection_;
  auto fail = [&c](pg::Failure f) {
    if (c.usable()) c.run("ROLLBACK");
    return std::optional<pg::Failure>(std::move(f));
  };
  if (auto f = begin_sync_transaction(c)) return fail(*f);
  if (auto f = c.run("CREATE TEMP TABLE wanted_keys (record_key text, tightened_at timestamp) ON COMMIT DROP"))
    return fail(*f);
  if (auto f = c.copy_in("COPY wanted_keys FROM STDIN", wanted)) return fail(*f);
  if (auto f = c.run("ANALYZE wanted_keys")) return fail(*f);
  const char* kFound =
      "SELECT t.wrench_serial, t.record_key, t.dev_model, t.dev_range, t.dev_min_percent"
      "  FROM wanted_keys w JOIN torque_tightenings t"
      "    ON t.tightened_at = w.tightened_at AND t.record_key = w.record_key"
      " WHERE (t.wrench_serial <> '' AND t.station_part = '') OR (t.wrench_serial = '' AND t.station_part = $1)"
      " UNION ALL "
      "SELECT t.wrench_serial, t.record_key, t.dev_model, t.dev_range, t.dev_min_percent"
      "  FROM wanted_keys w JOIN torque_tightenings t ON t.record_key = w.record_key"
      " WHERE w.tightened_at IS NULL AND t.tightened_at IS NULL"
      "   AND ((t.wrench_serial <> '' AND t.station_part = '') OR (t.wrench_serial = '' AND t.station_part = $1))";
  auto found = c.exec(kFound, {station});
  if (auto* f = std::get_if<pg::Failure>(&found)) return fail(*f);
  if (auto f = c.run("COMMIT")) return fail(*f);
  const pg::Rows& rows = std::get<pg::Rows>(found);
  auto number_at = [&rows](int row, int column) -> std::optional<int64_t> {
    std::optional<std::string> text = rows.at(row, column);
    if (!text) return std::nullopt;
    return std::stoll(*text);
  };
  for (int i = 0; i < rows.size(); ++i) {
    WrenchIdentity dev{rows.text(i, 0), number_at(i, 2), number_at(i, 3), number_at(i, 4)};
    adopted += ledger_->adopt_hidden(dev, rows.text(i, 1), now) ? 1 : 0;
  }
  return std::nullopt;
}

// A batch or a look-up that failed: offline when the server is gone, else
// the server's refusal as an error, retried later.
ConnectionCheck CentralSync::refused_work(const pg::Failure& failure) {
  if (!connection_ || !connection_->usable()) {
    set_offline(failure.text);
    return ConnectionCheck{Outcome::not_found, failure.text};
  }
  drop_connection();
  publish({"error", ledger_->pending_count(), "", failure.text, ""});
  std::lock_guard lock(mutex_);
  retry_at_ = Clock::now() + timing_.error_retry;
  return ConnectionCheck{Outcome::error, failure.text};
}

// The ledger for this server and station; whether it was loaded anew (the
// store is then read whatever woke the sync), nothing when it cannot be.
std::optional<bool> CentralSync::prepare_ledger(const CentralPrefs& prefs, const std::string& station,
                                                const fs::path& dir) {
  const std::string server = prefs.uri + "\n" + station;
  if (ledger_ && ledger_server_ == server) return false;
  drop_connection();
  Result<Ledger> loaded = Ledger::load(dir / kLedgerName, server);
  if (!loaded.ok()) {
    publish({"error", 0, "", loaded.error(), ""});
    return std::nullopt;
  }
  ledger_ = std::move(loaded.value());
  ledger_server_ = server;
  conflicts_ = 0;
  return true;
}

void CentralSync::drop_connection() {
  connection_.reset();
  connected_to_.clear();
}

void CentralSync::set_offline(const std::string& reason) {
  drop_connection();
  const CentralStatus now = status();
  const std::string since = now.state == "offline" ? now.since : local_hh_mm();
  publish({"offline", ledger_ ? ledger_->pending_count() : 0, since, reason, ""});
  std::lock_guard lock(mutex_);
  if (silent_attempt_) {
    retry_at_ = Clock::now() + timing_.first_retry;
    return;
  }
  // A server that answers (refusing the connection, starting up, full) is
  // asked again soon, then less often.
  next_retry_ = next_retry_.count() == 0 ? timing_.first_retry : std::min(next_retry_ * 2, timing_.last_retry);
  retry_at_ = Clock::now() + next_retry_;
}

// Connects when not connected: checks the schema (migrating when this login
// may) and claims the station name. The refusal, with the status set.
std::optional<ConnectionCheck> CentralSync::connect(const CentralPrefs& prefs, const std::string& station) {
  if (connection_ && connection_->usable() && connected_to_ == prefs.uri + "\n" + station) return std::nullopt;
  drop_connection();
  viewer_of_.clear();
  auto refuse = [this](const ConnectionCheck& v) {
    drop_connection();
    if (v.outcome == Outcome::not_found) {
      set_offline(v.detail);
    } else {
      publish({"error", ledger_->pending_count(), "", v.detail.empty() ? outcome_code(v.outcome) : v.detail, ""});
      std::lock_guard lock(mutex_);
      retry_at_ = Clock::now() + timing_.error_retry;
    }
    return std::optional<ConnectionCheck>(v);
  };
  if (auto bad = check_uri(prefs.uri)) return refuse(*bad);
  pg::ConnectSpec spec = connect_spec(prefs.uri, station, "");
  spec.session_attrs = kWritable;
  const Clock::time_point started = Clock::now();
  auto opened = pg::Connection::open(spec);
  if (auto* refusal = std::get_if<pg::Connection::Refusal>(&opened)) {
    // An attempt that waited out its whole time met a silent server: it was
    // a wait in itself, so the next follows soon, to catch the server within
    // moments of its coming back.
    silent_attempt_ = Clock::now() - started >= std::chrono::seconds(spec.timeout_seconds) - std::chrono::milliseconds(500);
    return refuse(classify_refusal(*refusal));
  }
  silent_attempt_ = false;
  connection_.emplace(std::move(std::get<pg::Connection>(opened)));
  unverified_ = !identity_checked(*connection_);
  ConnectionCheck schema = check_schema(*connection_);
  if (schema.outcome == Outcome::ready_to_migrate) {
    if (auto migrated = migrate(*connection_); !migrated.ok()) return refuse({Outcome::error, migrated.error()});
    schema = check_schema(*connection_);
  }
  if (schema.outcome != Outcome::ready) {
    if (schema.outcome == Outcome::schema_newer)
      schema.detail = "the central database's schema is newer than this program (" + schema.detail + ")";
    if (schema.outcome == Outcome::error && !connection_->usable()) return refuse({Outcome::not_found, schema.detail});
    return refuse(schema);
  }
  const std::optional<bool> writer = may_write(*connection_);
  if (!writer) return refuse({connection_->usable() ? Outcome::error : Outcome::not_found, connection_->error_text()});
  if (!*writer) {
    drop_connection();
    viewer_of_ = prefs.uri + "\n" + station;
    publish({"viewer", 0, "", "", ""});
    return ConnectionCheck{Outcome::read_only, ""};
  }
  if (auto taken = claim_station(*connection_, station)) {
    if (!connection_->usable()) return refuse({Outcome::not_found, taken->detail});
    return refuse(*taken);
  }
  if (auto refused = recheck_confirmed(station)) return refused;
  connected_to_ = prefs.uri + "\n" + station;
  ++connections_;
  return std::nullopt;
}

// A standby promoted after a failover lacks what the old primary confirmed
// after the last change it had streamed to it (PostgreSQL's replication is
// asynchronous unless the administrator makes it synchronous). So on a server
// whose history (system and timeline) is not the one the ledger's
// confirmations were given on, every confirmed entry is looked up, and what
// the server lacks is pending again. A server that does not tell its history
// is checked on every connection. The refusal, with the status set.
std::optional<ConnectionCheck> CentralSync::recheck_confirmed(const std::string& station) {
  pg::Connection& c = *connection_;
  auto history = c.exec(
      "SELECT s.system_identifier || '/' || substr(pg_walfile_name(pg_current_wal_lsn()), 1, 8)"
      " FROM pg_control_system() s");
  std::string server_on;
  if (auto* rows = std::get_if<pg::Rows>(&history)) server_on = rows->text(0, 0);
  else if (!c.usable()) return refused_work(std::get<pg::Failure>(history));
  if (!server_on.empty() && server_on == ledger_->confirmed_on()) return std::nullopt;
  size_t lost = 0;
  if (auto failure = find_lost(station, lost)) return refused_work(*failure);
  ledger_->set_confirmed_on(server_on);
  if (auto saved = ledger_->save(); !saved.ok()) {
    publish({"error", ledger_->pending_count(), "", "the sync ledger cannot be written: " + saved.error(), ""});
    return ConnectionCheck{Outcome::error, saved.error()};
  }
  if (lost > 0) publish({"pending", ledger_->pending_count(), "", "", ""});
  return std::nullopt;
}

// The look-up itself: each confirmed tightening, note and hidden mark of
// this station against the server's rows. How many entries had lost something.
std::optional<pg::Failure> CentralSync::find_lost(const std::string& station, size_t& lost) {
  const std::vector<std::string> ids = ledger_->confirmed_ids();
  if (ids.empty()) return std::nullopt;
  std::string confirmed;
  confirmed.reserve(ids.size() * 64);
  for (const std::string& id : ids) {
    const LedgerEntry& e = ledger_->entry(id);
    pg::copy_field(confirmed, e.dev.serial, true);
    pg::copy_field(confirmed, e.dev.serial.empty() ? station : std::string());
    pg::copy_field(confirmed, e.key);
    pg::copy_field(confirmed, e.note_done && e.note_at != 0 ? pg::Param(e.note) : std::nullopt);
    pg::copy_field(confirmed, e.hidden_done && e.hidden != -1 ? pg::Param(utc_text(e.hidden_at)) : std::nullopt);
    const bool assigned = e.assigned_done && e.assigned_at != 0;
    pg::copy_field(confirmed, assigned ? pg::Param(e.assigned.part) : std::nullopt);
    pg::copy_field(confirmed, assigned ? pg::Param(e.assigned.batch) : std::nullopt);
    pg::copy_field(confirmed, assigned ? pg::Param(e.assigned.operator_name) : std::nullopt);
    confirmed += '\n';
  }
  pg::Connection& c = *connection_;
  auto fail = [&c](pg::Failure f) {
    if (c.usable()) c.run("ROLLBACK");
    return std::optional<pg::Failure>(std::move(f));
  };
  if (auto f = begin_sync_transaction(c)) return fail(*f);
  if (auto f = c.run("CREATE TEMP TABLE confirmed_here (wrench_serial text, station_part text, record_key text,"
                     " note text, hidden_at timestamptz, part_id text, batch text, operator_name text)"
                     " ON COMMIT DROP"))
    return fail(*f);
  if (auto f = c.copy_in("COPY confirmed_here FROM STDIN", confirmed)) return fail(*f);
  // A note is the server's clock's (its time says nothing of ours): ours is
  // lost when the server shows another and its history has no change by this
  // station to ours. A mark's time is this station's own.
  auto missing = c.exec(
      "SELECT wrench_serial, record_key, tightening_lost, note_lost, mark_lost, assignment_lost FROM ("
      " SELECT h.wrench_serial, h.record_key, t.record_key IS NULL AS tightening_lost,"
      "        h.note IS NOT NULL AND t.note IS DISTINCT FROM h.note AND NOT EXISTS ("
      "          SELECT 1 FROM torque_note_history n WHERE n.wrench_serial = h.wrench_serial"
      "             AND n.station_part = h.station_part AND n.record_key = h.record_key"
      "             AND n.station = $1 AND n.new_note = h.note) AS note_lost,"
      "        h.hidden_at IS NOT NULL AND (m.changed_at IS NULL OR m.changed_at < h.hidden_at) AS mark_lost,"
      "        h.part_id IS NOT NULL AND (t.part_id, t.batch, t.operator_name) IS DISTINCT FROM"
      "          (h.part_id, h.batch, h.operator_name) AND NOT EXISTS ("
      "          SELECT 1 FROM torque_assignment_history a WHERE a.wrench_serial = h.wrench_serial"
      "             AND a.station_part = h.station_part AND a.record_key = h.record_key AND a.station = $1"
      "             AND (a.part_id, a.batch, a.operator_name) = (h.part_id, h.batch, h.operator_name))"
      "          AS assignment_lost"
      "   FROM confirmed_here h"
      "   LEFT JOIN torque_tightenings t"
      "     ON t.wrench_serial = h.wrench_serial AND t.station_part = h.station_part AND t.record_key = h.record_key"
      "   LEFT JOIN torque_hidden_marks m"
      "     ON m.wrench_serial = h.wrench_serial AND m.station_part = h.station_part AND m.record_key = h.record_key"
      "    AND m.station = $1) found"
      " WHERE tightening_lost OR note_lost OR mark_lost OR assignment_lost",
      {station});
  if (auto* f = std::get_if<pg::Failure>(&missing)) return fail(*f);
  if (auto f = c.run("COMMIT")) return fail(*f);
  const pg::Rows& rows = std::get<pg::Rows>(missing);
  for (int i = 0; i < rows.size(); ++i)
    ledger_->reopen(Ledger::identity(rows.text(i, 0), rows.text(i, 1)), rows.text(i, 2) == "t",
                    rows.text(i, 3) == "t", rows.text(i, 4) == "t", rows.text(i, 5) == "t");
  lost = static_cast<size_t>(rows.size());
  return std::nullopt;
}

// Sends every pending change in batches; each confirmed batch is written to
// the ledger at once. The refusal, with the status set.
std::optional<ConnectionCheck> CentralSync::send(const std::string& station) {
  for (;;) {
    {
      std::lock_guard lock(mutex_);
      if (stopping_) return ConnectionCheck{Outcome::error, "stopping"};
    }
    std::vector<std::string> ids = ledger_->pending_ids(timing_.batch);
    if (ids.empty()) return std::nullopt;
    std::vector<std::string> conflicting;
    if (auto failure = send_batch(ids, station, conflicting)) return refused_work(*failure);
    for (const std::string& id : ids) {
      LedgerEntry& e = ledger_->entry(id);
      e.uploaded = true;
      e.note_done = true;
      e.assigned_done = true;
      e.hidden_done = true;
    }
    // Held by the server with other values: kept as a conflict, never uploaded.
    for (const std::string& id : conflicting) {
      LedgerEntry& e = ledger_->entry(id);
      e.uploaded = false;
      e.note_done = e.note_at == 0;
      e.assigned_done = e.assigned_at == 0;
      e.conflict = true;
    }
    if (!conflicting.empty()) conflicts_ = ledger_->conflict_count();
    if (auto saved = ledger_->save(); !saved.ok()) {
      publish({"error", ledger_->pending_count(), "", "the sync ledger cannot be written: " + saved.error(), ""});
      return ConnectionCheck{Outcome::error, saved.error()};
    }
    publish({"pending", ledger_->pending_count(), "", "", ""});
  }
}

// One transaction: the tightenings the server may lack (with their notes
// when changed here) and the hidden marks, each mark taken only when newer
// than what the server holds, so that sending a batch again changes nothing.
// A tightening the server holds with other values is left out, kept in
// torque_conflicts (once per difference) and named in `conflicting`. A note
// is taken when it differs from the server's: the last change the server
// receives is the one kept, and torque_note_history keeps every one.
std::optional<pg::Failure> CentralSync::send_batch(const std::vector<std::string>& ids, const std::string& station,
                                                   std::vector<std::string>& conflicting) {
  std::string tightenings, marks;
  const std::string offset = std::to_string(utc_offset_minutes());
  for (const std::string& id : ids) {
    const LedgerEntry& e = ledger_->entry(id);
    if (!e.uploaded || !e.note_done || !e.assigned_done) {
      std::optional<RecordFields> fields = fields_of_key(e.key);
      if (fields) tightening_line(tightenings, e, *fields, station, offset);
    }
    if (!e.hidden_done) mark_line(marks, e, station);
  }
  pg::Connection& c = *connection_;
  auto fail = [&c](pg::Failure f) {
    if (c.usable()) c.run("ROLLBACK");
    return std::optional<pg::Failure>(std::move(f));
  };
  if (auto f = begin_sync_transaction(c)) return fail(*f);
  if (!tightenings.empty()) {
    if (auto f = c.run("CREATE TEMP TABLE incoming_tightenings ON COMMIT DROP AS"
                       " SELECT " + std::string(kTighteningColumns) + " FROM torque_tightenings WITH NO DATA"))
      return fail(*f);
    if (auto f = c.copy_in("COPY incoming_tightenings (" + std::string(kTighteningColumns) + ") FROM STDIN",
                           tightenings))
      return fail(*f);
    // Its real size, so that the comparison looks the stored rows up by key.
    if (auto f = c.run("ANALYZE incoming_tightenings")) return fail(*f);
    if (auto f = c.run("CREATE TEMP TABLE differing ON COMMIT DROP AS SELECT * FROM"
                       " (SELECT i.wrench_serial, i.station_part, i.record_key, " + differences_sql() +
                       "   AS differences FROM incoming_tightenings i JOIN torque_tightenings t"
                       "   USING (wrench_serial, station_part, record_key)) d WHERE differences <> ''"))
      return fail(*f);
    auto found = c.exec("SELECT wrench_serial, record_key FROM differing");
    if (auto* f = std::get_if<pg::Failure>(&found)) return fail(*f);
    const pg::Rows& rows = std::get<pg::Rows>(found);
    if (rows.size() > 0) {
      if (auto f = c.run("INSERT INTO torque_conflicts (wrench_serial, station_part, record_key, station, differences)"
                         " SELECT d.wrench_serial, d.station_part, d.record_key, $1, d.differences FROM differing d"
                         " WHERE NOT EXISTS (SELECT 1 FROM torque_conflicts k WHERE k.wrench_serial = d.wrench_serial"
                         "   AND k.station_part = d.station_part AND k.record_key = d.record_key"
                         "   AND k.station = $1 AND k.differences = d.differences)",
                         {station}))
        return fail(*f);
      if (auto f = c.run("DELETE FROM incoming_tightenings i USING differing d WHERE i.wrench_serial = d.wrench_serial"
                         " AND i.station_part = d.station_part AND i.record_key = d.record_key"))
        return fail(*f);
    }
    if (auto f = c.run("INSERT INTO torque_tightenings AS t (" + std::string(kTighteningColumns) + ")"
                       " SELECT " + kTighteningColumns + " FROM incoming_tightenings"
                       " ON CONFLICT (wrench_serial, station_part, record_key) DO UPDATE"
                       // each of the note and the assignment only when sent, and different
                       " SET note = CASE WHEN " + kNoteSent + " THEN excluded.note ELSE t.note END,"
                       "     note_station = CASE WHEN " + kNoteSent + " THEN excluded.note_station ELSE t.note_station END,"
                       "     part_id = CASE WHEN " + kAssignmentSent + " THEN excluded.part_id ELSE t.part_id END,"
                       "     batch = CASE WHEN " + kAssignmentSent + " THEN excluded.batch ELSE t.batch END,"
                       "     operator_name = CASE WHEN " + kAssignmentSent + " THEN excluded.operator_name"
                       "                     ELSE t.operator_name END,"
                       "     assign_station = CASE WHEN " + kAssignmentSent + " THEN excluded.assign_station"
                       "                      ELSE t.assign_station END"
                       " WHERE " + kNoteSent + " OR " + kAssignmentSent))
      return fail(*f);
    for (int i = 0; i < rows.size(); ++i) conflicting.push_back(Ledger::identity(rows.text(i, 0), rows.text(i, 1)));
  }
  if (!marks.empty()) {
    if (auto f = c.run("CREATE TEMP TABLE incoming_marks (wrench_serial text, station_part text, record_key text,"
                       " hidden boolean, changed_at timestamptz) ON COMMIT DROP"))
      return fail(*f);
    if (auto f = c.copy_in("COPY incoming_marks FROM STDIN", marks)) return fail(*f);
    if (auto f = c.run("INSERT INTO torque_hidden_marks AS m"
                       " (wrench_serial, station_part, record_key, station, hidden, changed_at)"
                       " SELECT wrench_serial, station_part, record_key, $1, hidden, changed_at FROM incoming_marks"
                       // in key order, as every station does: the triggers lock the tightenings
                       // in that order, so two stations' batches never wait on each other in a ring
                       " ORDER BY wrench_serial, station_part, record_key"
                       " ON CONFLICT (wrench_serial, station_part, record_key, station) DO UPDATE"
                       " SET hidden = excluded.hidden, changed_at = excluded.changed_at"
                       " WHERE excluded.changed_at > m.changed_at",
                       {station}))
      return fail(*f);
  }
  if (auto f = c.run("COMMIT")) return fail(*f);
  return std::nullopt;
}

}  // namespace tl2::central
