// Text from outside (configuration fields, client writes) through every text coercion and back:
// no crash, no undefined behaviour, and what the formatter writes reads back the same.
#include "platform/change_type.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/text.h"

namespace {

constexpr t35::VarType kTargets[] = {t35::VT_I1,  t35::VT_I2,   t35::VT_I4,  t35::VT_I8,
                                     t35::VT_INT, t35::VT_UI1,  t35::VT_UI2, t35::VT_UI4,
                                     t35::VT_UI8, t35::VT_UINT, t35::VT_R4,  t35::VT_R8,
                                     t35::VT_CY,  t35::VT_DATE, t35::VT_BOOL};

void Check(bool ok) {
  if (!ok) std::abort();
}

void Exercise(const t35::Variant& text) {
  for (const t35::VarType dest : kTargets) {
    t35::Variant value;
    if (t35::Failed(t35::OleChangeType(text, dest, &value))) continue;
    t35::Variant written;
    Check(t35::OleChangeType(value, t35::VT_BSTR, &written) == t35::S_OK);
    t35::Variant back;
    Check(t35::OleChangeType(written, dest, &back) == t35::S_OK);
    if (dest == t35::VT_R8) {
      // 15 digits: decimal -> double -> decimal is exact, so the text is stable after one write.
      t35::Variant rewritten;
      Check(t35::OleChangeType(back, t35::VT_BSTR, &rewritten) == t35::S_OK);
      Check(rewritten == written);
    } else if (dest == t35::VT_R4) {
      // 7 digits keep the value to half a unit in the seventh digit.
      const float a = value.r4();
      const float b = back.r4();
      Check(a == b || std::isnan(a) || std::fabs(a - b) <= std::fabs(a) * 6e-7f);
    } else {
      Check(back == value);
    }
  }
  t35::Variant array;
  (void)t35::ChangeType(&text, t35::VT_ARRAY | t35::VT_I2, &array,
                        t35::ChangeOptions{.boolean_as_one = true});
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 256) return 0;
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  Exercise(t35::Variant::StrUtf8(bytes));
  // The same bytes as raw UTF-16 code units, unpaired surrogates and all.
  std::u16string units;
  for (std::size_t i = 0; i + 1 < size; i += 2)
    units.push_back(static_cast<char16_t>(data[i] | (data[i + 1] << 8)));
  Exercise(t35::Variant::Str(std::move(units)));
  return 0;
}
