/*
 * Turns result codes into text for people: a symbolic name where the table has one, otherwise
 * eight hex digits.
 */
#include "platform/hresult.h"

#include <cstdio>

namespace t35 {

std::string FormatHResult(HResult hr) {
  char buf[16];
  // The cast shows the bit pattern of a negative code, so E_FAIL prints as 0x80004005. That takes
  // 10 characters and a terminator, which fits the buffer.
  std::snprintf(buf, sizeof buf, "0x%08X", static_cast<unsigned>(hr));
  return buf;
}

std::string HResultName(HResult hr) {
  struct Named {
    HResult code;
    const char* name;
  };
  // A new code needs a row here to be shown by name.
  static constexpr Named kNames[] = {
      {S_OK, "S_OK"},
      {S_FALSE, "S_FALSE"},
      {E_NOTIMPL, "E_NOTIMPL"},
      {E_ABORT, "E_ABORT"},
      {E_FAIL, "E_FAIL"},
      {E_HANDLE, "E_HANDLE"},
      {E_OUTOFMEMORY, "E_OUTOFMEMORY"},
      {E_INVALIDARG, "E_INVALIDARG"},
      {DISP_E_TYPEMISMATCH, "DISP_E_TYPEMISMATCH"},
      {DISP_E_OVERFLOW, "DISP_E_OVERFLOW"},
      {DISP_E_BADVARTYPE, "DISP_E_BADVARTYPE"},
      {DISP_E_BADINDEX, "DISP_E_BADINDEX"},
      {OPC_E_INVALIDHANDLE, "OPC_E_INVALIDHANDLE"},
      {OPC_E_BADTYPE, "OPC_E_BADTYPE"},
      {OPC_E_PUBLIC, "OPC_E_PUBLIC"},
      {OPC_E_BADRIGHTS, "OPC_E_BADRIGHTS"},
      {OPC_E_UNKNOWNITEMID, "OPC_E_UNKNOWNITEMID"},
      {OPC_E_INVALIDITEMID, "OPC_E_INVALIDITEMID"},
      {OPC_E_INVALIDFILTER, "OPC_E_INVALIDFILTER"},
      {OPC_E_UNKNOWNPATH, "OPC_E_UNKNOWNPATH"},
      {OPC_E_RANGE, "OPC_E_RANGE"},
      {OPC_E_DUPLICATENAME, "OPC_E_DUPLICATENAME"},
      {OPC_S_UNSUPPORTEDRATE, "OPC_S_UNSUPPORTEDRATE"},
      {OPC_S_CLAMP, "OPC_S_CLAMP"},
      {OPC_S_INUSE, "OPC_S_INUSE"},
      {OPC_E_INVALIDCONFIGFILE, "OPC_E_INVALIDCONFIGFILE"},
      {OPC_E_NOTFOUND, "OPC_E_NOTFOUND"},
      {OPC_E_INVALID_PID, "OPC_E_INVALID_PID"},
  };
  // A linear search over the table; a value without a row, such as 2, comes back as 0x00000002.
  for (const auto& n : kNames)
    if (n.code == hr) return n.name;
  return FormatHResult(hr);
}

}  // namespace t35
