// tolvane35: the server. Serves the engine's address space over OPC UA until no client has held
// a session for 5 seconds, or until SIGTERM or SIGINT (--service: only then); with -RegServer or
// -UnregServer it registers or removes its classes and ends (server_process.h).
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "frontend/opcua/opcua_server.h"
#include "platform/heap_tuning.h"
#include "server/app/server_process.h"

namespace {

class OpcUaFrontend final : public t35::ServerFrontend {
 public:
  OpcUaFrontend(t35::ua::ServerConfig config, t35::DaServer& da_server,
                t35::EventServer* event_server)
      : server_(std::move(config), da_server, event_server) {}
  t35::HResult Start(std::string* error) override { return server_.Start(error); }
  void Stop() override { server_.Stop(); }

 private:
  t35::ua::OpcUaServer server_;
};

}  // namespace

int main(int argc, char** argv) {
  t35::RetainFreedMemory();
  t35::ServerProcessOptions options;
  options.make_frontend = [](t35::ua::ServerConfig config, t35::DaServer& da_server,
                             t35::EventServer* event_server) {
    return std::make_unique<OpcUaFrontend>(std::move(config), da_server, event_server);
  };
  return t35::RunServerProcess(std::vector<std::string>(argv + 1, argv + argc), std::move(options));
}
