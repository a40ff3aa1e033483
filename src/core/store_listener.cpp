#include "store_listener.h"

namespace tl2 {

namespace {

StoreListener& listener() {
  static StoreListener the_listener;
  return the_listener;
}

template <class J>
Json central_of(const J& members) {
  if (!members.is_object()) return nullptr;
  auto prefs = members.find("prefs");
  if (prefs == members.end() || !prefs->is_object()) return nullptr;
  auto central = prefs->find("central");
  if (central == prefs->end()) return nullptr;
  return Json(*central);
}

// prefs.central of a whole store text. The store is written with its members
// in key order, so "prefs" comes before "records": the read stops once it has
// "prefs", and every other member's value is skipped as it is read. The text
// was checked (depth included) before it got here.
Json central_of_text(const std::string& text) {
  struct Found {
    Json central;
  };
  bool in_prefs = false;
  try {
    Json::parse(
        text,
        [&](int depth, Json::parse_event_t event, Json& parsed) {
          if (depth == 1 && event == Json::parse_event_t::key) {
            in_prefs = parsed == "prefs";
            return in_prefs;
          }
          if (in_prefs && depth == 1 && event == Json::parse_event_t::object_end) {
            auto central = parsed.find("central");
            throw Found{central == parsed.end() ? Json() : *central};
          }
          return true;
        },
        false);
  } catch (const Found& found) {
    return found.central;
  }
  return nullptr;
}

}  // namespace

Json store_central(const Json& members) { return central_of(members); }

bool store_listener_reads_file(const Json& central) {
  if (!central.is_object()) return false;
  auto enabled = central.find("enabled");
  return enabled != central.end() && *enabled == true;
}

void tell_store_listener_of_central(Host& host, const Json& central) {
  if (listener()) listener()(host, central);
}

void set_store_listener(StoreListener l) { listener() = std::move(l); }

void tell_store_listener(Host& host, const Json& members) {
  if (listener()) listener()(host, central_of(members));
}

void tell_store_listener_of_text(Host& host, const std::string& store_text) {
  if (listener()) listener()(host, central_of_text(store_text));
}

void tell_store_listener(Host& host, const OrderedJson& members) {
  if (listener()) listener()(host, central_of(members));
}

}  // namespace tl2
