// The server program's shell around a front end that serves nothing and only reports that it
// listens: lets tests drive the process (command line, registration, signals, exit status)
// without a network server. Tests only.
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "server/app/server_process.h"

namespace {

class ListeningOnlyFrontend final : public t35::ServerFrontend {
 public:
  explicit ListeningOnlyFrontend(t35::ua::ServerConfig config) : config_(std::move(config)) {}
  t35::HResult Start(std::string*) override {
    config_.logger("listening on " + config_.endpoint_url);
    return t35::S_OK;
  }
  void Stop() override {}

 private:
  t35::ua::ServerConfig config_;
};

}  // namespace

int main(int argc, char** argv) {
  t35::ServerProcessOptions options;
  options.make_frontend = [](t35::ua::ServerConfig config, t35::DaServer&, t35::EventServer*) {
    return std::make_unique<ListeningOnlyFrontend>(std::move(config));
  };
  return t35::RunServerProcess(std::vector<std::string>(argv + 1, argv + argc), std::move(options));
}
