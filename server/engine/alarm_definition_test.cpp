/*
 * Loads configuration text through the data access component and checks the digital and limit
 * alarm definitions that come out. The row builders derive the columns from one number `n`, and
 * the Expect helpers work out the same values again from `n`, so a builder and its checker have to
 * change together. The fixture can load several times into one component, which shows what a later
 * load replaces and what a failed one leaves behind. The conversion of the update period is
 * checked separately, without a load.
 */
#include "server/engine/alarm_definition.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "server/config/testing/config_text.h"
#include "server/engine/snp_da_component.h"

namespace t35 {
namespace {

using namespace config_text;

// The load is asked for the .mdb path, but the text is served from the .txt path, which is also
// the file that load messages name.
constexpr char kTextPath[] = "/cfg/plant.txt";
constexpr char kConfigured[] = "/cfg/plant.mdb";
// Passed to RowCount to show that a load which failed earlier read no row of this table.
constexpr std::size_t kDeviceParametersTable = 4;

// A digital row whose fields all differ from one written with another `n`.
std::string DigitalRow(int id, int n) {
  // The flags follow the parity of `n`, so an overwritten flag shows only between rows of
  // different parity, such as 1 and 2.
  const bool odd = n % 2 != 0;
  return Join({N(id), N(n), Q("D" + N(n)), N(n), N(n) + ".5", N(odd), Q("cond" + N(n)), N(odd),
               N(!odd), Q("msg" + N(n)), N(100 * n), N(odd)});
}

// A limit row likewise; sub-condition i has limit 10 * n + i and severity 100 * n + i.
std::string LimitRow(int id, int n) {
  const bool odd = n % 2 != 0;
  std::string row = Join(
      {N(id), N(n), Q("L" + N(n)), N(n), N(n) + ".25", N(odd), Q("cond" + N(n)), N(n) + ".75"});
  // Five columns per sub-condition: enabled, limit, message, severity, acknowledgement. For n = 2
  // and i = 3 they are 1, 23, "lim23", 203 and 0. Enabled and acknowledgement are opposites and
  // alternate with i, so a shift by one sub-condition would be noticed.
  for (int i = 0; i < 4; ++i) {
    row.append(1, ',').append(Join({N((odd + i) % 2), N(10 * n + i), Q("lim" + N(n) + N(i)),
                                    N(100 * n + i), N((odd + i + 1) % 2)}));
  }
  return row;
}

void ExpectDigital(const DigitalAlarmDefinition& d, int id, int n) {
  SCOPED_TRACE(n);
  const bool odd = n % 2 != 0;
  EXPECT_EQ(d.id, id);
  EXPECT_EQ(d.name, Utf8ToUtf16("D" + N(n)));
  // Halves and quarters are exact in binary, so the doubles can be compared for equality.
  EXPECT_EQ(d.update_period, n + 0.5);
  EXPECT_EQ(d.deadband, 0.0);
  EXPECT_EQ(d.condition_message_flag, odd);
  EXPECT_EQ(d.condition_message, Utf8ToUtf16("cond" + N(n)));
  EXPECT_EQ(d.alarm.enabled, odd);
  EXPECT_EQ(d.alarm.alarm_state, !odd);
  EXPECT_EQ(d.alarm.message, Utf8ToUtf16("msg" + N(n)));
  EXPECT_EQ(d.alarm.severity, 100 * n);
  EXPECT_EQ(d.alarm.ack_required, odd);
}

void ExpectLimit(const LimitAlarmDefinition& d, int id, int n) {
  SCOPED_TRACE(n);
  const bool odd = n % 2 != 0;
  EXPECT_EQ(d.id, id);
  EXPECT_EQ(d.name, Utf8ToUtf16("L" + N(n)));
  EXPECT_EQ(d.update_period, n + 0.25);
  EXPECT_EQ(d.deadband, n + 0.75);
  EXPECT_EQ(d.condition_message_flag, odd);
  EXPECT_EQ(d.condition_message, Utf8ToUtf16("cond" + N(n)));
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    const AlarmSubCondition& s = d.limits[static_cast<std::size_t>(i)];
    EXPECT_EQ(s.enabled, (odd + i) % 2 != 0);
    EXPECT_EQ(s.limit, static_cast<double>(10 * n + i));
    EXPECT_EQ(s.message, Utf8ToUtf16("lim" + N(n) + N(i)));
    EXPECT_EQ(s.severity, 100 * n + i);
    EXPECT_EQ(s.ack_required, (odd + i + 1) % 2 != 0);
  }
}

class AlarmDefinitionLoadTest : public ::testing::Test {
 protected:
  HResult Load(const File& f) {
    // Each load goes through the same path, so the text added last is what gets read. The messages
    // are cleared so that a test sees those of its latest load alone.
    files_.Add(kTextPath, f.Text());
    messages_.clear();
    return component_.LoadEngineConfiguration(kConfigured, false);
  }
  static File WithParameters() {
    File f;
    // The row for 2 lets a test tell a load that got as far as DeviceParameters from one that
    // ended before it.
    f.rows["DeviceParameters"] = {Parameters(2, 100, false, false)};
    return f;
  }

  FakeFileOpener files_;
  FakeClock clock_{kFileTimeUnixEpoch};
  std::vector<LoadMessage> messages_;
  // Declared last, so it is built after the other members and destroyed before them; its callback
  // writes to messages_, which must exist for as long as the component does.
  SnpDAComponent component_{nullptr, [this](const LoadMessage& m) { messages_.push_back(m); },
                            files_, clock_};
};

TEST_F(AlarmDefinitionLoadTest, ALaterRowWithALoadedIdOverwritesEveryField) {
  File f = WithParameters();
  // The two rows for 7 have another row between them, so overwriting goes by ID and not by
  // neighbouring rows. Their `n`, 1 and 2, differ in parity, so the flags must change as well.
  f.rows["DigitalAlarmDefinitions"] = {DigitalRow(7, 1), DigitalRow(3, 4), DigitalRow(7, 2)};
  f.rows["LimitAlarmDefinitions"] = {LimitRow(9, 1), LimitRow(9, 2), LimitRow(-4, 5)};
  ASSERT_EQ(Load(f), S_OK);
  EXPECT_TRUE(messages_.empty());

  // The IDs come back in ascending order, not in load order, and a repeated ID appears once.
  // Negative IDs are accepted.
  EXPECT_EQ(component_.DigitalAlarmIds(), (std::vector<std::int32_t>{3, 7}));
  EXPECT_EQ(component_.LimitAlarmIds(), (std::vector<std::int32_t>{-4, 9}));
  ExpectDigital(*component_.DigitalAlarm(7), 7, 2);
  ExpectDigital(*component_.DigitalAlarm(3), 3, 4);
  ExpectLimit(*component_.LimitAlarm(9), 9, 2);
  ExpectLimit(*component_.LimitAlarm(-4), -4, 5);
  // The kinds are apart: an ID of one kind is not a definition of the other.
  EXPECT_EQ(component_.LimitAlarm(7), nullptr);
  EXPECT_EQ(component_.DigitalAlarm(9), nullptr);
}

TEST_F(AlarmDefinitionLoadTest, AShortRowReadsItsMissingColumnsAsEmpty) {
  File f = WithParameters();
  // Ends after the name, so the period, the flags and the message take their empty values.
  f.rows["DigitalAlarmDefinitions"] = {Join({"5", "0", Q("Short")})};
  // Ends inside the first sub-condition, after enabled (1) and the limit (-5). What was given is
  // kept, the message is empty, and the remaining sub-conditions are disabled.
  f.rows["LimitAlarmDefinitions"] = {
      Join({"6", "0", Q("Short"), "0", "2", "1", Q("c"), "3", "1", "-5"})};
  ASSERT_EQ(Load(f), S_OK);
  const auto digital = component_.DigitalAlarm(5);
  ASSERT_NE(digital, nullptr);
  EXPECT_EQ(digital->name, u"Short");
  EXPECT_EQ(digital->update_period, 0.0);
  EXPECT_FALSE(digital->alarm.enabled);
  EXPECT_EQ(digital->alarm.message, u"");
  const auto limit = component_.LimitAlarm(6);
  ASSERT_NE(limit, nullptr);
  EXPECT_EQ(limit->deadband, 3.0);
  EXPECT_TRUE(limit->limits[0].enabled);
  EXPECT_EQ(limit->limits[0].limit, -5.0);
  EXPECT_EQ(limit->limits[0].message, u"");
  EXPECT_FALSE(limit->limits[3].enabled);
}

TEST_F(AlarmDefinitionLoadTest, AnEmptySectionLoadsNoDefinitionAndAFullLoadEmptiesTheMaps) {
  File first = WithParameters();
  first.rows["DigitalAlarmDefinitions"] = {DigitalRow(1, 1)};
  first.rows["LimitAlarmDefinitions"] = {LimitRow(2, 1)};
  ASSERT_EQ(Load(first), S_OK);
  // Holds a reference across the second load, which drops this definition from the component's
  // map.
  const auto held = component_.LimitAlarm(2);
  ASSERT_NE(held, nullptr);

  File second = WithParameters();
  // The limit section has no rows here but is not missing, so the load succeeds and the old limit
  // definition disappears.
  second.rows["DigitalAlarmDefinitions"] = {DigitalRow(1, 3)};
  ASSERT_EQ(Load(second), S_OK);
  EXPECT_TRUE(messages_.empty());
  EXPECT_TRUE(component_.LimitAlarmIds().empty());
  EXPECT_EQ(component_.LimitAlarm(2), nullptr);
  // Shows that the load went on past the empty limit section.
  EXPECT_NE(component_.DeviceParameters(2), nullptr);
  ExpectDigital(*component_.DigitalAlarm(1), 1, 3);
  // A definition from the load before keeps its values for whoever still holds it.
  ExpectLimit(*held, 2, 1);
}

TEST_F(AlarmDefinitionLoadTest, AMissingLimitSectionEndsTheLoadBeforeDeviceParameters) {
  File f = WithParameters();
  f.rows["DigitalAlarmDefinitions"] = {DigitalRow(1, 1)};
  // A missing section, unlike an empty one, fails the load at that point. Digital definitions come
  // before it and stay loaded; DeviceParameters comes after it and is not reached.
  f.missing = {"LimitAlarmDefinitions"};
  EXPECT_EQ(Load(f), E_FAIL);
  EXPECT_EQ(component_.RowCount(kDeviceParametersTable), 0u);
  EXPECT_EQ(component_.DeviceParameters(2), nullptr);
  EXPECT_NE(component_.DigitalAlarm(1), nullptr);  // read before the failure
  ASSERT_EQ(messages_.size(), 1u);
  EXPECT_EQ(messages_[0].text,
            "Failed opening loader for \"LimitAlarmDefinitions\" in SnpDAComponent.");
  EXPECT_EQ(messages_[0].table, "LimitAlarmDefinitions");
  EXPECT_EQ(messages_[0].file, kTextPath);
}

// Fractions are cut off, not rounded: 0.0015 s is 1.5 ms and gives 1. The upper edge lies at
// 4294967295 ms: 4294967 s is 4294967000 ms and still fits, while 4294967.296 s is one millisecond
// too many and gives the maximum. Zero, negative periods and NaN give 0.
TEST(AlarmDefinitionTest, UpdateRateIsThePeriodInWholeMilliseconds) {
  constexpr auto kMax = std::numeric_limits<std::uint32_t>::max();
  const struct {
    double period;
    std::uint32_t ms;
  } cases[] = {
      {0.5, 500},          {0.0015, 1},       {0.0004, 0},
      {1.9999, 1999},      {0.0, 0},          {-0.5, 0},
      {-1e300, 0},         {std::nan(""), 0}, {4294967.0, 4294967000u},
      {4294967.296, kMax}, {1e300, kMax},     {std::numeric_limits<double>::infinity(), kMax},
  };
  for (const auto& c : cases) {
    AlarmDefinition d;
    d.update_period = c.period;
    EXPECT_EQ(d.update_rate_ms(), c.ms) << c.period;
  }
}

}  // namespace
}  // namespace t35
