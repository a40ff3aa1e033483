#pragma once
// The page's one document, kept as "store.json" in the per-user data directory.
#include <filesystem>
#include <optional>
#include <string>

#include "host.h"
#include "result.h"

namespace tl2 {

inline constexpr const char* kAppId = "com.veldra.torquelink2";

// The store directory (created with missing parents), or the text of the failure.
struct StoreDir {
  std::optional<std::filesystem::path> dir;
  std::string error;
};
StoreDir resolve_store_dir(const std::optional<std::string>& user_data_dir);

// Compact JSON with object members sorted byte-wise by key.
std::string store_text(const Json& document);

// The stored document, or null when there is none or it cannot be used. A file
// that exists but cannot be used is moved aside first, so no save destroys it,
// and `set_aside` says why and under which name it is kept.
struct StoreLoad {
  Json document;
  std::optional<std::string> set_aside;
};
StoreLoad load_store_file(const std::filesystem::path& dir);

// Copies store.json to a new store.json.before-repair-<time> beside it, before
// the page writes back a document it had to repair; the copy's file name.
Result<std::string> keep_store_copy(const std::filesystem::path& dir);

// Writes store.json.tmp, syncs it, renames it over store.json and syncs the
// folder. The OS error text on failure; store.json is then unchanged.
std::optional<std::string> save_store_file(const std::filesystem::path& dir, const Json& document);

// A store that could not be used fails the load with the text of
// StoreLoad::set_aside; the page shows it and starts with an empty store.
Reply load_store(Host& host);
Reply save_store(Host& host, const Json& document);
Reply keep_store_copy(Host& host);

}  // namespace tl2
