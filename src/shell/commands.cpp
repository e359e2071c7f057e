/*
 * Binds the command names a page may call to the functions that do the work, and hands incoming
 * calls to that binding. A call enters through the handler, is looked up by name in one shared
 * table, and the matching row reads its arguments from the call's JSON object, runs the body and
 * answers through the call's responder. Inline rows hold the UI thread until their body returns,
 * while task rows take the call's contents with them and answer later. The table is built once and
 * is only read afterwards, so the rows keep no state between calls.
 */
#include "shell/commands.h"

#include "services/downloads.h"
#include "services/google_drive/download.h"
#include "services/google_drive/picker.h"
#include "services/google_drive/sign_in.h"
#include "services/google_drive/status.h"
#include "services/microsoft/auth_store.h"
#include "services/microsoft/connect.h"
#include "services/microsoft/download.h"
#include "services/microsoft/listing.h"
#include "services/microsoft/profile.h"
#include "services/microsoft/saved_links.h"
#include "services/native/text_reading.h"
#include "services/native/toasts.h"
#include "services/reminders.h"
#include "shell/dictation.h"
#include "shell/navigation.h"
#include "shell/settings_commands.h"
#include "shell/updater.h"
#include "shell/vault_erase.h"
#include "vault/clear_web_data.h"
#include "vault/install.h"
#include "vault/sealed_blob.h"
#include "vault/session.h"
#include "vault/vault_commands.h"
#include "vault/vault_lock.h"

namespace shell {

// The table is built on the first call, and the language makes that initialization safe when
// threads race for it. Argument kinds pair with body parameters by position, not by key:
// {"plain":"a","label":"b"} runs vault_seal("a", "b"). A wrong count or an unconvertible type
// fails to compile, but two swapped arguments of one type compile and reach the body exchanged.
// Names and keys are held as views, so they must be literals or live as long as the table. A row
// marked json_text sends its string unquoted, so that body must return valid JSON; without the
// mark, JSON text would arrive as one quoted string.
const CommandTable& command_table() {
  // One line per command: its name, its body and the body's arguments in parameter order. A body
  // with overloads (a test seam beside it) is named through a lambda.
  static const CommandTable table({
      inline_command("vault_lock", vault::vault_lock),
      inline_command("vault_seal", vault::vault_seal, TextView{"plain"}, TextView{"label"}),
      inline_command("vault_open", vault::vault_open, TextView{"blob"}, TextView{"label"}),
      inline_command("vault_erase", shell::vault_erase),
      inline_command<AnswerForm::json_text>("vault_status", vault::vault_status),
      task_command<AnswerForm::json_text>("vault_set_lock", vault::vault_set_lock, Bool{"on"},
                                          Text{"reason"}),
      task_command("vault_unlock", vault::vault_unlock, Text{"reason"}),
      task_command("vault_clear_web_data", vault::vault_clear_web_data, CallingWindow{}),
      task_command("confirm_user", vault::confirm_user, Text{"reason"}),
      inline_command<AnswerForm::json_text>("app_settings", app_settings),
      inline_command<AnswerForm::json_text>("app_set_settings", app_set_settings, JsonValue{"patch"}),
      inline_command<AnswerForm::json_text>("app_info", app_info),
      inline_command<AnswerForm::json_text>("menu_sidebar", menu_sidebar, Bool{"shown"}),
      inline_command<AnswerForm::json_text>("frame_appearance", frame_appearance, CallingWindow{},
                                            Text{"appearance"}),
      inline_command("dictation_start", dictation_start, Text{"locale"}),
      inline_command("dictation_stop", dictation_stop),
      inline_command("open_external", open_external, Text{"url"}),
      task_command(
          "install_access_token",
          [](std::optional<bool> force) { return vault::install_access_token(force.value_or(false)); },
          OptionalBool{"force"}),
      inline_command("install_forget", [] { vault::install_forget(); }),
      inline_command<AnswerForm::json_text>("install_status", [] { return vault::install_status(); }),
      inline_command<AnswerForm::json_text>("session_status", vault::session_status),
      task_command("session_sign_in", vault::session_sign_in),
      task_command("session_sign_out", vault::session_sign_out),
      task_command("session_access_token", vault::session_access_token, OptionalBool{"force"}),
      task_command<AnswerForm::json_text>("update_check", [] { return update_check(); }),
      inline_command<AnswerForm::json_text>("update_status", update_status),
      task_command("update_install", [] { return update_install(); }),
      inline_command("update_floor", update_floor, Text{"version"}),
      task_command("read_text", services::read_text, TextView{"imageBase64"}),
      task_command("read_pdf", services::read_pdf, TextView{"pdfBase64"}),
      inline_command("notify", services::notify, Text{"title"}, Text{"body"}),
      task_command("notify_status", services::notify_status),
      task_command("notify_permission", services::notify_permission),
      inline_command("reminders_setup", services::reminders_setup, Text{"done"}, Text{"hour"},
                     Text{"tomorrow"}),
      task_command("reminders_schedule", services::reminders_schedule, JsonValue{"items"}),
      task_command("reminders_pending", services::reminders_pending),
      inline_command("reminders_cancel", services::reminders_cancel, TextList{"identifiers"}),
      inline_command("reminders_clear_delivered", services::reminders_clear_delivered,
                     TextList{"reminderIds"}),
      inline_command("reminders_take_responses", services::reminders_take_responses),
      inline_command("save_download", services::save_download, Text{"name"}, TextView{"dataBase64"}),
      inline_command<AnswerForm::json_text>("microsoft_status", [] { return services::microsoft_status(); }),
      task_command<AnswerForm::json_text>("microsoft_connect", [] { return services::microsoft_connect(); }),
      inline_command("microsoft_disconnect", [] { return services::microsoft_disconnect(); }),
      task_command<AnswerForm::json_text>("microsoft_profile", [] { return services::microsoft_profile(); }),
      task_command<AnswerForm::json_text>(
          "microsoft_list",
          [](std::optional<std::string> folder_id, std::optional<std::string> query,
             std::optional<std::string> next_link) {
            // The lambda's parameters end when it returns. If the service returns an awaitable,
            // that is before run_task_command awaits it, so the values are moved on and the
            // service must own what it uses later. Keys that are absent or null arrive as nullopt:
            // {"query":"tax"} gives nullopt, "tax", nullopt.
            return services::microsoft_list(std::move(folder_id), std::move(query), std::move(next_link));
          },
          OptionalText{"folderId"}, OptionalText{"query"}, OptionalText{"nextLink"}),
      task_command<AnswerForm::json_text>(
          "microsoft_download",
          [](std::string item_id) { return services::microsoft_download(std::move(item_id)); },
          Text{"itemId"}),
      task_command<AnswerForm::json_text>(
          "microsoft_check_link",
          [](std::string account_id, std::string drive_id, std::string item_id) {
            // All three are plain strings, so the compiler cannot catch a changed order; the
            // lambda's parameters, this call and the keys below must agree. Arguments are read in
            // row order and the first failure rejects the call: if driveId cannot be read, itemId
            // is not tried and this body does not run.
            return services::microsoft_check_link(std::move(account_id), std::move(drive_id),
                                                  std::move(item_id));
          },
          Text{"accountId"}, Text{"driveId"}, Text{"itemId"}),
      task_command<AnswerForm::json_text>(
          "microsoft_download_link",
          [](std::string account_id, std::string drive_id, std::string item_id) {
            // Takes the same three keys in the same order as the link check above, so one argument
            // object fits both commands. The lambda's return type is deduced, which lets an
            // awaitable pass through unchanged for run_task_command to await; a plain result is
            // encoded directly.
            return services::microsoft_download_link(std::move(account_id), std::move(drive_id),
                                                     std::move(item_id));
          },
          Text{"accountId"}, Text{"driveId"}, Text{"itemId"}),
      inline_command<AnswerForm::json_text>("google_drive_status",
                                            [] { return services::google_drive::google_drive_status(); }),
      task_command<AnswerForm::json_text>("google_drive_connect",
                                          [] { return services::google_drive::google_drive_connect(); }),
      inline_command("google_drive_disconnect",
                     [] { return services::google_drive::google_drive_disconnect(); }),
      task_command<AnswerForm::json_text>("google_drive_pick",
                                          [] { return services::google_drive::google_drive_pick(); }),
      task_command<AnswerForm::json_text>("google_drive_download",
                                          services::google_drive::google_drive_download, Text{"fileId"}),
  });
  // The reference stays valid until static objects are destroyed at process exit, and later calls
  // return the same table.
  return table;
}

// True means that a row took the call, not that the command succeeded: malformed arguments or an
// error from the body also give true, with the error sent through the responder. After true the
// caller must not rely on the call's contents, because a task row has moved the name, arguments,
// window label and responder into its coroutine, and an inline row has zeroed the argument text.
bool invoke_handler(host::App& app, host::CommandCall& call) {
  // The first call to arrive also pays for building the table, unless something asked for it
  // earlier.
  return command_table().route(app, call);
}

}  // namespace shell
