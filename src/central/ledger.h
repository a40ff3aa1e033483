#pragma once
// What this station has sent to the central database and what the server has
// confirmed, kept in central-sync.json beside store.json so that unconfirmed
// work survives a restart. It also keeps when each note, assignment (part,
// batch, operator) and hidden mark last changed: the store does not say, so a change is stamped with the time this
// program first sees it in a saved store.
#include <cstdint>
#include <deque>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "store_digest.h"

namespace tl2::central {

// One tightening as this station knows it. Times are milliseconds since the
// epoch (0: never changed here).
struct LedgerEntry {
  WrenchIdentity dev;
  std::string key;
  std::string note;       // the note as last seen in the store
  int64_t note_at = 0;
  int64_t hidden_at = 0;
  Assignment assigned;    // the part, batch and operator as last seen in the store
  int64_t assigned_at = 0;
  // The flags together, as tens of thousands of entries stand in memory.
  bool uploaded = false;  // the server has the tightening
  bool note_done = true;  // the server has considered this note
  bool assigned_done = true;  // ... and this assignment
  int8_t hidden = -1;     // -1 never marked, 0 cleared (restored), 1 hidden here
  bool hidden_done = true;
  bool in_store = false;  // in the store's records at the last reading (not kept)
  // The server holds this tightening with other values (a torque_conflicts
  // row says which): never uploaded, its note not sent, until the program
  // starts again and asks once more (not kept).
  bool conflict = false;

  bool pending() const { return (!conflict && (!uploaded || !note_done || !assigned_done)) || !hidden_done; }
};

class Ledger {
 public:
  // The ledger for this server and station: its entries when the file is
  // for them, every change pending again when it was for another server.
  static Result<Ledger> load(const std::filesystem::path& file, const std::string& server);

  // Takes a reading of the store: new records, changed notes and assignments, deleted and
  // restored records, each stamped `now`. Whether anything changed.
  bool take(const StoreDigest& store, int64_t now);

  // Written to a temporary file, synced and renamed over the ledger.
  Result<Done> save() const;

  // Deleted keys that no entry has, in the order of the deleted list:
  // records deleted here before this station synced them (for instance
  // before the central database was turned on). Their values and wrench are
  // gone from the store, but the server may hold the same tightening, sent by
  // another station: the sync looks these keys up there.
  const std::vector<std::string>& unseen_deleted() const { return unseen_deleted_; }
  // Changes whenever the unseen deleted keys do.
  uint64_t unseen_generation() const { return unseen_generation_; }
  // A tightening the server holds whose key was deleted here: hidden by this
  // station from `now` on, the mark pending. False when the ledger has it.
  bool adopt_hidden(const WrenchIdentity& dev, const std::string& key, int64_t now);
  // Drops the unseen deleted keys that entries now have (after adopting).
  void settle_unseen();

  // The server history the confirmations were last given on: its system
  // identifier and timeline ("" when not known). A standby promoted after a
  // failover has the same system but the next timeline, and lacks what the
  // old primary confirmed after the last change it replicated: the entries
  // are then checked against the new primary (see reopen) before this
  // history is set to its own.
  const std::string& confirmed_on() const { return confirmed_on_; }
  void set_confirmed_on(std::string history) { confirmed_on_ = std::move(history); }
  // Identities of the entries whose tightening the server confirmed.
  std::vector<std::string> confirmed_ids() const;
  // What the server was found to lack of a confirmed entry is pending again:
  // the tightening (with its note, assignment and mark), the note, the
  // hidden mark, the assignment.
  void reopen(const std::string& id, bool tightening, bool note, bool mark, bool assignment = false);

  size_t pending_count() const;
  size_t conflict_count() const;
  // Identities of entries with work, at most `limit`.
  std::vector<std::string> pending_ids(size_t limit) const;
  // The entry of an identity; std::out_of_range when there is none.
  LedgerEntry& entry(const std::string& id);

  static std::string identity(const std::string& serial, const std::string& key);

 private:
  void take_unseen(const std::vector<std::string>& deleted, const std::unordered_set<std::string_view>& known);

  std::filesystem::path file_;
  std::string server_;
  std::string confirmed_on_;
  LedgerEntry* find(std::string_view serial, std::string_view key);
  // The entry of this wrench and key, a new one (with them set) when there
  // was none; whether it is new.
  std::pair<LedgerEntry*, bool> add(const std::string& serial, const std::string& key);
  void index_at(size_t position);

  // The entries one after another, and an open-addressed index of their
  // positions (plus one; 0 is a free slot) by wrench and key: a map keyed by
  // identity texts would hold every serial and key twice.
  std::deque<LedgerEntry> entries_;
  std::vector<uint32_t> index_;
  std::vector<std::string> unseen_deleted_;  // of the last reading, not kept
  uint64_t unseen_generation_ = 0;
};

}  // namespace tl2::central
