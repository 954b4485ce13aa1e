// Simulation signals: each kind's value at chosen clock times, the counters' write rules, the
// holder, the SimulationSignals loader, and simulated items read and written through the
// engine's operations.
#include "server/engine/simulation_signal.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "server/config/testing/config_text.h"
#include "server/engine/snp_da_component.h"
#include "toolkit/address_space.h"
#include "toolkit/operation.h"
#include "toolkit/tag.h"

namespace t35 {
namespace {

// A FILETIME tick is 100 ns.
constexpr FileTime kTicksPerSecond = 10'000'000;
// A whole number of seconds that every period below divides, so `At(s)` lies s seconds into a
// period of each wave.
constexpr FileTime kPeriodStart = 13'000'000'000ull * kTicksPerSecond;
constexpr double kPi = 3.14159265358979323846;

// The cast cuts off fractions of a tick: At(2.5) is kPeriodStart plus 25,000,000 ticks.
constexpr FileTime At(double seconds) {
  return kPeriodStart + static_cast<FileTime>(seconds * static_cast<double>(kTicksPerSecond));
}

// An empty `random` leaves the choice of generator to CreateSignal, which needs one only for the
// random kind.
std::shared_ptr<KindSignal> Make(SignalKind kind, RandomSource random = {}) {
  std::shared_ptr<KindSignal> signal;
  EXPECT_EQ(CreateSignal(static_cast<std::int32_t>(kind), &signal, std::move(random)), S_OK);
  return signal;
}

// Takes the base interface, so it serves signals and holders alike. Quality and timestamp are
// checked on each read made through it, which leaves the tests only the value to compare.
DataValue ReadAt(SimulationSignal& signal, FileTime now) {
  DataValue out;
  EXPECT_EQ(signal.Read(kPropertyDeviceValue, now, &out), S_OK);
  EXPECT_EQ(out.quality, kQualityGood);
  EXPECT_EQ(out.timestamp, now);
  return out;
}

double R8At(SimulationSignal& signal, double seconds) {
  const DataValue v = ReadAt(signal, At(seconds));
  EXPECT_EQ(v.value.vt(), VT_R8);
  // A value of another type gives a number far from any expected one, instead of calling r8() on
  // it.
  return v.value.vt() == VT_R8 ? v.value.r8() : -1e300;
}

HResult WriteValue(SimulationSignal& signal, Variant value) {
  // The quality and time are fillers: the signals tested through this look at the value at most.
  return signal.Write(kPropertyDeviceValue, DataValue{std::move(value), kQualityGood, 1});
}

// --- The kinds ---

struct WaveCase {
  const char* name;
  SignalKind kind;
  // The rows below give these numbers by position: offset, amplitude, period, phase, duty, steps.
  // Each row fills in all of them, also those its kind ignores.
  double offset, amplitude, period, phase, duty;
  std::int32_t steps;
  // Seconds into the period, then the value expected there.
  std::vector<std::pair<double, double>> seconds_value;
};

TEST(SimulationSignalTest, WavesFollowTheClock) {
  // The triangle at 3 s: r is 3/4, past the duty of 0.25, so the falling side gives (1 - 0.75) /
  // (1 - 0.25).
  const double third = 1.0 / 3.0;
  // The times go past the first period to show the repeat. The ramp at 17.5 s is 0.75 into its
  // second period: 0.75 * 10 + 5 = 12.5. The sine at 15 s is sin(1.5 pi) = -1, so -1 * 2 + 1 = -1.
  // The square at 0.99 s is at 0.2475, below the duty, and at 1.01 s at 0.2525, above it. The
  // staircase at 3 s: 3/8 * 4 = 1.5, floored to step 1, and 1/3 * 3 + 10 = 11.
  const WaveCase cases[] = {
      // Grows from offset to offset + amplitude over each period, then drops back.
      {"ramp",
       SignalKind::kRamp,
       5,
       10,
       10,
       0,
       0.5,
       3,
       {{0.5, 5.5}, {2.5, 7.5}, {9.5, 14.5}, {10.5, 5.5}, {17.5, 12.5}}},
      // The phase is divided by pi: pi * 2.5 moves the ramp 2.5 seconds on.
      {"ramp_phase", SignalKind::kRamp, 0, 1, 10, kPi * 2.5, 0.5, 3, {{0, 0.25}, {7, 0.95}}},
      // P is half the wave: sin(pi t / P + phase).
      {"sine",
       SignalKind::kSine,
       1,
       2,
       10,
       0,
       0.5,
       3,
       {{0, 1}, {5, 3}, {10, 1}, {15, -1}, {20, 1}, {2.5, 1 + 2 * 0.7071067811865476}}},
      {"sine_phase", SignalKind::kSine, 0, 1, 10, kPi / 2, 0.5, 3, {{0, 1}, {10, -1}}},
      // Offset for the first quarter of each period, offset + amplitude for the rest.
      {"square",
       SignalKind::kSquare,
       2,
       3,
       4,
       0,
       0.25,
       3,
       {{0.5, 2}, {0.99, 2}, {1.01, 5}, {2, 5}, {3.9, 5}, {4.5, 2}}},
      {"triangle",
       SignalKind::kTriangle,
       0,
       1,
       4,
       0,
       0.25,
       3,
       {{0.5, 0.5}, {1, 1}, {2.5, 0.5}, {3, third}, {4.5, 0.5}}},
      // N steps from offset to offset + amplitude.
      {"staircase",
       SignalKind::kStaircase,
       10,
       3,
       8,
       0,
       0.5,
       4,
       {{1, 10}, {3, 11}, {5, 12}, {7, 13}, {9, 10}}},
  };
  for (const WaveCase& c : cases) {
    SCOPED_TRACE(c.name);
    const auto signal = Make(c.kind);
    signal->SetOffsetAmplitude(c.offset, c.amplitude);
    signal->SetPeriodPhase(c.period, c.phase);
    signal->SetDuty(c.duty);
    signal->SetSteps(c.steps);
    for (const auto& [seconds, value] : c.seconds_value) {
      // At 13 billion seconds neighbouring doubles lie about 2 microseconds apart, so the place in
      // the period is slightly off and an exact comparison would fail.
      EXPECT_NEAR(R8At(*signal, seconds), value, 1e-5) << "at " << seconds << " s";
    }
  }
}

TEST(SimulationSignalTest, NewSignalsHaveTheirDefaults) {
  // Offset 0, amplitude 1, period 1, phase 0, duty 0.5, steps 3.
  EXPECT_NEAR(R8At(*Make(SignalKind::kRamp), 0.25), 0.25, 1e-5);
  // 0.75 lies past the default duty of 0.5, so the wave is at its upper value.
  EXPECT_NEAR(R8At(*Make(SignalKind::kSquare), 0.75), 1.0, 1e-5);
  // 0.5 * 3 steps floors to step 1, and 1 / (3 - 1) is 0.5.
  EXPECT_NEAR(R8At(*Make(SignalKind::kStaircase), 0.5), 0.5, 1e-5);
  EXPECT_EQ(ReadAt(*Make(SignalKind::kWriteCounter), 1).value, Variant::I4(0));

  std::shared_ptr<KindSignal> signal;
  // The nearest invalid number on each side of the valid range 0 to 7.
  for (const std::int32_t kind : {-1, kSignalKinds}) {
    EXPECT_EQ(CreateSignal(kind, &signal), E_INVALIDARG) << kind;
    // `signal` was null before the call, so this shows that a refused kind leaves the output
    // alone.
    EXPECT_EQ(signal, nullptr);
  }
}

TEST(SimulationSignalTest, RandomScalesItsSource) {
  // The two ends of the source's range and a value near its middle, which lands close to 12.5 with
  // offset 10 and amplitude 5.
  std::vector<int> script = {0, kRandomMax, 16384};
  std::size_t next = 0;
  // The script is used up by the three reads below, one draw each; at() would throw on a further
  // draw.
  const auto scripted = Make(SignalKind::kRandom, [&] { return script.at(next++); });
  scripted->SetOffsetAmplitude(10, 5);
  EXPECT_DOUBLE_EQ(R8At(*scripted, 0), 10.0);
  EXPECT_DOUBLE_EQ(R8At(*scripted, 0), 15.0);
  EXPECT_DOUBLE_EQ(R8At(*scripted, 0), 10.0 + 5.0 * 16384 / kRandomMax);

  // The signal's own generator stays within offset .. offset + amplitude.
  const auto own = Make(SignalKind::kRandom);
  own->SetOffsetAmplitude(10, 5);
  // Starting beyond the range on the wrong sides makes the first sample replace both.
  double low = 100, high = -100;
  for (int i = 0; i < 2000; ++i) {
    const double v = R8At(*own, 0);
    low = std::min(low, v);
    high = std::max(high, v);
  }
  EXPECT_GE(low, 10.0);
  EXPECT_LE(high, 15.0);
  // A generator that kept returning one number would pass the two range checks but not this one.
  EXPECT_LT(low, high);
}

TEST(SimulationSignalTest, ReadCounterCountsReadsAndTakesIntegerWrites) {
  const auto counter = Make(SignalKind::kReadCounter);
  // The count is raised before it is returned, so the first read gives 1, not 0. The clock time
  // stays the same throughout, as it plays no part in counting.
  for (std::int32_t want : {1, 2, 3}) EXPECT_EQ(ReadAt(*counter, 5).value, Variant::I4(want));
  ASSERT_EQ(WriteValue(*counter, Variant::I4(10)), S_OK);
  EXPECT_EQ(ReadAt(*counter, 5).value, Variant::I4(11));
  // Only a VT_I4 sets the count.
  for (const Variant& v : {Variant::R8(3), Variant::I2(3), Variant()}) {
    EXPECT_EQ(WriteValue(*counter, v), E_FAIL) << DescribeVariant(v);
  }
  // The three refused writes left the count at 11.
  EXPECT_EQ(ReadAt(*counter, 5).value, Variant::I4(12));
  // Past the largest count it wraps instead of overflowing.
  ASSERT_EQ(WriteValue(*counter, Variant::I4(2147483647)), S_OK);
  // The smallest 32-bit integer, written as a subtraction because 2147483648 does not fit in an
  // int.
  EXPECT_EQ(ReadAt(*counter, 5).value, Variant::I4(-2147483647 - 1));
}

TEST(SimulationSignalTest, WriteCounterCountsWritesWhateverTheirValue) {
  const auto counter = Make(SignalKind::kWriteCounter);
  EXPECT_EQ(ReadAt(*counter, 5).value, Variant::I4(0));
  // Neither a string nor an empty value is converted or refused; each write simply adds one.
  EXPECT_EQ(WriteValue(*counter, Variant::StrUtf8("any")), S_OK);
  EXPECT_EQ(WriteValue(*counter, Variant()), S_OK);
  EXPECT_EQ(ReadAt(*counter, 5).value, Variant::I4(2));
  EXPECT_EQ(ReadAt(*counter, 5).value, Variant::I4(2));  // reads do not count
}

TEST(SimulationSignalTest, OnlyTheDeviceValueIsServed) {
  for (std::int32_t kind = 0; kind < kSignalKinds; ++kind) {
    SCOPED_TRACE(kind);
    std::shared_ptr<KindSignal> signal;
    ASSERT_EQ(CreateSignal(kind, &signal), S_OK);
    EXPECT_EQ(static_cast<std::int32_t>(signal->kind()), kind);
    for (std::uint32_t property : {kPropertyValue, kPropertyQuality, kPropertyTimestamp}) {
      // Filled in beforehand, so that a refused read which still wrote to `out` would show.
      DataValue out{Variant::I4(3), kQualityBad, 5};
      EXPECT_EQ(signal->Read(property, 9, &out), OPC_E_PROPERTY_NOT_SERVED);
      EXPECT_EQ(out.value, Variant::I4(3));
      EXPECT_EQ(out.timestamp, 5u);
      EXPECT_EQ(signal->Write(property, DataValue{Variant::I4(1), kQualityGood, 1}),
                OPC_E_PROPERTY_NOT_SERVED);
    }
    // The generators take any write and go on as before.
    if (kind >= static_cast<std::int32_t>(SignalKind::kRandom)) {
      EXPECT_EQ(WriteValue(*signal, Variant::R8(1)), S_OK);
    }
  }
}

TEST(SimulationSignalTest, HolderForwardsToItsCurrentSignal) {
  SignalHolder holder;
  DataValue out;
  // Before the first SetSignal there is nothing to forward to, in either direction.
  EXPECT_EQ(holder.Read(kPropertyDeviceValue, 1, &out), E_FAIL);
  EXPECT_EQ(WriteValue(holder, Variant::I4(1)), E_FAIL);

  holder.SetSignal(Make(SignalKind::kWriteCounter));
  EXPECT_EQ(WriteValue(holder, Variant::I4(1)), S_OK);
  EXPECT_EQ(ReadAt(holder, 1).value, Variant::I4(1));
  // The signal's own answer comes through; E_FAIL is kept for a holder without a signal.
  EXPECT_EQ(holder.Read(kPropertyQuality, 1, &out), OPC_E_PROPERTY_NOT_SERVED);

  // The write counter and its count go with the old signal; nothing carries over to the new one.
  holder.SetSignal(Make(SignalKind::kRamp));
  EXPECT_EQ(holder.GetSignal()->kind(), SignalKind::kRamp);
  EXPECT_NEAR(R8At(holder, 0.5), 0.5, 1e-5);
}

// --- Loading the table, and simulated items through the engine ---

using namespace config_text;

// The fixture stores its text under the first path and loads by the second.
constexpr char kTextPath[] = "/cfg/plant.txt";
constexpr char kConfigured[] = "/cfg/plant.mdb";

// ID, kind, offset, amplitude, period, phase, duty, steps.
std::string SignalRow(int id, int kind, double offset = 0, double amplitude = 1, double period = 10,
                      double phase = 0, double duty = 0.5, int steps = 3) {
  // std::to_string writes six decimals, so -2.5 reaches the loader as -2.500000.
  return Join({N(id), "0", Q("S"), "0", N(kind), std::to_string(offset), std::to_string(amplitude),
               std::to_string(period), std::to_string(phase), std::to_string(duty), N(steps)});
}

constexpr int kReal = 10;  // the REAL data type: VT_R4 on the device

// A valid configuration that the tests start from and then alter. Signal 1 is a read counter and
// signal 2 a ramp from 0 to 100 over 10 s, which gives 25 at the fixture's starting time of 2.5 s.
// Items with signal 0 get a memory signal. The last two items ask for conversions 0 and 9, while
// only conversion 1 exists, and both share the counter with the item Reads.
File Plant() {
  File f;
  // Raw 0..10000 to engineering 0..100.
  f.rows["Conversions"] = {"1,0,\"Percent\",0,1,0,100,0,10000,1,0,1"};
  f.rows["SimulationSignals"] = {SignalRow(1, 0), SignalRow(2, 3, 0, 100, 10)};
  f.rows["Ports"] = {Port({})};
  f.rows["Devices"] = {Device({.id = 1, .name = "PLC1", .model = 3})};
  f.rows["Folders"] = {Folder({.id = 1, .device = 1, .name = "Sim", .simulated = true})};
  f.rows["DataItems"] = {
      Item({.id = 1, .name = "Reads", .signal = 1, .data_type = 4}),  // DINT
      Item({.id = 2, .name = "Ramp", .signal = 2, .data_type = kReal}),
      Item({.id = 3, .name = "Memory", .signal = 0, .data_type = kReal}),
      Item({.id = 4,
            .name = "Scaled",
            .signal = 0,
            .conversion_on = true,
            .conversion = 1,
            .data_type = kReal}),
      Item({.id = 5,
            .name = "NoConversion",
            .signal = 1,
            .conversion_on = true,
            .conversion = 0,
            .data_type = 4}),
      Item({.id = 6,
            .name = "UnloadedConversion",
            .signal = 1,
            .conversion_on = true,
            .conversion = 9,
            .data_type = 4}),
  };
  return f;
}

class SignalLoadTest : public ::testing::Test {
 protected:
  HResult Load(const File& f) {
    files_.Add(kTextPath, f.Text());
    // Cleared before each load, so messages_ holds only what the latest one reported.
    messages_.clear();
    return component_.LoadEngineConfiguration(kConfigured, false);
  }
  // The engine load and the address space, as the server loads a file.
  void LoadAll(const File& f) {
    // ASSERT_EQ returns from the function it stands in without a value, so this helper has to be
    // void.
    ASSERT_EQ(Load(f), S_OK);
    ASSERT_EQ(component_.address_space_component()->LoadConfiguration(kConfigured, 0, false), S_OK);
  }
  std::shared_ptr<SignalHolder> Holder(std::int32_t id) {
    // Gives null both for an ID without a signal and for a signal that is not a holder.
    return std::dynamic_pointer_cast<SignalHolder>(component_.Signal(id));
  }
  // A tag bound to Line1.PLC1.Sim.<name> as the engine binds one.
  std::shared_ptr<Tag> BoundTag(const std::u16string& name) {
    // The same steps serve any item: resolve the name to a path, let the last node describe the
    // item, then bind the tag with both.
    ItemPath path;
    EXPECT_EQ(space_.Resolve(u"Line1.PLC1.Sim." + name, &path), S_OK);
    ItemDefinition definition;
    EXPECT_EQ(path.back()->Describe(path, &definition), S_OK);
    auto tag = std::make_shared<Tag>(clock_);
    EXPECT_EQ(tag->Bind(path, definition), S_OK);
    return tag;
  }
  ItemRequest Read(const std::shared_ptr<Tag>& tag, std::uint32_t property = kPropertyDeviceValue) {
    // The order matters: Prepare, then AddTag, then Execute. The outcome is found in `requests`
    // afterwards, so the vector has to live until Execute returns.
    ReadOperation op(clock_);
    EXPECT_EQ(op.Prepare(), S_OK);
    std::vector<ItemRequest> requests(1);
    requests[0].property = property;
    EXPECT_EQ(op.AddTag(tag, requests), S_OK);
    op.Execute();
    return requests[0];
  }
  // Same sequence as Read, but the request carries the value; its property stays at the request's
  // default.
  ItemRequest Write(const std::shared_ptr<Tag>& tag, Variant value) {
    WriteOperation op(clock_);
    EXPECT_EQ(op.Prepare(), S_OK);
    std::vector<ItemRequest> requests(1);
    requests[0].data.value = std::move(value);
    EXPECT_EQ(op.AddTag(tag, requests), S_OK);
    op.Execute();
    return requests[0];
  }

  // The component is built from files_ and clock_, its callback fills messages_, and SetUp passes
  // it space_. All of them are therefore declared above it, to be built before it and destroyed
  // after it.
  FakeFileOpener files_;
  FakeClock clock_{At(2.5)};
  std::vector<LoadMessage> messages_;
  AddressSpace space_;
  SnpDAComponent component_{nullptr, [this](const LoadMessage& m) { messages_.push_back(m); },
                            files_, clock_};
  // Done here and not in a constructor, because ASSERT macros cannot be used there.
  void SetUp() override { ASSERT_EQ(component_.Initialize(space_), S_OK); }
};

TEST_F(SignalLoadTest, AChangedKindKeepsTheHolderAndAKeptKindItsCount) {
  File f = Plant();
  ASSERT_EQ(Load(f), S_OK);
  // An ID without a row has no signal.
  EXPECT_EQ(component_.Signal(7), nullptr);
  const auto counter = Holder(1);
  const auto wave = Holder(2);
  ASSERT_NE(counter, nullptr);
  ASSERT_NE(wave, nullptr);
  EXPECT_EQ(ReadAt(*counter, 1).value, Variant::I4(1));
  EXPECT_EQ(ReadAt(*counter, 1).value, Variant::I4(2));
  const auto ramp = wave->GetSignal();
  // 2.5 s is a quarter of the 10 s period, and a quarter of 100 is 25.
  EXPECT_NEAR(R8At(*wave, 2.5), 25.0, 1e-5);

  // Same kinds with new parameters: the counter keeps counting, the ramp is rescaled in place.
  f.rows["SimulationSignals"] = {SignalRow(1, 0, 7, 7, 0, 0, 0, 0), SignalRow(2, 3, 0, 200, 10)};
  ASSERT_EQ(Load(f), S_OK);
  // Counting goes on from 2, so the reload kept the signal and did not apply the row's other
  // columns to the count.
  EXPECT_EQ(ReadAt(*counter, 1).value, Variant::I4(3));
  EXPECT_EQ(wave->GetSignal(), ramp);
  // The same quarter of the new amplitude, 200.
  EXPECT_NEAR(R8At(*wave, 2.5), 50.0, 1e-5);

  // Ramp to sine: a new signal inside the same holder.
  f.rows["SimulationSignals"][1] = SignalRow(2, 4, 1, 2, 10);
  ASSERT_EQ(Load(f), S_OK);
  EXPECT_EQ(Holder(2), wave);
  EXPECT_EQ(wave->GetSignal()->kind(), SignalKind::kSine);
  // sin(pi * 5 / 10) is 1, so 1 * 2 + 1 = 3.
  EXPECT_NEAR(R8At(*wave, 5), 3.0, 1e-5);
  EXPECT_TRUE(messages_.empty());
}

TEST_F(SignalLoadTest, KindsThatIgnoreAColumnLoadWhateverItHolds) {
  File f = Plant();
  // The counters and the random kind use no period, duty or steps, so even a period of -3 or a
  // duty of 7 is accepted for them.
  f.rows["SimulationSignals"] = {SignalRow(1, 0, 0, 0, 0, 0, 0, 0),
                                 SignalRow(2, 1, 0, 0, -3, 0, 7, -1),
                                 SignalRow(3, 2, 10, 5, 0, 0, 0, 0),
                                 SignalRow(4, 4, 0, 1, 10, 0, 0, 0)};  // a sine has no duty
  ASSERT_EQ(Load(f), S_OK);
  for (int id = 1; id <= 4; ++id) EXPECT_NE(Holder(id), nullptr) << id;
}

TEST_F(SignalLoadTest, RowsAWaveCannotUseAreRefusedAndChangeNothing) {
  struct Case {
    const char* name;
    std::string row;
    const char* why;
  };
  const Case cases[] = {
      {"kind_8", SignalRow(2, 8), "signal kind 8 is not one of 0 to 7"},
      {"kind_minus_1", SignalRow(2, -1), "signal kind -1 is not one of 0 to 7"},
      {"ramp_period_0", SignalRow(2, 3, 0, 1, 0), "a ramp needs a period above 0 seconds, not 0"},
      {"sine_period_negative", SignalRow(2, 4, 0, 1, -2.5),
       "a sine wave needs a period above 0 seconds, not -2.5"},
      {"square_duty_0", SignalRow(2, 5, 0, 1, 10, 0, 0),
       "the duty of a square wave must lie between 0 and 1 (both excluded), not 0"},
      {"triangle_duty_1", SignalRow(2, 6, 0, 1, 10, 0, 1),
       "the duty of a triangle wave must lie between 0 and 1 (both excluded), not 1"},
      {"square_duty_1.5", SignalRow(2, 5, 0, 1, 10, 0, 1.5),
       "the duty of a square wave must lie between 0 and 1 (both excluded), not 1.5"},
      {"staircase_1_step", SignalRow(2, 7, 0, 1, 10, 0, 0.5, 1),
       "a staircase needs at least 2 steps, not 1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    File f = Plant();
    // Each round reloads the valid plant first, so there is a working ramp for the refused row to
    // leave alone.
    ASSERT_EQ(Load(f), S_OK);
    const auto ramp = Holder(2)->GetSignal();
    // The bad row stands between two good ones, so that reading on past it would show up as signal
    // 3.
    f.rows["SimulationSignals"] = {SignalRow(1, 0), c.row, SignalRow(3, 3)};
    EXPECT_EQ(Load(f), E_INVALIDARG);
    EXPECT_EQ(Holder(2)->GetSignal(), ramp);  // the loaded signal is kept as it was
    EXPECT_NEAR(R8At(*Holder(2), 2.5), 25.0, 1e-5);
    EXPECT_EQ(component_.Signal(3), nullptr);  // later rows are not read
    EXPECT_EQ(component_.RowCount(2), 0u);     // nor later tables
    // Load cleared the earlier messages, so this one belongs to the refused load.
    ASSERT_EQ(messages_.size(), 1u);
    EXPECT_EQ(messages_[0].code, E_INVALIDARG);
    EXPECT_EQ(messages_[0].text, c.why);
    EXPECT_EQ(messages_[0].table, "SimulationSignals");
    EXPECT_EQ(messages_[0].row_id, 2);
  }
  // A refused new ID leaves no holder behind.
  File f = Plant();
  // Unlike the cases above, ID 5 was not loaded before, and the staircase is refused for having 0
  // steps.
  f.rows["SimulationSignals"].push_back(SignalRow(5, 7, 0, 1, 10, 0, 0.5, 0));
  EXPECT_EQ(Load(f), E_INVALIDARG);
  EXPECT_EQ(component_.Signal(5), nullptr);
}

TEST_F(SignalLoadTest, SimulatedItemsReadTheirSignalAndFollowAReload) {
  File f = Plant();
  LoadAll(f);
  const auto ramp = BoundTag(u"Ramp");
  ItemRequest r = Read(ramp);
  EXPECT_EQ(r.result, S_OK);
  EXPECT_EQ(r.data.value, Variant::R4(25.0f));  // the item's REAL type
  EXPECT_EQ(r.data.timestamp, At(2.5));

  // The same tag follows the row's new kind without being bound again.
  f.rows["SimulationSignals"][1] = SignalRow(2, 4, 1, 2, 10);
  LoadAll(f);
  // The argument is in milliseconds: 2.5 s plus 2500 ms makes 5 s.
  clock_.Advance(2500);  // 5 s into the period: the sine's top
  r = Read(ramp);
  EXPECT_NEAR(static_cast<double>(r.data.value.r4()), 3.0, 1e-5);
}

TEST_F(SignalLoadTest, QualityAndTimestampOfASimulatedItemComeFromTheEngine) {
  LoadAll(Plant());
  const auto reads = BoundTag(u"Reads");
  EXPECT_EQ(Read(reads).data.value, Variant::I4(1));
  // Moves the clock on, so that a timestamp taken now would differ from that of the value read
  // before.
  clock_.Advance(1000);
  const ItemRequest quality = Read(reads, kPropertyQuality);
  EXPECT_EQ(quality.data.value, Variant::I2(kQualityGood));
  const ItemRequest stamp = Read(reads, kPropertyTimestamp);
  EXPECT_EQ(stamp.data.value, Variant::Date(FileTimeToOleDate(At(2.5))));  // the read's time
  EXPECT_EQ(Read(reads).data.value, Variant::I4(2));  // neither property was a read of the signal
}

TEST_F(SignalLoadTest, AMemorySignalIsBadUntilWritten) {
  LoadAll(Plant());
  const auto memory = BoundTag(u"Memory");
  // The read itself succeeds; only the quality tells that there is no value yet.
  ItemRequest r = Read(memory);
  EXPECT_EQ(r.result, S_OK);
  EXPECT_EQ(r.data.quality, kQualityBad);
  EXPECT_TRUE(r.data.value.is_empty());

  const FileTime written_at = clock_.Now();
  ASSERT_EQ(Write(memory, Variant::I4(42)).result, S_OK);
  // With the clock three seconds further, the old timestamp can only come from the stored value.
  clock_.Advance(3000);
  r = Read(memory);
  EXPECT_EQ(r.data.value, Variant::R4(42.0f));
  EXPECT_EQ(r.data.quality, kQualityGood);
  EXPECT_EQ(r.data.timestamp, written_at);
}

TEST_F(SignalLoadTest, ASimulatedItemsSignalTakesEngineeringUnits) {
  LoadAll(Plant());
  const auto scaled = BoundTag(u"Scaled");
  // The conversion makes the item a double for clients, although its device type is REAL.
  EXPECT_EQ(scaled->canonical_type(), VT_R8);
  ASSERT_EQ(Write(scaled, Variant::R8(50)).result, S_OK);
  DataValue stored;
  // Reads the signal directly, past the engine, to see the value as it was stored.
  ASSERT_EQ(scaled->signal()->Read(kPropertyDeviceValue, 0, &stored), S_OK);
  EXPECT_EQ(stored.value, Variant::R4(50.0f));           // no ToRaw: 50, not 5000
  EXPECT_EQ(Read(scaled).data.value, Variant::R8(0.5));  // raw 50 of 0..10000 is 0.5 %
}

TEST_F(SignalLoadTest, AConvertedItemWithoutItsConversionFailsReadsAndWrites) {
  LoadAll(Plant());
  // One item names conversion 0, the other conversion 9, which has no row; both must fail in the
  // same way.
  for (const std::u16string name : {u"NoConversion", u"UnloadedConversion"}) {
    SCOPED_TRACE(Utf16ToUtf8(name));
    const auto tag = BoundTag(name);
    EXPECT_EQ(Read(tag).result, E_FAIL);
    // The 5 would give itself away in the counter: the two item reads and the direct read below
    // make 3, while a write that got through would leave the count above 5.
    const ItemRequest w = Write(tag, Variant::I4(5));
    EXPECT_EQ(w.result, E_FAIL);
    EXPECT_EQ(w.message, kWriteNoDeviceType);
  }
  // The counter behind them was read (each read raises it) but never written.
  EXPECT_EQ(ReadAt(*Holder(1), 1).value, Variant::I4(3));
}

}  // namespace
}  // namespace t35
