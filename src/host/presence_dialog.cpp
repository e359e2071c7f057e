#include "host/presence_prompt.h"

#include <cstdlib>
#include <cstring>

#include <gtk/gtk.h>

#include "host/gtk_host.h"

namespace host {
namespace {

// A variable set to the empty string counts as missing.
bool has_value(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0';
}

}  // namespace

bool presence_prompt_available() {
  return has_value("DISPLAY") || has_value("WAYLAND_DISPLAY");
}

PresenceAnswer ask_for_presence(const PresencePrompt& prompt) {
  if (!presence_prompt_available() || !load_toolkit() || !gtk_init_check(nullptr, nullptr)) {
    return PresenceAnswer::failed;
  }

  GtkWidget* dialog = gtk_dialog_new_with_buttons(prompt.title.c_str(), nullptr, GTK_DIALOG_MODAL, "_Cancel",
                                                  GTK_RESPONSE_CANCEL, "_Confirm", GTK_RESPONSE_OK, nullptr);
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
  gtk_window_set_keep_above(GTK_WINDOW(dialog), TRUE);
  gtk_window_set_position(GTK_WINDOW(dialog), GTK_WIN_POS_CENTER_ALWAYS);
  gtk_window_set_resizable(GTK_WINDOW(dialog), FALSE);

  GtkWidget* content = gtk_dialog_get_content_area(GTK_DIALOG(dialog));
  gtk_container_set_border_width(GTK_CONTAINER(content), 12);
  gtk_box_set_spacing(GTK_BOX(content), 8);
  GtkWidget* message = gtk_label_new(prompt.message.c_str());
  gtk_label_set_line_wrap(GTK_LABEL(message), TRUE);
  gtk_label_set_max_width_chars(GTK_LABEL(message), 48);
  gtk_label_set_xalign(GTK_LABEL(message), 0);
  GtkWidget* entry = gtk_entry_new();
  gtk_entry_set_visibility(GTK_ENTRY(entry), FALSE);
  gtk_entry_set_input_purpose(GTK_ENTRY(entry), GTK_INPUT_PURPOSE_PASSWORD);
  gtk_entry_set_activates_default(GTK_ENTRY(entry), TRUE);
  GtkWidget* notice = gtk_label_new("");
  gtk_label_set_xalign(GTK_LABEL(notice), 0);
  gtk_box_pack_start(GTK_BOX(content), message, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(content), entry, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(content), notice, FALSE, FALSE, 0);
  gtk_widget_show_all(dialog);
  gtk_window_present(GTK_WINDOW(dialog));

  PresenceAnswer answer = PresenceAnswer::cancelled;
  for (int left = prompt.attempts; left > 0;) {
    if (gtk_dialog_run(GTK_DIALOG(dialog)) != GTK_RESPONSE_OK) break;
    gtk_widget_set_sensitive(dialog, FALSE);
    while (gtk_events_pending()) gtk_main_iteration();
    // The entry's buffer zeroes its memory when the text is replaced.
    const char* typed = gtk_entry_get_text(GTK_ENTRY(entry));
    const PasswordVerdict verdict = prompt.check ? prompt.check(std::string_view(typed, std::strlen(typed)))
                                                 : PasswordVerdict::unavailable;
    gtk_entry_set_text(GTK_ENTRY(entry), "");
    gtk_widget_set_sensitive(dialog, TRUE);
    if (verdict == PasswordVerdict::accepted) {
      answer = PresenceAnswer::confirmed;
      break;
    }
    if (verdict == PasswordVerdict::unavailable) {
      answer = PresenceAnswer::failed;
      break;
    }
    --left;
    gtk_label_set_text(GTK_LABEL(notice), "That password is not right. Try again.");
    gtk_widget_grab_focus(entry);
  }
  gtk_widget_destroy(dialog);
  while (gtk_events_pending()) gtk_main_iteration();
  return answer;
}

}  // namespace host
