// Releases made the documented way: scripts/release.sh with a key pair of the real minisign tool.
// The updater, as the program runs it (check, download, install), must take what the tool signs and
// refuse the tool's signatures of anything else.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "core/base/crypto.hpp"
#include "core/base/json.hpp"
#include "core/update/update_manifest.hpp"
#include "core/update/updater.hpp"
#include "temp_folder_test_support.hpp"
#include "update_test_support.hpp"

namespace zavo {
namespace {

namespace fs = std::filesystem;

using testing_support::slurp;
using update_testing::Route;
using update_testing::TestHttpServer;

// Opening the stream empties the file first, and the temporary stream closes at the end of the
// statement, so a command started on the next line sees the complete bytes.
void put(const fs::path& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

// Keeps spaces and dollar signs in a path away from the shell. The path itself must hold no single
// quote, which would end the quoting.
std::string quoted(const fs::path& path) { return "'" + path.string() + "'"; }

// The redirection is appended to the text, so it covers just the last command of a list. Zero
// means that the shell ran and the command succeeded.
int run(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()); }

// SetUp makes the keys and a build folder, the test runs the release script on them,
// tool_signature makes further signatures of the result, and accept plays each one through the
// updater. All paths lie under root_, so the steps find each other's files by name.
class ReleaseTest : public testing_support::TempFolderTest {
 protected:
  ReleaseTest() : TempFolderTest("zavo-release") {}

  void SetUp() override {
    ASSERT_EQ(run("command -v minisign"), 0) << "minisign is missing (scripts/setup.sh installs it)";
    TempFolderTest::SetUp();
    // A failed ASSERT in the base's SetUp returns from that function alone; without this line the
    // keys would be made with no usable root_.
    if (HasFatalFailure()) return;
    // Two pairs, so that a genuine signature by a key the updater does not know can be made. -W
    // leaves the secret key without a password, as nobody is there to type one.
    for (const char* name : {"release", "other"})
      ASSERT_EQ(run("minisign -G -W -p " + quoted(root_ / (std::string(name) + ".pub")) + " -s " +
                    quoted(root_ / (std::string(name) + ".key"))),
                0);
    // A build folder as the release script reads it: the project version and the program.
    fs::create_directories(root_ / "build" / "host");
    put(root_ / "build" / "CMakeCache.txt", "CMAKE_PROJECT_VERSION:STATIC=0.7.0\n");
    put(root_ / "build" / "host" / "zavo", program_);
    // A file written through a stream has no execute bit.
    fs::permissions(root_ / "build" / "host" / "zavo", fs::perms::owner_all);
  }
  // Signs `file` with the tool: `key` "release" or "other", the trusted comment, and -l for the
  // plain (not prehashed) form. Gives the signature file's text.
  std::string tool_signature(const fs::path& file, const std::string& key, const std::string& trusted, bool plain) {
    const fs::path out = root_ / "sig.minisig";
    // The inner printf turns each backslash-t of `trusted` into a real tab, so callers write the
    // two characters. `trusted` must therefore hold no single quote and no percent sign.
    EXPECT_EQ(run("minisign -S " + std::string(plain ? "-l " : "") + "-s " + quoted(root_ / (key + ".key")) + " -m " +
                  quoted(file) + " -x " + quoted(out) + " -t \"$(printf '" + trusted + "')\""),
              0);
    return slurp(out);
  }

  // The real updater against a release server on 127.0.0.1 that announces `offer` (its version,
  // file name and signature) and serves `package`: the check, then the download and the install
  // over a stand-in program. Gives the installed program.
  std::expected<std::string, std::string> accept(const UpdateOffer& offer, const fs::path& package) {
    // The signed comment names the file, so the local address must end in the same name:
    // ".../zavo/zavo-0.7.0-P.tar.gz" is served as "/zavo-0.7.0-P.tar.gz".
    const std::string file = offer.url.substr(offer.url.rfind('/') + 1);
    Json manifest = {{"version", offer.version}, {"platforms", Json::object()}};
    manifest["platforms"][update_platform_key()] = {{"url", server_.url("/" + file)}, {"signature", offer.signature}};
    server_.route("/latest.json", Route{200, manifest.dump()});
    server_.route("/" + file, Route{200, slurp(package)});
    const fs::path app = root_ / "app";
    // Starts each case from the old program; otherwise the new one installed by an accepted case
    // would still be there for the next.
    fs::remove_all(app);
    fs::create_directories(app / "downloads");
    put(app / "zavo", "old program");
    fs::permissions(app / "zavo", fs::perms::owner_all);
    UpdaterSettings s;
    s.endpoints = {server_.url("/latest.json")};
    s.pubkey = slurp(root_ / "release.pub");
    s.current_version = "0.6.5";
    s.executable = app / "zavo";
    s.user = ::geteuid();
    s.home = root_;
    s.policy.allow_loopback_http = true;
    s.download_folder = app / "downloads";
    Updater updater(s);
    // The result has two levels: an error, or a value that may hold no offer. Both must be ruled
    // out before `**found` is read.
    auto found = updater.check();
    if (!found) return std::unexpected(found.error());
    if (!*found) return std::unexpected(std::string("nothing was offered"));
    if (auto installed = updater.download_and_install(**found, {}); !installed)
      return std::unexpected(installed.error());
    return slurp(app / "zavo");
  }

  TestHttpServer server_;
  const std::string program_ = "#!/bin/sh\necho 0.7.0\n";
};

TEST_F(ReleaseTest, ScriptReleaseIsAcceptedAndToolSignaturesOfAnythingElseAreNot) {
  const std::string url = "https://releases.example.org/zavo/";
  ASSERT_EQ(run(std::string(ZAVO_SOURCE_DIR) + "/scripts/release.sh --build " + quoted(root_ / "build") + " --key " +
                quoted(root_ / "release.key") + " --url " + url + " --notes 'Fixes \"quoted\" things'"),
            0);
  const fs::path out = root_ / "build" / "release";
  const std::string platform = update_platform_key();
  const std::string file = "zavo-0.7.0-" + platform + ".tar.gz";
  ASSERT_TRUE(fs::exists(out / file));

  // The manifest as the updater reads it.
  const std::string manifest = slurp(out / "latest.json");
  // The double quotes survive only if the script escapes the notes for JSON.
  EXPECT_EQ(Json::parse(manifest)["notes"], "Fixes \"quoted\" things");
  auto read = read_update_manifest(manifest, "0.6.5", platform, AddressPolicy{});
  ASSERT_TRUE(read && *read) << (read ? "no offer" : read.error());
  const UpdateOffer offer = **read;
  EXPECT_EQ(offer.url, url + file);
  // The manifest carries the whole signature file in Base64, comments included. A failed decoding
  // becomes an empty text and so fails the comparison.
  EXPECT_EQ(base64_decode(offer.signature).value_or(""), slurp(out / (file + ".minisig")));

  const fs::path package = out / file;
  const fs::path other_file = root_ / "other.tar.gz";
  fs::copy_file(package, other_file);
  // One more byte is enough to give the release key something else to sign, while the served
  // package stays as it was.
  put(other_file, slurp(other_file) + "x");
  const std::string named = "timestamp:1\\tfile:" + file + "\\tversion:0.7.0\\tplatform:" + platform;
  struct Case {
    const char* name;
    std::string signature;
    const char* error;  // empty: accepted
  };
  const std::vector<Case> cases = {
      {"the script's signature (prehashed)", offer.signature, ""},
      {"plain signature", base64_encode(tool_signature(package, "release", named, true)), ""},
      {"signature file as it is, not wrapped", tool_signature(package, "release", named, false), ""},
      {"signature of another file", base64_encode(tool_signature(other_file, "release", named, false)),
       "does not match the package"},
      {"signature naming another version",
       base64_encode(tool_signature(package, "release",
                                    "timestamp:1\\tfile:" + file + "\\tversion:0.6.4\\tplatform:" + platform, false)),
       "is for version 0.6.4"},
      {"signature with the tool's own comment", base64_encode(tool_signature(package, "release", "timestamp:1", true)),
       "does not name the release"},
      {"signature by another key", base64_encode(tool_signature(package, "other", named, false)), "another key"},
  };
  for (const auto& c : cases) {
    // Only the signature differs from the script's offer, so a refusal can't come from the
    // version, the address or the package.
    UpdateOffer o = offer;
    o.signature = c.signature;
    auto accepted = accept(o, package);
    if (std::string(c.error).empty()) {
      ASSERT_TRUE(accepted) << c.name << ": " << accepted.error();
      // Compares the program read back from the disk, so a reported success without a replaced
      // file fails here.
      EXPECT_EQ(*accepted, program_) << c.name;
    } else {
      ASSERT_FALSE(accepted) << c.name;
      EXPECT_NE(accepted.error().find("signature"), std::string::npos) << c.name << ": " << accepted.error();
      EXPECT_NE(accepted.error().find(c.error), std::string::npos) << c.name << ": " << accepted.error();
    }
  }
}

}  // namespace
}  // namespace zavo
