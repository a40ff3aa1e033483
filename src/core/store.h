#pragma once
// The page's one document, kept as "store.json" in the per-user data directory.
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "host.h"
#include "result.h"

namespace tl2 {

inline constexpr const char* kAppId = "com.veldra.torquelink2";

// The store directory (created with missing parents), or the text of the failure.
Result<std::filesystem::path> resolve_store_dir(const std::optional<std::string>& user_data_dir);

// Compact JSON with object members sorted byte-wise by key.
std::string store_text(const Json& document);

// The stored document's JSON text, checked as parse_json_text reads it but
// never built into a value (a store of 65,535 records would take some
// hundred megabytes as one), or "null" when there is none or it cannot be
// used. A file that exists but cannot be used is moved aside first, so no
// save destroys it, and `set_aside` says why and under which name it is kept.
struct StoreLoad {
  std::string text;
  std::optional<std::string> set_aside;
};
StoreLoad load_store_file(const std::filesystem::path& dir);

// A store.json.tmp left by a save that never finished (the program was
// killed while writing it): removed at start, before any save.
void remove_stale_store_temp(const std::optional<std::string>& user_data_dir);

// Copies store.json to a new store.json.before-repair-<time> beside it, before
// the page writes back a document it had to repair; the copy's file name.
Result<std::string> keep_store_copy(const std::filesystem::path& dir);

// Writes store.json.tmp, syncs it, renames it over store.json and syncs the
// folder. The OS error text on failure; store.json is then unchanged and the
// temporary file gone.
Result<Done> save_store_file(const std::filesystem::path& dir, const Json& document);
// The same for a document already in the store file's form, in pieces
// written one after another.
Result<Done> save_store_text(const std::filesystem::path& dir, std::span<const std::string_view> parts);

// The two steps of save_store_text: store.json.tmp written and synced (taken
// away again on failure), then renamed over store.json.
Result<Done> write_store_temp(const std::filesystem::path& dir, std::span<const std::string_view> parts);
Result<Done> rename_store_temp(const std::filesystem::path& dir);

// A file's or a folder's data forced to the disk; a folder that cannot be
// synced (some file systems refuse) is left as it is.
Result<Done> sync_file(const std::filesystem::path& path);
void sync_folder(const std::filesystem::path& dir);

// The whole file, or nothing when it cannot be read (a directory, no access,
// I/O), with the system's error number in `error`.
std::optional<std::string> read_whole_file(const std::filesystem::path& path, int& error);

// <file>.<what>-<local time> beside the store, a name no save touches and no
// earlier copy holds (-2, -3, … when taken).
std::filesystem::path unused_name_beside_store(const std::filesystem::path& dir, const char* file,
                                               const std::string& what);

// A store that could not be used fails the load with the text of
// StoreLoad::set_aside; the page shows it and starts with an empty store.
Reply load_store(Host& host);
Reply save_store(Host& host, const Json& document);
Reply save_store_text(Host& host, std::span<const std::string_view> parts);
Reply keep_store_copy(Host& host);

}  // namespace tl2
