#pragma once
// Who hears that the store was loaded or written: the central sync, which
// then reads store.json on a thread of its own. The listener gets the
// document's prefs.central (null when absent), so that with central off
// nothing more happens.
#include <functional>
#include <string>

#include "host.h"

namespace tl2 {

using StoreListener = std::function<void(Host& host, const Json& central)>;

// Set once at start, before the first command runs.
void set_store_listener(StoreListener listener);

// The document's prefs.central (null when absent), as the listener gets it.
Json store_central(const Json& members);

// Whether the listener reads store.json for a document with this
// prefs.central (the central sync is on): its saves are then folded into
// store.json at once, and the listener hears of them once they are there.
bool store_listener_reads_file(const Json& central);

// Called on the request lane after a load or a save succeeded, with the
// document's members (its records may be absent).
void tell_store_listener(Host& host, const Json& members);
void tell_store_listener(Host& host, const OrderedJson& members);
// The same with prefs.central already taken out (store_central); from any thread.
void tell_store_listener_of_central(Host& host, const Json& central);
// The same for a loaded store that stayed text: prefs.central is read from
// it without building its records.
void tell_store_listener_of_text(Host& host, const std::string& store_text);

}  // namespace tl2
