// The updater: signature checks, the manifest's rules, downloads against a local server, and the
// replacement of the executable.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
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

// A file that can't be opened gives an empty text, so a comparison with the expected program fails
// when the file is gone.
std::string slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void put(const fs::path& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

// Works on its own copy and keeps the length; `at` must lie inside the text. Flipping the lowest
// bit turns 'x' (0x78) into 'y' (0x79).
std::string flip_byte(std::string text, std::size_t at) {
  text[at] = static_cast<char>(text[at] ^ 0x01);
  return text;
}

// Replaces line `index` of a signature file.
std::string with_line(const std::string& file, std::size_t index, const std::string& line) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  // A line counts once its newline is found; text after the last newline is dropped.
  for (std::size_t end; (end = file.find('\n', start)) != std::string::npos; start = end + 1)
    lines.push_back(file.substr(start, end - start));
  // Counts from 0, and at() throws for an index past the end, so a case can't silently leave the
  // file unaltered.
  lines.at(index) = line;
  std::string out;
  for (const auto& l : lines) out += l + "\n";
  return out;
}

// A bad signature may be refused by the parser or by the verifier; the table asks only that one of
// them does so and that the message speaks of the signature.
TEST(Minisign, VerificationTable) {
  const SigningKey key("\x01\x02\x03\x04\x05\x06\x07\x08");
  // The equal id gets this key's signatures past a comparison of ids, so the cryptographic check
  // has to refuse them.
  const SigningKey other("\x01\x02\x03\x04\x05\x06\x07\x08");  // same id, another key
  // 16 bytes of text and 1000 of filling make 1016, so the byte flipped at 500 lies well inside
  // the filling.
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
    // A default-made result counts as success, so both branches below must assign it.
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
  // The key line encodes 2 bytes of algorithm, 8 of key id and 32 of key: 42 bytes, which are 56
  // Base64 characters without padding.
  const std::string line = file.substr(file.find('\n') + 1, 56);
  // The public key is accepted as the tool's two-line file, as that file wrapped in Base64, and as
  // the bare key line; all three must give the same 32 bytes.
  for (const std::string& form : {file, base64_encode(file), line}) {
    auto pub = parse_minisign_public_key(form);
    ASSERT_TRUE(pub) << form << ": " << pub.error();
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(pub->key.data()), 32), key.public_key);
  }
  EXPECT_EQ(base64_encode(file).size(), 152u);  // the length a build setting carries
  // The first text has a character outside the Base64 alphabet. The second decodes to 2 + 40 = 42
  // bytes, the right length, so it must be refused for its algorithm letters.
  for (const std::string& bad : {std::string("RWQ*"), base64_encode("Xx" + std::string(40, 'k')), std::string("")}) {
    auto pub = parse_minisign_public_key(bad);
    ASSERT_FALSE(pub) << bad;
    EXPECT_NE(pub.error().find("signature key"), std::string::npos);
  }
}

TEST(Minisign, VerifiesFilesInBothForms) {
  const SigningKey key("idid1234");
  // The process id keeps test programs that run at the same time from sharing the file.
  const fs::path file = fs::temp_directory_path() / ("zavo-minisign-" + std::to_string(::getpid()));
  const std::string data(300000, 'q');  // several read pieces
  put(file, data);
  auto pub = parse_minisign_public_key(key.public_file());
  for (bool prehashed : {false, true}) {
    auto sig = parse_minisign_signature(key.signature_file(data, prehashed));
    ASSERT_TRUE(sig);
    EXPECT_TRUE(minisign_verify_file(*pub, *sig, file)) << prehashed;
    // This is the last of the 300000 bytes, so a reader that leaves out its final piece would
    // wrongly accept the file.
    put(file, flip_byte(data, 299999));
    EXPECT_FALSE(minisign_verify_file(*pub, *sig, file)) << prehashed;
    // The second form is checked against the same file, so the unaltered bytes must be back before
    // the next round.
    put(file, data);
  }
  fs::remove(file);
}

TEST(UpdateVersions, SemanticOrder) {
  // Numbers compare as numbers, so 0.6.10 is above 0.6.9 and beta.11 above beta.2, where a text
  // comparison would say the opposite. A pre-release is below its release, and a longer
  // pre-release is above the shorter one it starts with.
  const std::vector<std::pair<std::string, std::string>> ascending = {{"0.6.5", "0.6.6"},
                                                                      {"0.6.9", "0.6.10"},
                                                                      {"0.9.9", "1.0.0"},
                                                                      {"1.0.0-alpha", "1.0.0"},
                                                                      {"1.0.0-alpha", "1.0.0-alpha.1"},
                                                                      {"1.0.0-alpha.1", "1.0.0-beta"},
                                                                      {"1.0.0-beta.2", "1.0.0-beta.11"},
                                                                      {"1.0.0-rc.1", "1.0.0"}};
  for (const auto& [low, high] : ascending) {
    auto a = parse_version(low), b = parse_version(high);
    ASSERT_TRUE(a && b) << low << " " << high;
    EXPECT_EQ(compare_versions(*a, *b), std::strong_ordering::less) << low << " < " << high;
    // Asked both ways round, as an update must be strictly above the running version and one wrong
    // direction would offer a downgrade.
    EXPECT_EQ(compare_versions(*b, *a), std::strong_ordering::greater) << high << " > " << low;
  }
  // A leading v and the build part after the plus sign don't take part in the order.
  EXPECT_EQ(compare_versions(*parse_version("v1.2.3+build.5"), *parse_version("1.2.3")), std::strong_ordering::equal);
  // Exactly three numbers are required, none with a leading zero. The rule on zeros also holds for
  // a numeric pre-release part, which refuses "1.2.3-01", and a hyphen must be followed by
  // something.
  for (const char* bad : {"0.7", "0.7.0.1", "01.2.3", "1.2.x", "", "1.2.3-", "1.2.3-01", "1..3"})
    EXPECT_FALSE(parse_version(bad)) << bad;
}

// The defaults make a manifest that is accepted for linux-x86_64, so a case states just the part
// it spoils. The signature is only carried along: reading the manifest doesn't verify it.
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
    // Offer is a value that holds a release, Nothing a value that holds none, and Error a failed
    // result. A broken manifest must be an Error, or it would look like being up to date.
    enum { Offer, Nothing, Error } expect;
  };
  // The running version is 0.6.5 in each case, so 0.6.5-beta.1 is older and gives Nothing. The
  // test switch opens http for the loopback address alone; example.org over http stays an error
  // with it.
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
      {"non-https package", manifest("0.7.0", "linux-x86_64", "http://releases.example.org/zavo.tar.gz"), false,
       Case::Error},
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
        // The error text is read only when there is an error, since reading it from a successful
        // result is undefined.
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
  // Linux adds this mark to the target of /proc/self/exe once the running program's file has been
  // unlinked.
  EXPECT_EQ(executable_path_from_link("/home/u/.local/bin/zavo (deleted)"), fs::path("/home/u/.local/bin/zavo"));
  EXPECT_EQ(executable_path_from_link("/opt/zavo/zavo"), fs::path("/opt/zavo/zavo"));
}

// What the start-at-login entry, the restart and the supervising parent use stays the path of the
// start, also after the file was moved away while the program runs (a process of its own moves
// its executable), and also for a file whose name itself ends in " (deleted)" with a neighbour
// named without it.
TEST(ExecutablePath, StaysThePathOfTheStart) {
  // With the second name the ending belongs to the file, so cutting it off would give a wrong
  // path.
  for (const char* name : {"zavo", "zavo (deleted)"}) {
    std::string pattern = (fs::temp_directory_path() / "zavo-probe-XXXXXX").string();
    // mkdtemp writes the chosen name over the X letters, so it needs a changeable buffer, and
    // `pattern` holds the real path afterwards.
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    const fs::path folder = pattern;
    const fs::path exe = folder / name;
    // The probe moves its own executable away, so each round runs a copy and the built probe stays
    // in place.
    fs::copy_file(ZAVO_EXECUTABLE_PATH_PROBE, exe);
    fs::permissions(exe, fs::perms::owner_all);
    // Makes the wrongly shortened path exist, so code that tests for a file there before cutting
    // the mark off is caught too.
    if (exe.filename() != "zavo") put(folder / "zavo", "a neighbour");
    const std::string out_file = (folder / "out").string();
    ASSERT_EQ(std::system(("'" + exe.string() + "' > '" + out_file + "'").c_str()), 0) << slurp(out_file);
    const std::string out = slurp(out_file);
    const auto moved = exe.string() + ".moved";
    // Without a move that really took place, the two checks below would pass for code that simply
    // asks the system again.
    EXPECT_NE(out.find("live=" + moved + "\n"), std::string::npos) << out;  // the file did move
    // The newline in the searched text closes the path; without it, ".../zavo.moved" would match
    // as well.
    EXPECT_NE(out.find("captured=" + exe.string() + "\n"), std::string::npos) << out;
    EXPECT_NE(out.find("system_info=" + exe.string() + "\n"), std::string::npos) << out;
    fs::remove_all(folder);
  }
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
  // One test takes the write permission from bin. It is given back first, as the files in a folder
  // without it can't be deleted by an ordinary user.
  void TearDown() override {
    ::chmod((root_ / "bin").c_str(), 0755);
    fs::remove_all(root_);
  }

  // A .tar.gz holding `zavo` with these bytes, made with the system's tar.
  std::string make_package(const std::string& program) {
    const fs::path stage = root_ / "stage";
    fs::create_directories(stage);
    put(stage / "zavo", program);
    // Each call writes this same file and returns its bytes, so a package made earlier stays valid
    // in memory.
    const fs::path out = root_ / "package.tar.gz";
    // -C makes tar store the member as plain "zavo", the name the updater looks for, and not under
    // the stage folder's path.
    const std::string command = "tar -C '" + stage.string() + "' -czf '" + out.string() + "' zavo";
    EXPECT_EQ(std::system(command.c_str()), 0);
    fs::remove_all(stage);
    return slurp(out);
  }

  // Gives a fresh copy, which a test alters before it makes its Updater.
  UpdaterSettings settings() {
    UpdaterSettings s;
    s.endpoints = {server_.url("/latest.json")};
    s.pubkey = base64_encode(key_.public_file());
    s.current_version = "0.6.5";
    // Fixed here, so the manifests and signatures of the tests fit on a machine of any kind.
    s.platform = "linux-x86_64";
    s.executable = exe_;
    s.policy.allow_loopback_http = true;
    s.manifest_limits.total_timeout = 20s;
    s.package_limits.total_timeout = 20s;
    s.download_folder = root_ / "downloads";
    s.user = ::geteuid();
    // When the tests run as root, a program outside root's home is refused, so the home must be a
    // folder above exe_.
    s.home = root_;
    return s;
  }

  // The address in the manifest, the server's route and the signed comment all take the name from
  // here; a difference between them would be refused or not found.
  static std::string file_of(const std::string& version) { return "zavo-" + version + "-linux-x86_64.tar.gz"; }

  // A signature as the release script makes it: its trusted comment names the release.
  static std::string release_signature(const SigningKey& key, const std::string& package, bool prehashed,
                                       const std::string& version = "0.7.0",
                                       const std::string& platform = "linux-x86_64", const std::string& file = "") {
    // The fields are separated by tabs, as in "file:zavo-0.7.0-linux-x86_64.tar.gz", then
    // "version:0.7.0". An empty `file` means the usual name for `version`, so a case that lies
    // about the version alone must pass the file name too.
    return key.signature_file(package, prehashed,
                              "timestamp:1\tfile:" + (file.empty() ? file_of(version) : file) + "\tversion:" + version +
                                  "\tplatform:" + platform);
  }

  // Package and signature are published as given, with no check that they belong together, so the
  // refusal tests can pair them wrongly. Call it before check(), which reads the manifest from the
  // server.
  void publish(const std::string& version, const std::string& package, const std::string& signature) {
    Json m = {{"version", version}, {"platforms", Json::object()}};
    m["platforms"]["linux-x86_64"] = {{"url", server_.url("/" + file_of(version))},
                                      {"signature", base64_encode(signature)}};
    server_.route("/latest.json", Route{200, m.dump()});
    server_.route("/" + file_of(version), Route{200, package});
  }

  std::vector<std::string> names_in(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
    // A folder is listed in no particular order, so the names are sorted before they are compared
    // with a fixed list.
    std::sort(names.begin(), names.end());
    return names;
  }

  SigningKey key_{"zavokey1"};
  TestHttpServer server_;
  fs::path root_, exe_;
  std::string package_;
};

TEST_F(UpdaterTest, NotConfiguredFetchesNothing) {
  // The plus signs turn both lambdas into plain function pointers, which gives the list one
  // element type.
  for (auto change :
       {+[](UpdaterSettings& s) { s.endpoints.clear(); }, +[](UpdaterSettings& s) { s.pubkey.clear(); }}) {
    UpdaterSettings s = settings();
    change(s);
    auto result = Updater(s).check();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "updates are not configured in this build");
  }
  // The refusal must come before any connection is made, for either setting.
  EXPECT_EQ(server_.requests(), 0);
}

TEST_F(UpdaterTest, InstallsASignedReleaseBesideTheOldOne) {
  publish("0.7.0", package_, release_signature(key_, package_, true));
  Updater updater(settings());
  auto offer = updater.check();
  ASSERT_TRUE(offer && *offer) << (offer ? "no offer" : offer.error());
  EXPECT_EQ((*offer)->version, "0.7.0");

  std::uint64_t total = 0, received = 0;
  std::vector<std::string> order;
  // `finished` and `started` note their order, while the chunks are only added up, as their number
  // depends on how the data arrives.
  UpdateProgress progress{[&](std::uint64_t length) { total = length, order.push_back("Started"); },
                          [&](std::uint64_t chunk) { received += chunk; }, [&] { order.push_back("Finished"); }};
  auto installed = updater.download_and_install(**offer, progress);
  ASSERT_TRUE(installed) << installed.error();
  EXPECT_EQ(order, (std::vector<std::string>{"Started", "Finished"}));
  // The length announced is that of the compressed package, not of the 200012-byte program inside
  // it.
  EXPECT_EQ(total, package_.size());
  EXPECT_EQ(received, package_.size());
  EXPECT_EQ(slurp(exe_), "new program " + std::string(200000, 'n'));
  EXPECT_EQ(slurp(root_ / "bin" / "zavo.old"), "old program");
  // The staged file was written without execute bits, so these can't come from the archive; the
  // installed program must have mode 0755 all the same.
  EXPECT_TRUE(fs::status(exe_).permissions() == (fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                                 fs::perms::others_read | fs::perms::others_exec));
  EXPECT_TRUE(names_in(root_ / "downloads").empty());

  // The next start removes the old one.
  remove_previous_executable(exe_);
  // The previous program stays as zavo.old until this call, and the current one must survive the
  // tidying.
  EXPECT_EQ(names_in(root_ / "bin"), (std::vector<std::string>{"zavo"}));
}

TEST_F(UpdaterTest, RefusedPackagesLeaveTheProgramAlone) {
  struct Case {
    const char* name;
    std::string package;
    std::string signature;
    const char* error;
  };
  // (A signature by another key is refused already at the check: SignatureMustNameTheOfferedRelease.)
  const std::vector<Case> cases = {
      {"package altered after signing", flip_byte(package_, package_.size() / 2),
       release_signature(key_, package_, false), "signature"},
      {"signed archive that is not an archive", "not gzip", release_signature(key_, "not gzip", true),
       "not a valid archive"},
  };
  for (const auto& c : cases) {
    publish("0.7.0", c.package, c.signature);
    Updater updater(settings());
    auto offer = updater.check();
    // The check passes here because it has not fetched the package: it can judge the signature's
    // key and comment, but not whether the bytes match.
    ASSERT_TRUE(offer && *offer) << c.name;
    auto installed = updater.download_and_install(**offer, {});
    ASSERT_FALSE(installed) << c.name;
    EXPECT_NE(installed.error().find(c.error), std::string::npos) << c.name << ": " << installed.error();
    EXPECT_EQ(slurp(exe_), "old program") << c.name;
    // Neither a half-installed file nor a zavo.old may remain, as a refusal must come before the
    // old program is moved.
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
  // An oversize body with a length can be refused from its header, while one without must be
  // counted as it arrives; 5000 bytes against a limit of 1000 covers both. The redirect is refused
  // although the settings allow that same loopback address when the manifest names it.
  const std::vector<Case> cases = {
      {"manifest 404", Route{404, "nope"}, {}, 1 << 20, {"not found", "404"}},
      {"package 404", {}, Route{404, "nope"}, 1 << 20, {"not found", "404"}},
      {"server error", Route{503, "busy"}, {}, 1 << 20, {"request failed", "503"}},
      {"cut connection",
       {},
       Route{200, package_, Route::Mode::Cut},
       1 << 20,
       {"ended before the update package was complete"}},
      {"oversize manifest",
       Route{200, "{\"version\": \"" + std::string(2 << 20, '9') + "\"}"},
       {},
       1 << 20,
       {"the update manifest is larger than the limit"}},
      {"oversize with a length", {}, Route{200, big}, 1000, {"larger than the limit"}},
      {"oversize without a length", {}, Route{200, big, Route::Mode::NoLength}, 1000, {"larger than the limit"}},
      {"server that never answers", {}, Route{200, "", Route::Mode::Silent}, 1 << 20, {"network", "timed out"}},
      {"redirect to plain http",
       {},
       Route{302, "", Route::Mode::Normal, server_.url("/" + file_of("0.7.0"))},
       1 << 20,
       {"not allowed"}},
  };
  for (const auto& c : cases) {
    // Each case starts from a good release and then replaces one answer, so the error has one
    // possible source. This also undoes the route of the case before.
    publish("0.7.0", package_, release_signature(key_, package_, true));
    if (!c.manifest.body.empty()) server_.route("/latest.json", c.manifest);
    // A default Route means that the good package stays. The mode must be looked at too: the
    // silent server has status 200 and an empty body, and would otherwise be taken for the
    // default.
    if (c.package.status != 200 || !c.package.body.empty() || c.package.mode != Route::Mode::Normal)
      server_.route("/" + file_of("0.7.0"), c.package);
    UpdaterSettings s = settings();
    s.package_limits.max_bytes = c.package_limit;
    s.package_limits.total_timeout = 3s;
    // Short limits, so the server that never answers ends in a timeout within seconds.
    s.package_limits.stall_timeout = 1s;
    Updater updater(s);
    std::expected<void, std::string> result;
    // A bad manifest fails in the check and a bad package in the install; both errors end up in
    // `result` and are judged alike.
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
    // What arrived before the error must be deleted too, as with the cut connection.
    EXPECT_TRUE(names_in(root_ / "downloads").empty()) << c.name;
  }
}

TEST_F(UpdaterTest, UnwritableProgramFolderIsRefusedBeforeDownloading) {
  UpdaterSettings s = settings();
  if (::geteuid() == 0) {
    // Permission bits do not stop root; a folder of a virtual file system does.
    s.executable = "/sys/kernel/uevent_seqnum";
    s.home = "/sys";
  } else {
    ::chmod((root_ / "bin").c_str(), 0555);
  }
  publish("0.7.0", package_, release_signature(key_, package_, true));
  Updater updater(s);
  auto offer = updater.check();
  // The check says nothing about the folder, so the offer is still made; the refusal belongs to
  // the install.
  ASSERT_TRUE(offer && *offer);
  // Counted after the check, so that its manifest request is left out and an equal number below
  // proves that no download began.
  const int before = server_.requests();
  auto installed = updater.download_and_install(**offer, {});
  ASSERT_FALSE(installed);
  EXPECT_NE(installed.error().find("is not writable by this user"), std::string::npos) << installed.error();
  EXPECT_EQ(server_.requests(), before);
  EXPECT_EQ(slurp(exe_), "old program");
}

TEST_F(UpdaterTest, SignatureMustNameTheOfferedRelease) {
  // Has the id of key_ but is a key of its own, so comparing ids is not enough to refuse it.
  const SigningKey stranger("zavokey1");
  struct Case {
    const char* name;
    std::string offered;    // the manifest's version
    std::string signature;  // of the package
  };
  // Each signature except the last is by the right key and fits the package, so only its comment
  // can give it away. With the version named twice, a reader that takes the last one would see
  // 0.7.0 and accept; the repetition itself must be refused.
  const std::vector<Case> cases = {
      // A genuinely signed older package announced as a newer version.
      {"another version", "0.8.0", release_signature(key_, package_, true, "0.6.4", "linux-x86_64", file_of("0.8.0"))},
      {"another platform", "0.7.0", release_signature(key_, package_, true, "0.7.0", "linux-aarch64")},
      {"another file", "0.7.0", release_signature(key_, package_, true, "0.7.0", "linux-x86_64", "zavo-0.6.4.tar.gz")},
      {"a comment that names no release", "0.7.0",
       key_.signature_file(package_, true, "timestamp:1\tfile:" + file_of("0.7.0"))},
      {"the version named twice", "0.7.0",
       key_.signature_file(package_, true,
                           "version:0.6.4\tfile:" + file_of("0.7.0") + "\tversion:0.7.0\tplatform:linux-x86_64")},
      {"another key", "0.7.0", release_signature(stranger, package_, true)},
  };
  for (const auto& c : cases) {
    publish(c.offered, package_, c.signature);
    Updater updater(settings());
    // Nothing is offered, and the check fetches the manifest alone.
    const int at_check = server_.requests();
    auto offer = updater.check();
    ASSERT_FALSE(offer) << c.name << ": offered " << (*offer ? (*offer)->version : "nothing");
    EXPECT_NE(offer.error().find("signature"), std::string::npos) << c.name << ": " << offer.error();
    // One request is the manifest, so the signature was judged without fetching the package.
    EXPECT_EQ(server_.requests(), at_check + 1) << c.name;
    // The same offer kept from elsewhere is refused by the install too, before the download.
    const UpdateOffer kept{c.offered, server_.url("/" + file_of(c.offered)), base64_encode(c.signature)};
    const int before = server_.requests();
    auto installed = updater.download_and_install(kept, {});
    ASSERT_FALSE(installed) << c.name;
    EXPECT_NE(installed.error().find("signature"), std::string::npos) << c.name << ": " << installed.error();
    EXPECT_EQ(server_.requests(), before) << c.name << ": refused before the download";
    EXPECT_EQ(slurp(exe_), "old program") << c.name;
  }
}

TEST_F(UpdaterTest, NeverInstallsAVersionThatIsNotNewer) {
  // An offer kept from an earlier check, signed for its own version, that is not above the running one.
  for (const std::string version : {"0.6.5", "0.6.4", "0.6.5-rc.1"}) {
    publish(version, package_, release_signature(key_, package_, true, version));
    // The signature names this very version, so it is in order, and the refusal must come from
    // comparing versions. 0.6.5-rc.1 counts as older than the running 0.6.5.
    const UpdateOffer offer{version, server_.url("/" + file_of(version)),
                            base64_encode(release_signature(key_, package_, true, version))};
    auto installed = Updater(settings()).download_and_install(offer, {});
    ASSERT_FALSE(installed) << version;
    EXPECT_NE(installed.error().find("not newer"), std::string::npos) << installed.error();
    EXPECT_EQ(slurp(exe_), "old program");
  }
}

// The file in the download folder is swapped for a named pipe once the download has ended. Each
// opening of the pipe gets other bytes: first the signed package, then another one. What is
// installed must be what was downloaded, whatever happens to the file's name.
TEST_F(UpdaterTest, ChecksAndUnpacksTheBytesItDownloaded) {
  // A well-formed archive with another program: if its bytes were unpacked without a new signature
  // check, they would be installed and the last comparison would fail.
  const std::string evil = make_package("another program");
  publish("0.7.0", package_, release_signature(key_, package_, true));
  Updater updater(settings());
  auto offer = updater.check();
  ASSERT_TRUE(offer && *offer);

  // The pipe has a second name, so the test can still open it after the updater removed the first.
  const fs::path fifo = root_ / "swap.fifo";
  const fs::path keep = root_ / "keep.fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  ASSERT_EQ(::link(fifo.c_str(), keep.c_str()), 0);
  // Written by the `finished` callback and read by the feeder. The feeder touches it only after
  // seeing `swapped`, which is set afterwards, so the two threads never use it at the same time.
  fs::path download;
  // `swapped` lets the feeder begin, `stop` tells it that the updater is done, and `fed` reports
  // that it has left its loop.
  std::atomic<bool> swapped{false}, stop{false}, fed{false};
  // Whether this process (the updater) has the pipe open by its name in the download folder.
  const auto pipe_open = [&] {
    // Each entry links to the path its descriptor was opened by. The feeder opens the pipe as
    // keep.fifo, so its own descriptor is not mistaken for the updater's.
    for (const auto& fd : fs::directory_iterator("/proc/self/fd")) {
      // A descriptor may be closed between the listing and this read; the error code turns that
      // into an empty path instead of an exception.
      std::error_code ec;
      if (fs::read_symlink(fd.path(), ec) == download) return true;
    }
    return false;
  };
  // Needs its own thread, because opening a pipe for writing blocks until a reader comes, and the
  // reader is the updater on the main thread.
  std::thread feeder([&] {
    while (!swapped && !stop) std::this_thread::sleep_for(1ms);
    // The order matters: a first opening by name gets good bytes and passes the signature check,
    // and a second one, to unpack, gets the other program.
    for (const std::string* bytes : std::initializer_list<const std::string*>{&package_, &evil}) {
      const int fd = ::open(keep.c_str(), O_WRONLY);  // waits for a reader
      // `stop` is looked at again after the wait, as the reader that ended it may be the main
      // thread's below, which wants no bytes.
      if (fd < 0 || stop) {
        if (fd >= 0) ::close(fd);
        break;
      }
      for (std::size_t done = 0; done < bytes->size();) {
        // A pipe takes only part of a large block at a time, so the rest is offered again from
        // `done` onwards.
        const ssize_t n = ::write(fd, bytes->data() + done, bytes->size() - done);
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
      }
      ::close(fd);
      while (pipe_open()) std::this_thread::sleep_for(1ms);  // the reader has not let go yet
    }
    fed = true;
  });

  UpdateProgress progress;
  progress.finished = [&] {
    // The updater's own name for the file is not known here, so it is taken from the folder, which
    // holds just the download at this moment.
    for (const auto& e : fs::directory_iterator(root_ / "downloads")) download = e.path();
    // Renaming puts the pipe in the place of the downloaded file in one step, so the name is there
    // throughout.
    fs::rename(fifo, download);
    // Set last, when both the path and the pipe are in place for the feeder.
    swapped = true;
  };
  auto installed = updater.download_and_install(**offer, progress);
  stop = true;
  // A feeder still waiting for a reader is let go.
  while (!fed) {
    // Opening for reading without blocking succeeds even with no writer, and it wakes a feeder
    // stuck in its own open. It is repeated until `fed`, as the feeder may not have reached that
    // call yet.
    const int fd = ::open(keep.c_str(), O_RDONLY | O_NONBLOCK);
    std::this_thread::sleep_for(1ms);
    if (fd >= 0) ::close(fd);
  }
  // Joined before the first ASSERT, which may leave the function: destroying a thread that is
  // still joinable ends the whole program.
  feeder.join();
  // An empty path would mean that the callback never ran, and then nothing was swapped and the
  // test proved nothing.
  ASSERT_FALSE(download.empty());
  ASSERT_TRUE(installed) << installed.error();
  EXPECT_EQ(slurp(exe_), "new program " + std::string(200000, 'n'));
  fs::remove(download);
}

TEST(SelfInstall, OnlyTheOwnersOwnCopyIsReplaced) {
  const fs::path folder = fs::temp_directory_path() / ("zavo-owner-" + std::to_string(::getpid()));
  fs::create_directories(folder / "bin");
  put(folder / "bin" / "zavo", "program");
  const unsigned me = ::geteuid();
  struct Case {
    const char* name;
    fs::path executable;
    unsigned user;
    fs::path home;
    const char* error;  // empty: may be replaced
  };
  // The first case shows that the home matters for root alone: another user may replace an own
  // copy although the home given doesn't contain it. "/us" is a prefix of the text "/usr/bin/env"
  // but not a folder above it, so whole path parts must be compared. "/" is above everything and
  // still must not count as root's home.
  const std::vector<Case> cases = {
      {"own copy", folder / "bin" / "zavo", me, me == 0 ? folder : fs::path("/nonexistent"), ""},
      {"another user's copy", folder / "bin" / "zavo", me + 1, folder, "belongs to another user"},
      // A file of the system's package manager, run by root.
      {"root, outside its home", "/usr/bin/env", 0, "/root", "belongs to the system"},
      {"root, with the file system's root as home", "/usr/bin/env", 0, "/", "belongs to the system"},
      {"root, with a home that only starts alike", "/usr/bin/env", 0, "/us", "belongs to the system"},
  };
  for (const auto& c : cases) {
    auto checked = check_install_folder(c.executable, c.user, c.home);
    if (std::string(c.error).empty()) {
      EXPECT_TRUE(checked) << c.name << ": " << checked.error();
    } else {
      ASSERT_FALSE(checked) << c.name;
      EXPECT_NE(checked.error().find(c.error), std::string::npos) << c.name << ": " << checked.error();
    }
  }
  fs::remove_all(folder);
}

}  // namespace
}  // namespace zavo
