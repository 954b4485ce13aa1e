// The server process from its entry to its exit. In order:
//   1. blocks SIGINT and SIGTERM (before any thread starts; signal_watcher.h);
//   2. opens the trace "WCETolvane35.tbl" and writes "OPC Start", once per process;
//   3. parses the command line (command_line.h): --help prints the usage; a registration switch
//      registers or removes the server's classes (server_registration.h) and ends;
//   4. starts the engine with the registry store, loads the configuration (--config, else the
//      stored file name) and starts its alarms; a load failure is reported and the server goes
//      on serving what loaded;
//   5. starts the front end (the OPC UA server) on the engine's Data Access server with the
//      OPC UA settings of the store; each client session holds a lock of the shutdown monitor;
//   6. starts the shutdown monitor (not with --service) and waits for the quit: SIGINT, SIGTERM,
//      or the monitor once no client has held a session for the shutdown time-out;
//   7. stops the front end, then shuts the engine down (the scanner stops, the serial ports
//      close).
// What the process reports (the front end's lines, load failures, unusable settings, the quit)
// goes to the trace and, prefixed "tolvane35: ", to stderr.
//
// Exit status: 0 after a quit, a registration that succeeded, or --help; 1 when a registration
// fails or the server cannot start (store unreadable, engine, front end); 2 for a command line
// that is not understood (the usage follows on stderr).
// Threads: RunServerProcess runs on the process's main thread, once.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "frontend/opcua/opcua_server.h"
#include "platform/hresult.h"
#include "platform/registry_store.h"
#include "server/app/shutdown_monitor.h"

namespace t35 {

class DaServer;
class EventServer;

inline constexpr const char* kServerTraceFile = "WCETolvane35.tbl";

inline constexpr int kServerExitOk = 0;
inline constexpr int kServerExitFailed = 1;
inline constexpr int kServerExitUsage = 2;

// What serves the engine to clients: the OPC UA server, or a stand-in in tests.
class ServerFrontend {
 public:
  virtual ~ServerFrontend() = default;
  // S_OK when serving; a failure with `error` saying why.
  virtual HResult Start(std::string* error) = 0;
  // Idempotent; no callback of the configuration is called once it returns.
  virtual void Stop() = 0;
};

// `event_server` is the engine's event server, whose alarms and events the front end serves.
using FrontendFactory = std::function<std::unique_ptr<ServerFrontend>(
    ua::ServerConfig config, DaServer& da_server, EventServer* event_server)>;

struct ServerProcessOptions {
  FrontendFactory make_frontend;
  // The registry store; RegistryStore::Default() when not given.
  std::optional<RegistryStore> store;
  // LocalServer32 of the registration; the running executable's real path when empty.
  std::string module_path;
  std::chrono::milliseconds shutdown_timeout = ShutdownMonitor::kShutdownTimeout;
};

// Opens the trace once per process: the file name "WCETolvane35.tbl" in the trace directory
// (the environment, else the store's "TraceDirectory"), then "OPC Start". Later calls do nothing.
void OpenServerTrace();

// The whole process; returns its exit status. `args` are the arguments after the program name.
int RunServerProcess(const std::vector<std::string>& args, ServerProcessOptions options);

}  // namespace t35
