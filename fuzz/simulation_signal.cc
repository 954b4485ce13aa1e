// One SimulationSignals row through the engine load, then a read of its signal. Byte 0 picks
// the kind (-1 to 8); then come the offset, amplitude, period, phase and duty as raw doubles (a
// non-finite one counts as 0), the steps as a 32-bit integer and the clock as a 64-bit FILETIME,
// zero-filled when the input is short. The row is written with 17 digits, so it loads exactly.
// Properties: the row loads exactly when its kind is 0 to 7 and the parameters the kind uses can
// make a wave (period above 0, duty strictly between 0 and 1, at least 2 steps); a refused row
// leaves no signal; a loaded one reads quality good, a VT_I4 count or a VT_R8 that lies between
// offset and offset + amplitude (the sine: offset - |amplitude| and offset + |amplitude|)
// wherever those ends are finite.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/file_reader.h"
#include "server/engine/snp_da_component.h"
#include "toolkit/tag.h"

namespace {

constexpr char kTextPath[] = "/cfg/signals.txt";
constexpr char kConfigured[] = "/cfg/signals.mdb";
constexpr std::int32_t kId = 1;

void Check(bool ok) {
  if (!ok) __builtin_trap();
}

class Input {
 public:
  Input(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  template <typename T>
  T Take() {
    T v{};
    unsigned char bytes[sizeof(T)] = {};
    for (unsigned char& b : bytes) b = pos_ < size_ ? data_[pos_++] : 0;
    std::memcpy(&v, bytes, sizeof(T));
    return v;
  }
  double Real() {
    const double v = Take<double>();
    return std::isfinite(v) ? v : 0.0;
  }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t pos_ = 0;
};

std::string Text(double v) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "%.17g", v);
  return buf;
}

// Whether `v` lies between the ends a and b (either order); true when an end is not finite.
bool Between(double v, double a, double b) {
  if (!std::isfinite(a) || !std::isfinite(b)) return true;
  return v >= std::min(a, b) && v <= std::max(a, b);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Input in(data, size);
  const std::int32_t kind = static_cast<std::int32_t>(in.Take<std::uint8_t>() % 10) - 1;
  const double offset = in.Real();
  const double amplitude = in.Real();
  const double period = in.Real();
  const double phase = in.Real();
  const double duty = in.Real();
  const std::int32_t steps = in.Take<std::int32_t>();
  const auto now = in.Take<t35::FileTime>();

  std::string row = std::to_string(kId);
  row.append(",0,\"S\",0,").append(std::to_string(kind));
  for (double v : {offset, amplitude, period, phase, duty}) row.append(1, ',').append(Text(v));
  row.append(1, ',').append(std::to_string(steps));
  std::string text = "#CONVERSIONS\nh\n#SIMULATIONSIGNALS\nh\n";
  text.append(row).append("\n#DIGITALALARMDEFINITIONS\nh\n#LIMITALARMDEFINITIONS\nh\n");
  text.append("#DEVICEPARAMETERS\nh\n");

  t35::FakeFileOpener files;
  files.Add(kTextPath, text);
  t35::FakeClock clock;
  t35::SnpDAComponent component(
      nullptr, [](const t35::LoadMessage&) {}, files, clock);
  const t35::HResult hr = component.LoadEngineConfiguration(kConfigured, false);

  const bool wave = kind >= 3 && kind <= 7;
  const bool valid = kind >= 0 && kind <= 7 && (!wave || period > 0) &&
                     ((kind != 5 && kind != 6) || (duty > 0 && duty < 1)) &&
                     (kind != 7 || steps >= 2);
  Check((hr == t35::S_OK) == valid);
  const auto signal = component.Signal(kId);
  Check((signal != nullptr) == valid);
  if (!valid) return 0;

  t35::DataValue out;
  Check(signal->Read(t35::kPropertyDeviceValue, now, &out) == t35::S_OK);
  Check(out.quality == t35::kQualityGood && out.timestamp == now);
  if (kind <= 1) {
    Check(out.value.vt() == t35::VT_I4);
    return 0;
  }
  Check(out.value.vt() == t35::VT_R8);
  const double v = out.value.r8();
  if (kind == 4) {
    Check(Between(v, offset - std::fabs(amplitude), offset + std::fabs(amplitude)));
  } else {
    Check(Between(v, offset, offset + amplitude));
  }
  return 0;
}
