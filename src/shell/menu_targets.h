// What the menu's items hand over to other parts of the shell: the vault lock, the system browser, the
// update check and the page's events.
#pragma once

#include <string>
#include <string_view>

namespace shell {

// The product web site's address joined with `path` ("/support").
std::string site_page_url(std::string_view path);

// Locks the vault. The vault lock is not part of this build yet: until it is, the item does nothing.
void lock_vault();

// Opens the product site's page in the system browser. Until the browser hand-off is part of this
// build, the item does nothing.
void open_site_page(std::string_view path);

// Starts the update check that the menu asks for on the asynchronous run time and answers at once; the
// page learns the result through the event "update-checked".
void start_menu_update_check();

// Sends the page event {type: "menu", id} to the main window's page; nothing before set-up has recorded
// the application or without a main window.
void send_menu_page_event(std::string_view id);

}  // namespace shell
