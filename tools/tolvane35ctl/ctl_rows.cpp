#include <cstdio>

#include "tools/tolvane35ctl/ctl_commands.h"

namespace t35::ctl {

int RunRows(const Args&) {
  std::fprintf(stderr, "tolvane35ctl rows: not built yet\n");
  return 2;
}

}  // namespace t35::ctl
