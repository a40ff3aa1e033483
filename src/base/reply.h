#pragma once
// What a command answers: one JSON value, or one plain error text for the page.
#include <nlohmann/json.hpp>
#include <string>
#include <utility>

namespace tl2 {

// JSON as the program reads and stores it: object members in key order.
using Json = nlohmann::json;
// JSON as a command builds its answer: object members in the order written,
// so that the page receives the keys in the order its documents give them.
using OrderedJson = nlohmann::ordered_json;

class Reply {
 public:
  static Reply ok(OrderedJson value) { return Reply(true, std::move(value), {}); }
  static Reply fail(std::string text) { return Reply(false, nullptr, std::move(text)); }

  bool is_ok() const { return ok_; }
  const OrderedJson& value() const { return value_; }
  const std::string& error() const { return error_; }

 private:
  Reply(bool ok, OrderedJson value, std::string error)
      : ok_(ok), value_(std::move(value)), error_(std::move(error)) {}
  bool ok_;
  OrderedJson value_;
  std::string error_;
};

// The reply as the page receives it: {"ok":true,"value":…} or
// {"ok":false,"error":"…"}. Text that is not valid UTF-8 is replaced, never
// refused, so every request gets its answer.
inline std::string reply_text(const Reply& reply) {
  OrderedJson envelope = OrderedJson::object();
  envelope["ok"] = reply.is_ok();
  if (reply.is_ok()) envelope["value"] = reply.value();
  else envelope["error"] = reply.error();
  return envelope.dump(-1, ' ', false, OrderedJson::error_handler_t::replace);
}

}  // namespace tl2
