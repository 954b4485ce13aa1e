// Event subscription patterns against texts. The first byte sets the name case flag and where
// the input splits into pattern and text; every further byte is one character from a small
// alphabet (letters of both cases, '*', '?', '.'), so that wildcards and near-misses are common.
// Property: MatchesPattern agrees with a plain dynamic-programming match over the folded texts,
// and a pattern always matches itself once its wildcards are read as the characters they stand
// for ('*' as nothing, '?' as 'a').
#include "toolkit/event_filter.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "toolkit/settings_record.h"

namespace t35 {
namespace {

constexpr std::size_t kMaxLength = 64;
constexpr char16_t kAlphabet[] = {u'a',         u'A',         u'b',      u'B',     u'.',
                                  kWildcardAny, kWildcardOne, u'\u00E4', u'\u00C4'};

void Check(bool ok) {
  if (!ok) std::abort();
}

bool Reference(const std::u16string& pattern, const std::u16string& text) {
  const std::u16string p = NameKey(pattern);
  const std::u16string t = NameKey(text);
  // matches[i][j]: the first i pattern characters match the first j text characters.
  std::vector<std::vector<bool>> matches(p.size() + 1, std::vector<bool>(t.size() + 1, false));
  matches[0][0] = true;
  for (std::size_t i = 1; i <= p.size(); ++i) {
    for (std::size_t j = 0; j <= t.size(); ++j) {
      if (p[i - 1] == kWildcardAny) {
        matches[i][j] = matches[i - 1][j] || (j > 0 && matches[i][j - 1]);
      } else if (j > 0) {
        matches[i][j] = matches[i - 1][j - 1] && (p[i - 1] == kWildcardOne || p[i - 1] == t[j - 1]);
      }
    }
  }
  return matches[p.size()][t.size()];
}

}  // namespace
}  // namespace t35

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace t35;
  if (size == 0) return 0;
  SetNamesCaseSensitive((data[0] & 1) != 0);
  const std::size_t split = 1 + (data[0] >> 1) % kMaxLength;
  std::u16string pattern;
  std::u16string text;
  for (std::size_t i = 1; i < size && i <= 2 * kMaxLength; ++i) {
    const char16_t c = kAlphabet[data[i] % std::size(kAlphabet)];
    (i <= split ? pattern : text).push_back(c);
  }
  Check(MatchesPattern(pattern, text) == Reference(pattern, text));
  std::u16string literal;
  for (char16_t c : pattern) {
    if (c == kWildcardAny) continue;
    literal.push_back(c == kWildcardOne ? u'a' : c);
  }
  Check(MatchesPattern(pattern, literal));
  return 0;
}
