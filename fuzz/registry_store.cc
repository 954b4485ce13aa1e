// The .reg parser on arbitrary bytes: it must never crash, must name a line when it refuses, and
// whatever it accepts must be written back and read again to the same keys, types and bytes.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "platform/reg_file.h"

namespace {

bool SameDocument(const t35::regfile::Document& a, const t35::regfile::Document& b) {
  if (a.keys.size() != b.keys.size()) return false;
  for (std::size_t i = 0; i < a.keys.size(); ++i) {
    const auto& ka = a.keys[i];
    const auto& kb = b.keys[i];
    if (ka.path != kb.path || ka.values.size() != kb.values.size()) return false;
    for (std::size_t j = 0; j < ka.values.size(); ++j) {
      const auto& va = ka.values[j];
      const auto& vb = kb.values[j];
      if (va.name != vb.name || va.value.type != vb.value.type || va.value.data != vb.value.data) {
        return false;
      }
    }
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  t35::regfile::Document doc;
  t35::regfile::ParseError error;
  if (!t35::regfile::Parse(input, &doc, &error)) {
    if (error.line < 1 || error.message.empty()) std::abort();
    return 0;
  }
  const std::string text = t35::regfile::Format(doc);
  t35::regfile::Document again;
  if (!t35::regfile::Parse(text, &again, &error)) std::abort();
  if (!SameDocument(doc, again)) std::abort();
  if (t35::regfile::Format(again) != text) std::abort();
  return 0;
}
