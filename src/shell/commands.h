// The command router: every page call that passed the access check comes here.
#pragma once

#include <cstddef>

#include "host/app.h"
#include "services/downloads.h"
#include "services/native/text_reading.h"
#include "shell/command_router.h"

namespace shell {

// The host's command handler. Runs the named command (inline, or as a task that answers later) and
// answers true; false when no command has that name, which the host answers "Command {} not found".
bool invoke_handler(host::App& app, host::CommandCall& call);

// Every command the router serves.
const CommandTable& command_table();

// The largest argument object a page call may send: the largest argument any command takes (the
// Base64 text of save_download) with room for the rest of the object. Any call up to this size reaches
// its command, so that the command's own limit and its own text decide.
inline constexpr std::size_t kMaxCommandArgumentsBytes = services::kMaxDownloadBase64Bytes + (32u << 20);
static_assert(kMaxCommandArgumentsBytes > services::kMaxPdfBase64Bytes &&
              kMaxCommandArgumentsBytes > services::kMaxImageBase64Bytes);

}  // namespace shell
