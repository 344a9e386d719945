// The updater: signature checks, the manifest's rules, downloads against a local server, and the
// replacement of the executable.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "core/app/posix_system_info.hpp"
#include "core/base/json.hpp"
#include "core/update/minisign.hpp"
#include "core/update/self_install.hpp"
#include "core/update/update_manifest.hpp"
#include "core/update/updater.hpp"
#include "update_test_support.hpp"

namespace zavo {
namespace {

namespace fs = std::filesystem;
using namespace update_testing;
using namespace std::chrono_literals;

std::string slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void put(const fs::path& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

std::string flip_byte(std::string text, std::size_t at) {
  text[at] = static_cast<char>(text[at] ^ 0x01);
  return text;
}

// Replaces line `index` of a signature file.
std::string with_line(const std::string& file, std::size_t index, const std::string& line) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t end; (end = file.find('\n', start)) != std::string::npos; start = end + 1)
    lines.push_back(file.substr(start, end - start));
  lines.at(index) = line;
  std::string out;
  for (const auto& l : lines) out += l + "\n";
  return out;
}

TEST(Minisign, VerificationTable) {
  const SigningKey key("\x01\x02\x03\x04\x05\x06\x07\x08");
  const SigningKey other("\x01\x02\x03\x04\x05\x06\x07\x08");  // same id, another key
  const std::string data = "the new program\n" + std::string(1000, 'x');
  const std::string other_id = "\x11\x12\x13\x14\x15\x16\x17\x18";
  const std::string plain = key.signature_file(data, false);
  const std::string hashed = key.signature_file(data, true);

  struct Case {
    const char* name;
    std::string signature;
    std::string data;
    bool ok;
  };
  const std::vector<Case> cases = {
      {"plain form", plain, data, true},
      {"prehashed form", hashed, data, true},
      {"signature file wrapped in Base64", base64_encode(hashed), data, true},
      {"flipped byte in the file, plain", plain, flip_byte(data, 500), false},
      {"flipped byte in the file, prehashed", hashed, flip_byte(data, 500), false},
      {"wrong key id", key.signature_file(data, true, "timestamp:1", &other_id), data, false},
      {"another key with the same id", other.signature_file(data, true), data, false},
      {"tampered trusted comment", with_line(hashed, 2, "trusted comment: timestamp:2 file:zavo.tar.gz"), data, false},
      {"malformed Base64 in the signature line", with_line(hashed, 1, "RWQ!!notbase64"), data, false},
      {"truncated signature line", with_line(hashed, 1, base64_encode("ED" + key.key_id)), data, false},
      {"global signature missing", hashed.substr(0, hashed.find("trusted comment")), data, false},
      {"not a signature at all", "hello", data, false},
  };
  auto pub = parse_minisign_public_key(key.public_file());
  ASSERT_TRUE(pub) << pub.error();
  for (const auto& c : cases) {
    std::expected<void, std::string> result;
    if (auto sig = parse_minisign_signature(c.signature)) {
      result = minisign_verify(*pub, *sig, c.data);
    } else {
      result = std::unexpected(sig.error());
    }
    EXPECT_EQ(result.has_value(), c.ok) << c.name;
    if (!result) {
      EXPECT_NE(result.error().find("signature"), std::string::npos) << c.name << ": " << result.error();
    }
  }
}

TEST(Minisign, PublicKeyForms) {
  const SigningKey key("ABCDEFGH");
  const std::string file = key.public_file();
  const std::string line = file.substr(file.find('\n') + 1, 56);
  for (const std::string& form : {file, base64_encode(file), line}) {
    auto pub = parse_minisign_public_key(form);
    ASSERT_TRUE(pub) << form << ": " << pub.error();
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(pub->key.data()), 32), key.public_key);
  }
  EXPECT_EQ(base64_encode(file).size(), 152u);  // the length a build setting carries
  for (const std::string& bad : {std::string("RWQ*"), base64_encode("Xx" + std::string(40, 'k')), std::string("")}) {
    auto pub = parse_minisign_public_key(bad);
    ASSERT_FALSE(pub) << bad;
    EXPECT_NE(pub.error().find("signature key"), std::string::npos);
  }
}

TEST(Minisign, VerifiesFilesInBothForms) {
  const SigningKey key("idid1234");
  const fs::path file = fs::temp_directory_path() / ("zavo-minisign-" + std::to_string(::getpid()));
  const std::string data(300000, 'q');  // several read pieces
  put(file, data);
  auto pub = parse_minisign_public_key(key.public_file());
  for (bool prehashed : {false, true}) {
    auto sig = parse_minisign_signature(key.signature_file(data, prehashed));
    ASSERT_TRUE(sig);
    EXPECT_TRUE(minisign_verify_file(*pub, *sig, file)) << prehashed;
    put(file, flip_byte(data, 299999));
    EXPECT_FALSE(minisign_verify_file(*pub, *sig, file)) << prehashed;
    put(file, data);
  }
  fs::remove(file);
}

TEST(UpdateVersions, SemanticOrder) {
  const std::vector<std::pair<std::string, std::string>> ascending = {
      {"0.6.5", "0.6.6"},          {"0.6.9", "0.6.10"},       {"0.9.9", "1.0.0"},
      {"1.0.0-alpha", "1.0.0"},    {"1.0.0-alpha", "1.0.0-alpha.1"}, {"1.0.0-alpha.1", "1.0.0-beta"},
      {"1.0.0-beta.2", "1.0.0-beta.11"}, {"1.0.0-rc.1", "1.0.0"}};
  for (const auto& [low, high] : ascending) {
    auto a = parse_version(low), b = parse_version(high);
    ASSERT_TRUE(a && b) << low << " " << high;
    EXPECT_EQ(compare_versions(*a, *b), std::strong_ordering::less) << low << " < " << high;
    EXPECT_EQ(compare_versions(*b, *a), std::strong_ordering::greater) << high << " > " << low;
  }
  EXPECT_EQ(compare_versions(*parse_version("v1.2.3+build.5"), *parse_version("1.2.3")), std::strong_ordering::equal);
  for (const char* bad : {"0.7", "0.7.0.1", "01.2.3", "1.2.x", "", "1.2.3-", "1.2.3-01", "1..3"})
    EXPECT_FALSE(parse_version(bad)) << bad;
}

std::string manifest(const std::string& version, const std::string& platform = "linux-x86_64",
                     const std::string& url = "https://releases.example.org/zavo.tar.gz") {
  Json m = {{"version", version}, {"notes", "n"}, {"platforms", Json::object()}};
  m["platforms"][platform] = {{"url", url}, {"signature", "c2ln"}};
  return m.dump();
}

TEST(UpdateManifest, OffersOnlyStrictlyNewerWellFormedReleases) {
  struct Case {
    const char* name;
    std::string body;
    bool allow_loopback_http;
    enum { Offer, Nothing, Error } expect;
  };
  const std::vector<Case> cases = {
      {"newer", manifest("0.7.0"), false, Case::Offer},
      {"newer with a leading v", manifest("v0.6.6"), false, Case::Offer},
      {"equal", manifest("0.6.5"), false, Case::Nothing},
      {"older", manifest("0.6.4"), false, Case::Nothing},
      {"pre-release of the running version", manifest("0.6.5-beta.1"), false, Case::Nothing},
      {"malformed version", manifest("0.7"), false, Case::Error},
      {"version not a text", R"({"version": 7, "platforms": {}})", false, Case::Error},
      {"missing platform", manifest("0.7.0", "windows-x86_64"), false, Case::Error},
      {"no platform table", R"({"version": "0.7.0"})", false, Case::Error},
      {"not JSON", "<html>503</html>", false, Case::Error},
      {"non-https package", manifest("0.7.0", "linux-x86_64", "http://releases.example.org/zavo.tar.gz"), false, Case::Error},
      {"loopback http without the test switch", manifest("0.7.0", "linux-x86_64", "http://127.0.0.1:9/z.tar.gz"), false,
       Case::Error},
      {"loopback http with the test switch", manifest("0.7.0", "linux-x86_64", "http://127.0.0.1:9/z.tar.gz"), true,
       Case::Offer},
      {"other http host with the test switch", manifest("0.7.0", "linux-x86_64", "http://example.org/z.tar.gz"), true,
       Case::Error},
  };
  for (const auto& c : cases) {
    auto result = read_update_manifest(c.body, "0.6.5", "linux-x86_64", AddressPolicy{c.allow_loopback_http});
    switch (c.expect) {
      case Case::Offer:
        ASSERT_TRUE(result && *result) << c.name << (result ? "" : ": " + result.error());
        EXPECT_EQ((*result)->signature, "c2ln") << c.name;
        break;
      case Case::Nothing:
        ASSERT_TRUE(result) << c.name << ": " << result.error();
        EXPECT_FALSE(*result) << c.name;
        break;
      case Case::Error:
        EXPECT_FALSE(result) << c.name;
        break;
    }
  }
}

TEST(ExecutablePath, DeletedMarkIsNotPartOfThePath) {
  EXPECT_EQ(executable_path_from_link("/home/u/.local/bin/zavo (deleted)"), fs::path("/home/u/.local/bin/zavo"));
  EXPECT_EQ(executable_path_from_link("/opt/zavo/zavo"), fs::path("/opt/zavo/zavo"));
  // What the start-at-login entry and the restart use stays the path captured at start.
  auto first = startup_executable_path();
  ASSERT_TRUE(first);
  EXPECT_EQ(*first, *PosixSystemInfo().executable_path());
}

// A folder holding a stand-in "zavo", a signing key and a local release server.
class UpdaterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "zavo-update-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
    fs::create_directories(root_ / "bin");
    fs::create_directories(root_ / "downloads");
    exe_ = root_ / "bin" / "zavo";
    put(exe_, "old program");
    ::chmod(exe_.c_str(), 0755);
    package_ = make_package("new program " + std::string(200000, 'n'));
  }
  void TearDown() override {
    ::chmod((root_ / "bin").c_str(), 0755);
    fs::remove_all(root_);
  }

  // A .tar.gz holding `zavo` with these bytes, made with the system's tar.
  std::string make_package(const std::string& program) {
    const fs::path stage = root_ / "stage";
    fs::create_directories(stage);
    put(stage / "zavo", program);
    const fs::path out = root_ / "package.tar.gz";
    const std::string command = "tar -C '" + stage.string() + "' -czf '" + out.string() + "' zavo";
    EXPECT_EQ(std::system(command.c_str()), 0);
    fs::remove_all(stage);
    return slurp(out);
  }

  UpdaterSettings settings() {
    UpdaterSettings s;
    s.endpoints = {server_.url("/latest.json")};
    s.pubkey = base64_encode(key_.public_file());
    s.current_version = "0.6.5";
    s.platform = "linux-x86_64";
    s.executable = exe_;
    s.policy.allow_loopback_http = true;
    s.manifest_limits.total_timeout = 20s;
    s.package_limits.total_timeout = 20s;
    s.download_folder = root_ / "downloads";
    return s;
  }

  void publish(const std::string& version, const std::string& package, const std::string& signature) {
    Json m = {{"version", version}, {"platforms", Json::object()}};
    m["platforms"]["linux-x86_64"] = {{"url", server_.url("/zavo.tar.gz")}, {"signature", base64_encode(signature)}};
    server_.route("/latest.json", Route{200, m.dump()});
    server_.route("/zavo.tar.gz", Route{200, package});
  }

  std::vector<std::string> names_in(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  SigningKey key_{"zavokey1"};
  TestHttpServer server_;
  fs::path root_, exe_;
  std::string package_;
};

TEST_F(UpdaterTest, NotConfiguredFetchesNothing) {
  for (auto change : {+[](UpdaterSettings& s) { s.endpoints.clear(); }, +[](UpdaterSettings& s) { s.pubkey.clear(); }}) {
    UpdaterSettings s = settings();
    change(s);
    auto result = Updater(s).check();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "updates are not configured in this build");
  }
  EXPECT_EQ(server_.requests(), 0);
}

TEST_F(UpdaterTest, InstallsASignedReleaseBesideTheOldOne) {
  publish("0.7.0", package_, key_.signature_file(package_, true));
  Updater updater(settings());
  auto offer = updater.check();
  ASSERT_TRUE(offer && *offer) << (offer ? "no offer" : offer.error());
  EXPECT_EQ((*offer)->version, "0.7.0");

  std::uint64_t total = 0, received = 0;
  std::vector<std::string> order;
  UpdateProgress progress{[&](std::uint64_t length) { total = length, order.push_back("Started"); },
                          [&](std::uint64_t chunk) { received += chunk; },
                          [&] { order.push_back("Finished"); }};
  auto installed = updater.download_and_install(**offer, progress);
  ASSERT_TRUE(installed) << installed.error();
  EXPECT_EQ(order, (std::vector<std::string>{"Started", "Finished"}));
  EXPECT_EQ(total, package_.size());
  EXPECT_EQ(received, package_.size());
  EXPECT_EQ(slurp(exe_), "new program " + std::string(200000, 'n'));
  EXPECT_EQ(slurp(root_ / "bin" / "zavo.old"), "old program");
  EXPECT_TRUE(fs::status(exe_).permissions() == (fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                                 fs::perms::others_read | fs::perms::others_exec));
  EXPECT_TRUE(names_in(root_ / "downloads").empty());

  // The next start removes the old one.
  remove_previous_executable(exe_);
  EXPECT_EQ(names_in(root_ / "bin"), (std::vector<std::string>{"zavo"}));
}

TEST_F(UpdaterTest, RefusedPackagesLeaveTheProgramAlone) {
  const SigningKey stranger("zavokey1");
  const std::string no_program = make_package("x");  // holds "zavo" ...
  struct Case {
    const char* name;
    std::string package;
    std::string signature;
    const char* error;
  };
  const std::vector<Case> cases = {
      {"bad signature", package_, stranger.signature_file(package_, true), "signature"},
      {"package altered after signing", flip_byte(package_, package_.size() / 2), key_.signature_file(package_, false),
       "signature"},
      {"signed archive that is not an archive", "not gzip", key_.signature_file("not gzip", true), "not a valid archive"},
  };
  for (const auto& c : cases) {
    publish("0.7.0", c.package, c.signature);
    Updater updater(settings());
    auto offer = updater.check();
    ASSERT_TRUE(offer && *offer) << c.name;
    auto installed = updater.download_and_install(**offer, {});
    ASSERT_FALSE(installed) << c.name;
    EXPECT_NE(installed.error().find(c.error), std::string::npos) << c.name << ": " << installed.error();
    EXPECT_EQ(slurp(exe_), "old program") << c.name;
    EXPECT_EQ(names_in(root_ / "bin"), (std::vector<std::string>{"zavo"})) << c.name;
    EXPECT_TRUE(names_in(root_ / "downloads").empty()) << c.name;
  }
}

TEST_F(UpdaterTest, DownloadErrorsAreNamed) {
  struct Case {
    const char* name;
    Route manifest;  // empty body: publish a good manifest
    Route package;
    std::uint64_t package_limit;
    std::vector<const char*> words;
  };
  const std::string big(5000, 'b');
  const std::vector<Case> cases = {
      {"manifest 404", Route{404, "nope"}, {}, 1 << 20, {"not found", "404"}},
      {"package 404", {}, Route{404, "nope"}, 1 << 20, {"not found", "404"}},
      {"server error", Route{503, "busy"}, {}, 1 << 20, {"request failed", "503"}},
      {"cut connection", {}, Route{200, package_, Route::Mode::Cut}, 1 << 20, {"network"}},
      {"oversize with a length", {}, Route{200, big}, 1000, {"larger than the limit"}},
      {"oversize without a length", {}, Route{200, big, Route::Mode::NoLength}, 1000, {"larger than the limit"}},
      {"server that never answers", {}, Route{200, "", Route::Mode::Silent}, 1 << 20, {"network", "timed out"}},
      {"redirect to plain http", {}, Route{302, "", Route::Mode::Normal, server_.url("/zavo.tar.gz")}, 1 << 20,
       {"not allowed"}},
  };
  for (const auto& c : cases) {
    publish("0.7.0", package_, key_.signature_file(package_, true));
    if (!c.manifest.body.empty()) server_.route("/latest.json", c.manifest);
    if (c.package.status != 200 || !c.package.body.empty() || c.package.mode != Route::Mode::Normal)
      server_.route("/zavo.tar.gz", c.package);
    UpdaterSettings s = settings();
    s.package_limits.max_bytes = c.package_limit;
    s.package_limits.total_timeout = 3s;
    s.package_limits.stall_timeout = 1s;
    Updater updater(s);
    std::expected<void, std::string> result;
    if (auto offer = updater.check(); !offer) {
      result = std::unexpected(offer.error());
    } else {
      ASSERT_TRUE(*offer) << c.name;
      result = updater.download_and_install(**offer, {});
    }
    ASSERT_FALSE(result) << c.name;
    for (const char* word : c.words)
      EXPECT_NE(result.error().find(word), std::string::npos) << c.name << ": " << result.error();
    EXPECT_EQ(slurp(exe_), "old program") << c.name;
    EXPECT_TRUE(names_in(root_ / "downloads").empty()) << c.name;
  }
}

TEST_F(UpdaterTest, UnwritableProgramFolderIsRefusedBeforeDownloading) {
  UpdaterSettings s = settings();
  if (::geteuid() == 0) {
    // Permission bits do not stop root; a folder of a virtual file system does.
    s.executable = "/sys/zavo";
  } else {
    ::chmod((root_ / "bin").c_str(), 0555);
  }
  publish("0.7.0", package_, key_.signature_file(package_, true));
  Updater updater(s);
  auto offer = updater.check();
  ASSERT_TRUE(offer && *offer);
  const int before = server_.requests();
  auto installed = updater.download_and_install(**offer, {});
  ASSERT_FALSE(installed);
  EXPECT_NE(installed.error().find("is not writable by this user"), std::string::npos) << installed.error();
  EXPECT_EQ(server_.requests(), before);
  EXPECT_EQ(slurp(exe_), "old program");
}

}  // namespace
}  // namespace zavo
