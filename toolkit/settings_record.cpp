/*
 * Compares, keys and hashes address-space names through one shared per-character fold, with a
 * process-wide flag deciding whether comparison and key use it.
 */
#include "toolkit/settings_record.h"

#include <atomic>

namespace t35 {

namespace {

std::atomic<bool> g_names_case_sensitive{false};

// Maps one code unit to one, so folding never changes a length: 0x4B becomes 0x6B and 0xDC becomes
// 0xFC, while 0xD7 and everything above 0xDE stay.
char16_t Fold(char16_t c) {
  if (c >= u'A' && c <= u'Z') return static_cast<char16_t>(c + 0x20);
  // Latin-1 capitals, without the multiplication sign.
  if (c >= 0xC0 && c <= 0xDE && c != 0xD7) return static_cast<char16_t>(c + 0x20);
  return c;
}

}  // namespace

bool NamesCaseSensitive() { return g_names_case_sensitive.load(std::memory_order_relaxed); }
void SetNamesCaseSensitive(bool on) { g_names_case_sensitive.store(on, std::memory_order_relaxed); }

bool NamesEqual(std::u16string_view a, std::u16string_view b) {
  if (a.size() != b.size()) return false;
  if (NamesCaseSensitive()) return a == b;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (Fold(a[i]) != Fold(b[i])) return false;
  }
  return true;
}

std::u16string NameKey(std::u16string_view name) {
  std::u16string key(name);
  if (!NamesCaseSensitive()) {
    for (char16_t& c : key) c = Fold(c);
  }
  return key;
}

// An empty name yields the starting value; the unsigned product wraps modulo 2 to the 64th.
std::size_t NameHash(std::u16string_view name) {
  // FNV-1a over the folded characters.
  std::uint64_t hash = 14695981039346656037u;
  for (const char16_t c : name) {
    hash = (hash ^ Fold(c)) * 1099511628211u;
  }
  return static_cast<std::size_t>(hash);
}

}  // namespace t35
