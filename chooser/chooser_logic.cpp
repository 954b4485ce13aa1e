/*
 * Turns the two stored values into the state a dialog starts from, and writes the user's choice
 * back. RunChooser reads once, then repeats ask and StoreChoice until the file name is written or
 * the user cancels. The length limit that applies on reading also bounds what UpdatedHistory
 * builds, so a history written here can be read again.
 */
#include "chooser/chooser_logic.h"

#include <algorithm>

namespace t35::chooser {
namespace {

std::optional<std::u16string> ReadText(const ChooserStore& store, std::u16string_view name) {
  RegValue value;
  if (store.Read(name, &value) != S_OK) return std::nullopt;
  return DecodeStoredText(value);
}

// Counts the separator after each entry: /a and /b need 6 characters.
std::size_t HistoryLength(std::span<const std::u16string> entries) {
  std::size_t length = 0;
  for (const auto& entry : entries) length += entry.size() + 1;
  return length;
}

}  // namespace

std::optional<std::u16string> DecodeStoredText(const RegValue& value) {
  return StoredText(value, kReadBufferChars);
}

bool ReadsBack(std::u16string_view text) { return text.size() <= kMaxReadableChars; }

std::vector<std::u16string> ParseHistory(std::u16string_view text) {
  std::vector<std::u16string> entries;
  for (std::size_t end = text.find(kHistorySeparator); end != std::u16string_view::npos;
       end = text.find(kHistorySeparator)) {
    entries.emplace_back(text.substr(0, end));
    text.remove_prefix(end + 1);
  }
  return entries;
}

std::optional<std::u16string> UpdatedHistory(std::span<const std::u16string> entries,
                                             std::u16string_view file_name) {
  if (file_name.find(kHistorySeparator) != std::u16string_view::npos) return std::nullopt;
  if (std::find(entries.begin(), entries.end(), file_name) != entries.end()) return std::nullopt;
  // Narrows the local view by one entry and leaves the caller's vector alone; ten entries become
  // nine plus the new name.
  if (entries.size() >= kHistoryLimit) entries = entries.subspan(1);
  // A history that its own reader rejects would lose every entry at the next start.
  const std::size_t added = file_name.size() + 1;
  // Also what ends the loop below: with at most 259 characters to add, it stops at the latest when
  // no entry is left, so subspan never runs on an empty span.
  if (added > kMaxReadableChars) return std::nullopt;
  while (HistoryLength(entries) + added > kMaxReadableChars) entries = entries.subspan(1);
  std::u16string text;
  for (const auto& entry : entries) {
    text += entry;
    text += kHistorySeparator;
  }
  text += file_name;
  text += kHistorySeparator;
  return text;
}

ChooserState LoadState(const ChooserStore& store) {
  ChooserState state;
  state.file_name = ReadText(store, kFileNameValue).value_or(std::u16string());
  state.history = ParseHistory(ReadText(store, kRecentFileNamesValue).value_or(std::u16string()));
  return state;
}

HResult StoreChoice(ChooserStore& store, std::span<const std::u16string> history,
                    std::u16string_view file_name, std::string* error) {
  const HResult hr = store.Write(kFileNameValue, RegValue::Text(file_name), error);
  if (Failed(hr)) return hr;
  if (const auto text = UpdatedHistory(history, file_name)) {
    store.Write(kRecentFileNamesValue, RegValue::Text(*text), nullptr);
  }
  return hr;
}

bool RunChooser(ChooserStore& store, const AskFn& ask) {
  const ChooserState state = LoadState(store);
  // The prompt's span points into state, which must outlive the loop. Since state.history never
  // changes, a name whose write failed is not an entry at the next attempt.
  ChooserPrompt prompt{state.file_name, state.history, {}};
  for (;;) {
    std::optional<std::u16string> chosen = ask(prompt);
    if (!chosen) return false;
    prompt.file_name = std::move(*chosen);
    prompt.error.clear();
    const HResult hr = StoreChoice(store, state.history, prompt.file_name, &prompt.error);
    if (Succeeded(hr)) return true;
    if (prompt.error.empty()) prompt.error = "the store answered " + HResultName(hr);
  }
}

}  // namespace t35::chooser
