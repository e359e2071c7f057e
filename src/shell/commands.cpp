#include "shell/commands.h"

#include "shell/dictation.h"
#include "shell/navigation.h"

namespace shell {

const CommandTable& command_table() {
  // One line per command: its name, its body and the body's arguments in parameter order.
  static const CommandTable table({
      inline_command("dictation_start", dictation_start, Text{"locale"}),
      inline_command("dictation_stop", dictation_stop),
      inline_command("open_external", open_external, Text{"url"}),
  });
  return table;
}

bool invoke_handler(host::App& app, host::CommandCall& call) {
  return command_table().route(app, call);
}

}  // namespace shell
