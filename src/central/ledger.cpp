#include "ledger.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <unordered_set>

#include "json_text.h"
#include "text.h"

namespace tl2::central {

namespace fs = std::filesystem;

namespace {

Json optional_number(const std::optional<int64_t>& n) { return n ? Json(*n) : Json(); }
std::optional<int64_t> number_of(const Json& v) {
  if (v.is_number_integer() || v.is_number_unsigned()) return v.get<int64_t>();
  return std::nullopt;
}

// One entry as a compact array: [serial, key, model, range, minPercent,
// uploaded, note, noteAt, noteDone, hidden, hiddenAt, hiddenDone], and when
// it was ever assigned [part, batch, operator, assignedAt, assignedDone]
// after them (a ledger of an older version has twelve members: never
// assigned).
constexpr size_t kPlainMembers = 12;
constexpr size_t kAssignedMembers = 17;

Json entry_json(const LedgerEntry& e) {
  Json a = Json::array({e.dev.serial, e.key, optional_number(e.dev.model), optional_number(e.dev.range),
                        optional_number(e.dev.min_percent), e.uploaded, e.note, e.note_at, e.note_done, e.hidden,
                        e.hidden_at, e.hidden_done});
  if (e.assigned_at != 0 || !e.assigned.empty()) {
    for (const Json& v : {Json(e.assigned.part), Json(e.assigned.batch), Json(e.assigned.operator_name),
                          Json(e.assigned_at), Json(e.assigned_done)})
      a.push_back(v);
  }
  return a;
}

bool assignment_of(const Json& a, LedgerEntry& e) {
  if (a.size() == kPlainMembers) return true;
  if (!a[12].is_string() || !a[13].is_string() || !a[14].is_string() || !a[15].is_number_integer() ||
      !a[16].is_boolean())
    return false;
  e.assigned = {a[12].get<std::string>(), a[13].get<std::string>(), a[14].get<std::string>()};
  e.assigned_at = a[15].get<int64_t>();
  e.assigned_done = a[16].get<bool>();
  return true;
}

std::optional<LedgerEntry> entry_of(const Json& a) {
  if (!a.is_array() || (a.size() != kPlainMembers && a.size() != kAssignedMembers) || !a[0].is_string() ||
      !a[1].is_string() || !a[5].is_boolean() || !a[6].is_string() || !a[7].is_number_integer() ||
      !a[8].is_boolean() || !a[9].is_number_integer() || !a[10].is_number_integer() || !a[11].is_boolean())
    return std::nullopt;
  LedgerEntry e;
  e.dev.serial = a[0].get<std::string>();
  e.key = a[1].get<std::string>();
  e.dev.model = number_of(a[2]);
  e.dev.range = number_of(a[3]);
  e.dev.min_percent = number_of(a[4]);
  e.uploaded = a[5].get<bool>();
  e.note = a[6].get<std::string>();
  e.note_at = a[7].get<int64_t>();
  e.note_done = a[8].get<bool>();
  e.hidden = static_cast<int8_t>(a[9].get<int>());
  e.hidden_at = a[10].get<int64_t>();
  e.hidden_done = a[11].get<bool>();
  if (!assignment_of(a, e)) return std::nullopt;
  return e;
}

}  // namespace

std::string Ledger::identity(const std::string& serial, const std::string& key) { return serial + '\x1f' + key; }

namespace {

size_t slot_hash(std::string_view serial, std::string_view key) {
  const size_t h = std::hash<std::string_view>()(key);
  return h ^ (std::hash<std::string_view>()(serial) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2));
}

}  // namespace

LedgerEntry* Ledger::find(std::string_view serial, std::string_view key) {
  if (index_.empty()) return nullptr;
  const size_t mask = index_.size() - 1;
  for (size_t slot = slot_hash(serial, key) & mask; index_[slot] != 0; slot = (slot + 1) & mask) {
    LedgerEntry& e = entries_[index_[slot] - 1];
    if (e.key == key && e.dev.serial == serial) return &e;
  }
  return nullptr;
}

void Ledger::index_at(size_t position) {
  const LedgerEntry& e = entries_[position];
  const size_t mask = index_.size() - 1;
  size_t slot = slot_hash(e.dev.serial, e.key) & mask;
  while (index_[slot] != 0) slot = (slot + 1) & mask;
  index_[slot] = static_cast<uint32_t>(position + 1);
}

std::pair<LedgerEntry*, bool> Ledger::add(const std::string& serial, const std::string& key) {
  if (LedgerEntry* e = find(serial, key)) return {e, false};
  if ((entries_.size() + 1) * 2 > index_.size()) {  // at most half full
    index_.assign(std::max<size_t>(64, index_.size() * 2), 0);
    for (size_t i = 0; i < entries_.size(); ++i) index_at(i);
  }
  LedgerEntry& e = entries_.emplace_back();
  e.dev.serial = serial;
  e.key = key;
  index_at(entries_.size() - 1);
  return {&e, true};
}

LedgerEntry& Ledger::entry(const std::string& id) {
  // Keys hold no \x1f; a serial might.
  const size_t cut = id.rfind('\x1f');
  LedgerEntry* e = cut == std::string::npos ? nullptr : find(std::string_view(id).substr(0, cut),
                                                             std::string_view(id).substr(cut + 1));
  if (!e) throw std::out_of_range("no ledger entry " + id);
  return *e;
}

Result<Ledger> Ledger::load(const fs::path& file, const std::string& server) {
  Ledger ledger;
  ledger.file_ = file;
  ledger.server_ = server;
  std::ifstream in(file, std::ios::binary);
  if (!in) return ledger;  // none yet
  std::stringstream text;
  text << in.rdbuf();
  std::string reason;
  std::optional<Json> doc = parse_json_text(text.str(), &reason);
  // An unreadable ledger costs a full resend, which the server takes without
  // duplicates; the note and mark times it held are lost with it.
  if (!doc || !doc->is_object() || !(*doc)["entries"].is_array()) return ledger;
  const bool same_server = doc->value("server", std::string()) == server;
  if (same_server) ledger.confirmed_on_ = doc->value("confirmedOn", std::string());
  for (const Json& item : (*doc)["entries"]) {
    std::optional<LedgerEntry> e = entry_of(item);
    // An entry whose key is no record key could never be sent.
    if (!e || !fields_of_key(e->key)) continue;
    if (!same_server) {
      // Another server: everything goes there again, with the times kept.
      e->uploaded = false;
      e->note_done = e->note_at == 0;
      e->assigned_done = e->assigned_at == 0;
      e->hidden_done = e->hidden == -1;
    }
    auto [slot, added] = ledger.add(e->dev.serial, e->key);
    if (added) *slot = std::move(*e);
  }
  return ledger;
}

namespace {

// An assignment seen again: changed here, or (restored, the record back
// from the wrench without one) left as the server has it, as a note is.
bool take_assignment(LedgerEntry& e, const Assignment& seen, int64_t now) {
  if (e.assigned == seen) return false;
  e.assigned = seen;
  if (e.hidden == 1 && seen.empty()) {
    e.assigned_done = true;
  } else {
    e.assigned_at = now;
    e.assigned_done = false;
  }
  return true;
}

}  // namespace

bool Ledger::take(const StoreDigest& store, int64_t now) {
  bool changed = false;
  for (LedgerEntry& e : entries_) e.in_store = false;
  for (const RecordDigest& r : store.records) {
    auto [found, added] = add(r.dev.serial, record_key(r.fields));
    LedgerEntry& e = *found;
    e.in_store = true;
    if (added) {
      e.dev = r.dev;
      e.note = r.note;
      e.note_at = r.note.empty() ? 0 : now;
      e.note_done = r.note.empty();
      e.assigned = r.assigned;
      e.assigned_at = r.assigned.empty() ? 0 : now;
      e.assigned_done = r.assigned.empty();
      changed = true;
    } else if (e.note != r.note && e.hidden == 1 && r.note.empty()) {
      // Restored: the record comes back from the wrench without its note.
      // Nobody cleared the note, so the server keeps it (a note never sent
      // is left behind with the deleted record, as here).
      e.note = r.note;
      e.note_done = true;
      changed = true;
    } else if (e.note != r.note) {
      e.note = r.note;
      e.note_at = now;
      e.note_done = false;
      changed = true;
    }
    if (!added) changed = take_assignment(e, r.assigned, now) || changed;
    if (e.hidden == 1) {  // restored on this station
      e.hidden = 0;
      e.hidden_at = now;
      e.hidden_done = false;
      changed = true;
    }
  }
  // Only the deleted keys are looked up, never a set of every entry's key:
  // the deleted list is short beside the records.
  const std::unordered_set<std::string_view> deleted(store.deleted.begin(), store.deleted.end());
  std::unordered_set<std::string_view> known;  // deleted keys that entries have
  for (LedgerEntry& e : entries_) {
    if (!deleted.count(e.key)) continue;
    known.insert(e.key);
    if (e.in_store || e.hidden == 1) continue;
    e.hidden = 1;
    e.hidden_at = now;
    e.hidden_done = false;
    changed = true;
  }
  take_unseen(store.deleted, known);
  return changed;
}

void Ledger::take_unseen(const std::vector<std::string>& deleted,
                         const std::unordered_set<std::string_view>& known) {
  std::vector<std::string> unseen;
  std::unordered_set<std::string_view> listed;
  for (const std::string& key : deleted) {
    // A text that is no record key names no tightening anywhere.
    if (known.count(key) || !listed.insert(key).second || !fields_of_key(key)) continue;
    unseen.push_back(key);
  }
  if (unseen == unseen_deleted_) return;
  unseen_deleted_ = std::move(unseen);
  ++unseen_generation_;
}

bool Ledger::adopt_hidden(const WrenchIdentity& dev, const std::string& key, int64_t now) {
  auto [found, added] = add(dev.serial, key);
  if (!added) return false;
  LedgerEntry& e = *found;
  e.dev = dev;
  e.uploaded = true;  // it is the server's own row
  e.hidden = 1;
  e.hidden_at = now;
  e.hidden_done = false;
  return true;
}

void Ledger::settle_unseen() {
  const std::vector<std::string> listed = unseen_deleted_;
  const std::unordered_set<std::string_view> unseen(listed.begin(), listed.end());
  std::unordered_set<std::string_view> known;
  for (const LedgerEntry& e : entries_)
    if (unseen.count(e.key)) known.insert(e.key);
  take_unseen(listed, known);
}

namespace {

// Writes everything of `text` to `fd`; the OS error text on failure.
Result<Done> write_out(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Result<Done>::fail(os_error_text(errno));
    text.remove_prefix(static_cast<size_t>(n));
  }
  return Done{};
}

}  // namespace

Result<Done> Ledger::save() const {
  // Written entry by entry, a piece at a time: the whole text of tens of
  // thousands of entries (several MiB) would stand in memory beside them at
  // every batch.
  constexpr size_t kPiece = 64 * 1024;
  const fs::path temp = file_.string() + ".tmp";
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return Result<Done>::fail(os_error_text(errno));
  auto written = [&]() -> Result<Done> {
    std::string text = "{\"server\":" + Json(server_).dump(-1, ' ', false, Json::error_handler_t::replace) +
                       ",\"confirmedOn\":" + Json(confirmed_on_).dump(-1, ' ', false, Json::error_handler_t::replace) +
                       ",\"entries\":[";
    text.reserve(kPiece + 1024);
    bool first = true;
    for (const LedgerEntry& e : entries_) {
      if (!first) text += ',';
      first = false;
      text += entry_json(e).dump(-1, ' ', false, Json::error_handler_t::replace);
      if (text.size() < kPiece) continue;
      if (auto out = write_out(fd, text); !out.ok()) return out;
      text.clear();
    }
    text += "]}";
    if (auto out = write_out(fd, text); !out.ok()) return out;
    if (::fsync(fd) != 0) return Result<Done>::fail(os_error_text(errno));
    return Done{};
  }();
  if (::close(fd) != 0 && errno != EINTR && written.ok()) written = Result<Done>::fail(os_error_text(errno));
  if (!written.ok()) {
    ::unlink(temp.c_str());
    return written;
  }
  if (::rename(temp.c_str(), file_.c_str()) != 0) return Result<Done>::fail(os_error_text(errno));
  return Done{};
}

size_t Ledger::pending_count() const {
  size_t n = 0;
  for (const LedgerEntry& e : entries_)
    n += (e.conflict ? 0 : !e.uploaded + !e.note_done + !e.assigned_done) + !e.hidden_done;
  return n;
}

size_t Ledger::conflict_count() const {
  size_t n = 0;
  for (const LedgerEntry& e : entries_) n += e.conflict;
  return n;
}

std::vector<std::string> Ledger::confirmed_ids() const {
  std::vector<std::string> ids;
  for (const LedgerEntry& e : entries_)
    if (e.uploaded) ids.push_back(identity(e.dev.serial, e.key));
  return ids;
}

void Ledger::reopen(const std::string& id, bool tightening, bool note, bool mark, bool assignment) {
  LedgerEntry& e = entry(id);
  if (tightening) {
    e.uploaded = false;
    // A lost row lost its note, assignment and mark with it.
    note = note || e.note_at != 0;
    mark = mark || e.hidden != -1;
    assignment = assignment || e.assigned_at != 0;
  }
  if (note) e.note_done = false;
  if (assignment) e.assigned_done = false;
  if (mark) e.hidden_done = false;
}

std::vector<std::string> Ledger::pending_ids(size_t limit) const {
  std::vector<std::string> ids;
  for (const LedgerEntry& e : entries_) {
    if (ids.size() >= limit) break;
    if (e.pending()) ids.push_back(identity(e.dev.serial, e.key));
  }
  return ids;
}

}  // namespace tl2::central
