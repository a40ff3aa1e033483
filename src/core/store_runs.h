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
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "reply.h"
#include "result.h"

namespace tl2 {

// The runs held that no document has named yet may add up to this size; a
// message that would bring more is refused and none of it is kept, so the
// page learns of it (a run it was told is held is never dropped). The size is
// far above the text of any store the page keeps (131,070 records are about
// 30 MB): only a page that sends runs without end reaches it.
inline constexpr std::size_t kUnnamedRunsMaxBytes = std::size_t{256} << 20;

using RunText = std::shared_ptr<const std::string>;

// One document as the store file writes it: `head`, the runs' texts joined
// by commas, `tail`. Its texts are shared with the holder, so a copy taken
// for a write in the background stays whole while later documents come in.
struct StoreDocument {
  std::string head;  // the document's text up to its records' first run
  std::string tail;  // and after the last
  std::vector<std::string> keys;
  std::vector<RunText> runs;  // the text of each key's run
  Json central;               // its prefs.central, for whoever hears of saves

  // The pieces to write one after another; valid while this lives.
  std::vector<std::string_view> parts() const;
  std::size_t bytes() const;
};

class StoreRuns {
 public:
  explicit StoreRuns(std::size_t unnamed_max_bytes = kUnnamedRunsMaxBytes) : unnamed_max_bytes_(unnamed_max_bytes) {}

  // Reads and keeps runs (an object: key -> the JSON text of records
  // separated by commas) for the documents that follow. A run must be whole
  // JSON values that still load when placed in the store's records list
  // (nesting included); one that does not fails the message and none of it
  // is kept, as none is when the runs not yet named would pass their bound.
  // A run once taken is held until a document leaves it out.
  Result<Done> take(const Json& runs);

  // The keys in `order` that name no run held, each once, in order: a
  // document naming them cannot be written, and the page sends them again.
  std::vector<std::string> missing(const Json& order) const;

  // The store file's text of `members` (an object without "records") with
  // "records" made of the runs named in `order`, as pieces to be written one
  // after another; they stay valid until the next call. Afterwards exactly
  // these runs are held. A key that names no run held (see `missing`) fails
  // the document and leaves every run held as it was.
  Result<std::vector<std::string_view>> document(const Json& members, const Json& order);

  // The last document made, shared; null before the first.
  std::shared_ptr<const StoreDocument> last() const { return last_; }

  // The text of every run held, for tests and figures.
  std::size_t held_bytes() const { return named_bytes_ + unnamed_bytes_; }

 private:
  bool holds(const std::string& key) const { return named_.contains(key) || unnamed_.contains(key); }

  // Each run's text: its records as store.json writes them, separated by commas.
  std::unordered_map<std::string, RunText> named_;    // the runs of the last document
  std::unordered_map<std::string, RunText> unnamed_;  // runs sent since
  std::size_t unnamed_max_bytes_;
  std::size_t named_bytes_ = 0;
  std::size_t unnamed_bytes_ = 0;
  std::shared_ptr<const StoreDocument> last_;
};

}  // namespace tl2
