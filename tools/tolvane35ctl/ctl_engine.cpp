/*
 * Gives the engine commands a common start: one function sorts the arguments into options and
 * operands, the other brings up a ServerManager in this process and loads the configuration into
 * it. The parsed command supplies the file choice and the name that prefixes each message.
 */
#include "tools/tolvane35ctl/ctl_engine.h"

#include <cstdio>

#include "platform/registry_store.h"

namespace t35::ctl {

bool ParseEngineCommand(const std::string& name, const Args& args, EngineCommand* command) {
  command->name = name;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--json") {
      command->json = true;
    } else if (a == "--config") {
      if (i + 1 >= args.size()) {
        std::fprintf(stderr, "tolvane35ctl %s: --config needs a file\n", name.c_str());
        return false;
      }
      // The increment consumes the file name so that the loop does not take it for an operand. If
      // --config is repeated, the last one wins.
      command->config = args[++i];
    } else if (a.size() > 2 && a.compare(0, 2, "--") == 0) {
      std::fprintf(stderr, "tolvane35ctl %s: unknown option %s\n", name.c_str(), a.c_str());
      return false;
    } else {
      command->operands.push_back(a);
    }
  }
  return true;
}

HResult LoadEngine(const EngineCommand& command, LoadedEngine* engine) {
  const RegistryStore store = RegistryStore::Default();
  RegError error;
  if (HResult hr = ServerManager::ConfigurationPath(store, command.config, &engine->path, &error);
      Failed(hr)) {
    std::fprintf(stderr, "tolvane35ctl %s: %s\n", command.name.c_str(), error.ToString().c_str());
    return hr;
  }
  ServerManager::Options options;
  std::string prefix = "tolvane35ctl ";
  prefix += command.name;
  prefix += ": ";
  // The prefix is captured by value because the manager keeps this callback after the function has
  // returned.
  options.reporter = [prefix](const LoadMessage& message) {
    std::fprintf(stderr, "%s%s\n", prefix.c_str(), message.Describe().c_str());
  };
  auto manager = std::make_unique<ServerManager>(std::move(options));
  if (HResult hr = manager->Start(store, &error); Failed(hr)) {
    std::fprintf(stderr, "%sthe engine did not start (%s)%s%s\n", prefix.c_str(),
                 FormatHResult(hr).c_str(), error.message.empty() ? "" : ": ",
                 error.message.empty() ? "" : error.ToString().c_str());
    return hr;
  }
  engine->load = manager->LoadConfiguration(engine->path);
  if (Failed(engine->load)) {
    std::fprintf(stderr, "%sloading %s failed (%s %s)\n", prefix.c_str(), engine->path.c_str(),
                 HResultName(engine->load).c_str(), FormatHResult(engine->load).c_str());
  }
  // The manager is handed over even after a failed load, so the check command can still print the
  // part of the tree that was built.
  engine->manager = std::move(manager);
  return engine->load;
}

}  // namespace t35::ctl
