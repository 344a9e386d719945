/*
 * Pins how JSON text is read and written: number kinds stay apart, text outside strict JSON is
 * refused, nesting stops at a limit, and objects list their members in byte order. Reading reports
 * a failure as an error value, while the writers throw std::invalid_argument. The tests share no
 * state and need no order; several parse a text, write it again and compare the bytes.
 */
#include "core/base/json.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace zavo {
namespace {

TEST(Json, KeepsNumberKindsApart) {
  struct Case {
    const char* text;
    Json::value_t kind;
  };
  // The way a number is written decides its kind: a minus sign makes it signed, and a fraction or
  // exponent makes it a float, so 1e2 is a float although it is whole.
  const Case cases[] = {
      {"1", Json::value_t::number_unsigned},
      {"0", Json::value_t::number_unsigned},
      {"-1", Json::value_t::number_integer},
      {"1.0", Json::value_t::number_float},
      {"1e2", Json::value_t::number_float},
      {"18446744073709551615", Json::value_t::number_unsigned},
      {"-9223372036854775808", Json::value_t::number_integer},
  };
  for (const auto& c : cases) {
    auto v = parse_json(c.text);
    ASSERT_TRUE(v) << c.text << ": " << v.error();
    EXPECT_EQ(v->type(), c.kind) << c.text;
  }
  // Compared as text, because the library's == holds 1 and 1.0 to be equal and would not show a
  // changed kind.
  EXPECT_EQ(to_compact_json(*parse_json("[1,1.0,-1]")), "[1,1.0,-1]") << "kinds survive a round trip";
  EXPECT_EQ(json_u64(*parse_json("1.0")), std::nullopt);
  EXPECT_EQ(json_i64(*parse_json("1.0")), std::nullopt);
  EXPECT_EQ(json_u64(*parse_json("-1")), std::nullopt);
  // 18446744073709551615 is above INT64_MAX, so the signed reader answers nothing instead of
  // wrapping round to -1.
  EXPECT_EQ(json_i64(*parse_json("18446744073709551615")), std::nullopt);
  EXPECT_EQ(json_u64(*parse_json("18446744073709551615")), UINT64_MAX);
  EXPECT_EQ(json_i64(*parse_json("-5")), -5);
  EXPECT_EQ(json_bool(*parse_json("\"true\"")), std::nullopt);
}

TEST(Json, RefusesWhatIsNotStrictJson) {
  const char* bad[] = {
      "1e400",        // not finite
      "-1e400",       //
      "[1, 1e999]",   //
      "NaN",          //
      "{\"a\":1} x",  // trailing content
      "{\"a\":1,}",   // trailing comma
      "",             //
      "'a'",          //
      "[1,]",         //
      "\"\\ud800\"",  // lone surrogate
      "\"\xff\"",     // not UTF-8
  };
  for (const char* text : bad) {
    EXPECT_FALSE(parse_json(text)) << text;
  }
}

TEST(Json, DepthLimitIs127) {
  auto nested = [](int depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  EXPECT_TRUE(parse_json(nested(127)));
  auto too_deep = parse_json(nested(128));
  ASSERT_FALSE(too_deep);
  EXPECT_NE(too_deep.error().find("127"), std::string::npos) << too_deep.error();
  EXPECT_FALSE(parse_json(nested(100000))) << "deep input must not overflow the stack";
  std::string objects;
  // Objects count toward the same limit as arrays. The braces balance, so the depth of 128 is the
  // one reason for the refusal.
  for (int i = 0; i < 128; ++i) objects += "{\"a\":";
  objects += "1" + std::string(128, '}');
  EXPECT_FALSE(parse_json(objects));
}

TEST(Json, DuplicateKeysAreReportedOnlyWhenAsked) {
  const char* text = R"({"a":1,"b":{"a":2,"a":3}})";
  auto lenient = parse_json(text);
  ASSERT_TRUE(lenient);
  EXPECT_EQ((*lenient)["b"]["a"], 3);
  // The outer "a" and the one inside "b" belong to different objects; the pair inside "b" is what
  // gets refused.
  auto strict = parse_json(text, {.reject_duplicate_keys = true});
  ASSERT_FALSE(strict);
  EXPECT_NE(strict.error().find("duplicate key \"a\""), std::string::npos) << strict.error();
  // The same key in two different objects is not a duplicate.
  EXPECT_TRUE(parse_json(R"({"a":{"x":1},"b":{"x":2}})", {.reject_duplicate_keys = true}));
}

TEST(Json, PrettyWriterUsesTwoSpacesAndByteOrderedKeys) {
  auto v = parse_json(R"({"b":[1,2.5,-3],"B":"é","a":{"z":true,"y":null}})");
  ASSERT_TRUE(v);
  EXPECT_EQ(to_pretty_json(*v),
            "{\n"
            "  \"B\": \"é\",\n"
            "  \"a\": {\n"
            "    \"y\": null,\n"
            "    \"z\": true\n"
            "  },\n"
            "  \"b\": [\n"
            "    1,\n"
            "    2.5,\n"
            "    -3\n"
            "  ]\n"
            "}");
  EXPECT_EQ(to_compact_json(Json(1.0)), "1.0");
  EXPECT_EQ(to_compact_json(Json(1u)), "1");
  // Round trip keeps every number kind.
  auto back = parse_json(to_pretty_json(*v));
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, *v);
}

TEST(Json, WriterRefusesNonFiniteNumbersAndBadUtf8) {
  Json v = Json::object();
  v["x"] = std::numeric_limits<double>::infinity();
  EXPECT_FALSE(is_finite_json(v));
  EXPECT_THROW(to_pretty_json(v), std::invalid_argument);
  EXPECT_THROW(to_compact_json(Json(std::string("\xff"))), std::invalid_argument);
}

TEST(Json, TheDirectCompactWriterWritesTheLibrarysBytes) {
  const auto value =
      parse_json(R"({"b":[1,-2,18446744073709551615,-9223372036854775808,0.1,1.0,-0.0,1e300,true,false,null],
    "a":{"":"","say \"hi\"":"back\\slash\ttab\u0001\u001f\u007f","ünï":"日本 😀","empty":{},"none":[]},
    "c":"plain ascii ~"})");
  ASSERT_TRUE(value.has_value());
  for (const Json& v : {*value, (*value)["a"], (*value)["b"], Json("x"), Json(-5), Json(2.5), Json(nullptr)}) {
    // The text already in the string shows that the writer appends and does not overwrite.
    std::string out = "prefix";
    append_compact_json(out, v);
    EXPECT_EQ(out, "prefix" + to_compact_json(v));
  }
  std::string out;
  EXPECT_THROW(append_compact_json(out, Json{{"k", std::string("ok\xff")}}), std::invalid_argument);
  // 0xC3 opens a two-byte UTF-8 sequence that has no second byte here; member names are checked
  // like values.
  EXPECT_THROW(append_compact_json(out, Json{{std::string("\xc3"), 1}}), std::invalid_argument);
  EXPECT_THROW(append_compact_json(out, Json::array({std::numeric_limits<double>::quiet_NaN()})),
               std::invalid_argument);
}

TEST(Json, ObjectsKeepTheirMembersInByteOrderHoweverTheyAreAdded) {
  const std::vector<std::string> order = {"b", "B", "ab", "a", "é", "", "aa", "c"};
  // Order goes by bytes: "B" (0x42) comes before "a" (0x61), and "é" starts with 0xC3, after all
  // ASCII.
  const std::vector<std::string> sorted = {"", "B", "a", "aa", "ab", "b", "c", "é"};
  auto names = [](const Json& object) {
    std::vector<std::string> out;
    for (const auto& [name, value] : object.items()) out.push_back(name);
    return out;
  };
  Json by_index = Json::object();
  Json by_emplace = Json::object();
  Json by_hint = Json::object();
  std::string reversed = "{";
  for (std::size_t i = 0; i < order.size(); ++i) {
    by_index[order[i]] = i;
    by_emplace.emplace(order[i], i);
    auto& members = by_hint.get_ref<Json::object_t&>();
    // The hint is right only when the new name sorts before those present; otherwise the container
    // must find the place itself.
    members.insert(members.begin(), {order[i], Json(i)});  // a wrong hint most of the time
    reversed += (i ? "," : "") + to_compact_json(Json(order[order.size() - 1 - i])) + ":" + std::to_string(i);
  }
  const Json parsed = parse_json(reversed + "}").value();
  for (const Json* object : std::vector<const Json*>{&by_index, &by_emplace, &by_hint, &parsed}) {
    EXPECT_EQ(names(*object), sorted);
    EXPECT_TRUE(object->contains(std::string_view("aa")));
    EXPECT_FALSE(object->contains(std::string_view("ac")));
  }
  EXPECT_EQ(by_index, by_emplace);
  EXPECT_EQ(by_index, by_hint);
  // The reversed text numbers the names from the end: "é" is at index 4 of 8, so it is written at
  // 8 - 1 - 4 = 3.
  EXPECT_EQ(parsed["é"], 3u);

  // Taking members out keeps the others, in order; an existing member is not added again.
  EXPECT_FALSE(by_index.emplace("a", 99).second);
  EXPECT_EQ(by_index.erase("ab"), 1u);
  EXPECT_EQ(by_index.erase("zz"), 0u);
  // The size is in bytes: this removes "" (0), "aa" (2) and also "é", which takes two bytes in
  // UTF-8.
  by_index.get_ref<Json::object_t&>().erase_if([](const auto& member) { return member.first.size() != 1; });
  EXPECT_EQ(names(by_index), (std::vector<std::string>{"B", "a", "b", "c"}));
  EXPECT_EQ(by_index["a"], 3u);
  // Read from text in any order, the last of a repeated name stays, also in a large object.
  std::string many = "{";
  // Each name is written twice, the smaller number last: "0" gets 5000 and then 2500, "1" gets
  // 2501 and then 1.
  for (int i = 5000; i > 0; --i) many += "\"" + std::to_string(i % 2500) + "\":" + std::to_string(i) + ",";
  many.back() = '}';
  const Json big = parse_json(many).value();
  ASSERT_EQ(big.size(), 2500u);
  EXPECT_EQ(big["0"], 2500);
  EXPECT_EQ(big["1"], 1);
  EXPECT_TRUE(std::is_sorted(big.items().begin(), big.items().end(),
                             [](const auto& a, const auto& b) { return a.key() < b.key(); }));
}

}  // namespace
}  // namespace zavo
