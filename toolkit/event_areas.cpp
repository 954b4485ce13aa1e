/*
 * Keeps the tree of areas and, beside it, a map from each source to the path of its area.
 * AddSource writes both, so a source's entry in the tree and its stored path must change together.
 * Browse walks the tree, while AreaOf and AreasAbove answer from the stored path alone. Lookups go
 * through NameKey, but the names returned keep a spelling that was passed in.
 */
#include "toolkit/event_areas.h"

#include <algorithm>

#include "toolkit/settings_record.h"

namespace t35 {

namespace {

// Joins the first count names only, so {A, B, C} with count 2 gives "A.B"; count must not exceed
// the path's length.
std::u16string Join(const std::vector<std::u16string>& path, std::size_t count) {
  std::u16string joined;
  for (std::size_t i = 0; i < count; ++i) {
    if (i != 0) joined.push_back(kAreaSeparator);
    joined.append(path[i]);
  }
  return joined;
}

}  // namespace

EventAreas::Area* EventAreas::AreaAt(const std::vector<std::u16string>& path) {
  Area* area = &root_;
  for (const std::u16string& name : path) {
    // operator[] leaves a null slot for a missing area, filled at once below. An existing area
    // keeps the spelling it was first given.
    std::unique_ptr<Area>& child = area->areas[NameKey(name)];
    if (child == nullptr) {
      child = std::make_unique<Area>();
      child->name = name;
    }
    area = child.get();
  }
  return area;
}

const EventAreas::Area* EventAreas::FindArea(std::u16string_view qualified) const {
  const Area* area = &root_;
  if (qualified.empty()) return area;
  std::size_t start = 0;
  while (true) {
    const std::size_t end = qualified.find(kAreaSeparator, start);
    const std::u16string_view name =
        qualified.substr(start, end == std::u16string_view::npos ? end : end - start);
    const auto it = area->areas.find(NameKey(name));
    if (it == area->areas.end()) return nullptr;
    area = it->second.get();
    // The last name is resolved here: "A.B" looks up A, then B from start 2. A trailing separator,
    // as in "A.", looks up an empty name, which AddSource never creates.
    if (end == std::u16string_view::npos) return area;
    start = end + 1;
  }
}

HResult EventAreas::AddSource(const std::u16string& source,
                              const std::vector<std::u16string>& area) {
  if (source.empty()) return E_INVALIDARG;
  // All names are checked before anything changes, so a refused call leaves the tree and the old
  // placement as they were.
  for (const std::u16string& name : area) {
    if (name.empty() || name.find(kAreaSeparator) != std::u16string::npos) return E_INVALIDARG;
  }
  const std::u16string key = NameKey(source);
  const auto placed = sources_.find(key);
  if (placed != sources_.end()) {
    // Moved: it leaves its old area (which stays, as areas are never removed).
    AreaAt(placed->second.path)->sources.erase(key);
  }
  AreaAt(area)->sources[key] = source;
  sources_[key] = Placement{area};
  return S_OK;
}

bool EventAreas::HasSource(std::u16string_view source) const {
  return sources_.contains(NameKey(source));
}

HResult EventAreas::Browse(std::u16string_view area, std::vector<std::u16string>* areas,
                           std::vector<std::u16string>* sources) const {
  const Area* found = FindArea(area);
  if (found == nullptr) return E_INVALIDARG;
  if (areas != nullptr) {
    areas->clear();
    for (const auto& [key, child] : found->areas) areas->push_back(child->name);
  }
  if (sources != nullptr) {
    sources->clear();
    for (const auto& [key, name] : found->sources) sources->push_back(name);
  }
  return S_OK;
}

HResult EventAreas::AreaOf(std::u16string_view source, std::u16string* area) const {
  const auto it = sources_.find(NameKey(source));
  if (it == sources_.end()) return E_INVALIDARG;
  if (area != nullptr) *area = Join(it->second.path, it->second.path.size());
  return S_OK;
}

std::vector<std::u16string> EventAreas::AreasAbove(std::u16string_view source) const {
  std::vector<std::u16string> above;
  const auto it = sources_.find(NameKey(source));
  if (it == sources_.end()) return above;
  const std::vector<std::u16string>& path = it->second.path;
  // Longest prefix first: path {A, B} gives "A.B", then "A". The count stops above 0, so the root
  // is not listed.
  for (std::size_t count = path.size(); count > 0; --count) above.push_back(Join(path, count));
  return above;
}

}  // namespace t35
