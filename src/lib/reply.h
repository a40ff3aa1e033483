#pragma once
// What a command answers: one JSON value, or one plain error text for the page.
#include <nlohmann/json.hpp>
#include <string>
#include <utility>

namespace tl2 {

using Json = nlohmann::json;

class Reply {
 public:
  static Reply ok(Json value) { return Reply(true, std::move(value), {}); }
  static Reply fail(std::string text) { return Reply(false, nullptr, std::move(text)); }

  bool is_ok() const { return ok_; }
  const Json& value() const { return value_; }
  const std::string& error() const { return error_; }

 private:
  Reply(bool ok, Json value, std::string error)
      : ok_(ok), value_(std::move(value)), error_(std::move(error)) {}
  bool ok_;
  Json value_;
  std::string error_;
};

// The reply as the page receives it: {"ok":true,"value":…} or
// {"ok":false,"error":"…"}. Text that is not valid UTF-8 is replaced, never
// refused, so every request gets its answer.
inline std::string reply_text(const Reply& reply) {
  Json envelope = reply.is_ok() ? Json{{"ok", true}, {"value", reply.value()}}
                                : Json{{"ok", false}, {"error", reply.error()}};
  return envelope.dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace tl2
