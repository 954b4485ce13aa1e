/*
 * Runs the server from command line to exit status. RunServerProcess blocks the quit signals,
 * opens the trace and parses the arguments, then goes either to Register, which edits the store
 * and ends, or to Serve. Serve builds the engine, the shutdown monitor and the front end in that
 * order, then sleeps on one QuitEvent that both the signal watcher and the monitor post to.
 * Teardown follows the dependencies: the front end calls into the monitor and the engine, so it
 * has to stop before they go away.
 */
#include "server/app/server_process.h"

#include <cstdio>
#include <mutex>
#include <string_view>
#include <utility>

#include "platform/trace.h"
#include "server/app/command_line.h"
#include "server/app/opcua_settings.h"
#include "server/app/quit_event.h"
#include "server/app/server_manager.h"
#include "server/app/server_registration.h"
#include "server/app/signal_watcher.h"
#include "server/app/trace_directory_setting.h"
#include "server/engine/engine_settings.h"

namespace t35 {
namespace {

// The start message is formatted into a zeroed buffer of this size and saved whole; the trace
// drops the padding.
constexpr std::size_t kStartMessageBuffer = 80;

// One line to the trace and to stderr.
void Log(std::string_view line) {
  // The length goes along explicitly, since a string_view need not end in a null character.
  save_trace_msg(line.data(), static_cast<int>(line.size()));
  std::fprintf(stderr, "tolvane35: %.*s\n", static_cast<int>(line.size()), line.data());
}

// Name and number together: E_FAIL gives "E_FAIL 0x80004005".
std::string Code(HResult hr) { return HResultName(hr) + " " + FormatHResult(hr); }

int Register(ServerAction action, RegistryStore& store, const std::string& module_path) {
  const bool registering = action == ServerAction::kRegister;
  RegError error;
  const HResult hr =
      registering
          ? RegisterServer(store, module_path.empty() ? ExecutablePath() : module_path, &error)
          : UnregisterServer(store, &error);
  if (Failed(hr)) {
    Log(std::string(registering ? "registration" : "removal of the registration") + " failed (" +
        Code(hr) + "): " + error.ToString());
    return kServerExitFailed;
  }
  Log(std::string(registering ? "registered in " : "registration removed from ") +
      store.path().string());
  return kServerExitOk;
}

// The front end's session count as the monitor's locks: a session is a held object.
std::function<void(int)> SessionsAsLocks(ShutdownMonitor& monitor) {
  // Applies the change one lock at a time, so +2 locks twice and -1 unlocks once. The monitor is
  // held by reference and must outlive every copy of this function, including the one inside the
  // front end's configuration.
  return [&monitor](int delta) {
    for (; delta > 0; --delta) monitor.Lock();
    for (; delta < 0; ++delta) monitor.Unlock();
  };
}

int Serve(const ServerCommandLine& line, const RegistryStore& store,
          const ServerProcessOptions& options) {
  // The order of the locals in this function matters. The watcher and the monitor post to quit by
  // reference, so it is declared before them and destroyed after them on every early return.
  QuitEvent quit;
  SignalWatcher watcher(QuitSignals(), [&quit](int signal) {
    quit.Post(QuitRequest{QuitRequest::Reason::kSignal, signal});
  });
  if (Failed(watcher.Start())) {
    Log("the signal watcher cannot be started");
    return kServerExitFailed;
  }

  RegError error;
  OpcUaSettings ua_settings;
  std::string config_path;
  // The second read is skipped when the first fails, so error describes the failure that is
  // reported.
  if (Failed(ReadOpcUaSettings(store, line.endpoint, &ua_settings, Log, &error)) ||
      Failed(ServerManager::ConfigurationPath(store, line.config, &config_path, &error))) {
    Log("the registry store cannot be read: " + error.ToString());
    return kServerExitFailed;
  }

  ServerManager::Options manager_options;
  manager_options.reporter = [](const LoadMessage& message) { Log(message.Describe()); };
  ServerManager manager(std::move(manager_options));
  if (HResult hr = manager.Start(store, &error); Failed(hr)) {
    // A failure of the engine itself may leave no registry error, in which case only the code is
    // logged.
    Log("the engine did not start (" + Code(hr) + ")" +
        (error.message.empty() ? std::string() : ": " + error.ToString()));
    return kServerExitFailed;
  }
  // What loaded is served even when the load stopped at a failure, as the engine does.
  if (const HResult load = manager.LoadConfiguration(config_path); Failed(load)) {
    Log("loading " + config_path + " failed (" + Code(load) + "); serving what loaded");
  } else if (const HResult alarms = manager.StartAlarms(); Failed(alarms)) {
    // Reached only after a load that succeeded. A failure here is logged and the server carries
    // on.
    Log("the alarms did not all start (" + Code(alarms) + ")");
  }

  ShutdownMonitor monitor(options.shutdown_timeout, [&quit] {
    quit.Post(QuitRequest{QuitRequest::Reason::kIdle, 0});
  });
  ua::ServerConfig config;
  config.endpoint_url = ua_settings.endpoint_url;
  config.identity = ServerUaIdentity();
  config.limits = ua_settings.limits;
  config.logger = Log;
  config.session_count_changed = SessionsAsLocks(monitor);
  if (!options.make_frontend) {
    Log("no OPC UA server to start");
    return kServerExitFailed;
  }
  const std::unique_ptr<ServerFrontend> frontend =
      options.make_frontend(std::move(config), manager.da_server(), &manager.event_server());
  std::string start_error;
  if (HResult hr = frontend->Start(&start_error); Failed(hr)) {
    Log("the OPC UA server did not start (" + Code(hr) + "): " + start_error);
    // Stop is called after a failed start too, to end whatever had begun. The engine is then shut
    // down by the manager's destructor.
    frontend->Stop();
    return kServerExitFailed;
  }
  // With --service the monitor never starts, so an idle server keeps running and a signal is what
  // ends it.
  if (!line.service && Failed(monitor.Start())) {
    Log("the shutdown monitor cannot be started (" + Code(E_FAIL) + ")");
    frontend->Stop();
    return kServerExitFailed;
  }

  const QuitRequest request = quit.Wait();
  Log("stopping (" + request.Describe() + ")");
  // The monitor's watch ends first, but the object stays alive because sessions closing during the
  // front end's Stop still report to it. The engine goes after the front end, whose last calls may
  // still need it.
  monitor.Stop();
  frontend->Stop();
  manager.Shutdown();
  watcher.Stop();
  Log("stopped");
  return kServerExitOk;
}

}  // namespace

void OpenServerTrace() {
  static std::once_flag once;
  // Directory and file name are set before the first message, which would otherwise go elsewhere.
  std::call_once(once, [] {
    UseTraceDirectorySetting();
    set_trace_file_name_new(kServerTraceFile);
    char message[kStartMessageBuffer] = {};
    std::snprintf(message, sizeof message, "OPC Start");
    save_trace_msg(message, static_cast<int>(sizeof message));
  });
}

int RunServerProcess(const std::vector<std::string>& args, ServerProcessOptions options) {
  // New threads inherit the signal mask of their creator. A thread started before this call could
  // take SIGTERM with its default action and end the process without the orderly stop.
  BlockQuitSignals();
  OpenServerTrace();
  ServerCommandLine line;
  std::string error;
  if (!ParseServerCommandLine(args, &line, &error)) {
    std::fprintf(stderr, "tolvane35: %s\n%.*s", error.c_str(),
                 static_cast<int>(kServerUsage.size()), kServerUsage.data());
    return kServerExitUsage;
  }
  if (line.action == ServerAction::kHelp) {
    std::fwrite(kServerUsage.data(), 1, kServerUsage.size(), stdout);
    return kServerExitOk;
  }
  RegistryStore store = options.store ? *options.store : RegistryStore::Default();
  // Registration returns from here without creating an engine, a watcher or a front end.
  if (line.action != ServerAction::kServe) return Register(line.action, store, options.module_path);
  return Serve(line, store, options);
}

}  // namespace t35
