// Result codes that cross every module boundary, with the numeric values that clients and
// stored files know. Plain values: safe to use from any thread.
#pragma once

#include <cstdint>
#include <string>

namespace t35 {

using HResult = std::int32_t;

constexpr HResult MakeHResult(std::uint32_t bits) { return static_cast<HResult>(bits); }

inline constexpr HResult S_OK = 0;
inline constexpr HResult S_FALSE = 1;
inline constexpr HResult E_NOTIMPL = MakeHResult(0x80004001u);
inline constexpr HResult E_ABORT = MakeHResult(0x80004004u);
inline constexpr HResult E_FAIL = MakeHResult(0x80004005u);
inline constexpr HResult E_HANDLE = MakeHResult(0x80070006u);
inline constexpr HResult E_OUTOFMEMORY = MakeHResult(0x8007000Eu);
inline constexpr HResult E_INVALIDARG = MakeHResult(0x80070057u);
inline constexpr HResult DISP_E_TYPEMISMATCH = MakeHResult(0x80020005u);
inline constexpr HResult DISP_E_OVERFLOW = MakeHResult(0x8002000Au);
inline constexpr HResult DISP_E_BADVARTYPE = MakeHResult(0x80020008u);
inline constexpr HResult DISP_E_BADINDEX = MakeHResult(0x8002000Bu);

// OPC Data Access results.
inline constexpr HResult OPC_E_INVALIDHANDLE = MakeHResult(0xC0040001u);
inline constexpr HResult OPC_E_BADTYPE = MakeHResult(0xC0040004u);
inline constexpr HResult OPC_E_PUBLIC = MakeHResult(0xC0040005u);
inline constexpr HResult OPC_E_BADRIGHTS = MakeHResult(0xC0040006u);
inline constexpr HResult OPC_E_UNKNOWNITEMID = MakeHResult(0xC0040007u);
inline constexpr HResult OPC_E_INVALIDITEMID = MakeHResult(0xC0040008u);
inline constexpr HResult OPC_E_INVALIDFILTER = MakeHResult(0xC0040009u);
inline constexpr HResult OPC_E_UNKNOWNPATH = MakeHResult(0xC004000Au);
inline constexpr HResult OPC_E_RANGE = MakeHResult(0xC004000Bu);
inline constexpr HResult OPC_E_DUPLICATENAME = MakeHResult(0xC004000Cu);
inline constexpr HResult OPC_S_UNSUPPORTEDRATE = MakeHResult(0x0004000Du);
inline constexpr HResult OPC_S_CLAMP = MakeHResult(0x0004000Eu);
inline constexpr HResult OPC_S_INUSE = MakeHResult(0x0004000Fu);
inline constexpr HResult OPC_E_INVALIDCONFIGFILE = MakeHResult(0xC0040010u);
inline constexpr HResult OPC_E_NOTFOUND = MakeHResult(0xC0040011u);
inline constexpr HResult OPC_E_INVALID_PID = MakeHResult(0xC0040203u);
// A simulation signal answers this for a property it does not serve.
inline constexpr HResult OPC_E_PROPERTY_NOT_SERVED = MakeHResult(0xC0040401u);

constexpr bool Succeeded(HResult hr) { return hr >= 0; }
constexpr bool Failed(HResult hr) { return hr < 0; }

// "0x80004005" form used in logs and tool output.
std::string FormatHResult(HResult hr);
// Symbolic name ("E_FAIL") or the hex form when the code has no name.
std::string HResultName(HResult hr);

}  // namespace t35
