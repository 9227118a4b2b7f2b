/*
 * Checks the JSON reader's limits and the writers' exact output. Two helpers build text of a
 * chosen nesting depth, and the reader tests run it and hand-written cases through both
 * parse_json, which reports failure by throwing BadInput, and try_parse_json, which reports it by
 * a result that tests false. Depths are given relative to MAX_JSON_DEPTH, so the boundary cases
 * follow the constant if it changes. The writer tests compare whole strings, so spacing and key
 * order count.
 */
#include <gtest/gtest.h>

#include <string>

#include "common/errors.hpp"
#include "common/json.hpp"

namespace {

// The opening text is repeated whole, so it can carry a key: nested(2, "{\"a\":", "0", "}") gives
// {"a":{"a":0}}.
std::string nested(std::size_t depth, const std::string& open, const std::string& inner,
                   const std::string& close) {
  std::string text;
  for (std::size_t i = 0; i < depth; ++i) text += open;
  text += inner;
  for (std::size_t i = 0; i < depth; ++i) text += close;
  return text;
}

// Arrays in objects in arrays: depth counts both kinds together.
std::string mixed(std::size_t depth) {
  // Even levels are arrays and odd ones objects, so mixed(3) gives [{"k": [0]}].
  std::string text;
  for (std::size_t i = 0; i < depth; ++i) text += i % 2 ? "{\"k\": " : "[";
  text += "0";
  // Closes from the innermost level outwards. The test comes before the decrement because the
  // index is unsigned and could never be seen below zero.
  for (std::size_t i = depth; i-- > 0;) text += i % 2 ? "}" : "]";
  return text;
}

TEST(JsonParsing, NestingUpToTheLimitIsReadAndDeeperIsBadInput) {
  struct Case {
    const char* what;
    std::string text;
    bool accepted;
  };
  // Where a case adds its own outer array, that array is one level: with MAX_JSON_DEPTH inside it
  // is one too deep, with MAX_JSON_DEPTH - 1 it just fits, even twice side by side.
  const Case cases[] = {
      {"arrays at the limit", nested(MAX_JSON_DEPTH, "[", "", "]"), true},
      {"arrays one below", nested(MAX_JSON_DEPTH - 1, "[", "1", "]"), true},
      {"arrays one beyond", nested(MAX_JSON_DEPTH + 1, "[", "", "]"), false},
      {"objects at the limit", nested(MAX_JSON_DEPTH, "{\"a\":", "0", "}"), true},
      {"objects one beyond", nested(MAX_JSON_DEPTH + 1, "{\"a\":", "0", "}"), false},
      {"mixed at the limit", mixed(MAX_JSON_DEPTH), true},
      {"mixed one beyond", mixed(MAX_JSON_DEPTH + 1), false},
      {"far beyond, as a hostile file sends it", nested(200000, "[", "", "]"), false},
      {"beyond, and cut short", std::string(MAX_JSON_DEPTH + 1, '['), false},
      {"brackets in strings do not count",
       "[\"" + std::string(5000, '[') + std::string(5000, '{') + "\"]", true},
      {"an escaped quote does not end the string",
       "[\"\\\"" + std::string(5000, '[') + "\", \"\\\\\"]", true},
      {"a key full of brackets", nested(MAX_JSON_DEPTH, "{\"[[[{{\":", "\"]]]}}\"", "}"), true},
      {"after a string the brackets count again",
       "[\"[\", " + nested(MAX_JSON_DEPTH, "[", "", "]") + "]", false},
      {"closing brackets leave room again",
       "[" + nested(MAX_JSON_DEPTH - 1, "[", "", "]") + ", " +
           nested(MAX_JSON_DEPTH - 1, "{\"a\":", "1", "}") + "]",
       true},
  };
  for (const Case& c : cases) {
    if (c.accepted) {
      EXPECT_NO_THROW(parse_json(c.text)) << c.what;
      EXPECT_TRUE(try_parse_json(c.text)) << c.what;
    } else {
      EXPECT_THROW(parse_json(c.text), BadInput) << c.what;
      EXPECT_FALSE(try_parse_json(c.text)) << c.what;
    }
  }
}

TEST(JsonParsing, EveryFailureIsBadInputWithTheReadersOwnWords) {
  struct Case {
    const char* text;
    const char* message_part;
  };
  const Case cases[] = {
      {"1e400", "number overflow"},
      {"[-1e400]", "number overflow"},
      {"{\"enabled\": 1e309}", "number overflow"},
      {"{", "parse error"},
      {"", "parse error"},
      {"{\"a\": \"\xff\"}", "parse error"},
      {"[1] [2]", "parse error"},
      {"[1, 2,]", "parse error"},
  };
  for (const Case& c : cases) {
    try {
      parse_json(c.text);
      ADD_FAILURE() << c.text << " was read";
    } catch (const BadInput& error) {
      std::string message = error.what();
      EXPECT_NE(message.find(c.message_part), std::string::npos) << c.text << ": " << message;
      // The JSON library starts its own messages with this tag, which must not reach the caller.
      EXPECT_FALSE(message.starts_with("[json.exception")) << message;
    } catch (...) {
      ADD_FAILURE() << c.text << " raised something other than BadInput";
    }
    EXPECT_FALSE(try_parse_json(c.text)) << c.text;
  }
  // Small and large numbers a double still holds are values.
  EXPECT_EQ(parse_json("1e-400"), Json(0.0));
  // The largest double is about 1.798e308, so this fits while 1e309 above overflows.
  EXPECT_EQ(parse_json("[1.7e308]"), Json::array({1.7e308}));
}

TEST(JsonParsing, TheDeepestValueReadIsWrittenBack) {
  // Wrapped once more, as a reply or the update cache wraps what it read.
  Json value{{"data", parse_json(nested(MAX_JSON_DEPTH, "[", "\"x\"", "]"))}};
  std::string expected = "{\"data\": " + nested(MAX_JSON_DEPTH, "[", "\"x\"", "]") + "}";
  EXPECT_EQ(json_line(value), expected);
  EXPECT_EQ(json_compact(value), "{\"data\":" + nested(MAX_JSON_DEPTH, "[", "\"x\"", "]") + "}");
  // Only the inner value is read back: with its wrapper it is one level deeper than parse_json
  // accepts, though the writers must still handle it.
  EXPECT_EQ(parse_json(json_indented(value["data"])), value["data"]);
}

}  // namespace

TEST(JsonWriting, OneLineIndentedAndCompact) {
  Json value{
      {"ok", true}, {"name", "屏幕"}, {"list", Json::array({1, "x"})}, {"empty", Json::object()}};
  // Keys stay in the order given, not sorted, and non-ASCII text is written unescaped.
  EXPECT_EQ(json_line(value), R"({"ok": true, "name": "屏幕", "list": [1, "x"], "empty": {}})");
  EXPECT_EQ(json_compact(value), R"({"ok":true,"name":"屏幕","list":[1,"x"],"empty":{}})");
  EXPECT_EQ(json_indented(Json{{"app", "A"}, {"pid", 7}}), "{\n  \"app\": \"A\",\n  \"pid\": 7\n}");
  EXPECT_THROW(parse_json("{"), std::exception);
}
