/*
 * Checks the parser that turns a comma-separated emulator setting into the JSON configuration,
 * accepting loopback hosts with a demo project and yielding nothing for the malformed settings
 * tried here.
 */
#include "core/app/cloud_emulators.hpp"

#include <gtest/gtest.h>

namespace zavo {
namespace {

TEST(CloudEmulators, OnlyLoopbackEmulatorsUnderADemoProject) {
  const auto parsed = parse_cloud_emulators("auth=127.0.0.1:9099,firestore=localhost:8080,project=demo-zavo-1");
  ASSERT_TRUE(parsed);
  // The whole text is compared, so renaming a member or turning a port into a string fails;
  // "project" comes out as "projectId", and without a role there is no "deviceRole".
  EXPECT_EQ(
      parsed->dump(),
      R"({"auth":{"host":"127.0.0.1","port":9099},"firestore":{"host":"localhost","port":8080},"projectId":"demo-zavo-1"})");
  // The parts may come in another order, and 1 and 65535 are accepted as ports.
  EXPECT_TRUE(parse_cloud_emulators("project=demo-a,firestore=127.0.0.1:1,auth=127.0.0.1:65535"));
  // A test instance may play the phone's role in a pairing room.
  const auto phone =
      parse_cloud_emulators("auth=127.0.0.1:9099,firestore=127.0.0.1:8080,project=demo-zavo,role=mobile");
  ASSERT_TRUE(phone);
  EXPECT_EQ(
      phone->dump(),
      R"({"auth":{"host":"127.0.0.1","port":9099},"deviceRole":"mobile","firestore":{"host":"127.0.0.1","port":8080},"projectId":"demo-zavo"})");

  // Besides the marked cases, this covers a host that merely begins with the loopback address, a
  // port above 65535, a repeated key and an unknown role. One bad part refuses the whole setting.
  for (const char* bad : {
           "",
           "auth=127.0.0.1:9099,firestore=127.0.0.1:8080",                    // no project
           "auth=127.0.0.1:9099,firestore=127.0.0.1:8080,project=zavo-prod",  // not a demo project
           "auth=127.0.0.1:9099,firestore=127.0.0.1:8080,project=demo-",      // empty demo name
           "auth=127.0.0.1:9099,firestore=127.0.0.1:8080,project=demo-Zavo",  // not lower case
           "auth=10.0.0.2:9099,firestore=127.0.0.1:8080,project=demo-zavo",   // not loopback
           "auth=127.0.0.1.evil.example:9099,firestore=127.0.0.1:8080,project=demo-zavo",
           "auth=127.0.0.1:0,firestore=127.0.0.1:8080,project=demo-zavo",  // no port
           "auth=127.0.0.1:70000,firestore=127.0.0.1:8080,project=demo-zavo",
           "auth=127.0.0.1:9099,firestore=127.0.0.1:8080,project=demo-zavo,extra=1",  // unknown key
           "auth=127.0.0.1:9099,auth=127.0.0.1:9098,firestore=127.0.0.1:8080,project=demo-zavo",
           "auth=127.0.0.1:9099,firestore=127.0.0.1:8080,project=demo-zavo,role=tablet",
       }) {
    EXPECT_FALSE(parse_cloud_emulators(bad)) << bad;
  }
}

}  // namespace
}  // namespace zavo
