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

}  // namespace

void set_store_listener(StoreListener l) { listener() = std::move(l); }

void tell_store_listener(Host& host, const Json& members) {
  if (listener()) listener()(host, central_of(members));
}

void tell_store_listener(Host& host, const OrderedJson& members) {
  if (listener()) listener()(host, central_of(members));
}

}  // namespace tl2
