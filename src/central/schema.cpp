#include "schema.h"

#include <algorithm>
#include <array>
#include <variant>

#include "migrations.h"

namespace tl2::central {

namespace {

bool has(const std::string& text, const char* part) { return text.find(part) != std::string::npos; }

// The tables and view of the schema with the columns the program reads and
// writes; a server whose objects lack one is not ours to write to.
constexpr std::array<std::pair<const char*, const char*>, 27> kExpectedColumns = {{
    {"torque_schema_version", "version"},
    {"torque_stations", "station"},
    {"torque_stations", "login"},
    {"torque_tightenings", "wrench_serial"},
    {"torque_tightenings", "station_part"},
    {"torque_tightenings", "record_key"},
    {"torque_tightenings", "angle_torque_raw"},
    {"torque_tightenings", "first_utc_offset_minutes"},
    {"torque_tightenings", "note_changed_at"},
    {"torque_tightenings", "note_station"},
    {"torque_hidden_marks", "station"},
    {"torque_hidden_marks", "hidden"},
    {"torque_hidden_marks", "changed_at"},
    {"torque_records", "tightened_at"},
    {"torque_records", "angle_torque"},
    {"torque_records", "hidden_by"},
    {"torque_hour_counts", "hour"},
    {"torque_hour_counts", "tightenings"},
    {"torque_conflicts", "differences"},
    {"torque_note_history", "new_note"},
    {"torque_mark_history", "hidden"},
    {"torque_wrench_stations", "last_day"},
    {"torque_reading_counts", "actual_torque_raw"},
    {"torque_tightenings", "part_id"},
    {"torque_tightenings", "operator_name"},
    {"torque_tightenings", "assign_station"},
    {"torque_assignment_history", "part_id"},
}};

ConnectionCheck failed(const pg::Failure& failure) { return {Outcome::error, failure.text}; }

}  // namespace

const char* outcome_code(Outcome outcome) {
  switch (outcome) {
    case Outcome::ready: return "ready";
    case Outcome::ready_to_migrate: return "ready_to_migrate";
    case Outcome::read_only: return "read_only";
    case Outcome::not_found: return "not_found";
    case Outcome::login_refused: return "login_refused";
    case Outcome::database_missing: return "database_missing";
    case Outcome::tls_untrusted: return "tls_untrusted";
    case Outcome::schema_newer: return "schema_newer";
    case Outcome::schema_unexpected: return "schema_unexpected";
    case Outcome::no_rights: return "no_rights";
    case Outcome::station_unbound: return "station_unbound";
    case Outcome::bad_uri: return "bad_uri";
    case Outcome::error: return "error";
  }
  return "error";
}

std::optional<ConnectionCheck> check_uri(const std::string& uri) {
  if (uri.rfind("postgresql://", 0) != 0 && uri.rfind("postgres://", 0) != 0)
    return ConnectionCheck{Outcome::bad_uri, "the connection must be a postgresql:// URI"};
  char* error = nullptr;
  PQconninfoOption* options = PQconninfoParse(uri.c_str(), &error);
  if (!options) {
    std::string text = error ? error : "the URI cannot be read";
    PQfreemem(error);
    while (!text.empty() && text.back() == '\n') text.pop_back();
    return ConnectionCheck{Outcome::bad_uri, text};
  }
  bool password = false;
  for (PQconninfoOption* o = options; o->keyword; ++o)
    if (std::string(o->keyword) == "password" && o->val && *o->val) password = true;
  PQconninfoFree(options);
  if (password) return ConnectionCheck{Outcome::bad_uri, "the URI must not carry a password"};
  return std::nullopt;
}

ConnectionCheck classify_refusal(const pg::Connection::Refusal& refusal) {
  const std::string& t = refusal.text;
  if (has(t, "certificate") || has(t, "SSL error") || has(t, "does not match host name"))
    return {Outcome::tls_untrusted, t};
  if (refusal.needed_password || has(t, "password authentication failed") || has(t, "no password supplied") ||
      has(t, "authentication failed") || (has(t, "role \"") && has(t, "does not exist")) ||
      has(t, "no pg_hba.conf entry"))
    return {Outcome::login_refused, t};
  if (has(t, "database \"") && has(t, "does not exist")) return {Outcome::database_missing, t};
  if (has(t, "Connection refused") || has(t, "could not translate host name") || has(t, "timeout expired") ||
      has(t, "No route to host") || has(t, "Network is unreachable") || has(t, "could not connect") ||
      has(t, "server closed the connection") || has(t, "No such file or directory"))
    return {Outcome::not_found, t};
  // A server starting, stopping or recovering (57P03, 57P01) and one whose
  // connection slots are all taken (53300) will take us again in a moment:
  // as good as not there, not a refusal of our work.
  if (has(t, "the database system is") || has(t, "too many clients") || has(t, "too many connections") || has(t, "remaining connection slots") ||
      has(t, "terminating connection due to administrator command"))
    return {Outcome::not_found, t};
  // Only standbys answered where a writable server is wanted (or the other
  // way round): in a failover the standby is promoted in a moment.
  if (has(t, "session is read-only") || has(t, "server is in hot standby mode") ||
      has(t, "server is not in hot standby mode") || has(t, "session is not read-only"))
    return {Outcome::not_found, t};
  return {Outcome::error, t};
}

int known_schema_version() { return migrations().empty() ? 0 : migrations().back().version; }

ConnectionCheck check_schema(pg::Connection& c) {
  auto state = c.exec(
      "SELECT to_regclass('torque_schema_version') IS NOT NULL,"
      " (SELECT count(*) FROM pg_class k JOIN pg_namespace n ON n.oid = k.relnamespace"
      "   WHERE n.nspname = current_schema() AND k.relname = ANY ($1::text[])),"
      " has_schema_privilege(current_schema(), 'CREATE'),"
      " (SELECT count(*) FROM pg_roles WHERE rolname IN ('tl2_station', 'tl2_viewer', 'tl2_quality')) = 3"
      "   OR (SELECT rolcreaterole FROM pg_roles WHERE rolname = current_user)",
      {"{torque_stations,torque_tightenings,torque_hidden_marks,torque_records}"});
  if (auto* f = std::get_if<pg::Failure>(&state)) return failed(*f);
  const pg::Rows& row = std::get<pg::Rows>(state);
  const bool versioned = row.text(0, 0) == "t";
  const bool others = row.text(0, 1) != "0";
  const bool may_migrate = row.text(0, 2) == "t" && row.text(0, 3) == "t";
  const int known = known_schema_version();
  if (!versioned) {
    if (others) return {Outcome::schema_unexpected, "tables of this program's names without its schema version"};
    if (may_migrate) return {Outcome::ready_to_migrate, ""};
    return {Outcome::no_rights, "the schema is absent and this login may not create it"};
  }
  auto version = c.exec("SELECT coalesce(max(version), 0) FROM torque_schema_version");
  if (auto* f = std::get_if<pg::Failure>(&version)) return {Outcome::schema_unexpected, f->text};
  const int found = std::stoi(std::get<pg::Rows>(version).text(0, 0));
  if (found > known)
    return {Outcome::schema_newer, "schema version " + std::to_string(found) + ", this program knows " +
                                       std::to_string(known)};
  if (found < known) {
    if (may_migrate) return {Outcome::ready_to_migrate, ""};
    return {Outcome::no_rights, "schema version " + std::to_string(found) + " is older than " +
                                    std::to_string(known) + " and this login may not migrate it"};
  }
  std::string tables = "{", columns = "{";
  for (const auto& [table, column] : kExpectedColumns) {
    tables += std::string(tables.size() > 1 ? "," : "") + table;
    columns += std::string(columns.size() > 1 ? "," : "") + column;
  }
  auto missing = c.exec(
      "SELECT string_agg(e.t || '.' || e.c, ', ') FROM unnest($1::text[], $2::text[]) AS e(t, c)"
      " WHERE NOT EXISTS (SELECT 1 FROM information_schema.columns i WHERE i.table_schema = current_schema()"
      "                    AND i.table_name = e.t AND i.column_name = e.c)",
      {tables + "}", columns + "}"});
  if (auto* f = std::get_if<pg::Failure>(&missing)) return failed(*f);
  if (auto gone = std::get<pg::Rows>(missing).at(0, 0))
    return {Outcome::schema_unexpected, "missing: " + *gone};
  return {Outcome::ready, ""};
}

Result<Done> migrate(pg::Connection& c) {
  if (auto f = c.run("BEGIN")) return Result<Done>::fail(f->text);
  auto fail = [&c](const std::string& text) {
    c.run("ROLLBACK");
    return Result<Done>::fail(text);
  };
  // Two stations starting at once: one migrates, the other then finds it done.
  if (auto f = c.run("SELECT pg_advisory_xact_lock(hashtext('torquelink2 schema'))")) return fail(f->text);
  auto exists = c.exec("SELECT to_regclass('torque_schema_version') IS NOT NULL");
  if (auto* f = std::get_if<pg::Failure>(&exists)) return fail(f->text);
  int found = 0;
  if (std::get<pg::Rows>(exists).text(0, 0) == "t") {
    auto version = c.exec("SELECT coalesce(max(version), 0) FROM torque_schema_version");
    if (auto* f = std::get_if<pg::Failure>(&version)) return fail(f->text);
    found = std::stoi(std::get<pg::Rows>(version).text(0, 0));
  }
  for (const Migration& m : migrations()) {
    if (m.version <= found) continue;
    if (auto f = c.run_script(m.sql)) return fail(std::string(m.name) + ": " + f->text);
  }
  if (auto f = c.run("COMMIT")) return Result<Done>::fail(f->text);
  return Done{};
}

bool identity_checked(const pg::Connection& c) { return c.option("sslmode") == "verify-full"; }

std::optional<bool> may_write(pg::Connection& c) {
  auto rows = c.exec("SELECT has_any_column_privilege('torque_tightenings', 'INSERT')");
  if (std::get_if<pg::Failure>(&rows)) return std::nullopt;
  return std::get<pg::Rows>(rows).text(0, 0) == "t";
}

namespace {

// A text as an SQL literal, for the statement the refusal shows.
std::string literal(const std::string& text) {
  std::string out = "'";
  for (char ch : text) out += ch == '\'' ? std::string("''") : std::string(1, ch);
  return out + "'";
}

// How the administrator binds a name, in the refusal's words.
ConnectionCheck unbound(const std::string& station, const std::string& login) {
  return {Outcome::station_unbound,
          "the station name " + station + " is not bound to the login " + login +
              ": the database's owner binds it (INSERT INTO torque_stations (station, login) VALUES (" +
              literal(station) + ", " + literal(login) + ")), or use the station name " + login};
}

// Who holds the name: nothing when nobody, else whether it is this login and
// this login's name; the failure when the server did not answer.
struct Holder {
  std::optional<std::string> login;  // the holder, when bound
  std::string me;
  bool mine = false;
};
std::variant<Holder, pg::Failure> holder_of(pg::Connection& c, const std::string& station) {
  auto rows = c.exec("SELECT current_user, (SELECT login FROM torque_stations WHERE station = $1),"
                     " (SELECT login = current_user FROM torque_stations WHERE station = $1)",
                     {station});
  if (auto* f = std::get_if<pg::Failure>(&rows)) return *f;
  const pg::Rows& r = std::get<pg::Rows>(rows);
  return Holder{r.at(0, 1), r.text(0, 0), r.text(0, 2) == "t"};
}

std::optional<ConnectionCheck> taken(const Holder& h, const std::string& station) {
  if (h.login && !h.mine)
    return ConnectionCheck{Outcome::station_unbound, "the station name " + station + " belongs to the login " + *h.login};
  return std::nullopt;
}

// Whether this login owns the stations table (and so may bind any name).
bool owns_stations(pg::Connection& c) {
  auto rows = c.exec("SELECT pg_has_role(current_user, relowner, 'USAGE') FROM pg_class"
                     " WHERE oid = 'torque_stations'::regclass");
  return !std::get_if<pg::Failure>(&rows) && std::get<pg::Rows>(rows).text(0, 0) == "t";
}

}  // namespace

std::optional<ConnectionCheck> check_station(pg::Connection& c, const std::string& station) {
  auto held = holder_of(c, station);
  if (auto* f = std::get_if<pg::Failure>(&held)) return failed(*f);
  const Holder& h = std::get<Holder>(held);
  if (auto refused = taken(h, station)) return refused;
  if (!h.login && station != h.me && !owns_stations(c)) return unbound(station, h.me);
  return std::nullopt;
}

std::optional<ConnectionCheck> claim_station(pg::Connection& c, const std::string& station) {
  auto held = holder_of(c, station);
  if (auto* f = std::get_if<pg::Failure>(&held)) return failed(*f);
  const Holder& h = std::get<Holder>(held);
  if (auto refused = taken(h, station)) return refused;
  if (h.login) return std::nullopt;
  if (auto f = c.run("INSERT INTO torque_stations (station) VALUES ($1) ON CONFLICT (station) DO NOTHING",
                     {station})) {
    // A row policy refused it: the name is not this login's to take.
    if (f->sqlstate == "42501") return unbound(station, h.me);
    return failed(*f);
  }
  return check_station(c, station);
}

}  // namespace tl2::central
