// The text of an alarm message: the engine's "DefaultAlarmMessageFormat" filled with the item's
// alarm text and the definition's message, as a printf of the format with those two strings
// would. The format comes from the registry store, which anyone who may write the store can
// change, so it is filled as text: only "%s" (with its flags, width and precision) and "%%" are
// understood, the first "%s" takes the item text, the second the message, and any further
// conversion, or one of another kind, is copied as it stands. Nothing is read past the two
// arguments.
// Threads: a pure function.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace t35 {

// What a message may hold beyond its two texts.
inline constexpr std::size_t kAlarmMessageSlack = 240;

// The filled text, cut after (item_text.size() + message.size() + kAlarmMessageSlack) UTF-16
// units (never inside a surrogate pair).
std::u16string FormatAlarmMessage(std::u16string_view format, std::u16string_view item_text,
                                  std::u16string_view message);

}  // namespace t35
