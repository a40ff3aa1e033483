#include "store_digest.h"

#include <charconv>
#include <fstream>

namespace tl2::central {

namespace {

// Follows the store document's events and keeps only what the sync needs.
// Depths: 1 the document, 2 a member's array or object ("records",
// "deleted", "prefs"), 3 a record or prefs.central, 4 a record's dev.
class DigestReader final : public nlohmann::json_sax<Json> {
 public:
  explicit DigestReader(StoreDigest& out) : out_(out) {}

  bool null() override { return value(Json()); }
  bool boolean(bool v) override { return value(Json(v)); }
  bool number_integer(number_integer_t v) override { return value(Json(v)); }
  bool number_unsigned(number_unsigned_t v) override { return value(Json(v)); }
  bool number_float(number_float_t v, const string_t&) override { return value(Json(v)); }
  bool string(string_t& v) override { return value(Json(std::move(v))); }
  bool binary(binary_t&) override { return true; }

  bool start_object(std::size_t) override {
    open();
    if (depth_ == 3 && top() == "records") begin_record();
    if (depth_ == 4 && in_record_ && key_at(3) == "dev") in_dev_ = true;
    if (depth_ == 3 && top() == "prefs" && key_at(2) == "central") central_ = CentralPrefs{};
    return true;
  }
  bool end_object() override {
    if (depth_ == 4 && in_dev_) in_dev_ = false;
    if (depth_ == 3 && in_record_) end_record();
    if (depth_ == 3 && central_) {
      out_.central = *central_;
      central_.reset();
    }
    close();
    return true;
  }
  bool start_array(std::size_t) override {
    open();
    return true;
  }
  bool end_array() override {
    close();
    return true;
  }
  bool key(string_t& k) override {
    keys_[depth_] = k;
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) override {
    error_ = e.what();
    return false;
  }

  const std::string& error() const { return error_; }

 private:
  void open() {
    ++depth_;
    if (keys_.size() <= static_cast<size_t>(depth_)) keys_.resize(depth_ + 1);
    keys_[depth_].clear();
  }
  void close() { --depth_; }
  const std::string& key_at(int depth) const { return keys_[depth]; }
  const std::string& top() const { return keys_[1]; }

  void begin_record() {
    in_record_ = true;
    record_ = RecordDigest{};
    seen_ = 0;
  }
  void end_record() {
    in_record_ = false;
    if (seen_ == (1u << kFieldNames.size()) - 1) out_.records.push_back(std::move(record_));
    else ++out_.unreadable;
  }

  static std::optional<int64_t> whole(const Json& v) {
    if (v.is_number_integer() || v.is_number_unsigned()) return v.get<int64_t>();
    if (v.is_number_float()) {
      double d = v.get<double>();
      if (d == static_cast<double>(static_cast<int64_t>(d))) return static_cast<int64_t>(d);
    }
    return std::nullopt;
  }

  bool value(Json v) {
    if (in_dev_ && depth_ == 4) dev_value(key_at(4), v);
    else if (in_record_ && depth_ == 3) record_value(key_at(3), v);
    else if (depth_ == 2 && top() == "deleted" && v.is_string()) out_.deleted.push_back(v.get<std::string>());
    else if (central_ && depth_ == 3) central_value(key_at(3), v);
    return true;
  }

  void record_value(const std::string& k, const Json& v) {
    if (k == "note") {
      if (v.is_string()) record_.note = v.get<std::string>();
      return;
    }
    for (size_t i = 0; i < kFieldNames.size(); ++i) {
      if (k != kFieldNames[i]) continue;
      if (auto n = whole(v)) {
        record_.fields[i] = *n;
        seen_ |= 1u << i;
      }
      return;
    }
  }

  void dev_value(const std::string& k, const Json& v) {
    if (k == "serial" && v.is_string()) record_.dev.serial = v.get<std::string>();
    else if (k == "model") record_.dev.model = whole(v);
    else if (k == "range") record_.dev.range = whole(v);
    else if (k == "minPercent") record_.dev.min_percent = whole(v);
  }

  void central_value(const std::string& k, const Json& v) {
    if (k == "uri" && v.is_string()) central_->uri = v.get<std::string>();
    else if (k == "station" && v.is_string()) central_->station = v.get<std::string>();
    else if (k == "enabled" && v.is_boolean()) central_->enabled = v.get<bool>();
  }

  StoreDigest& out_;
  int depth_ = 0;
  std::vector<std::string> keys_ = std::vector<std::string>(8);
  bool in_record_ = false;
  bool in_dev_ = false;
  RecordDigest record_;
  unsigned seen_ = 0;
  std::optional<CentralPrefs> central_;
  std::string error_;
};

}  // namespace

std::string record_key(const RecordFields& fields) {
  std::string key;
  key.reserve(48);
  for (size_t i = 0; i < fields.size(); ++i) {
    if (i) key += '|';
    key += std::to_string(fields[i]);
  }
  return key;
}

std::optional<RecordFields> fields_of_key(const std::string& key) {
  RecordFields fields{};
  const char* at = key.data();
  const char* end = key.data() + key.size();
  for (size_t i = 0; i < fields.size(); ++i) {
    auto [next, error] = std::from_chars(at, end, fields[i]);
    if (error != std::errc()) return std::nullopt;
    at = next;
    if (i + 1 < fields.size()) {
      if (at == end || *at != '|') return std::nullopt;
      ++at;
    }
  }
  if (at != end) return std::nullopt;
  return fields;
}

std::optional<CentralPrefs> central_prefs_of(const Json& value) {
  if (!value.is_object()) return std::nullopt;
  CentralPrefs prefs;
  if (auto it = value.find("uri"); it != value.end() && it->is_string()) prefs.uri = it->get<std::string>();
  if (auto it = value.find("station"); it != value.end() && it->is_string()) prefs.station = it->get<std::string>();
  if (auto it = value.find("enabled"); it != value.end() && it->is_boolean()) prefs.enabled = it->get<bool>();
  return prefs;
}

Result<StoreDigest> read_store_digest(const std::filesystem::path& store_file) {
  StoreDigest digest;
  std::ifstream in(store_file, std::ios::binary);
  if (!in) {
    std::error_code missing;
    if (!std::filesystem::exists(store_file, missing)) return digest;
    return Result<StoreDigest>::fail("store.json cannot be read");
  }
  DigestReader reader(digest);
  const bool ok = Json::sax_parse(in, &reader, nlohmann::json::input_format_t::json, true);
  if (!ok) return Result<StoreDigest>::fail("store.json is not JSON: " + reader.error());
  return digest;
}

}  // namespace tl2::central
