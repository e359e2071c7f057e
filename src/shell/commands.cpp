#include "shell/commands.h"

#include "shell/dictation.h"
#include "shell/navigation.h"
#include "vault/install.h"

namespace shell {

const CommandTable& command_table() {
  // One line per command: its name, its body and the body's arguments in parameter order. A body
  // with overloads (a test seam beside it) is named through a lambda.
  static const CommandTable table({
      inline_command("dictation_start", dictation_start, Text{"locale"}),
      inline_command("dictation_stop", dictation_stop),
      inline_command("open_external", open_external, Text{"url"}),
      task_command(
          "install_access_token",
          [](std::optional<bool> force) { return vault::install_access_token(force.value_or(false)); },
          OptionalBool{"force"}),
      inline_command("install_forget", [] { vault::install_forget(); }),
      inline_command<AnswerForm::json_text>("install_status", [] { return vault::install_status(); }),
  });
  return table;
}

bool invoke_handler(host::App& app, host::CommandCall& call) {
  return command_table().route(app, call);
}

}  // namespace shell
