/*
 * Keeps an event's fields in a vector sorted by key, so that Set and Find both locate one by
 * binary search under the same byte order.
 */
#include "frontend/opcua/ua_event.h"

#include <algorithm>

namespace t35::ua {

std::string EventFieldKey(std::span<const QualifiedName> path) {
  std::string key;
  for (const QualifiedName& name : path) {
    if (!key.empty()) key.push_back('/');
    key.append(std::to_string(name.ns));
    key.push_back(':');
    key.append(name.name);
  }
  return key;
}

namespace {
bool KeyLess(const std::pair<std::string, Variant>& field, std::string_view key) {
  return field.first < key;
}
}  // namespace

void UaEvent::Set(std::string key, Variant value) {
  // lower_bound gives either the key's own entry or the place to insert it, so a repeated Set
  // replaces the value and the order Find relies on holds.
  const auto it = std::lower_bound(fields.begin(), fields.end(), std::string_view(key), KeyLess);
  if (it != fields.end() && it->first == key) {
    it->second = std::move(value);
  } else {
    fields.emplace(it, std::move(key), std::move(value));
  }
}

const Variant* UaEvent::Find(std::string_view key) const {
  const auto it = std::lower_bound(fields.begin(), fields.end(), key, KeyLess);
  return it != fields.end() && it->first == key ? &it->second : nullptr;
}

}  // namespace t35::ua
