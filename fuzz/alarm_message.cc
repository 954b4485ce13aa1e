// The alarm message on arbitrary formats and texts. Byte 0 is the item text's length and byte 1
// the message's, in units; the rest are units of the item text, the message and then the
// format. A byte below 0xF0 is that unit (so '%', 's', digits and flags are one byte each); a
// byte from 0xF0 takes the next two bytes as one raw unit (surrogates, lone or paired).
// Properties: the text is never longer than the limit; on a format whose every '%' starts "%s"
// or "%%" it equals a plain model (arguments in order, a third "%s" kept, the cut moved back
// off a surrogate pair); with "%s %s" it is the item text, a space and the message.
#include "server/engine/alarm_message.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

namespace t35 {
namespace {

constexpr std::uint8_t kRawUnit = 0xF0;

void Check(bool ok) {
  if (!ok) std::abort();
}

std::u16string Decode(const std::uint8_t* data, std::size_t size) {
  std::u16string units;
  for (std::size_t i = 0; i < size; ++i) {
    if (data[i] < kRawUnit) {
      units.push_back(static_cast<char16_t>(data[i]));
    } else if (i + 2 < size) {
      units.push_back(static_cast<char16_t>(data[i + 1] << 8 | data[i + 2]));
      i += 2;
    }
  }
  return units;
}

// Every '%' begins "%s" or "%%".
bool OnlyPlainConversions(std::u16string_view format) {
  for (std::size_t i = 0; i < format.size(); ++i) {
    if (format[i] != u'%') continue;
    if (i + 1 >= format.size() || (format[i + 1] != u's' && format[i + 1] != u'%')) return false;
    ++i;
  }
  return true;
}

std::u16string Model(std::u16string_view format, std::u16string_view item,
                     std::u16string_view message) {
  std::u16string out;
  int used = 0;
  for (std::size_t i = 0; i < format.size(); ++i) {
    if (format[i] != u'%') {
      out.push_back(format[i]);
      continue;
    }
    ++i;
    if (format[i] == u'%') {
      out.push_back(u'%');
    } else if (used == 0) {
      out.append(item);
      ++used;
    } else if (used == 1) {
      out.append(message);
      ++used;
    } else {
      out.append(u"%s");
    }
  }
  const std::size_t limit = item.size() + message.size() + kAlarmMessageSlack;
  if (out.size() > limit) {
    const bool splits_pair = limit > 0 && out[limit - 1] >= 0xD800 && out[limit - 1] <= 0xDBFF &&
                             out[limit] >= 0xDC00 && out[limit] <= 0xDFFF;
    out.resize(splits_pair ? limit - 1 : limit);
  }
  return out;
}

int Run(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const std::u16string units = Decode(data + 2, size - 2);
  const std::u16string_view all = units;
  const std::u16string_view item = all.substr(0, data[0]);
  const std::u16string_view message = all.substr(item.size(), data[1]);
  const std::u16string_view format = all.substr(item.size() + message.size());
  const std::size_t limit = item.size() + message.size() + kAlarmMessageSlack;

  const std::u16string text = FormatAlarmMessage(format, item, message);
  Check(text.size() <= limit);
  if (OnlyPlainConversions(format)) Check(text == Model(format, item, message));

  std::u16string joined(item);
  joined.push_back(u' ');
  joined.append(message);
  Check(FormatAlarmMessage(u"%s %s", item, message) == joined);
  return 0;
}

}  // namespace
}  // namespace t35

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return t35::Run(data, size);
}
