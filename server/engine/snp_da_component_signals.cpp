// SnpDAComponent: the SimulationSignals table.
#include <cmath>
#include <cstdio>
#include <string>

#include "server/engine/snp_da_component.h"

namespace t35 {

namespace {

const char* KindName(SignalKind kind) {
  switch (kind) {
    case SignalKind::kReadCounter:
      return "read counter";
    case SignalKind::kWriteCounter:
      return "write counter";
    case SignalKind::kRandom:
      return "random signal";
    case SignalKind::kRamp:
      return "ramp";
    case SignalKind::kSine:
      return "sine wave";
    case SignalKind::kSquare:
      return "square wave";
    case SignalKind::kTriangle:
      return "triangle wave";
    case SignalKind::kStaircase:
      return "staircase";
  }
  return "signal";
}

// As short as it reads: "60", "0.25", "-1e-09".
std::string Number(double v) {
  char text[32];
  std::snprintf(text, sizeof text, "%.15g", v);
  return text;
}

// Which parameter groups a kind takes from its row.
bool UsesLevels(SignalKind kind) { return kind >= SignalKind::kRandom; }
bool UsesPeriod(SignalKind kind) { return kind >= SignalKind::kRamp; }
bool UsesDuty(SignalKind kind) {
  return kind == SignalKind::kSquare || kind == SignalKind::kTriangle;
}
bool UsesSteps(SignalKind kind) { return kind == SignalKind::kStaircase; }

// The parameters a wave divides by, checked before anything is changed: a period of 0, a duty
// at or beyond 0 or 1 and fewer than 2 steps would make every value infinite or undefined.
// A refusal says why in one sentence; the reporter adds the file, table, line and row ID.
HResult CheckSignalRow(const SimulationSignalRow& row, std::string* why) {
  if (row.kind < 0 || row.kind >= kSignalKinds) {
    *why = "signal kind ";
    why->append(std::to_string(row.kind)).append(" is not one of 0 to 7");
    return E_INVALIDARG;
  }
  const auto kind = static_cast<SignalKind>(row.kind);
  const std::string name = KindName(kind);
  struct Column {
    const char* name;
    double value;
    bool used;
  };
  const Column columns[] = {{"offset", row.offset, UsesLevels(kind)},
                            {"amplitude", row.amplitude, UsesLevels(kind)},
                            {"period", row.period, UsesPeriod(kind)},
                            {"phase", row.phase, UsesPeriod(kind)},
                            {"duty", row.duty, UsesDuty(kind)}};
  for (const Column& c : columns) {
    if (c.used && !std::isfinite(c.value)) {
      *why = "the ";
      why->append(c.name).append(" of a ").append(name).append(" must be a finite number");
      return E_INVALIDARG;
    }
  }
  // A negative period would run the wave outside its range, so it is refused with 0.
  if (UsesPeriod(kind) && !(row.period > 0.0)) {
    *why = "a ";
    why->append(name).append(" needs a period above 0 seconds, not ").append(Number(row.period));
    return E_INVALIDARG;
  }
  if (UsesDuty(kind) && !(row.duty > 0.0 && row.duty < 1.0)) {
    *why = "the duty of a ";
    why->append(name).append(" must lie between 0 and 1 (both excluded), not ");
    why->append(Number(row.duty));
    return E_INVALIDARG;
  }
  if (UsesSteps(kind) && row.steps < 2) {
    *why = "a staircase needs at least 2 steps, not ";
    why->append(std::to_string(row.steps));
    return E_INVALIDARG;
  }
  return S_OK;
}

// The row's parameters for its kind; the kind ignores the others.
void Configure(const SimulationSignalRow& row, KindSignal& signal) {
  const SignalKind kind = signal.kind();
  if (UsesLevels(kind)) signal.SetOffsetAmplitude(row.offset, row.amplitude);
  if (UsesPeriod(kind)) signal.SetPeriodPhase(row.period, row.phase);
  if (UsesDuty(kind)) signal.SetDuty(row.duty);
  if (UsesSteps(kind)) signal.SetSteps(row.steps);
}

}  // namespace

HResult SnpDAComponent::LoadSignalRow(const Variant& fields, std::optional<std::int32_t>* row_id,
                                      std::string* why) {
  SimulationSignalRow row;
  if (const HResult hr = ReadRow(fields, &row); Failed(hr)) return hr;
  *row_id = row.id;
  if (const HResult hr = CheckSignalRow(row, why); Failed(hr)) return hr;

  const auto it = signals_.find(row.id);
  std::shared_ptr<KindSignal> signal = it != signals_.end() ? it->second->GetSignal() : nullptr;
  if (signal != nullptr && static_cast<std::int32_t>(signal->kind()) == row.kind) {
    // The same kind keeps its signal, and with it a counter's count.
    Configure(row, *signal);
    return S_OK;
  }
  if (const HResult hr = CreateSignal(row.kind, &signal); Failed(hr)) return hr;
  Configure(row, *signal);
  // Configured before the swap: tags that read through the holder never see the defaults. A
  // changed kind keeps the holder, so the items that hold it follow the new kind.
  if (it != signals_.end()) {
    it->second->SetSignal(std::move(signal));
    return S_OK;
  }
  auto holder = std::make_shared<SignalHolder>();
  holder->SetSignal(std::move(signal));
  signals_.emplace(row.id, std::move(holder));
  return S_OK;
}

std::shared_ptr<SimulationSignal> SnpDAComponent::Signal(std::int32_t id) const {
  const auto it = signals_.find(id);
  return it != signals_.end() ? it->second : nullptr;
}

}  // namespace t35
