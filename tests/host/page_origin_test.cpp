/*
 * Checks how a request path becomes a page response: the key it resolves to, the bytes and the
 * content type. The fixture packs a few small pages with Brotli into an AssetTable, and
 * resolve_asset() is asked for them by well-formed, odd and hostile paths. Percent decoding and
 * content type detection are also tested alone, with sample bytes shared with the fixture. The
 * last test looks at the table built into the program.
 */
#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/assets/asset_table.hpp"
#include "host/assets/page_origin.hpp"

namespace zavo {
namespace {

// size goes in as the capacity of the buffer and comes back as the number of bytes written, so the
// string is cut to it afterwards. Without the cut, padding zeros would follow the compressed data.
std::string compress(const std::string& bytes) {
  std::size_t size = BrotliEncoderMaxCompressedSize(bytes.size()) + 16;
  std::string out(size, '\0');
  EXPECT_TRUE(BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, bytes.size(),
                                    reinterpret_cast<const uint8_t*>(bytes.data()), &size,
                                    reinterpret_cast<uint8_t*>(out.data())));
  out.resize(size);
  return out;
}

// The explicit length 5 keeps the zero byte at the end of the literal; without it the string would
// stop after four bytes.
const std::string kMp3 = std::string("ID3\x04\x00", 5) + "frames";
const std::string kPng = std::string("\x89PNG\r\n\x1a\n", 8) + "pixels";

// A small table shaped like the built pages.
class PageOriginTest : public ::testing::Test {
 protected:
  void SetUp() override {
    add("/404.html", "<p>404</p>");
    add("/index.html", "<!doctype html><body></body>");
    add("/setting/history/index.html", "<p>history</p>");
    add("/setting/history/index.txt", "route payload");
    add("/setting/index.html", "<!doctype html><p>setting</p>");
    add("/sounds/water-drop.mp3", kMp3);
    add("/logo.svg", kPng);  // an SVG whose first bytes look like a PNG
    add("/broken.html", "");
    // The records are made after the last add() and the sort, when keys_ and data_ have their
    // final contents, and so reach the table in key order.
    std::sort(keys_.begin(), keys_.end());
    for (const auto& key : keys_) records_.push_back(AssetRecord{key, data_[key]});
    table_ = AssetTable(records_, {});
  }
  // For "/broken.html" the given bytes are ignored and four bytes that do not decompress are
  // stored, which gives the tests a key that exists but cannot be read.
  void add(const std::string& key, const std::string& bytes) {
    keys_.push_back(key);
    data_[key] = key == "/broken.html" ? std::string("\x1b\xff\xff\xff", 4) : compress(bytes);
  }

  // Declared before table_, so the keys, data and records outlive the table built from them.
  std::vector<std::string> keys_;
  std::map<std::string, std::string> data_;
  std::vector<AssetRecord> records_;
  AssetTable table_;
};

// The leading slash is optional. A name without an extension may match a page ("/404" gives
// "/404.html") or a folder's index ("setting" gives "/setting/index.html"); what matches nothing
// gets "/index.html".
TEST_F(PageOriginTest, ResolvesRequestPathsToRecords) {
  struct Case {
    const char* path;
    const char* key;
    const char* type;
  };
  // Escapes are decoded before the lookup, backslashes count as slashes, and empty or "." segments
  // drop out: "//setting///history/./index.txt" becomes "/setting/history/index.txt".
  const Case cases[] = {
      {"setting/", "/setting/index.html", "text/html"},
      {"setting", "/setting/index.html", "text/html"},
      {"/setting/", "/setting/index.html", "text/html"},
      {"/setting/history/index.txt", "/setting/history/index.txt", "text/plain"},
      {"/setting/history/", "/setting/history/index.html", "text/html"},
      {"/404", "/404.html", "text/html"},
      {"/no/such/page", "/index.html", "text/html"},
      {"/", "/index.html", "text/html"},
      {"", "/index.html", "text/html"},
      {"/sounds/water%2Ddrop.mp3", "/sounds/water-drop.mp3", "audio/mpeg"},
      {"/setting\\history\\index.txt", "/setting/history/index.txt", "text/plain"},
      {"//setting///history/./index.txt", "/setting/history/index.txt", "text/plain"},
      // The type comes from the name asked for, also when the fallback answers.
      {"/missing.js", "/index.html", "text/javascript"},
      {"/missing.css", "/index.html", "text/css"},
      // Nothing outside the table is ever read.
      {"/../../etc/passwd", "/index.html", "text/html"},
      {"/%2E%2E%2F%2E%2E%2Fetc%2Fpasswd", "/index.html", "text/html"},
      // Undecodable data counts as missing and falls through.
      {"/broken", "/index.html", "text/html"},
      {"/logo.svg", "/logo.svg", "image/svg+xml"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto response = resolve_asset(table_, c.path);
    ASSERT_TRUE(response.has_value());
    EXPECT_EQ(response->key, c.key);
    EXPECT_EQ(response->content_type, c.type);
  }
}

TEST_F(PageOriginTest, ServesTheDecompressedBytesAfreshEachTime) {
  auto first = resolve_asset(table_, "/sounds/water-drop.mp3");
  auto second = resolve_asset(table_, "/sounds/water-drop.mp3");
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->bytes, kMp3);
  EXPECT_EQ(second->bytes, kMp3);
  // Both responses are alive here, so different addresses mean separate buffers, and changing one
  // cannot alter the other.
  EXPECT_NE(first->bytes.data(), second->bytes.data());
}

TEST_F(PageOriginTest, MissesOnlyWhenTheRootPageCannotAnswer) {
  std::vector<AssetRecord> only_setting = {AssetRecord{"/setting/index.html", data_["/setting/index.html"]}};
  // A table without "/index.html", so the usual fallback is gone and an unknown path can really
  // miss.
  AssetTable table(only_setting, {});
  AssetMiss miss;
  EXPECT_FALSE(resolve_asset(table, "/nothing/here%20x", &miss));
  // The miss reports the decoded name without its leading slash: "%20" has become a space.
  EXPECT_EQ(miss.name, "nothing/here x");
  EXPECT_TRUE(resolve_asset(table, "/setting/"));
}

TEST(PercentDecode, DecodesAndReplacesInvalidUtf8) {
  EXPECT_EQ(percent_decode_lossy("a%41%2fb"), "aA/b");
  // An escape with bad digits, or with too few of them, stays as it was written.
  EXPECT_EQ(percent_decode_lossy("%zz%4"), "%zz%4");
  EXPECT_EQ(percent_decode_lossy("%E6%B0%B4"), "\xE6\xB0\xB4");
  EXPECT_EQ(percent_decode_lossy("x%FFy"), "x\xEF\xBF\xBDy");
  // A character cut short gives one replacement mark for its two bytes, while in the overlong form
  // below neither byte can begin a character, so there are two marks.
  EXPECT_EQ(percent_decode_lossy("%E6%B0"), "\xEF\xBF\xBD");
  EXPECT_EQ(percent_decode_lossy("%C0%AF"), "\xEF\xBF\xBD\xEF\xBF\xBD");  // overlong form
}

TEST(ContentType, SignatureFirstThenExtension) {
  struct Case {
    const char* name;
    // A std::string because some samples contain zero bytes, where a plain C string would end.
    std::string bytes;
    const char* type;
  };
  // The signature wins over the name, except for ".svg", which keeps its type even with PNG bytes.
  // A name without a dot is taken as an extension itself ("txt"), and an extension that is not
  // known, as in "a.woff" without a signature, ends as text/html.
  const Case cases[] = {
      {"a.txt", kPng, "image/png"},
      {"a.svg", kPng, "image/svg+xml"},
      {"sound", kMp3, "audio/mpeg"},
      {"favicon.ico", std::string("\x00\x00\x01\x00", 4) + "x", "image/vnd.microsoft.icon"},
      {"font.woff2", "wOF2....", "application/font-woff"},
      {"a.ico", "plain", "image/vnd.microsoft.icon"},
      {"a.mjs", "x", "text/javascript"},
      {"a.json", "{}", "application/json"},
      {"a.jsonld", "{}", "application/ld+json"},
      {"a.styl", "x", "text/css"},
      {"a.bin", "x", "application/octet-stream"},
      {"a.woff", "no signature", "text/html"},
      {"html", "x", "text/html"},
      {"txt", "x", "text/plain"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(content_type_for(c.name, c.bytes), c.type);
  }
}

TEST(EmbeddedTable, CarriesEveryRoutePageAndTheRoot) {
  AssetTable table = embedded_asset_table();
  for (const char* path : {"/index.html", "/setting/index.html", "/reminder/index.html", "/widget/index.html"}) {
    SCOPED_TRACE(path);
    auto bytes = table.get(path);
    ASSERT_TRUE(bytes.has_value());
    EXPECT_NE(bytes->find("<html"), std::string::npos);
  }
  for (auto hash : table.script_hashes()) {
    // 53 is 8 characters for the opening quote and "sha256-", 44 for a 32-byte digest in Base64,
    // and 1 for the closing quote.
    EXPECT_TRUE(hash.starts_with("'sha256-") && hash.ends_with("'") && hash.size() == 53) << hash;
  }
}

}  // namespace
}  // namespace zavo
