/*
 * Checks the text and JSON steps that turn an analytics event into a collect request, with no disk
 * or network involved. Names and values are cleaned and cut, then merged over a fixed set of base
 * parameters, and the result is joined with the user properties taken from the stored state into
 * one URL and one JSON body. The expected values are exact, down to the order of the keys, so a
 * change in the order of these steps shows up here.
 */
#include "core/analytics/analytics_payload.hpp"

#include <gtest/gtest.h>

namespace zavo {
namespace {

const BaseParams kBase{"1.2.3", "linux", 1'773'144'000};

TEST(AnalyticsPayloadFilters, CleanNamesSlugsAndValues) {
  struct Case {
    std::string text;
    std::size_t n;
    std::string name, slug, chars;
  };
  // The limit n counts characters kept, not characters read: "a-b-c-d" with 3 gives the name
  // "abc", since dropped hyphens use up nothing, while the slug keeps hyphens and stops at "a-b".
  // The plain cut counts code points, not bytes: "喝水提醒" with 2 gives two whole characters.
  const Case cases[] = {
      {"app_open", 40, "app_open", "app_open", "app_open"},
      {"install-channel", 40, "installchannel", "install-channel", "install-channel"},
      {"a b.c!d", 40, "abcd", "abcd", "a b.c!d"},
      {"!!! ???", 40, "", "", "!!! ???"},
      {"水_a渠道b", 40, "_ab", "_ab", "水_a渠道b"},
      {"abcdef", 3, "abc", "abc", "abc"},
      {"a-b-c-d", 3, "abc", "a-b", "a-b"},
      {"喝水提醒", 2, "", "", "喝水"},
      {"anything", 0, "", "", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(sanitize_name(c.text, c.n), c.name) << c.text;
    EXPECT_EQ(sanitize_slug(c.text, c.n), c.slug) << c.text;
    EXPECT_EQ(truncate_chars(c.text, c.n), c.chars) << c.text;
  }
  EXPECT_EQ(sanitize_name(std::string(50, 'k'), 40), std::string(40, 'k'));
}

TEST(AnalyticsPayloadParams, BaseParametersComeFirstAndCallersReplaceThem) {
  // A key is cleaned before it is matched against the base set: "install-channel" becomes
  // "installchannel" and so stands beside install_channel instead of replacing it. A key that
  // cleans to nothing ("%%%") and a null value are left out, but false is a value and stays.
  Json params = Json::parse(R"({"app_version": "9.9", "install-channel": "x", "2nd": 1, "%%%": 1,
                                 "gone": null, "flag": false, "ratio": 0.5})");
  Json out = build_event_params(kBase, "release", params);
  EXPECT_EQ(out, Json::parse(R"({"app_platform": "desktop", "app_env": "release", "app_version": "9.9",
                                  "os": "linux", "session_id": 1773144000, "engagement_time_msec": 100,
                                  "install_channel": "release", "installchannel": "x", "2nd": 1,
                                  "flag": false, "ratio": 0.5})"));
  // Parameters that are no JSON object add nothing; the seven base entries remain.
  EXPECT_EQ(build_event_params(kBase, "beta", Json::array({1})).size(), 7u);
}

TEST(AnalyticsPayloadParams, ValuesAreCutToOneHundredCharacters) {
  Json params = Json::object();
  params["long"] = std::string(150, 'x');
  std::string chinese;
  // Each 水 takes three bytes in UTF-8, so these 100 characters are 300 bytes and must still pass
  // uncut.
  for (int i = 0; i < 100; ++i) chinese += "水";
  params["chinese"] = chinese;
  params["chinese_long"] = chinese + "多";
  params["list"] = Json::array({1, 2});
  Json nested = Json::object();
  for (int i = 0; i < 20; ++i) nested["key" + std::to_string(i)] = i;
  params["nested"] = nested;
  Json out = build_event_params(kBase, "release", params);
  EXPECT_EQ(out["long"], std::string(100, 'x'));
  EXPECT_EQ(out["chinese"], chinese);
  EXPECT_EQ(out["chinese_long"], chinese);
  EXPECT_EQ(out["list"], "[1,2]");
  EXPECT_EQ(out["nested"], nested.dump().substr(0, 100));
  EXPECT_EQ(out["nested"].get<std::string>().substr(0, 16), R"({"key0":0,"key1")");
}

TEST(AnalyticsPayloadParams, AtMostTwentyFiveEntries) {
  Json params = Json::object();
  // A letter for the tens keeps byte order equal to counting order (i = 17 gives "kb7"); plain
  // numbers would put "k10" before "k2". Seven base entries leave 25 - 7 = 18 places, which ka0 to
  // kb7 fill.
  for (int i = 0; i < 30; ++i)
    params["k" + std::string(1, static_cast<char>('a' + i / 10)) + std::to_string(i % 10)] = i;
  Json out = build_event_params(kBase, "release", params);
  ASSERT_EQ(out.size(), 25u);
  EXPECT_TRUE(out.contains("kb7"));   // the 18th new key in byte order
  EXPECT_FALSE(out.contains("kb8"));  // the 19th is dropped
  EXPECT_FALSE(out.contains("kc9"));

  // Once full, even a replacement of a base parameter is dropped.
  params["app_version"] = "9";  // sorts before the k-keys: replaces while there is room
  params["session_id"] = 7;     // sorts after them: dropped
  out = build_event_params(kBase, "release", params);
  EXPECT_EQ(out.size(), 25u);
  EXPECT_EQ(out["app_version"], "9");
  EXPECT_TRUE(out.contains("kb7"));
  EXPECT_EQ(out["session_id"], kBase.session_id);
}

TEST(AnalyticsPayloadRequest, BodyBytesAndEncodedUrl) {
  State s;
  s.client_id = "0f8fad5b-d9cb-469f-a165-70867728950e";
  s.guide_status = "dismissed";
  s.install_channel = "beta";
  // The counter named guide_status must lose to the state's own field of that name: the body shows
  // "dismissed", not "9". Counters are sent as text, sign included.
  s.counters = {{"drink_ml_total", 1500}, {"guide_status", 9}, {"zz", -3}};
  Json props = build_user_properties(s);
  Json params = build_event_params(kBase, "beta", Json{{"source", "tray"}, {"b", {{"y", 1}, {"x", 2}}}});
  auto request = build_collect_request("https://collect.test/mp/collect", AnalyticsConfig{"G-AB12 &#", "s3cr/t+=?"},
                                       s.client_id, "drink_recorded", params, props);
  EXPECT_EQ(request.url, "https://collect.test/mp/collect?measurement_id=G-AB12%20%26%23&api_secret=s3cr%2Ft%2B%3D%3F");
  EXPECT_EQ(request.body.dump(),
            R"({"client_id":"0f8fad5b-d9cb-469f-a165-70867728950e","events":[{"name":"drink_recorded",)"
            R"("params":{"app_env":"release","app_platform":"desktop","app_version":"1.2.3",)"
            R"("b":"{\"x\":2,\"y\":1}","engagement_time_msec":100,"install_channel":"beta","os":"linux",)"
            R"("session_id":1773144000,"source":"tray"}}],"user_properties":{"app_env":{"value":"release"},)"
            R"("app_platform":{"value":"desktop"},"drink_ml_total":{"value":"1500"},)"
            R"("guide_status":{"value":"dismissed"},"install_channel":{"value":"beta"},"zz":{"value":"-3"}}})");

  // Without a settled channel there is no install_channel property.
  s.install_channel.reset();
  EXPECT_FALSE(build_user_properties(s).contains("install_channel"));
}

// A transport error can quote the address, whose query holds the API secret. The query goes
// whether the whole address is quoted or the query alone; a text with neither passes unchanged.
TEST(AnalyticsPayloadRequest, ErrorTextsLoseTheQuery) {
  const std::string url = "https://collect.test/mp/collect?measurement_id=G-1&api_secret=hush";
  EXPECT_EQ(redact_url_query("error sending request for url (" + url + "): timed out", url),
            "error sending request for url (https://collect.test/mp/collect): timed out");
  EXPECT_EQ(redact_url_query("bad part measurement_id=G-1&api_secret=hush", url), "bad part ");
  EXPECT_EQ(redact_url_query("Couldn't connect to server", url), "Couldn't connect to server");
  EXPECT_EQ(percent_encode("aZ09-._~ é"), "aZ09-._~%20%C3%A9");
}

}  // namespace
}  // namespace zavo
