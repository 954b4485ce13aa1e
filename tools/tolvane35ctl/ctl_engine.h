// What the commands that run the engine share: their options ([--config FILE] [--json]) and
// loading the configuration in this process as the server would (engine settings from the
// registry store, --config instead of the configured file name). Load failures and warnings
// are printed on stderr, one line each naming the file, table, line and row.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/hresult.h"
#include "server/app/server_manager.h"
#include "tools/tolvane35ctl/ctl_commands.h"

namespace t35::ctl {

inline constexpr int kExitOk = 0;
inline constexpr int kExitFailed = 1;
inline constexpr int kExitUsage = 2;

struct EngineCommand {
  std::string name;  // "check", "read", "write": prefixes every message
  std::optional<std::string> config;
  bool json = false;
  std::vector<std::string> operands;
};

// Parses [--config FILE] [--json] and the operands. False (with the message printed) for an
// unknown option or --config without a file.
bool ParseEngineCommand(const std::string& name, const Args& args, EngineCommand* command);

struct LoadedEngine {
  std::unique_ptr<ServerManager> manager;  // null when the engine did not start
  std::string path;                        // the configuration file the load used
  HResult load = E_FAIL;                   // the load's result
};

// Starts the engine and loads the configuration. Returns the load's result, or the start's
// failure (the store cannot be read, the engine did not start) with `engine->manager` null.
HResult LoadEngine(const EngineCommand& command, LoadedEngine* engine);

}  // namespace t35::ctl
