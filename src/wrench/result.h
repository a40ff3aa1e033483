#pragma once
// A value or the plain error text a user will read; the link reports every
// failure this way instead of by exceptions.
#include <optional>
#include <string>
#include <utility>

namespace tl2 {

struct Done {};  // the value of an operation that only succeeds or fails

template <class T>
class Result {
 public:
  Result(T value) : value_(std::move(value)) {}
  static Result fail(std::string text) { return Result(std::move(text), 0); }

  bool ok() const { return value_.has_value(); }
  T& value() { return *value_; }
  const T& value() const { return *value_; }
  const std::string& error() const { return error_; }

 private:
  Result(std::string text, int) : error_(std::move(text)) {}
  std::optional<T> value_;
  std::string error_;
};

}  // namespace tl2
