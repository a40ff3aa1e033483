/*
 * Feeds whole store texts to the process's store listener and checks which JSON value reaches it.
 * One helper installs a capturing listener, passes the text on and returns what was heard; the
 * table varies where prefs stands, what it holds and whether it is there.
 */
#include <gtest/gtest.h>

#include "fake_host.h"
#include "store_listener.h"

namespace tl2 {
namespace {

using testing::FakeHost;

// What the listener hears of a loaded store's text: its prefs.central.
Json heard_of(const std::string& store_text) {
  // The start value is a string and not null, so a listener that is never called can't be mistaken
  // for one that was told null.
  Json heard = "not told";
  set_store_listener([&](Host&, const Json& central) { heard = central; });
  FakeHost host;
  tell_store_listener_of_text(host, store_text);
  // The listener refers to the local heard, so it has to be taken out before this function
  // returns.
  set_store_listener(nullptr);
  return heard;
}

TEST(StoreListener, LoadedTextTellsItsCentralPrefs) {
  const Json central = {{"enabled", true}, {"station", "st7"}, {"uri", "postgresql://st7@qa/torque"}};
  const struct {
    const char* name;
    std::string text;
    Json expected;
  } cases[] = {
      {"members in key order, records after prefs",
       R"({"company":{"name":"A"},"deleted":["1|2"],"prefs":{"central":)" + central.dump() +
           R"(,"lang":"de"},"print":{},"records":[{"note":"x","prefs":{"central":1}}]})",
       central},
      {"prefs after records (written by hand)",
       R"({"records":[{"prefs":{"central":false}}],"prefs":{"lang":"en","central":)" + central.dump() + "}}",
       central},
      {"prefs without central", R"({"prefs":{"lang":"en"},"records":[]})", nullptr},
      {"no prefs", R"({"records":[]})", nullptr},
      {"prefs that is no object", R"({"prefs":3,"records":[]})", nullptr},
  };
  for (const auto& c : cases) EXPECT_EQ(heard_of(c.text), c.expected) << c.name;
}

}  // namespace
}  // namespace tl2
