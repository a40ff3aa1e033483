#pragma once
// A store document that arrives in parts. The page keeps its records' JSON
// text in runs of about a thousand records and names each run's text with a
// key of its own; a save sends only the runs this holder does not have yet,
// then the document's other members and the order of its runs. A change in a
// store of tens of thousands of records so crosses the bridge as one run,
// not as the whole store.
#include <string>
#include <unordered_map>

#include "reply.h"
#include "result.h"

namespace tl2 {

class StoreRuns {
 public:
  // Keeps runs (an object: key -> the JSON text of records separated by
  // commas) for the documents that follow.
  std::optional<std::string> take(const Json& runs);

  // `members` (an object without "records") with "records" made of the runs
  // named in `order`. Afterwards exactly these runs are held; a key never
  // taken fails the document and drops every run, so that the page sends
  // them all again.
  Result<Json> document(const Json& members, const Json& order);

 private:
  std::unordered_map<std::string, std::string> held_;
};

}  // namespace tl2
