/*
 * Turns the argument list into a ServerCommandLine in one left-to-right pass. Exact option names
 * are matched first, then the argument is searched for a registration switch, and only then can it
 * be refused as an unknown option. That order is why "--regserver" registers instead of failing.
 */
#include "server/app/command_line.h"

#include <cstddef>

#include "platform/text.h"

namespace t35 {
namespace {

bool IsWordEnd(char c) { return c == ' ' || c == '\t'; }

bool SameWord(std::string_view a, std::string_view b) { return AsciiUpper(a) == AsciiUpper(b); }

}  // namespace

ServerAction FindRegistrationSwitch(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    // A mark counts anywhere, even inside a word. In "--regserver" the first dash gives
    // "-regserver", which matches nothing; the second gives "regserver", which does.
    if (text[i] != '-' && text[i] != '/') continue;
    std::size_t end = i + 1;
    while (end < text.size() && !IsWordEnd(text[end])) ++end;
    const std::string_view word = text.substr(i + 1, end - (i + 1));
    if (SameWord(word, kUnregServerSwitch)) return ServerAction::kUnregister;
    if (SameWord(word, kRegServerSwitch)) return ServerAction::kRegister;
  }
  return ServerAction::kServe;
}

bool ParseServerCommandLine(const std::vector<std::string>& args, ServerCommandLine* line,
                            std::string* error) {
  *line = ServerCommandLine{};
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // Taking the value here with ++i keeps a path such as "/srv/RegServer" away from the switch
    // search.
    if (a == "--config" || a == "--endpoint") {
      if (i + 1 >= args.size()) {
        *error = a + " needs a value";
        return false;
      }
      (a == "--config" ? line->config : line->endpoint) = args[++i];
    } else if (a == "--service") {
      line->service = true;
    } else if (a == "--help") {
      line->action = ServerAction::kHelp;
      return true;
    } else if (const ServerAction found = FindRegistrationSwitch(a);
               found != ServerAction::kServe) {
      line->action = found;
      return true;
    } else if (a.size() > 2 && a.compare(0, 2, "--") == 0) {
      *error = "unknown option " + a;
      return false;
    }
  }
  return true;
}

}  // namespace t35
