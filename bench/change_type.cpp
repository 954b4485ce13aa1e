// Throughput of the value type changes the engine runs on every read and write.
#include "platform/change_type.h"

#include <benchmark/benchmark.h>

namespace {

// The caller builds `src` once, outside the timed loop, so an iteration costs one conversion;
// `out` is reused, so each pass after the first overwrites the previous result.
void Run(benchmark::State& state, const t35::Variant& src, t35::VarType dest) {
  t35::Variant out;
  for (auto _ : state) {
    benchmark::DoNotOptimize(t35::OleChangeType(src, dest, &out));
    // Makes the compiler assume memory is read here, so the store into `out` is not dropped.
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_TextToI4(benchmark::State& state) {
  Run(state, t35::Variant::StrUtf8(" -1,234,567 "), t35::VT_I4);
}
void BM_TextToR8(benchmark::State& state) {
  Run(state, t35::Variant::StrUtf8("-12345.678901e-3"), t35::VT_R8);
}
void BM_I4ToText(benchmark::State& state) { Run(state, t35::Variant::I4(-1234567), t35::VT_BSTR); }
void BM_R8ToText(benchmark::State& state) {
  Run(state, t35::Variant::R8(-12.345678901), t35::VT_BSTR);
}
// -12345.5 fits I2's -32768..32767, and its half is a tie that has to be rounded.
void BM_R8ToI2(benchmark::State& state) { Run(state, t35::Variant::R8(-12345.5), t35::VT_I2); }

void BM_ChangeTypeArray(benchmark::State& state) {
  t35::SafeArray a;
  a.element_type = t35::VT_R4;
  // Quarter steps from 0 to 15.75, exact in R4 and within I2's range.
  for (int i = 0; i < 64; ++i) a.elements.push_back(t35::Variant::R4(static_cast<float>(i) / 4));
  const t35::Variant src = t35::Variant::Array(std::move(a));
  t35::Variant out;
  for (auto _ : state) {
    benchmark::DoNotOptimize(t35::ChangeType(&src, t35::VT_ARRAY | t35::VT_I2, &out));
  }
  // Counts elements, not arrays, so the rate compares with the scalar cases.
  state.SetItemsProcessed(state.iterations() * 64);
}

BENCHMARK(BM_TextToI4);
BENCHMARK(BM_TextToR8);
BENCHMARK(BM_I4ToText);
BENCHMARK(BM_R8ToText);
BENCHMARK(BM_R8ToI2);
BENCHMARK(BM_ChangeTypeArray);

}  // namespace

BENCHMARK_MAIN();
