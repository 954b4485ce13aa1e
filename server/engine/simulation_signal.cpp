#include "server/engine/simulation_signal.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <numbers>
#include <random>
#include <utility>

#include "toolkit/tag.h"

namespace t35 {

namespace {

// FILETIME ticks are 100 ns.
constexpr double kSecondsPerTick = 1e-7;

// Defaults of a new signal.
constexpr double kDefaultOffset = 0.0;
constexpr double kDefaultAmplitude = 1.0;
constexpr double kDefaultPeriod = 1.0;
constexpr double kDefaultPhase = 0.0;
constexpr double kDefaultDuty = 0.5;
constexpr std::int32_t kDefaultSteps = 3;

// A generator of the signal's own, 0..kRandomMax: signals read on several threads never share
// one, and two signals made at once still get different seeds.
RandomSource OwnRandomSource() {
  static std::atomic<std::uint64_t> made{0};
  const auto seed =
      static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
      (made.fetch_add(1, std::memory_order_relaxed) * 0x9E3779B97F4A7C15ull);
  auto engine = std::make_shared<std::minstd_rand>(static_cast<std::uint32_t>(seed ^ (seed >> 32)));
  return [engine] { return std::uniform_int_distribution<int>(0, kRandomMax)(*engine); };
}

class Signal final : public KindSignal {
 public:
  Signal(SignalKind kind, RandomSource random) : kind_(kind), random_(std::move(random)) {}

  SignalKind kind() const override { return kind_; }

  void SetOffsetAmplitude(double offset, double amplitude) override {
    const std::scoped_lock lock(mu_);
    offset_ = offset;
    amplitude_ = amplitude;
  }
  void SetPeriodPhase(double period, double phase) override {
    const std::scoped_lock lock(mu_);
    period_ = period;
    phase_ = phase;
  }
  void SetDuty(double duty) override {
    const std::scoped_lock lock(mu_);
    duty_ = duty;
  }
  void SetSteps(std::int32_t steps) override {
    const std::scoped_lock lock(mu_);
    steps_ = steps;
  }

  HResult Read(std::uint32_t property, FileTime now, DataValue* out) override {
    if (property != kPropertyDeviceValue) return OPC_E_PROPERTY_NOT_SERVED;
    if (out == nullptr) return E_INVALIDARG;
    const std::scoped_lock lock(mu_);
    *out = DataValue{ValueLocked(now), kQualityGood, now};
    return S_OK;
  }

  HResult Write(std::uint32_t property, const DataValue& in) override {
    if (property != kPropertyDeviceValue) return OPC_E_PROPERTY_NOT_SERVED;
    const std::scoped_lock lock(mu_);
    switch (kind_) {
      case SignalKind::kReadCounter:
        if (in.value.vt() != VT_I4) return E_FAIL;
        count_ = static_cast<std::int32_t>(in.value.int_value());
        return S_OK;
      case SignalKind::kWriteCounter:
        count_ = Raised(count_);
        return S_OK;
      default:
        return S_OK;
    }
  }

 private:
  // One more, wrapping past the largest count instead of overflowing.
  static std::int32_t Raised(std::int32_t count) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(count) + 1u);
  }

  // The place in the current period at time t, in [0, 1): fmod(t + phase / pi, P) / P. A phase
  // that puts t + phase / pi below zero still lands in the period.
  double FractionLocked(double t) const {
    double r = std::fmod(t + phase_ / std::numbers::pi, period_) / period_;
    if (r < 0.0) r += 1.0;
    return r < 1.0 ? r : 0.0;
  }

  Variant ValueLocked(FileTime now) {
    const double t = static_cast<double>(now) * kSecondsPerTick;
    double unit = 0.0;  // the wave in 0..1, scaled below
    switch (kind_) {
      case SignalKind::kReadCounter:
        count_ = Raised(count_);
        return Variant::I4(count_);
      case SignalKind::kWriteCounter:
        return Variant::I4(count_);
      case SignalKind::kRandom:
        // The share first: at the top value the result is offset + amplitude exactly, never an
        // ulp beyond it.
        return Variant::R8(static_cast<double>(random_()) / kRandomMax * amplitude_ + offset_);
      case SignalKind::kRamp:
        unit = FractionLocked(t);
        break;
      case SignalKind::kSine:
        // sin(pi t / P + phase), which repeats every 2P seconds (P is the half period). t is
        // first taken within its 2P span: the same value, but the argument stays small, so it
        // keeps its precision and stays finite however short the period.
        unit = std::sin(std::numbers::pi * std::fmod(t, 2.0 * period_) / period_ + phase_);
        break;
      case SignalKind::kSquare:
        unit = FractionLocked(t) < duty_ ? 0.0 : 1.0;
        break;
      case SignalKind::kTriangle: {
        const double r = FractionLocked(t);
        unit = r <= duty_ ? r / duty_ : (1.0 - r) / (1.0 - duty_);
        break;
      }
      case SignalKind::kStaircase: {
        // With very many steps r * N can round up to N at the end of a period: the top step
        // stays the top.
        const double steps = static_cast<double>(steps_);
        unit = std::min(std::floor(FractionLocked(t) * steps), steps - 1.0) / (steps - 1.0);
        break;
      }
    }
    return Variant::R8(unit * amplitude_ + offset_);
  }

  const SignalKind kind_;
  const RandomSource random_;
  std::mutex mu_;
  // guarded by mu_
  std::int32_t count_ = 0;
  double offset_ = kDefaultOffset;
  double amplitude_ = kDefaultAmplitude;
  double period_ = kDefaultPeriod;
  double phase_ = kDefaultPhase;
  double duty_ = kDefaultDuty;
  std::int32_t steps_ = kDefaultSteps;
};

}  // namespace

HResult CreateSignal(std::int32_t kind, std::shared_ptr<KindSignal>* out, RandomSource random) {
  if (out == nullptr || kind < 0 || kind >= kSignalKinds) return E_INVALIDARG;
  const auto signal_kind = static_cast<SignalKind>(kind);
  if (signal_kind == SignalKind::kRandom && !random) random = OwnRandomSource();
  *out = std::make_shared<Signal>(signal_kind, std::move(random));
  return S_OK;
}

void SignalHolder::SetSignal(std::shared_ptr<KindSignal> signal) {
  const std::scoped_lock lock(mu_);
  signal_ = std::move(signal);
}

std::shared_ptr<KindSignal> SignalHolder::GetSignal() const {
  const std::scoped_lock lock(mu_);
  return signal_;
}

HResult SignalHolder::Read(std::uint32_t property, FileTime now, DataValue* out) {
  const std::shared_ptr<KindSignal> signal = GetSignal();
  return signal != nullptr ? signal->Read(property, now, out) : E_FAIL;
}

HResult SignalHolder::Write(std::uint32_t property, const DataValue& in) {
  const std::shared_ptr<KindSignal> signal = GetSignal();
  return signal != nullptr ? signal->Write(property, in) : E_FAIL;
}

}  // namespace t35
