/*
 * Holds the JSON reader to its contract: one whole value per text, nesting capped at
 * kMaxJsonDepth, and refusals that carry a readable reason. Generated texts sit on either side of
 * the cap, and short broken ones pin the reported position. The same kinds of text then go through
 * check_json_text, which must give the reader's verdict and wording without returning a value.
 * json_depth is tested apart from the cap, on values built by the library's own parser.
 */
#include <gtest/gtest.h>

#include "json_text.h"
#include "nested_json.h"

namespace tl2 {
namespace {

using testing::nested_arrays;
using testing::nested_objects;

TEST(JsonText, ReadsOneWholeValue) {
  // Preset so that a success that cleared or overwrote the text would show up.
  std::string error = "untouched";
  std::optional<Json> value = parse_json_text(R"( {"records":[{"id":"x","raw":[1,2]}],"prefs":{"lang":"de"}} )", &error);
  ASSERT_TRUE(value);
  EXPECT_EQ((*value)["records"][0]["raw"], Json({1, 2}));
  EXPECT_EQ(error, "untouched") << "a success leaves the error alone";
}

TEST(JsonText, NestingUpToTheLimitIsRead) {
  // The outer object adds one level to the arrays, so this text is 511 deep under a limit of 512,
  // and its second branch opens after the deep one has closed.
  const std::string mixed = "{\"a\":" + nested_arrays(kMaxJsonDepth - 2) + ",\"b\":[]}";
  for (const std::string& text : {nested_arrays(kMaxJsonDepth), nested_objects(kMaxJsonDepth), mixed}) {
    std::string error;
    std::optional<Json> value = parse_json_text(text, &error);
    ASSERT_TRUE(value) << error;
    // Holds because the built texts contain no spaces, which is how dump() writes without an
    // indent.
    EXPECT_EQ(value->dump(), text) << "writes back unchanged";
  }
}

TEST(JsonText, NestingPastTheLimitIsRefused) {
  // The cut-off case has no closing bracket at all, yet must report the depth: the limit has to
  // trip on the way down, before the end of the text is reached.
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
  // Each sibling is one level short of the limit and the enclosing array supplies the last one. A
  // counter that never went down would pass 512 at the second sibling.
  for (int i = 0; i < 100; ++i) siblings += (i ? "," : "") + nested_arrays(kMaxJsonDepth - 1);
  EXPECT_TRUE(parse_json_text(siblings + "]"));
}

TEST(JsonText, TextThatIsNoSingleValueIsRefusedWithWhereItFails) {
  // Columns count bytes from 1 and name the byte where reading failed. The cut-off text is 15
  // bytes long, so its end is column 16; in "{} trailing" the letters "tr" still fit "true", and
  // the "a" at column 6 does not.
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
    // Asks for more than ten characters after the position, so a bare position without a reason
    // fails.
    EXPECT_GT(error.size(), std::string_view(c.where).size() + 10) << error;
  }
}

// The check without a value refuses and accepts exactly what the reader does,
// with the same reasons.
TEST(JsonText, CheckingAloneAgreesWithReading) {
  // Adds inputs on which two parsers could easily differ: a byte order mark, a lone surrogate, a
  // number too large for a double and an integer one past the unsigned 64-bit range. The test
  // fixes no verdict for them, only that both functions agree.
  const std::string texts[] = {
      R"( {"records":[{"id":"x","raw":[1,2]}],"prefs":{"lang":"de"}} )",
      nested_arrays(kMaxJsonDepth), nested_objects(kMaxJsonDepth), nested_arrays(kMaxJsonDepth + 1),
      nested_objects(kMaxJsonDepth + 1), nested_arrays(100'000), std::string(100'000, '['),
      "", "{\"records\":[1,2", "{} trailing", "{\"a\":\"\xC3\x28\"}", "[1,\n]", "nul", "\xEF\xBB\xBF[1]",
      R"(["\ud800"])", "[1e400]", "[-0, 18446744073709551616]",
  };
  for (const std::string& text : texts) {
    std::string error;
    const bool read = parse_json_text(text, &error).has_value();
    Result<Done> checked = check_json_text(text);
    EXPECT_EQ(checked.ok(), read) << text.substr(0, 40);
    if (!read) {
      EXPECT_EQ(checked.error(), error) << text.substr(0, 40);
    }
  }
}

// A value that will sit under other levels is held to the limit of the whole.
TEST(JsonText, LevelsAboveCountTowardsTheLimit) {
  // The sum of both depths decides: 511 + 1 and 509 + 3 make 512 and pass, 510 + 3 makes 513 and
  // fails. A plain number adds no level, so it still fits under 512 others, while an empty array
  // does not.
  struct Case {
    std::string text;
    std::size_t levels_above;
    bool read;
  } cases[] = {
      {nested_arrays(kMaxJsonDepth - 1), 1, true},
      {nested_arrays(kMaxJsonDepth), 1, false},
      {nested_objects(kMaxJsonDepth - 3), 3, true},
      {nested_objects(kMaxJsonDepth - 2), 3, false},
      {"7", kMaxJsonDepth, true},
      {"[]", kMaxJsonDepth, false},
  };
  for (const Case& c : cases) {
    std::string error;
    EXPECT_EQ(parse_json_text(c.text, &error, c.levels_above).has_value(), c.read) << c.levels_above;
    if (!c.read) {
      EXPECT_EQ(error, "nesting deeper than 512 levels");
    }
  }
}

TEST(JsonText, DepthCountsArraysAndObjects) {
  EXPECT_EQ(json_depth(Json(5)), 0u);
  EXPECT_EQ(json_depth(Json::array()), 1u);
  // The longest branch counts: object, array, object, empty array make 4; the shallow "c" adds
  // nothing.
  EXPECT_EQ(json_depth(Json::parse(R"({"a":[1,{"b":[]}],"c":{}})")), 4u);
  EXPECT_EQ(json_depth(Json::parse(nested_objects(kMaxJsonDepth + 3))), kMaxJsonDepth + 3);
}

TEST(JsonText, ErrorTextIsOptional) {
  EXPECT_FALSE(parse_json_text(nested_arrays(100'000)));
  EXPECT_FALSE(parse_json_text("nul"));
}

}  // namespace
}  // namespace tl2
