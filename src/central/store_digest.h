#pragma once
// What the central sync reads of the store: each record's identity, values,
// wrench identity and note, the deleted keys and prefs.central. The file is
// read as a stream of JSON events, one record at a time, so that a store of
// tens of thousands of records never stands in memory as a JSON tree.
#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "reply.h"
#include "result.h"

namespace tl2::central {

// The thirteen decoded fields in the order of the record key.
using RecordFields = std::array<int64_t, 13>;
inline constexpr std::array<const char*, 13> kFieldNames = {
    "y", "mo", "d", "h", "mi", "s", "mode", "unit", "presetTorque",
    "actualTorque", "presetAngle", "actualAngle", "angleTorque"};

// The wrench identity a record carries (`dev`): the numbers absent when the
// wrench's identity was missing at upload.
struct WrenchIdentity {
  std::string serial;
  std::optional<int64_t> model, range, min_percent;
};

// The part identifier, batch and operator a record was assigned to; all
// empty: unassigned.
struct Assignment {
  std::string part, batch, operator_name;
  bool empty() const { return part.empty() && batch.empty() && operator_name.empty(); }
  bool operator==(const Assignment&) const = default;
};

struct RecordDigest {
  RecordFields fields{};
  WrenchIdentity dev;
  std::string note;
  Assignment assigned;
};

// prefs.central of the store document.
struct CentralPrefs {
  std::string uri;
  std::string station;
  bool enabled = false;
  bool operator==(const CentralPrefs&) const = default;
};

struct StoreDigest {
  std::vector<RecordDigest> records;
  std::vector<std::string> deleted;
  std::optional<CentralPrefs> central;
  size_t unreadable = 0;  // records without the thirteen whole numbers
};

// The record key: the thirteen fields as decimal integers joined by "|".
std::string record_key(const RecordFields& fields);
// The fields of a record key, or nothing when it is not one.
std::optional<RecordFields> fields_of_key(const std::string& key);

// prefs.central from its JSON value (null or absent: nothing).
std::optional<CentralPrefs> central_prefs_of(const Json& value);

// Reads store.json. A missing file is an empty store.
Result<StoreDigest> read_store_digest(const std::filesystem::path& store_file);

}  // namespace tl2::central
