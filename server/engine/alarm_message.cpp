#include "server/engine/alarm_message.h"

#include <algorithm>
#include <array>
#include <limits>
#include <utility>

namespace t35 {

namespace {

constexpr char16_t kPercent = u'%';
constexpr char16_t kStringConversion = u's';
constexpr char16_t kLeftJustify = u'-';
constexpr char16_t kPrecisionMark = u'.';
constexpr char16_t kPad = u' ';
// printf's flags; for "%s" only '-' changes the text ('0' still pads with spaces).
constexpr std::u16string_view kFlags = u"-+ #0";
constexpr std::size_t kArguments = 2;

bool IsHighSurrogate(char16_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool IsLowSurrogate(char16_t c) { return c >= 0xDC00 && c <= 0xDFFF; }
bool IsDigit(char16_t c) { return c >= u'0' && c <= u'9'; }

// Appends up to one unit past the limit and then stops taking text, so a huge width or a long
// format costs no more than the message may hold; the unit past the limit tells whether the cut
// falls inside a surrogate pair.
class BoundedText {
 public:
  explicit BoundedText(std::size_t limit) : limit_(limit) {}

  bool full() const { return text_.size() > limit_; }
  void Append(std::u16string_view s) { text_.append(s.substr(0, room())); }
  void Pad(std::size_t count) { text_.append(std::min(count, room()), kPad); }

  std::u16string Take() && {
    if (text_.size() > limit_) {
      std::size_t keep = limit_;
      if (keep > 0 && IsHighSurrogate(text_[keep - 1]) && IsLowSurrogate(text_[keep])) --keep;
      text_.resize(keep);
    }
    return std::move(text_);
  }

 private:
  std::size_t room() const { return full() ? 0 : limit_ + 1 - text_.size(); }

  std::size_t limit_;
  std::u16string text_;
};

// Reads a decimal number at `pos`, saturating rather than wrapping on an absurd width.
std::size_t ReadNumber(std::u16string_view format, std::size_t& pos) {
  constexpr std::size_t kMax = std::numeric_limits<std::size_t>::max();
  std::size_t n = 0;
  while (pos < format.size() && IsDigit(format[pos])) {
    const auto digit = static_cast<std::size_t>(format[pos] - u'0');
    n = n > (kMax - digit) / 10 ? kMax : n * 10 + digit;
    ++pos;
  }
  return n;
}

// `s` cut to `precision` units, one less when the cut would split a surrogate pair.
std::u16string_view Precise(std::u16string_view s, std::size_t precision) {
  if (precision >= s.size()) return s;
  if (precision > 0 && IsHighSurrogate(s[precision - 1]) && IsLowSurrogate(s[precision])) {
    --precision;
  }
  return s.substr(0, precision);
}

}  // namespace

std::u16string FormatAlarmMessage(std::u16string_view format, std::u16string_view item_text,
                                  std::u16string_view message) {
  const std::array<std::u16string_view, kArguments> arguments = {item_text, message};
  std::size_t used = 0;
  BoundedText out(item_text.size() + message.size() + kAlarmMessageSlack);

  std::size_t pos = 0;
  while (pos < format.size() && !out.full()) {
    const std::size_t percent = format.find(kPercent, pos);
    if (percent == format.npos) {
      out.Append(format.substr(pos));
      break;
    }
    out.Append(format.substr(pos, percent - pos));
    pos = percent + 1;
    if (pos < format.size() && format[pos] == kPercent) {
      out.Append(u"%");
      ++pos;
      continue;
    }
    bool left = false;
    while (pos < format.size() && kFlags.find(format[pos]) != kFlags.npos) {
      left = left || format[pos] == kLeftJustify;
      ++pos;
    }
    const std::size_t width = ReadNumber(format, pos);
    std::size_t precision = std::numeric_limits<std::size_t>::max();
    if (pos < format.size() && format[pos] == kPrecisionMark) {
      ++pos;
      precision = ReadNumber(format, pos);  // "%.s" is a precision of zero, as in printf
    }
    if (pos >= format.size()) {
      // A conversion cut off by the end of the format (a trailing lone "%") stays as written.
      out.Append(format.substr(percent));
      break;
    }
    const char16_t conversion = format[pos++];
    if (conversion != kStringConversion || used == kArguments) {
      // Another kind of conversion, or a "%s" with no argument left: copied as it stands, and
      // nothing is read for it.
      out.Append(format.substr(percent, pos - percent));
      continue;
    }
    const std::u16string_view text = Precise(arguments[used++], precision);
    const std::size_t padding = width > text.size() ? width - text.size() : 0;
    if (!left) out.Pad(padding);
    out.Append(text);
    if (left) out.Pad(padding);
  }
  return std::move(out).Take();
}

}  // namespace t35
