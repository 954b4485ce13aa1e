// The .reg parser on arbitrary bytes: it must never crash, must name a line when it refuses, and
// whatever it accepts must be written back and read again to the same keys, types and bytes.
// A save that changes one value leaves every other value's lines byte for byte as they were.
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
      if (va.name != vb.name || va.value.type != vb.value.type || va.value.data != vb.value.data ||
          va.source != vb.source) {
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

  // Change one value, chosen by the input, as a writer would.
  std::size_t total = 0;
  for (const auto& k : doc.keys) total += k.values.size();
  if (total == 0) return 0;
  std::size_t pick = size % total;
  t35::regfile::Document changed = doc;
  const t35::RegValue fresh = t35::RegValue::Dword(static_cast<std::uint32_t>(size));
  for (auto& k : changed.keys) {
    if (pick < k.values.size()) {
      t35::regfile::SetValue(k, k.values[pick].name, fresh);
      break;
    }
    pick -= k.values.size();
  }
  t35::regfile::Document saved;
  if (!t35::regfile::Parse(t35::regfile::Format(changed), &saved, &error)) std::abort();
  if (saved.keys.size() != doc.keys.size()) std::abort();
  for (std::size_t i = 0; i < doc.keys.size(); ++i) {
    const auto& before = doc.keys[i].values;
    const auto& after = saved.keys[i].values;
    const auto& want = changed.keys[i].values;
    if (after.size() != before.size()) std::abort();
    for (std::size_t j = 0; j < before.size(); ++j) {
      if (after[j].name != before[j].name) std::abort();
      if (want[j].source.empty()) {  // the changed one
        if (after[j].value.type != fresh.type || after[j].value.data != fresh.data) std::abort();
      } else if (after[j].source != before[j].source ||
                 after[j].value.data != before[j].value.data) {
        std::abort();
      }
    }
  }
  return 0;
}
