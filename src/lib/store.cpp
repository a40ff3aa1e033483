#include "store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <system_error>

#include "file_saving.h"
#include "json_text.h"
#include "text.h"

namespace tl2 {

namespace fs = std::filesystem;

namespace {

constexpr const char* kStoreName = "store.json";
constexpr const char* kTempName = "store.json.tmp";

// The whole file, or nothing when it cannot be read (a directory, no access, I/O).
std::optional<std::string> read_file(const fs::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string content;
  char chunk[65536];
  for (;;) {
    ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ::close(fd);
      return std::nullopt;
    }
    if (n == 0) break;
    content.append(chunk, static_cast<size_t>(n));
  }
  ::close(fd);
  return content;
}

std::string local_timestamp() {
  std::time_t now = std::time(nullptr);
  std::tm parts{};
  localtime_r(&now, &parts);
  char text[32];
  std::strftime(text, sizeof text, "%Y%m%d-%H%M%S", &parts);
  return text;
}

// Keeps an unusable store under a name no save touches.
void move_aside(const fs::path& dir) {
  const std::string base = std::string(kStoreName) + ".corrupt-" + local_timestamp();
  fs::path target = dir / base;
  for (int n = 2; fs::exists(target) && n < 1000; ++n) target = dir / (base + "-" + std::to_string(n));
  std::error_code ignored;
  fs::rename(dir / kStoreName, target, ignored);
}

std::optional<std::string> sync_path(const fs::path& path, int flags) {
  int fd = ::open(path.c_str(), flags | O_CLOEXEC);
  if (fd < 0) return os_error_text(errno);
  int result = ::fsync(fd);
  int error = errno;
  ::close(fd);
  if (result != 0) return os_error_text(error);
  return std::nullopt;
}

}  // namespace

StoreDir resolve_store_dir(const std::optional<std::string>& user_data_dir) {
  if (!user_data_dir || user_data_dir->empty()) return {std::nullopt, "unknown path"};
  fs::path dir = fs::path(*user_data_dir) / kAppId;
  std::error_code error;
  fs::create_directories(dir, error);
  if (error) return {std::nullopt, error.message()};
  return {dir, {}};
}

std::string store_text(const Json& document) { return document.dump(); }

Json load_store_file(const fs::path& dir) {
  const fs::path path = dir / kStoreName;
  std::error_code missing;
  if (!fs::exists(fs::symlink_status(path, missing))) return nullptr;
  std::optional<std::string> text = read_file(path);
  if (!text) {
    move_aside(dir);
    return nullptr;
  }
  // Refuses empty and cut-off text, trailing garbage, ill-formed UTF-8 and
  // nesting deep enough to overflow the stack when the value is used.
  std::optional<Json> document = parse_json_text(*text);
  if (!document) {
    move_aside(dir);
    return nullptr;
  }
  return std::move(*document);
}

std::optional<std::string> save_store_file(const fs::path& dir, const Json& document) {
  const fs::path temp = dir / kTempName;
  if (auto error = write_whole_file(temp, store_text(document))) return error;
  // Without these syncs a crash soon after the rename can leave an empty store.
  if (auto error = sync_path(temp, O_RDONLY)) return error;
  if (::rename(temp.c_str(), (dir / kStoreName).c_str()) != 0) return os_error_text(errno);
  // The new store is in place; a folder that cannot be synced (some file
  // systems refuse) does not make the save a failure.
  sync_path(dir, O_RDONLY | O_DIRECTORY);
  return std::nullopt;
}

Reply load_store(Host& host) {
  StoreDir store = resolve_store_dir(host.user_data_dir());
  if (!store.dir) return Reply::fail(store.error);
  return Reply::ok(load_store_file(*store.dir));
}

Reply save_store(Host& host, const Json& document) {
  StoreDir store = resolve_store_dir(host.user_data_dir());
  if (!store.dir) return Reply::fail(store.error);
  if (auto error = save_store_file(*store.dir, document)) return Reply::fail(*error);
  return Reply::ok(nullptr);
}

}  // namespace tl2
