#include <gtest/gtest.h>

#include "json_text.h"
#include "nested_json.h"

namespace tl2 {
namespace {

using testing::nested_arrays;
using testing::nested_objects;

TEST(JsonText, ReadsOneWholeValue) {
  std::string error = "untouched";
  std::optional<Json> value = parse_json_text(R"( {"records":[{"id":"x","raw":[1,2]}],"prefs":{"lang":"de"}} )", &error);
  ASSERT_TRUE(value);
  EXPECT_EQ((*value)["records"][0]["raw"], Json({1, 2}));
  EXPECT_EQ(error, "untouched") << "a success leaves the error alone";
}

TEST(JsonText, NestingUpToTheLimitIsRead) {
  const std::string mixed = "{\"a\":" + nested_arrays(kMaxJsonDepth - 2) + ",\"b\":[]}";
  for (const std::string& text : {nested_arrays(kMaxJsonDepth), nested_objects(kMaxJsonDepth), mixed}) {
    std::string error;
    std::optional<Json> value = parse_json_text(text, &error);
    ASSERT_TRUE(value) << error;
    EXPECT_EQ(value->dump(), text) << "writes back unchanged";
  }
}

TEST(JsonText, NestingPastTheLimitIsRefused) {
  struct Case {
    const char* name;
    std::string text;
  } cases[] = {
      {"arrays one past the limit", nested_arrays(kMaxJsonDepth + 1)},
      {"objects one past the limit", nested_objects(kMaxJsonDepth + 1)},
      {"arrays 100,000 deep", nested_arrays(100'000)},
      {"objects 100,000 deep", nested_objects(100'000)},
      {"arrays 100,000 deep and cut off", std::string(100'000, '[')},
      {"deep nesting inside a request", R"({"command":"save_store","args":{"data":)" + nested_arrays(100'000) + "}}"},
  };
  for (const Case& c : cases) {
    std::string error;
    EXPECT_FALSE(parse_json_text(c.text, &error)) << c.name;
    EXPECT_EQ(error, "nesting deeper than 512 levels") << c.name;
  }
}

TEST(JsonText, NestingIsCountedPerBranch) {
  // Closed levels no longer count: many siblings at the limit are fine.
  std::string siblings = "[";
  for (int i = 0; i < 100; ++i) siblings += (i ? "," : "") + nested_arrays(kMaxJsonDepth - 1);
  EXPECT_TRUE(parse_json_text(siblings + "]"));
}

TEST(JsonText, TextThatIsNoSingleValueIsRefusedWithWhereItFails) {
  struct Case {
    std::string text;
    const char* where;  // the reason follows in the library's words
  } cases[] = {
      {"", "parse error at line 1, column 1: "},
      {"{\"records\":[1,2", "parse error at line 1, column 16: "},
      {"{} trailing", "parse error at line 1, column 6: "},
      {"{\"a\":\"\xC3\x28\"}", "parse error at line 1, column 8: "},
      {"[1,\n]", "parse error at line 2, column 1: "},
  };
  for (const Case& c : cases) {
    std::string error;
    EXPECT_FALSE(parse_json_text(c.text, &error)) << c.text;
    EXPECT_TRUE(error.starts_with(c.where)) << error;
    EXPECT_GT(error.size(), std::string_view(c.where).size() + 10) << error;
  }
}

TEST(JsonText, ErrorTextIsOptional) {
  EXPECT_FALSE(parse_json_text(nested_arrays(100'000)));
  EXPECT_FALSE(parse_json_text("nul"));
}

}  // namespace
}  // namespace tl2
