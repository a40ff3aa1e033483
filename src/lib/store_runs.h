#pragma once
// A store document that arrives in parts. The page keeps its records' JSON
// text in runs of about a thousand records and names each run's text with a
// key of its own; a save sends only the runs this holder does not have yet,
// then the document's other members and the order of its runs. A change in a
// store of tens of thousands of records so crosses the bridge as one run,
// not as the whole store.
//
// Each run is read once, when it arrives, and kept as the store file writes
// it; a save then joins the kept texts with the document's other members and
// never reads the whole store again.
#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "reply.h"
#include "result.h"

namespace tl2 {

// Runs that no document has named yet are dropped past either bound: the
// page sends a document right after its runs, so such runs are left over from
// a save that never finished. The size is far above the text of any store the
// page keeps (131,070 records are about 30 MB).
inline constexpr std::size_t kUnnamedRunsMaxBytes = std::size_t{256} << 20;
inline constexpr std::chrono::seconds kUnnamedRunsMaxAge{120};

class StoreRuns {
 public:
  using Clock = std::chrono::steady_clock;

  explicit StoreRuns(std::size_t unnamed_max_bytes = kUnnamedRunsMaxBytes) : unnamed_max_bytes_(unnamed_max_bytes) {}

  // Reads and keeps runs (an object: key -> the JSON text of records
  // separated by commas) for the documents that follow. A run must be whole
  // JSON values that still load when placed in the store's records list
  // (nesting included); one that does not fails the message and none of it
  // is kept.
  Result<Done> take(const Json& runs, Clock::time_point now = Clock::now());

  // The store file's text of `members` (an object without "records") with
  // "records" made of the runs named in `order`, as pieces to be written one
  // after another; they stay valid until the next call. Afterwards exactly
  // these runs are held; a key never taken fails the document and drops every
  // run, so that the page sends them all again.
  Result<std::vector<std::string_view>> document(const Json& members, const Json& order,
                                                 Clock::time_point now = Clock::now());

  // The text of every run held, for tests and figures.
  std::size_t held_bytes() const { return named_bytes_ + unnamed_bytes_; }

 private:
  struct Run {
    std::string text;  // the records as store.json writes them, separated by commas
    Clock::time_point taken;
  };
  void drop_stale_unnamed(Clock::time_point now);

  std::unordered_map<std::string, Run> named_;    // the runs of the last document
  std::unordered_map<std::string, Run> unnamed_;  // runs sent since
  std::size_t unnamed_max_bytes_;
  std::size_t named_bytes_ = 0;
  std::size_t unnamed_bytes_ = 0;
  std::string head_;  // the document's text up to its records' first run
  std::string tail_;  // and after the last
};

}  // namespace tl2
