/*
 * Checks what RegisterEventSpace puts into an EventServer against lists written out by hand. The
 * fixture gives each test a fresh server. The first test registers once and walks the server's
 * categories and Expected() in step, so order counts as well as content. The second registers
 * twice and checks that the second call is refused and the counts stay as they were. Expected()
 * holds ids and types, while display names are looked up by id in AttributeNames(), because
 * categories share attributes.
 */
#include "server/engine/event_space.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "platform/text.h"
#include "toolkit/event_server.h"

namespace t35 {
namespace {

// The event space written out by hand, apart from the table it is registered from.
struct ExpectedCategory {
  std::uint32_t id;
  std::string name;
  // The rows use 4 for the categories that have conditions, and 2 or 1 for those without.
  std::uint32_t event_type;
  // Attribute id and type, in the order the server must list them.
  std::vector<std::pair<std::uint32_t, VarType>> attributes;
  std::vector<std::u16string> condition_names;
};

// The lookup uses at(), which throws for an unknown id, so an attribute added to Expected() needs
// a name here too.
const std::map<std::uint32_t, std::string>& AttributeNames() {
  static const std::map<std::uint32_t, std::string> names = {{0xEA000000, "ACK COMMENT"},
                                                             {0xEA000002, "CV"},
                                                             {0xEA000003, "LIMIT VALUE EXCEEDED"},
                                                             {0xEA000004, "NEXT LIM"},
                                                             {0xEA000005, "PREV LIM"},
                                                             {0xEA000006, "DEADBAND"},
                                                             {0xEA000007, "LOOP DESC"},
                                                             {0xEA000008, "NORMAL STATE"},
                                                             {0xEA00000B, "DEVICE NAME"},
                                                             {0xEA00000C, "ERROR CODE/STRING"},
                                                             {0xEA00000D, "BATCHID"},
                                                             {0xEA00000F, "PREV VALUE"},
                                                             {0xEA000010, "NEW VALUE"},
                                                             {0xEA000011, "NAME OF PARAMETER"},
                                                             {0xEA000012, "COMMENT"}};
  return names;
}

std::vector<ExpectedCategory> Expected() {
  // The type belongs to an attribute within its category, not to the id alone: 0xEA000002 is VT_R8
  // under Limit but VT_BOOL under Digital. `ack` closes the list of every row.
  const std::pair<std::uint32_t, VarType> ack{0xEA000000, VT_BSTR};
  const std::pair<std::uint32_t, VarType> prev{0xEA00000F, VT_R8};
  const std::pair<std::uint32_t, VarType> next{0xEA000010, VT_R8};
  const std::pair<std::uint32_t, VarType> param{0xEA000011, VT_BSTR};
  return {
      {0xEC000102, "Alarm Active", 4, {ack}, {u"ALARM_ACTIVE"}},
      {0xEC000100,
       "Limit",
       4,
       {{0xEA000002, VT_R8},
        {0xEA000003, VT_R8},
        {0xEA000004, VT_R8},
        {0xEA000005, VT_R8},
        {0xEA000006, VT_R8},
        {0xEA000007, VT_BSTR},
        ack},
       {u"ALARM_ACTIVE", u"DIGITAL_EXCEPTION", u"LIMIT_EXCEEDED"}},
      {0xEC000101,
       "Digital",
       4,
       {{0xEA000008, VT_BOOL}, {0xEA000002, VT_BOOL}, {0xEA000007, VT_BSTR}, ack},
       {u"DIGITAL_EXCEPTION"}},
      {0xEC000008,
       "Operator Process Change",
       2,
       {prev, next, param, {0xEA000012, VT_BSTR}, ack},
       {}},
      {0xEC000009, "System Configuration", 2, {prev, next, param, ack}, {}},
      {0xEC00000A, "Advanced Control", 2, {prev, next, param, ack}, {}},
      {0xEC000007, "System Message", 1, {ack}, {}},
      {0xEC000006, "Batch Status", 1, {{0xEA00000D, VT_R8}, ack}, {}},
      {0xEC000005, "Device Failure", 1, {{0xEA00000B, VT_BSTR}, {0xEA00000C, VT_BSTR}, ack}, {}},
  };
}

class EventSpaceTest : public ::testing::Test {
 protected:
  // Members are built in this order and destroyed in reverse, so the pool, timers and clock that
  // server_ is built from must stay above it to outlive it.
  TaskPool pool_{1};
  TimerQueue timers_;
  FakeClock clock_{kFileTimeUnixEpoch};
  EventServer server_{pool_, timers_, clock_, u"%s %s"};
};

TEST_F(EventSpaceTest, RegistersTheCategoriesInOrderWithTheirAttributesAndConditionNames) {
  ASSERT_EQ(RegisterEventSpace(server_), S_OK);
  const std::vector<EventCategory> categories = server_.Categories();
  const std::vector<ExpectedCategory> expected = Expected();
  // Stops the test on a mismatch, since the loop indexes both vectors by the expected size.
  ASSERT_EQ(categories.size(), expected.size());
  for (std::size_t c = 0; c < expected.size(); ++c) {
    const EventCategory& got = categories[c];
    const ExpectedCategory& want = expected[c];
    SCOPED_TRACE(want.name);
    EXPECT_EQ(got.id, want.id);
    EXPECT_EQ(Utf16ToUtf8(got.name), want.name);
    EXPECT_EQ(got.event_type, want.event_type);
    ASSERT_EQ(got.attributes.size(), want.attributes.size());
    for (std::size_t a = 0; a < want.attributes.size(); ++a) {
      EXPECT_EQ(got.attributes[a].id, want.attributes[a].first) << a;
      EXPECT_EQ(got.attributes[a].type, want.attributes[a].second) << a;
      EXPECT_EQ(Utf16ToUtf8(got.attributes[a].name), AttributeNames().at(want.attributes[a].first))
          << a;
    }
    std::vector<std::u16string> names;
    // A category without conditions must still answer S_OK, with an empty list.
    ASSERT_EQ(server_.ConditionNames(want.id, &names), S_OK);
    EXPECT_EQ(names, want.condition_names);
  }

  // A condition without sub-conditions is likewise S_OK and empty. The four limit names must come
  // in this order, from lowest to highest.
  const struct {
    std::u16string condition;
    std::vector<std::u16string> sub_conditions;
  } conditions[] = {{u"ALARM_ACTIVE", {}},
                    {u"DIGITAL_EXCEPTION", {}},
                    {u"LIMIT_EXCEEDED", {u"LO_LO", u"LO", u"HI", u"HI_HI"}}};
  for (const auto& c : conditions) {
    std::vector<std::u16string> names;
    ASSERT_EQ(server_.SubConditionNames(c.condition, &names), S_OK) << Utf16ToUtf8(c.condition);
    EXPECT_EQ(names, c.sub_conditions) << Utf16ToUtf8(c.condition);
  }
}

TEST_F(EventSpaceTest, RegisteringTwiceFailsOnTheFirstCategoryAndChangesNothing) {
  ASSERT_EQ(RegisterEventSpace(server_), S_OK);
  EXPECT_EQ(RegisterEventSpace(server_), OPC_E_DUPLICATENAME);
  // Only the count is compared here; the contents are covered by the test above.
  EXPECT_EQ(server_.Categories().size(), kEventCategories.size());
  std::vector<std::u16string> names;
  // A second registration that got as far as the conditions could have added the four
  // sub-conditions again.
  ASSERT_EQ(server_.SubConditionNames(u"LIMIT_EXCEEDED", &names), S_OK);
  EXPECT_EQ(names.size(), kLimitSubConditions);
}

}  // namespace
}  // namespace t35
