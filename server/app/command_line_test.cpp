/*
 * Checks ParseServerCommandLine from three sides: which action a list of arguments selects, how
 * option values are stored, and which lists are refused with which message. The actions are
 * table-driven through SwitchCase, and those lists must all parse. FindRegistrationSwitch is
 * exercised only through the parser, so the cases also fix the order in which the parser tries
 * options, switches and unknown words.
 */
#include "server/app/command_line.h"

#include <gtest/gtest.h>

namespace t35 {
namespace {

using Args = std::vector<std::string>;

// One argument list and the action it must select; the label becomes the end of the test's name.
struct SwitchCase {
  const char* label;
  Args args;
  ServerAction action;
};

class RegistrationSwitches : public ::testing::TestWithParam<SwitchCase> {};

TEST_P(RegistrationSwitches, FirstSwitchDecides) {
  const SwitchCase& c = GetParam();
  ServerCommandLine line;
  std::string error;
  // An assertion that stops the test, since the action means nothing after a refused parse; the
  // parser's message is printed.
  ASSERT_TRUE(ParseServerCommandLine(c.args, &line, &error)) << error;
  EXPECT_EQ(line.action, c.action);
}

// Labels must be unique and hold only letters, digits or underscores, as googletest builds test
// names from them. LaterWordsNotLookedAt would be refused for its unknown option if parsing went
// on after the switch, and the two value cases would register if option values were searched.
INSTANTIATE_TEST_SUITE_P(
    Cases, RegistrationSwitches,
    ::testing::Values(
        SwitchCase{"None", {}, ServerAction::kServe},
        SwitchCase{"SlashLowerCase", {"/regserver"}, ServerAction::kRegister},
        SwitchCase{"DashMixedCase", {"-rEgSeRvEr"}, ServerAction::kRegister},
        SwitchCase{"BareWordRuns", {"RegServer"}, ServerAction::kServe},
        SwitchCase{
            "UnregisterThenRegister", {"-UnregServer", "-RegServer"}, ServerAction::kUnregister},
        SwitchCase{"BothInOneArgument", {"/UnregServer /RegServer"}, ServerAction::kUnregister},
        SwitchCase{
            "RegisterThenUnregister", {"-RegServer", "/UnregServer"}, ServerAction::kRegister},
        SwitchCase{"WordEndsAtTab", {"-RegServer\tlater"}, ServerAction::kRegister},
        SwitchCase{"LongerWordIsNoSwitch", {"-RegServerNow"}, ServerAction::kServe},
        SwitchCase{"ComActivationRuns", {"-Embedding"}, ServerAction::kServe},
        SwitchCase{"AfterOtherWords", {"-Embedding", "x/UNREGSERVER"}, ServerAction::kUnregister},
        SwitchCase{"DoubleDash", {"--regserver"}, ServerAction::kRegister},
        SwitchCase{"LaterWordsNotLookedAt",
                   {"-UnregServer", "--no-such-option", "--config"},
                   ServerAction::kUnregister},
        SwitchCase{"ConfigValueIsNoSwitch", {"--config", "/srv/RegServer"}, ServerAction::kServe},
        SwitchCase{"EndpointValueIsNoSwitch",
                   {"--endpoint", "opc.tcp://h:1/-regserver"},
                   ServerAction::kServe},
        SwitchCase{"Help", {"--help", "-RegServer"}, ServerAction::kHelp}),
    [](const ::testing::TestParamInfo<SwitchCase>& param_info) { return param_info.param.label; });

TEST(ServerCommandLine, TakesTheLinuxOptions) {
  ServerCommandLine line;
  std::string error;
  ASSERT_TRUE(ParseServerCommandLine(
      {"--service", "--config", "/srv/plant.mdb", "--endpoint", "opc.tcp://0.0.0.0:4841"}, &line,
      &error));
  EXPECT_EQ(line.action, ServerAction::kServe);
  EXPECT_TRUE(line.service);
  EXPECT_EQ(line.config, "/srv/plant.mdb");
  EXPECT_EQ(line.endpoint, "opc.tcp://0.0.0.0:4841");

  // The same `line` is reused on purpose: it still holds the config and endpoint of the parse
  // above.
  ASSERT_TRUE(ParseServerCommandLine({"--service", "-UnregServer"}, &line, &error));
  EXPECT_EQ(line.action, ServerAction::kUnregister);
  EXPECT_FALSE(line.config.has_value());  // nothing of an earlier parse is left
}

TEST(ServerCommandLine, RefusesUnknownOptionsAndMissingValues) {
  // "--regserver2" is no switch, because the whole word must match, so its two dashes make it an
  // unknown option; "-RegServerNow" with one dash merely serves. "--bogus" fails before the switch
  // behind it is reached.
  const struct {
    Args args;
    const char* error;
  } cases[] = {
      {{"--verbose"}, "unknown option --verbose"},
      {{"--regserver2"}, "unknown option --regserver2"},
      {{"--config"}, "--config needs a value"},
      {{"--service", "--endpoint"}, "--endpoint needs a value"},
      {{"--bogus", "-RegServer"}, "unknown option --bogus"},
  };
  for (const auto& c : cases) {
    ServerCommandLine line;
    std::string error;
    EXPECT_FALSE(ParseServerCommandLine(c.args, &line, &error)) << c.error;
    EXPECT_EQ(error, c.error);
  }
}

}  // namespace
}  // namespace t35
