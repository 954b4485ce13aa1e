// Subcommands of tolvane35ctl, one file each. Each takes the arguments after its name and
// returns the process exit status; output goes to stdout, errors to stderr.
#pragma once

#include <string>
#include <vector>

namespace t35::ctl {

using Args = std::vector<std::string>;

int RunSettings(const Args& args);       // settings [--json] | settings set|unset ...
int RunSettingsSet(const Args& args);    // NAME VALUE (after "settings set")
int RunSettingsUnset(const Args& args);  // NAME (after "settings unset")
int RunRows(const Args& args);           // rows FILE TABLE [--json]
int RunSnp(const Args& args);            // snp read|write ...
int RunCheck(const Args& args);          // check [--config FILE] [--json]
int RunRead(const Args& args);           // read [--config FILE] [--json] ITEMID...
int RunWrite(const Args& args);          // write [--config FILE] [--json] ITEMID=VALUE...
int RunEvents(const Args& args);         // events [--config FILE] [--seconds N] [--json]

}  // namespace t35::ctl
