#include "store_runs.h"

#include <unordered_set>

#include "json_text.h"
#include "store.h"
#include "store_listener.h"

namespace tl2 {

namespace {

// In the document a run's records sit in the records list, which sits in the
// document: the run is read as a list of its own, one level in.
constexpr std::size_t kRunListLevelsAbove = 1;

// The run's records as store.json writes them, separated by commas.
Result<std::string> store_form_of_run(const std::string& key, const std::string& text) {
  std::string list;
  list.reserve(text.size() + 2);
  list += '[';
  list += text;
  list += ']';
  std::string reason;
  std::optional<Json> records = parse_json_text(list, &reason, kRunListLevelsAbove);
  if (!records) return Result<std::string>::fail("the store's run " + key + " is not JSON: " + reason);
  if (records->empty()) return Result<std::string>::fail("the store's run " + key + " holds no records");
  std::string written = store_text(*records);
  return written.substr(1, written.size() - 2);
}

// One member as store_text writes it inside an object.
std::string member_text(const std::string& key, const Json& value) { return Json(key).dump() + ':' + store_text(value); }

}  // namespace

Result<Done> StoreRuns::take(const Json& runs) {
  if (!runs.is_object()) return Result<Done>::fail("the store's runs must be an object");
  std::vector<std::pair<std::string, RunText>> read;
  std::size_t bytes = unnamed_bytes_;
  for (const auto& [key, text] : runs.items()) {
    if (!text.is_string() || text.get_ref<const std::string&>().empty())
      return Result<Done>::fail("the store's run " + key + " is not a text of records");
    Result<std::string> written = store_form_of_run(key, text.get_ref<const std::string&>());
    if (!written.ok()) return Result<Done>::fail(written.error());
    if (auto held = unnamed_.find(key); held != unnamed_.end()) bytes -= held->second->size();
    bytes += written.value().size();
    read.emplace_back(key, std::make_shared<const std::string>(std::move(written.value())));
  }
  if (bytes > unnamed_max_bytes_)
    return Result<Done>::fail("the store's runs sent without a document would exceed " +
                              std::to_string(unnamed_max_bytes_) + " bytes; none of this message is kept");
  for (auto& [key, text] : read) unnamed_[key] = std::move(text);
  unnamed_bytes_ = bytes;
  return Done{};
}

std::vector<std::string> StoreRuns::missing(const Json& order) const {
  std::vector<std::string> keys;
  if (!order.is_array()) return keys;
  std::unordered_set<std::string> seen;
  for (const Json& key : order) {
    if (!key.is_string()) continue;
    const std::string& name = key.get_ref<const std::string&>();
    if (!holds(name) && seen.insert(name).second) keys.push_back(name);
  }
  return keys;
}

Result<std::vector<std::string_view>> StoreRuns::document(const Json& members, const Json& order) {
  using Parts = Result<std::vector<std::string_view>>;
  if (!members.is_object() || members.contains("records"))
    return Parts::fail("the store document must be an object without its records");
  if (!order.is_array()) return Parts::fail("the order of the store's runs must be a list");
  // The members are the document's own levels: it must load again whole.
  if (json_depth(members) > kMaxJsonDepth)
    return Parts::fail("the store document would nest deeper than " + std::to_string(kMaxJsonDepth) + " levels");
  for (const Json& key : order)
    if (!key.is_string() || !holds(key.get_ref<const std::string&>()))
      return Parts::fail("the store's run " + key.dump() + " was not sent");

  // The runs move into the new set; a key named twice finds its run there.
  auto made = std::make_shared<StoreDocument>();
  std::unordered_map<std::string, RunText> kept;
  made->keys.reserve(order.size());
  made->runs.reserve(order.size());
  for (const Json& key : order) {
    const std::string& name = key.get_ref<const std::string&>();
    auto found = kept.find(name);
    for (auto* source : {&unnamed_, &named_}) {
      if (found != kept.end()) break;
      if (auto at = source->find(name); at != source->end()) found = kept.emplace(name, at->second).first;
    }
    made->keys.push_back(name);
    made->runs.push_back(found->second);
  }
  named_ = std::move(kept);
  unnamed_.clear();
  named_bytes_ = unnamed_bytes_ = 0;
  for (const auto& [key, text] : named_) named_bytes_ += text->size();

  // Members in byte order of their keys, as store_text writes an object,
  // with the records list in its place among them.
  std::string before, after;
  for (const auto& [key, value] : members.items()) {
    std::string& side = key < std::string_view("records") ? before : after;
    if (!side.empty()) side += ',';
    side += member_text(key, value);
  }
  made->head = "{" + before + (before.empty() ? "" : ",") + "\"records\":[";
  made->tail = "]" + (after.empty() ? "" : "," + after) + "}";
  made->central = store_central(members);
  last_ = std::move(made);
  return last_->parts();
}

std::vector<std::string_view> StoreDocument::parts() const {
  std::vector<std::string_view> pieces;
  pieces.reserve(runs.size() * 2 + 1);
  pieces.push_back(head);
  for (size_t i = 0; i < runs.size(); ++i) {
    if (i > 0) pieces.push_back(",");
    pieces.push_back(*runs[i]);
  }
  pieces.push_back(tail);
  return pieces;
}

std::size_t StoreDocument::bytes() const {
  std::size_t total = head.size() + tail.size() + (runs.empty() ? 0 : runs.size() - 1);
  for (const RunText& run : runs) total += run->size();
  return total;
}

}  // namespace tl2
