// The process areas and sources of the event server, as OPC AE clients browse them: a tree of
// named areas under an unnamed root, each source lying in exactly one area. Area and source
// names compare by the names case flag (NamesEqual); a qualified area name joins the names from
// the top down with kAreaSeparator ("" is the root).
// Threads: none of its own; the event server guards it with its registry lock.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/hresult.h"

namespace t35 {

inline constexpr char16_t kAreaSeparator = u'.';

class EventAreas {
 public:
  // Places `source` in the area `area` (names from the top down; empty: the root), making the
  // areas that are missing; a source placed before is moved. S_OK; E_INVALIDARG for an empty
  // source or area name, or an area name holding kAreaSeparator.
  HResult AddSource(const std::u16string& source, const std::vector<std::u16string>& area);
  bool HasSource(std::u16string_view source) const;
  // The areas and sources directly in `area` (qualified), each list by name. E_INVALIDARG for
  // an unknown area.
  HResult Browse(std::u16string_view area, std::vector<std::u16string>* areas,
                 std::vector<std::u16string>* sources) const;
  // The qualified name of the source's area; E_INVALIDARG for an unknown source.
  HResult AreaOf(std::u16string_view source, std::u16string* area) const;
  // The qualified names of the area a source lies in and of every named area above it, the
  // nearest first; empty for an unknown source or one in the root.
  std::vector<std::u16string> AreasAbove(std::u16string_view source) const;

 private:
  struct Area {
    std::u16string name;
    std::map<std::u16string, std::unique_ptr<Area>> areas;  // by NameKey
    std::map<std::u16string, std::u16string> sources;       // NameKey -> name as given
  };
  struct Placement {
    std::vector<std::u16string> path;  // area names as given, from the top down
  };

  const Area* FindArea(std::u16string_view qualified) const;
  Area* AreaAt(const std::vector<std::u16string>& path);

  Area root_;
  std::map<std::u16string, Placement> sources_;  // by NameKey
};

}  // namespace t35
