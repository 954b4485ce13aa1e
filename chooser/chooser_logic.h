// What the configuration chooser does, without any widget: reading its two values, the history of
// chosen paths, storing a choice and asking again while that fails. Pure functions plus one loop
// that runs on the caller's thread.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "chooser/chooser_store.h"

namespace t35::chooser {

inline constexpr std::u16string_view kFileNameValue = u"FileName";
inline constexpr std::u16string_view kRecentFileNamesValue = u"RecentFileNames";
// Ends every path of the history, the last one too.
inline constexpr char16_t kHistorySeparator = u'\u0001';
// A text is read into a buffer of this many characters, its terminating zero included.
inline constexpr std::size_t kReadBufferChars = 260;
inline constexpr std::size_t kMaxReadableChars = kReadBufferChars - 1;
// Adding a path to a history of this many entries or more first drops the oldest one.
inline constexpr std::size_t kHistoryLimit = 9;

// The text of a stored value, or nullopt when it reads as missing: a type other than REG_SZ or
// REG_EXPAND_SZ (taken as stored, never expanded), an odd byte length, no terminating zero, or
// more than the read buffer holds. Empty data is the empty text; the text ends at its first zero.
std::optional<std::u16string> DecodeStoredText(const RegValue& value);

// True when `text`, written now, reads back at the next start.
bool ReadsBack(std::u16string_view text);

// The paths of a history text in stored order. Text after the last separator is not an entry;
// two separators in a row give an empty entry.
std::vector<std::u16string> ParseHistory(std::u16string_view text);

// The history text to write once `file_name` is chosen, or nullopt when the stored history stays
// as it is: the name is an entry already (compared case-sensitively), it holds the separator and
// so could not be an entry of its own, or it is too long for any readable history. Otherwise the
// oldest entry goes when there are kHistoryLimit or more, and further oldest entries go while the
// text would not read back. Text after the last separator, which is no entry, is not kept.
std::optional<std::u16string> UpdatedHistory(std::span<const std::u16string> entries,
                                             std::u16string_view file_name);

struct ChooserState {
  std::u16string file_name;
  std::vector<std::u16string> history;
};

// A value that is missing or unreadable gives an empty file name or an empty history.
ChooserState LoadState(const ChooserStore& store);

// Writes "FileName" and, only once that succeeded, the updated "RecentFileNames"; a failure of the
// history write is ignored because the choice itself is stored. Returns the FileName result, with
// `error` saying why it failed.
HResult StoreChoice(ChooserStore& store, std::span<const std::u16string> history,
                    std::u16string_view file_name, std::string* error);

// What one showing of the dialog starts from.
struct ChooserPrompt {
  std::u16string file_name;
  std::span<const std::u16string> history;
  std::string error;  // why the previous OK stored nothing; empty at the first showing
};
// Shows the dialog: the chosen file name on OK, nullopt on Cancel.
using AskFn = std::function<std::optional<std::u16string>(const ChooserPrompt&)>;

// One run of the chooser: read the values, ask, store; asks again, with the new name and the
// reason, while writing "FileName" fails. True when a choice was stored; false on Cancel, which
// writes nothing.
bool RunChooser(ChooserStore& store, const AskFn& ask);

}  // namespace t35::chooser
