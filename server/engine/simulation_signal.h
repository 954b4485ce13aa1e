// Simulation signals: the value generators of the SimulationSignals table that simulated data
// items read instead of a PLC. Eight kinds: a read counter, a write counter, a random value and
// five wave forms driven by the clock. A holder, one per row ID, carries the current signal of
// its row; tags hold the holder, so a reload that changes a row's kind swaps the signal inside
// the holder and the same items follow the new kind without being added again.
// Threads: any thread. Each signal has its own lock for its parameters and state; the holder has
// one for which signal it carries. Lock order: a tag's lock -> the holder's -> the signal's.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

#include "platform/hresult.h"
#include "toolkit/item_sources.h"

namespace t35 {

enum class SignalKind : std::int32_t {
  kReadCounter = 0,
  kWriteCounter = 1,
  kRandom = 2,
  kRamp = 3,
  kSine = 4,
  kSquare = 5,
  kTriangle = 6,
  kStaircase = 7,
};
inline constexpr std::int32_t kSignalKinds = 8;

// Values 0 to 32767, as the C library's rand() gives them. Tests pass a scripted one.
using RandomSource = std::function<int()>;
inline constexpr int kRandomMax = 32767;

// One signal of a kind, with that kind's parameters. Property 0 only: any other property is
// OPC_E_PROPERTY_NOT_SERVED with the output untouched, so the engine answers it itself.
// Read of property 0: S_OK, timestamp `now`, quality good, and by kind
//   read counter   the count raised by one (past 2^31-1 it wraps), VT_I4
//   write counter  the count, VT_I4
//   random         random() * amplitude / 32767 + offset, VT_R8
//   the waves      their value at `now` (formulas in the .cpp), VT_R8
//   (`out` null: E_INVALIDARG).
// Write of property 0:
//   read counter   a VT_I4 value becomes the count, S_OK; any other type E_FAIL, count kept
//   write counter  the count is raised by one whatever the value, S_OK
//   other kinds    S_OK, nothing changes
// The setters store the numbers unchecked (the loader refuses rows the waves cannot use); a
// kind ignores the parameters it does not use.
class KindSignal : public SimulationSignal {
 public:
  virtual SignalKind kind() const = 0;
  virtual void SetOffsetAmplitude(double offset, double amplitude) = 0;
  virtual void SetPeriodPhase(double period, double phase) = 0;
  virtual void SetDuty(double duty) = 0;
  virtual void SetSteps(std::int32_t steps) = 0;
};

// A new signal of `kind` with its defaults (count 0; offset 0, amplitude 1, period 1, phase 0,
// duty 0.5, steps 3).
//   S_OK          `out` holds the new signal
//   E_INVALIDARG  a kind outside 0..7 or `out` null; `out` untouched
// `random` feeds the random kind; empty: a generator of the signal's own, seeded at creation.
HResult CreateSignal(std::int32_t kind, std::shared_ptr<KindSignal>* out, RandomSource random = {});

// One per SimulationSignals row; what tags hold.
class SignalHolder final : public SimulationSignal {
 public:
  // Replaces the current signal; tags that hold the holder read the new one from then on.
  void SetSignal(std::shared_ptr<KindSignal> signal);
  // The current signal (null before the first SetSignal); its kind() is the holder's kind.
  std::shared_ptr<KindSignal> GetSignal() const;

  // Forwarded to the current signal (outside the holder's lock); E_FAIL without one.
  HResult Read(std::uint32_t property, FileTime now, DataValue* out) override;
  HResult Write(std::uint32_t property, const DataValue& in) override;

 private:
  mutable std::mutex mu_;
  std::shared_ptr<KindSignal> signal_;  // guarded by mu_
};

}  // namespace t35
