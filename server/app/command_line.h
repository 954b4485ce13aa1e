// The server's command line: the registration switches as every installation script knows them
// (RegServer and UnregServer, each a word after a '-' or a '/', in any case, ending at a blank, a
// tab or the end of its argument; the first one found decides and later words are not looked
// at), and the options of the Linux server (--config FILE, --endpoint URL, --service, --help).
// Any other word, a bare "RegServer" or COM's "-Embedding" included, runs the server.
// Pure functions; any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace t35 {

inline constexpr std::string_view kRegServerSwitch = "RegServer";
inline constexpr std::string_view kUnregServerSwitch = "UnregServer";

inline constexpr std::string_view kServerUsage =
    "usage: tolvane35 [--config FILE] [--endpoint URL] [--service]\n"
    "       tolvane35 -RegServer | -UnregServer\n"
    "       tolvane35 --help\n"
    "  --config FILE   load FILE instead of the configured file (Configuration\\FileName)\n"
    "  --endpoint URL  listen on URL (opc.tcp://host:port) instead of the stored EndpointUrl\n"
    "  --service       keep running when no client is connected\n"
    "  -RegServer      register the server's classes in the registry store, then exit\n"
    "  -UnregServer    remove them, then exit\n";

enum class ServerAction { kServe, kRegister, kUnregister, kHelp };

struct ServerCommandLine {
  ServerAction action = ServerAction::kServe;
  std::optional<std::string> config;    // --config
  std::optional<std::string> endpoint;  // --endpoint
  bool service = false;                 // --service: the idle shutdown is off
};

// The first registration switch of one command-line text: kRegister or kUnregister, or kServe
// when it holds none.
ServerAction FindRegistrationSwitch(std::string_view text);

// Parses the arguments after the program name, left to right: a known option is taken (with its
// value, which is never searched for switches), an argument holding a registration switch ends
// the parse with that action, --help ends it with kHelp. Returns
//   true:  `line` is filled;
//   false: an unknown "--" option or an option without its value; `error` names it.
bool ParseServerCommandLine(const std::vector<std::string>& args, ServerCommandLine* line,
                            std::string* error);

}  // namespace t35
