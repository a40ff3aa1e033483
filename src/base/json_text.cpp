/*
 * Reads JSON text through the library's event interface, with a nesting limit enforced as each
 * array or object opens. One handler builds the value, the other only checks, and both share the
 * same depth counter. An event that returns false stops the parse, and the handler then holds the
 * reason, which the public functions hand to the caller.
 */
#include "json_text.h"

#include <nlohmann/detail/input/json_sax.hpp>

#include <algorithm>

namespace tl2 {

namespace {

std::string too_deep_text() { return "nesting deeper than " + std::to_string(kMaxJsonDepth) + " levels"; }

// The library's reasons start with an internal tag ("[json.exception.parse_error.101] ").
std::string without_exception_tag(std::string_view reason) {
  // "[json.exception.parse_error.101] parse error at ..." becomes "parse error at ..."; a text
  // without "] " stays whole.
  if (reason.starts_with('[')) {
    if (std::size_t end = reason.find("] "); end != std::string_view::npos) reason.remove_prefix(end + 2);
  }
  return std::string(reason);
}

// The depth count both readers share: the first array or object that would
// open past the limit stops the reader.
class DepthCount {
 public:
  explicit DepthCount(std::size_t limit) : limit_(limit) {}
  bool enter(std::string& error) {
    // Tested before counting, so a refused level is never added and depth_ cannot pass limit_. A
    // limit of 0 refuses the first array or object but still lets a scalar through.
    if (depth_ == limit_) {
      error = too_deep_text();
      return false;
    }
    ++depth_;
    return true;
  }
  void leave() { --depth_; }

 private:
  std::size_t limit_;
  std::size_t depth_ = 0;
};

// The library's value builder, stopped at the depth limit.
class DepthLimitedBuilder : public nlohmann::detail::json_sax_dom_parser<Json> {
  using Builder = nlohmann::detail::json_sax_dom_parser<Json>;

 public:
  DepthLimitedBuilder(Json& root, std::size_t limit) : Builder(root, /*allow_exceptions=*/false), depth_(limit) {}

  // The depth test must come first: when it fails, && keeps the base from creating the container.
  bool start_object(std::size_t size) { return depth_.enter(error_) && Builder::start_object(size); }
  bool start_array(std::size_t size) { return depth_.enter(error_) && Builder::start_array(size); }
  bool end_object() {
    depth_.leave();
    return Builder::end_object();
  }
  bool end_array() {
    depth_.leave();
    return Builder::end_array();
  }

  template <class Exception>
  bool parse_error(std::size_t position, const std::string& token, const Exception& reason) {
    error_ = without_exception_tag(reason.what());
    // With exceptions off, the base records the failure and returns false, which ends the parse.
    return Builder::parse_error(position, token, reason);
  }

  const std::string& error() const { return error_; }

 private:
  DepthCount depth_;
  std::string error_;
};

// The same reading, keeping nothing.
class DepthLimitedChecker : public nlohmann::json_sax<Json> {
 public:
  bool null() override { return true; }
  bool boolean(bool) override { return true; }
  bool number_integer(number_integer_t) override { return true; }
  bool number_unsigned(number_unsigned_t) override { return true; }
  bool number_float(number_float_t, const string_t&) override { return true; }
  bool string(string_t&) override { return true; }
  bool binary(binary_t&) override { return true; }
  bool start_object(std::size_t) override { return depth_.enter(error_); }
  bool key(string_t&) override { return true; }
  bool end_object() override { return depth_.leave(), true; }
  bool start_array(std::size_t) override { return depth_.enter(error_); }
  bool end_array() override { return depth_.leave(), true; }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& reason) override {
    error_ = without_exception_tag(reason.what());
    return false;
  }
  const std::string& error() const { return error_; }

 private:
  DepthCount depth_{kMaxJsonDepth};
  std::string error_;
};

}  // namespace

std::optional<Json> parse_json_text(std::string_view text, std::string* error, std::size_t levels_above) {
  Json value;
  // With 2 levels above, the text may nest 510 deep. The comparison keeps the unsigned subtraction
  // from wrapping to a huge limit when levels_above exceeds the maximum.
  DepthLimitedBuilder builder(value, levels_above < kMaxJsonDepth ? kMaxJsonDepth - levels_above : 0);
  if (Json::sax_parse(text.begin(), text.end(), &builder)) return value;
  if (error) *error = builder.error();
  // Whatever was built before the failure is dropped with the local value.
  return std::nullopt;
}

Result<Done> check_json_text(std::string_view text) {
  DepthLimitedChecker checker;
  if (Json::sax_parse(text.begin(), text.end(), &checker)) return Done{};
  return Result<Done>::fail(checker.error());
}

std::size_t json_depth(const Json& value) {
  if (!value.is_structured()) return 0;
  std::size_t deepest = 0;
  // Iterating an object visits its values, so [[1],2] gives 2 and an empty array gives 1. This
  // recurses once per level, so stack use grows with the nesting of the value passed in.
  for (const Json& item : value) deepest = std::max(deepest, json_depth(item));
  return deepest + 1;
}

}  // namespace tl2
