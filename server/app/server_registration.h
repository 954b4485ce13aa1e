// Registration of the server's classes in the registry store (the -RegServer and -UnregServer
// switches), laid out as COM clients and OPC browsers read it, all under HKEY_CLASSES_ROOT:
//
//   <ProgID>                        @ = class name; subkey CLSID (@ = the CLSID); for the Data
//                                   Access server, subkey OPC\Vendor (@ = "Calvarin")
//   <version-independent ProgID>    the same, and subkey CurVer (@ = the ProgID)
//   CLSID\<CLSID>                   @ = class name; value AppID; subkeys ProgID,
//                                   VersionIndependentProgID, LocalServer32 (@ = the executable's
//                                   path), TypeLib (@ = the library ID) and the empty Programmable
//   TypeLib\<LIBID>\1.0             @ = "Tolvane35 1.0 Type Library"
//   AppID\<AppID>                   @ = "Calvarin Tolvane30 DA and Tolvane30 AE"; value RunAs
//   AppID\Tolvane35.EXE             value AppID
//
// The identifiers and names are those of server_classes.h. The CLSID and AppID keys themselves
// are written as keys of their own, so that removal leaves them.
// Stateless functions; any thread (the store serialises writers, also across processes).
#pragma once

#include <string_view>

#include "platform/hresult.h"
#include "platform/registry_store.h"

namespace t35 {

// Writes the AppID entries, then the three classes (in the order Data Access server, Alarms and
// Events server, management object) with the type library, then the AppID entries once more.
// Every class's LocalServer32 is `module_path` (bytes that are not UTF-8 are kept). Writing over
// an earlier registration gives the same entries.
//   S_OK          every entry is written
//   E_INVALIDARG  `module_path` is not an absolute path
//   E_FAIL        the store cannot be written (`error` names the file, and the line when it does
//                 not parse); the entries written before stay
HResult RegisterServer(RegistryStore& store, std::string_view module_path,
                       RegError* error = nullptr);

// Removes the three classes (their ProgID keys and CLSID subkeys) with the type library, then
// the AppID entries, then the AppID entries once more. Keys of other programs stay, and so do the
// CLSID and AppID keys themselves.
//   S_OK    nothing of the registration is left (also when nothing was registered)
//   E_FAIL  the store cannot be written (`error` names the file and line)
HResult UnregisterServer(RegistryStore& store, RegError* error = nullptr);

}  // namespace t35
