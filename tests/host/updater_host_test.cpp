// The updater's commands run on threads of their own; the page waits for their answer.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "host/updater_host.hpp"

namespace zavo {
namespace {

TEST(UpdaterCommands, AFailingCommandIsStillAnswered) {
  std::vector<std::pair<bool, std::string>> answers;
  const CommandReply reply = [&](bool ok, std::string payload) { answers.emplace_back(ok, std::move(payload)); };

  run_answering_failures(reply, [] { throw std::runtime_error("disk vanished"); });
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_FALSE(answers[0].first);
  EXPECT_NE(answers[0].second.find("the update stopped unexpectedly: disk vanished"), std::string::npos)
      << answers[0].second;

  // A command that answers by itself is answered once.
  run_answering_failures(reply, [&] { reply(true, "null"); });
  ASSERT_EQ(answers.size(), 2u);
  EXPECT_TRUE(answers[1].first);
}

}  // namespace
}  // namespace zavo
