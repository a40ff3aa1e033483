#pragma once
// Saves proportional to the change. Each acknowledged save of a document made
// from runs (see StoreRuns) appends what changed to "store.journal" beside
// store.json, synced before the reply: the text of the runs store.json and
// the journal do not hold yet, the places of those they hold, in order, and
// the document's other members. The journal is folded into store.json (a
// whole, valid store: temporary file, sync, rename, folder sync) on a thread
// of its own once it has grown past its bound, at once while the store's
// listener reads the file, and at close; at start, store.json and the
// journal's whole entries give the document, which is then folded in.
//
// The journal names the store.json it extends by its size and a hash of its
// text, so it is applied to that file only: a fold killed between its
// renames leaves a journal naming the old file, which the new one holds. A
// torn last entry (a kill during its write) was never acknowledged and is
// ignored. A journal that is not whole otherwise (garbage, an entry past its
// bound, places outside the files) is kept aside under a name of its own;
// the entries before the fault are applied, and the load says so.
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>

#include "host.h"
#include "result.h"
#include "store.h"
#include "store_runs.h"

namespace tl2 {

struct JournalBounds {
  // A save whose entry would pass this, or half of its document, writes
  // store.json whole instead: the journal never holds more than the store.
  std::size_t entry_max_bytes = std::size_t{64} << 20;
  // The journal is folded in once it holds more than this, or more than
  // store.json's size divided by `fold_after_store_share`: a note edit in a
  // store of a million records (one run) then costs one append, and the
  // fold (the whole file) comes once in a few hundred edits.
  std::size_t fold_after_bytes = std::size_t{8} << 20;
  std::size_t fold_after_store_share = 4;
};

// A store text's identity in a journal: its size and a 64-bit hash.
struct StoreIdentity {
  std::uint64_t size = 0;
  std::uint64_t hash = 0;
  bool operator==(const StoreIdentity&) const = default;
};
StoreIdentity identity_of(std::span<const std::string_view> parts);

struct JournalLoad {
  StoreLoad store;
  // Why a journal was not applied whole, and where it is kept; also written
  // to the standard error (the page's load has no place for it).
  std::optional<std::string> journal_set_aside;
  std::size_t entries_applied = 0;
};

class StoreJournal {
 public:
  explicit StoreJournal(JournalBounds bounds = {});
  // Stops the fold's thread; what the journal holds stays on disk.
  ~StoreJournal();
  StoreJournal(const StoreJournal&) = delete;
  StoreJournal& operator=(const StoreJournal&) = delete;

  // store.json with the journal's whole entries, folded into store.json
  // before the text is handed back.
  JournalLoad load(const std::filesystem::path& dir);

  // The page's document from runs, durable when Done: appended to the
  // journal, or store.json written whole. `host` hears of the save through
  // the store listener (at once, or after the fold when it reads the file).
  Result<Done> save(Host* host, const std::filesystem::path& dir, std::shared_ptr<const StoreDocument> document);

  // A whole document (save_store): store.json replaced, the journal dropped.
  Result<Done> save_whole(const std::filesystem::path& dir, std::span<const std::string_view> parts);

  // Folds what the journal holds into store.json and waits for it, then
  // stops the fold's thread (at close).
  Result<Done> close();

  // Waits until no fold is wanted or under way (tests and figures).
  void wait_idle();
  std::uint64_t journal_bytes() const;
  std::uint64_t folds() const;

 private:
  // Where a run's text is on disk: in store.json, or in the journal.
  struct Place {
    bool in_journal = false;
    std::uint64_t offset = 0;
    std::uint64_t size = 0;
  };
  using Places = std::unordered_map<std::string, Place>;

  void run_folds();
  Result<Done> fold();
  Result<Done> write_whole_locked(const std::filesystem::path& dir, std::span<const std::string_view> parts,
                                  const StoreDocument* document);
  Result<Done> append_locked(const StoreDocument& document);
  void forget_locked();
  void forget_loaded_locked();
  void find_loaded_runs_locked(const StoreDocument& document);
  bool fold_due_locked() const;

  const JournalBounds bounds_;
  std::mutex fold_mutex_;  // held by whoever writes store.json; taken before mutex_
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::filesystem::path dir_;
  std::optional<StoreIdentity> base_;  // the store.json the places refer to
  Places places_;
  // After a load, the page's runs (under keys of this run of the program)
  // are found in the store.json it loaded, read through this descriptor,
  // from where its records begin.
  int loaded_fd_ = -1;
  std::uint64_t loaded_records_at_ = 0;
  std::shared_ptr<const StoreDocument> current_;  // the last acknowledged document
  std::uint64_t generation_ = 0;                  // of current_
  int journal_fd_ = -1;
  std::uint64_t journal_size_ = 0;  // its whole entries, 0 when there is none
  Host* host_ = nullptr;
  bool fold_wanted_ = false;
  bool folding_ = false;
  bool stopping_ = false;
  std::uint64_t folds_ = 0;
  std::thread worker_;
};

}  // namespace tl2
