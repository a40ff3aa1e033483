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
  // `system_error`: the operating system's error number when the failure is
  // the system's, so that callers can tell the user what to do (0: none).
  static Result fail(std::string text, int system_error = 0) { return Result(std::move(text), system_error); }

  bool ok() const { return value_.has_value(); }
  T& value() { return *value_; }
  const T& value() const { return *value_; }
  const std::string& error() const { return error_; }
  int system_error() const { return system_error_; }

 private:
  Result(std::string text, int system_error) : error_(std::move(text)), system_error_(system_error) {}
  std::optional<T> value_;
  std::string error_;
  int system_error_ = 0;
};

}  // namespace tl2
