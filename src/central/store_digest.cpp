#include "store_digest.h"

#include <charconv>
#include <cstdint>
#include <fstream>

namespace tl2::central {

namespace {

// A record's thirteen numbers take at least this much text:
// {"y":0,"mo":0,"d":0,"h":0,"mi":0,"s":0,"mode":0,"unit":0,"presetTorque":0,
// "actualTorque":0,"presetAngle":0,"actualAngle":0,"angleTorque":0}
constexpr uintmax_t kShortestRecordText = 128;

// Follows the store document's events and keeps only what the sync needs.
// Depths: 1 the document, 2 a member's array or object ("records",
// "deleted", "prefs"), 3 a record or prefs.central, 4 a record's dev.
class DigestReader final : public nlohmann::json_sax<Json> {
 public:
  explicit DigestReader(StoreDigest& out) : out_(out) {}

  // Values are looked at where they stand, without building JSON values:
  // a store of 65,535 records holds about a million of them.
  bool null() override { return other(); }
  bool boolean(bool v) override {
    if (central_ && depth_ == 3 && key_at(3) == "enabled") central_->enabled = v;
    return true;
  }
  bool number_integer(number_integer_t v) override { return number(v); }
  bool number_unsigned(number_unsigned_t v) override {
    return v <= static_cast<number_unsigned_t>(INT64_MAX) ? number(static_cast<int64_t>(v)) : other();
  }
  bool number_float(number_float_t v, const string_t&) override {
    if (v == static_cast<double>(static_cast<int64_t>(v))) return number(static_cast<int64_t>(v));
    return other();
  }
  bool string(string_t& v) override {
    if (in_dev_ && depth_ == 4) {
      if (key_at(4) == "serial") record_.dev.serial = std::move(v);
    } else if (in_record_ && depth_ == 3) {
      const std::string& key = key_at(3);
      if (key == "note") record_.note = std::move(v);
      else if (key == "part") record_.assigned.part = std::move(v);
      else if (key == "batch") record_.assigned.batch = std::move(v);
      else if (key == "operator") record_.assigned.operator_name = std::move(v);
    } else if (depth_ == 2 && top() == "deleted") {
      out_.deleted.push_back(std::move(v));
    } else if (central_ && depth_ == 3) {
      if (key_at(3) == "uri") central_->uri = std::move(v);
      else if (key_at(3) == "station") central_->station = std::move(v);
    }
    return true;
  }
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

  // A value that is not a whole number where one is expected.
  bool other() { return true; }

  bool number(int64_t n) {
    if (in_dev_ && depth_ == 4) {
      const std::string& k = key_at(4);
      const std::optional<int64_t> v = fits(n) ? std::optional<int64_t>(n) : std::nullopt;
      if (k == "model") record_.dev.model = v;
      else if (k == "range") record_.dev.range = v;
      else if (k == "minPercent") record_.dev.min_percent = v;
    } else if (in_record_ && depth_ == 3 && fits(n)) {
      const std::string& k = key_at(3);
      for (size_t i = 0; i < kFieldNames.size(); ++i) {
        if (k != kFieldNames[i]) continue;
        record_.fields[i] = n;
        seen_ |= 1u << i;
        break;
      }
    }
    return true;
  }

  // The server keeps these as 32-bit integers.
  static bool fits(int64_t n) { return n >= INT32_MIN && n <= INT32_MAX; }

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
  // Room for as many records as the file could hold, reserved untouched: a
  // vector grown by doubling leaves the memory of every smaller copy behind,
  // more than the records themselves. Pages never written cost nothing.
  std::error_code unknown;
  const uintmax_t size = std::filesystem::file_size(store_file, unknown);
  if (!unknown) digest.records.reserve(static_cast<size_t>(size / kShortestRecordText));
  DigestReader reader(digest);
  const bool ok = Json::sax_parse(in, &reader, nlohmann::json::input_format_t::json, true);
  if (!ok) return Result<StoreDigest>::fail("store.json is not JSON: " + reader.error());
  return digest;
}

}  // namespace tl2::central
