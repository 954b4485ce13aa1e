// The server's registered classes: the identifiers chosen once and kept for ever (the classes of
// the Data Access server, the Alarms and Events server and the management object, the AppID they
// share, the type library), and the names that registration writes for them. Clients find the
// server by these, so a value here never changes. Constants only; any thread.
#pragma once

#include <array>
#include <string_view>

namespace t35 {

// Every key that registration writes lives under this root.
inline constexpr std::string_view kClassesRoot = "HKEY_CLASSES_ROOT";

inline constexpr std::string_view kDaServerClsid = "{160DDC1B-2444-4CE5-899B-3F4CA36FD542}";
inline constexpr std::string_view kAeServerClsid = "{4B4FD424-7F16-4DCB-90EC-2BCBD98BDAB3}";
inline constexpr std::string_view kManagerClsid = "{8EF850D6-2BD9-46D1-AB6C-5D912D09E140}";
inline constexpr std::string_view kServerAppId = "{44201D2E-E36A-4CB2-B0F3-CD8E2A3227F0}";
inline constexpr std::string_view kTypeLibraryId = "{61D1B30C-1735-4822-87C8-831CE831D88F}";

inline constexpr std::string_view kTypeLibraryVersion = "1.0";
inline constexpr std::string_view kTypeLibraryName = "Tolvane35 1.0 Type Library";

inline constexpr std::string_view kAppIdName = "Calvarin Tolvane30 DA and Tolvane30 AE";
inline constexpr std::string_view kAppIdRunAs = "Interactive User";
// The AppID key named after the executable, written whatever the file is called on disk.
inline constexpr std::string_view kExecutableAppIdKey = "Tolvane35.EXE";

// The vendor that OPC browsers show for the Data Access server (its ProgIDs' OPC subkey).
inline constexpr std::string_view kOpcVendor = "Calvarin";

struct ServerClass {
  std::string_view clsid;
  std::string_view name;  // default value of its ProgID keys and its CLSID key
  std::string_view prog_id;
  std::string_view version_independent_prog_id;
  bool opc_vendor;  // its ProgID keys carry the OPC subkey with Vendor
};

inline constexpr std::array<ServerClass, 3> kServerClasses = {{
    {kDaServerClsid, "Calvarin Tolvane30DA", "Calvarin.Tolvane30DA.3", "Calvarin.Tolvane30DA",
     true},
    {kAeServerClsid, "Calvarin Tolvane30AE", "Calvarin.Tolvane30AE.1", "Calvarin.Tolvane30AE",
     false},
    {kManagerClsid, "Calvarin Tolvane30 OPC Administrator", "Calvarin.Tolvane30.Manager.1",
     "Calvarin.Tolvane30.Manager", false},
}};

}  // namespace t35
