#include "json_text.h"

#include <nlohmann/detail/input/json_sax.hpp>

namespace tl2 {

namespace {

std::string too_deep_text() { return "nesting deeper than " + std::to_string(kMaxJsonDepth) + " levels"; }

// The library's reasons start with an internal tag ("[json.exception.parse_error.101] ").
std::string without_exception_tag(std::string_view reason) {
  if (reason.starts_with('[')) {
    if (std::size_t end = reason.find("] "); end != std::string_view::npos) reason.remove_prefix(end + 2);
  }
  return std::string(reason);
}

// The library's value builder, stopped at the first array or object that
// would open past the depth limit.
class DepthLimitedBuilder : public nlohmann::detail::json_sax_dom_parser<Json> {
  using Builder = nlohmann::detail::json_sax_dom_parser<Json>;

 public:
  explicit DepthLimitedBuilder(Json& root) : Builder(root, /*allow_exceptions=*/false) {}

  bool start_object(std::size_t size) { return enter() && Builder::start_object(size); }
  bool start_array(std::size_t size) { return enter() && Builder::start_array(size); }
  bool end_object() {
    --depth_;
    return Builder::end_object();
  }
  bool end_array() {
    --depth_;
    return Builder::end_array();
  }

  template <class Exception>
  bool parse_error(std::size_t position, const std::string& token, const Exception& reason) {
    error_ = without_exception_tag(reason.what());
    return Builder::parse_error(position, token, reason);
  }

  const std::string& error() const { return error_; }

 private:
  bool enter() {
    if (depth_ == kMaxJsonDepth) {
      error_ = too_deep_text();
      return false;
    }
    ++depth_;
    return true;
  }

  std::size_t depth_ = 0;
  std::string error_;
};

}  // namespace

std::optional<Json> parse_json_text(std::string_view text, std::string* error) {
  Json value;
  DepthLimitedBuilder builder(value);
  if (Json::sax_parse(text.begin(), text.end(), &builder)) return value;
  if (error) *error = builder.error();
  return std::nullopt;
}

}  // namespace tl2
