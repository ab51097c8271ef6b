/*
 * Runs a table of texts through the expansion, using two variables set in the real process
 * environment: one with a value, one empty.
 */
#include "platform/win/ExpandEnvironment.h"

#include <gtest/gtest.h>

#include "platform/win/CommandLine.h"

namespace platform::win {
namespace {

TEST(ExpandEnvironment, ReplacesSetVariablesAndLeavesTheRest) {
  SetEnvironmentVariable(u"PENDREL_TEST_HOME", u"/home/ann");
  // An empty value is treated by the expansion as not set, so the reference must survive
  // unchanged.
  SetEnvironmentVariable(u"PENDREL_TEST_UNSET", u"");
  struct Case {
    std::u16string_view text;
    std::u16string_view expanded;
  } cases[] = {
      {u"%PENDREL_TEST_HOME%\\docs", u"/home/ann\\docs"},
      {u"%pendrel_test_home%", u"/home/ann"},
      {u"a%PENDREL_TEST_UNSET%b", u"a%PENDREL_TEST_UNSET%b"},
      {u"100%", u"100%"},
      {u"%%", u"%%"},
      {u"x%PENDREL_TEST_HOME%%PENDREL_TEST_HOME%", u"x/home/ann/home/ann"},
      {u"", u""},
  };
  for (const auto& c : cases) EXPECT_EQ(ExpandEnvironmentStringsW(c.text), c.expanded);
  // The environment outlives the test, so the variable is emptied for those that run later.
  SetEnvironmentVariable(u"PENDREL_TEST_HOME", u"");
}

}  // namespace
}  // namespace platform::win
