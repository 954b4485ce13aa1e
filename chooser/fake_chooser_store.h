// An in-memory configuration key for the chooser's tests: holds values, counts writes and can be
// told to fail the writes of one value. One thread.
#pragma once

#include <map>
#include <set>
#include <string>

#include "chooser/chooser_store.h"

namespace t35::chooser {

class FakeChooserStore final : public ChooserStore {
 public:
  HResult Read(std::u16string_view name, RegValue* value) const override {
    const auto it = values.find(std::u16string(name));
    if (it == values.end()) return S_FALSE;
    *value = it->second;
    return S_OK;
  }

  HResult Write(std::u16string_view name, const RegValue& value, std::string* error) override {
    ++writes;
    if (failing.contains(std::u16string(name))) {
      if (error != nullptr) *error = "fake.reg: read-only";
      return E_FAIL;
    }
    values[std::u16string(name)] = value;
    return S_OK;
  }

  std::map<std::u16string, RegValue> values;
  std::set<std::u16string> failing;  // names whose writes fail
  int writes = 0;                    // attempted writes, failed ones included
};

}  // namespace t35::chooser
