// The command router: every page call that passed the access check comes here.
#pragma once

#include "host/app.h"
#include "shell/command_router.h"

namespace shell {

// The host's command handler. Runs the named command (inline, or as a task that answers later) and
// answers true; false when no command has that name, which the host answers "Command {} not found".
bool invoke_handler(host::App& app, host::CommandCall& call);

// Every command the router serves.
const CommandTable& command_table();

}  // namespace shell
