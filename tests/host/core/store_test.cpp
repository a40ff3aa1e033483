#include <gtest/gtest.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <fstream>

#include "contract_replies.h"
#include "fake_host.h"
#include "json_text.h"
#include "nested_json.h"
#include "private_tmpfs.h"
#include "store.h"

namespace tl2 {
namespace {

namespace fs = std::filesystem;
using testing::FakeHost;
using testing::TempDir;
using testing::nested_arrays;
using testing::nested_objects;
using testing::read_bytes;
using testing::PrivateTmpfs;

void write_text(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

std::vector<std::string> corrupt_copies(const fs::path& dir) {
  std::vector<std::string> names;
  for (auto& entry : fs::directory_iterator(dir))
    if (entry.path().filename().string().starts_with("store.json.corrupt-"))
      names.push_back(entry.path().filename().string());
  return names;
}

// The stored value as the page receives it.
Json loaded(Host& host) {
  Reply reply = load_store(host);
  testing::record_reply("load_store", reply);
  EXPECT_TRUE(reply.is_ok()) << reply.error();
  return Json::parse(reply_text(reply))["value"];
}

struct StoreFixture : ::testing::Test {
  TempDir home;
  FakeHost host;
  fs::path dir;
  StoreFixture() {
    host.data_dir = (home.path() / "share").string();
    dir = home.path() / "share" / kAppId;
  }
};

TEST_F(StoreFixture, FirstStartCreatesTheFolderAndYieldsNull) {
  ASSERT_TRUE(load_store(host).is_ok());
  EXPECT_TRUE(loaded(host).is_null());
  EXPECT_TRUE(fs::is_directory(dir));
}

TEST_F(StoreFixture, UnknownDataFolderFails) {
  host.data_dir.reset();
  EXPECT_EQ(load_store(host).error(), "unknown path");
  EXPECT_EQ(save_store(host, Json::object()).error(), "unknown path");
}

TEST_F(StoreFixture, FolderThatCannotBeCreatedFailsWithTheSystemText) {
  write_text(home.path() / "share", "a file where the folder should be");
  Reply reply = save_store(host, Json::object());
  testing::record_reply("save_store", reply);
  ASSERT_FALSE(reply.is_ok());
  EXPECT_FALSE(reply.error().empty());
}

TEST_F(StoreFixture, WritesCompactTextWithKeysSortedByteWise) {
  Json document = Json::parse(R"({"b":1,"a":{"z":[3,1],"é":true,"Z":null,"e":"ü"},"B":2})");
  ASSERT_TRUE(save_store(host, document).is_ok());
  // "B" < "a" < "b" and "Z" < "e" < "z" < "é" (0xC3) by byte value.
  EXPECT_EQ(read_bytes(dir / "store.json"), R"({"B":2,"a":{"Z":null,"e":"ü","z":[3,1],"é":true},"b":1})");
  EXPECT_FALSE(fs::exists(dir / "store.json.tmp"));
}

TEST(StoreText, KeepsIntegersAndShortestDoubles) {
  struct Case {
    const char* sent;
    const char* stored;
  } cases[] = {
      {"[1, -0, 42.0, 0.1, 1.5e300, 2.5]", "[1,0,42.0,0.1,1.5e+300,2.5]"},
      {"[9223372036854775807, -9223372036854775808]", "[9223372036854775807,-9223372036854775808]"},
      {"[18446744073709551615]", "[18446744073709551615]"},
      // Beyond 64 bits a number becomes the nearest double.
      {"[18446744073709551616, 123456789012345678901234567890]",
       "[1.8446744073709552e+19,1.2345678901234568e+29]"},
  };
  for (const Case& c : cases) EXPECT_EQ(store_text(Json::parse(c.sent)), c.stored) << c.sent;
}

TEST_F(StoreFixture, LoadsWhateverValueWasStored) {
  for (const char* text : {"null", "[1,\"x\"]", "\"text\"", "7", "{\"records\":[]}"}) {
    ASSERT_TRUE(save_store(host, Json::parse(text)).is_ok());
    EXPECT_EQ(loaded(host), Json::parse(text)) << text;
  }
}

TEST_F(StoreFixture, UnusableStoreIsKeptAsideAndTheLoadSaysWhereAndWhy) {
  const std::string cases[] = {"", "{\"records\":[1,2", "{} trailing", "{\"a\":\"\xC3\x28\"}", "\xFF\xFE",
                               // Valid JSON, but deep enough to overflow the stack wherever it is used.
                               nested_arrays(100'000), nested_objects(kMaxJsonDepth + 1)};
  for (const std::string& text : cases) {
    TempDir other;
    host.data_dir = other.path().string();
    fs::path store_dir = other.path() / kAppId;
    fs::create_directories(store_dir);
    write_text(store_dir / "store.json", text);

    Reply reply = load_store(host);

    testing::record_reply("load_store", reply);
    ASSERT_FALSE(reply.is_ok()) << text.substr(0, 40);
    auto copies = corrupt_copies(store_dir);
    ASSERT_EQ(copies.size(), 1u) << text.substr(0, 40);
    EXPECT_TRUE(reply.error().starts_with("store.json could not be read (")) << reply.error();
    EXPECT_TRUE(reply.error().ends_with("); it is kept as " + copies[0])) << reply.error();
    EXPECT_EQ(read_bytes(store_dir / copies[0]), text);
    EXPECT_FALSE(fs::exists(store_dir / "store.json"));

    ASSERT_TRUE(save_store(host, Json::object()).is_ok());
    EXPECT_EQ(read_bytes(store_dir / copies[0]), text) << "a later save keeps the old text";
  }
}

TEST_F(StoreFixture, TheReasonNamesTheFault) {
  fs::create_directories(dir);
  write_text(dir / "store.json", nested_arrays(100'000));
  EXPECT_NE(load_store(host).error().find("nesting deeper than"), std::string::npos);
  fs::create_directories(dir / "store.json");  // a folder where the file should be
  EXPECT_NE(load_store(host).error().find("Is a directory"), std::string::npos);
  EXPECT_FALSE(fs::exists(dir / "store.json"));
}

TEST_F(StoreFixture, ACopyBeforeARepairKeepsTheOriginalBesideTheStore) {
  ASSERT_TRUE(save_store(host, {{"company", "not an object"}}).is_ok());
  const std::string original = read_bytes(dir / "store.json");
  Reply first = keep_store_copy(host);
  testing::record_reply("keep_store_copy", first);
  Reply second = keep_store_copy(host);
  testing::record_reply("keep_store_copy", second);
  ASSERT_TRUE(first.is_ok() && second.is_ok());
  const std::string name = first.value().get<std::string>();
  EXPECT_TRUE(name.starts_with("store.json.before-repair-")) << name;
  EXPECT_NE(second.value().get<std::string>(), name) << "a second copy never replaces the first";
  ASSERT_TRUE(save_store(host, {{"company", Json::object()}}).is_ok());
  EXPECT_EQ(read_bytes(dir / name), original);
  fs::remove(dir / "store.json");
  EXPECT_FALSE(keep_store_copy(host).is_ok()) << "nothing to copy is a failure the page reports";
}

TEST_F(StoreFixture, StoreNestedToTheLimitStillLoads) {
  fs::create_directories(dir);
  write_text(dir / "store.json", nested_objects(kMaxJsonDepth));
  EXPECT_EQ(loaded(host).dump(), nested_objects(kMaxJsonDepth));
  EXPECT_TRUE(corrupt_copies(dir).empty());
}

// The stored text goes to the page as it is, inside the reply; a byte order
// mark the reader skips is left out, so that the reply stays one JSON text.
TEST_F(StoreFixture, StoredTextReachesThePageAsWritten) {
  fs::create_directories(dir);
  struct Case {
    std::string stored;
    std::string value;
  } cases[] = {
      {R"({"records":[{"id":"a","note":"é\u00e9"}],"v":1.5})", R"({"records":[{"id":"a","note":"é\u00e9"}],"v":1.5})"},
      {" {\n\"v\" : [ 1 , 2 ]\n} \n", " {\n\"v\" : [ 1 , 2 ]\n} \n"},
      {"\xEF\xBB\xBF{\"v\":2}", "{\"v\":2}"},
  };
  for (const Case& c : cases) {
    write_text(dir / "store.json", c.stored);
    Reply reply = load_store(host);
    testing::record_reply("load_store", reply);
    ASSERT_TRUE(reply.is_ok()) << reply.error();
    EXPECT_EQ(reply_text(reply), "{\"ok\":true,\"value\":" + c.value + "}");
    EXPECT_EQ(Json::parse(reply_text(reply))["value"], Json::parse(c.value));
  }
}

TEST_F(StoreFixture, StaleTempFileIsRemovedAtStart) {
  ASSERT_TRUE(save_store(host, {{"v", 1}}).is_ok());
  write_text(dir / "store.json.tmp", "{half");
  remove_stale_store_temp(host.data_dir);
  EXPECT_FALSE(fs::exists(dir / "store.json.tmp"));
  EXPECT_EQ(loaded(host), Json({{"v", 1}}));
  remove_stale_store_temp(host.data_dir);  // none there: nothing happens
  remove_stale_store_temp(std::nullopt);
  EXPECT_EQ(loaded(host), Json({{"v", 1}}));
}

TEST_F(StoreFixture, LeftoverTempFileIsIgnoredAndReplaced) {
  ASSERT_TRUE(save_store(host, {{"v", 1}}).is_ok());
  write_text(dir / "store.json.tmp", "{half");
  EXPECT_EQ(loaded(host), Json({{"v", 1}}));
  ASSERT_TRUE(save_store(host, {{"v", 2}}).is_ok());
  EXPECT_EQ(loaded(host), Json({{"v", 2}}));
  EXPECT_FALSE(fs::exists(dir / "store.json.tmp"));
}

TEST_F(StoreFixture, TempFileThatCannotBeWrittenLeavesThePreviousStore) {
  ASSERT_TRUE(save_store(host, {{"v", 1}}).is_ok());
  fs::create_directories(dir / "store.json.tmp");  // blocks creating the temporary file
  Reply reply = save_store(host, {{"v", 2}});
  testing::record_reply("save_store", reply);
  ASSERT_FALSE(reply.is_ok());
  EXPECT_EQ(reply.error(), "Is a directory");
  EXPECT_EQ(loaded(host), Json({{"v", 1}}));
}

TEST_F(StoreFixture, FailedRenameReportsTheSystemTextAndTakesTheTempFileAway) {
  fs::create_directories(dir / "store.json" / "occupied");  // a non-empty folder cannot be replaced
  Reply reply = save_store(host, {{"v", 2}});
  testing::record_reply("save_store", reply);
  ASSERT_FALSE(reply.is_ok());
  EXPECT_EQ(reply.error(), "Is a directory");
  EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "store.json.tmp")));
  EXPECT_TRUE(fs::exists(dir / "store.json" / "occupied"));
}

// A write that the device refuses for want of space: the temporary file
// leads to /dev/full, where every write fails as on a full disk.
TEST_F(StoreFixture, WriteRefusedForWantOfSpaceLeavesNoTempFile) {
  ASSERT_TRUE(save_store(host, {{"v", 1}}).is_ok());
  fs::create_symlink("/dev/full", dir / "store.json.tmp");
  Reply reply = save_store(host, {{"v", 2}});
  ASSERT_FALSE(reply.is_ok());
  EXPECT_EQ(reply.error(), "No space left on device");
  EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "store.json.tmp")));
  EXPECT_EQ(loaded(host), Json({{"v", 1}}));
}

unsigned long free_blocks(const fs::path& dir) {
  struct statvfs info {};
  return ::statvfs(dir.c_str(), &info) == 0 ? info.f_bfree : 0;
}

// A disk that fills during the write: what was written of the temporary file
// is taken away again, so the disk has its space back.
TEST_F(StoreFixture, FullDiskGetsItsSpaceBackAfterAFailedSave) {
  fs::create_directories(dir);
  PrivateTmpfs disk(dir, "size=64k");
  if (disk.path().empty()) GTEST_SKIP() << "a private tmpfs needs root";
  const fs::path store_dir = disk.path();
  ASSERT_TRUE(save_store_file(store_dir, {{"v", 1}}).ok());
  const unsigned long free_before = free_blocks(store_dir);

  Result<Done> saved = save_store_file(store_dir, {{"v", std::string(256 * 1024, 'x')}});
  ASSERT_FALSE(saved.ok());
  EXPECT_EQ(saved.error(), "No space left on device");
  EXPECT_FALSE(fs::exists(store_dir / "store.json.tmp"));
  EXPECT_EQ(free_blocks(store_dir), free_before);
  EXPECT_EQ(read_bytes(store_dir / "store.json"), R"({"v":1})");
}

TEST_F(StoreFixture, ReadOnlyFolderFailsWithTheSystemTextAndKeepsTheStore) {
  fs::create_directories(dir);
  PrivateTmpfs disk(dir, "size=64k");
  if (disk.path().empty()) GTEST_SKIP() << "a private tmpfs needs root";
  const fs::path store_dir = disk.path();
  ASSERT_TRUE(save_store_file(store_dir, {{"v", 1}}).ok());
  ASSERT_TRUE(disk.make_read_only());

  Result<Done> saved = save_store_file(store_dir, {{"v", 2}});
  ASSERT_FALSE(saved.ok());
  EXPECT_EQ(saved.error(), "Read-only file system");
  EXPECT_EQ(read_bytes(store_dir / "store.json"), R"({"v":1})");
}

}  // namespace
}  // namespace tl2
