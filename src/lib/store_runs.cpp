#include "store_runs.h"

#include "json_text.h"

namespace tl2 {

std::optional<std::string> StoreRuns::take(const Json& runs) {
  if (!runs.is_object()) return std::string("the store's runs must be an object");
  for (const auto& [key, text] : runs.items()) {
    if (!text.is_string() || text.get_ref<const std::string&>().empty())
      return "the store's run " + key + " is not a text of records";
    held_[key] = text.get<std::string>();
  }
  return std::nullopt;
}

Result<Json> StoreRuns::document(const Json& members, const Json& order) {
  if (!members.is_object() || members.contains("records"))
    return Result<Json>::fail("the store document must be an object without its records");
  if (!order.is_array()) return Result<Json>::fail("the order of the store's runs must be a list");
  std::unordered_map<std::string, std::string> kept;
  std::string text = "[";
  for (const Json& key : order) {
    auto found = key.is_string() ? held_.find(key.get<std::string>()) : held_.end();
    if (found == held_.end()) {
      held_.clear();
      return Result<Json>::fail("the store's run " + key.dump() + " was not sent");
    }
    if (text.size() > 1) text += ',';
    text += found->second;
    kept.insert(*found);
  }
  text += ']';
  held_ = std::move(kept);
  std::string reason;
  std::optional<Json> records = parse_json_text(text, &reason);
  if (!records) return Result<Json>::fail("the store's records are not JSON: " + reason);
  Json document = members;
  document["records"] = std::move(*records);
  return document;
}

}  // namespace tl2
