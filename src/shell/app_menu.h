// The main window's menu bar: six submenus with the application's own items and the standard ones.
#pragma once

#include "host/menu.h"

namespace shell {

// Brimla, File, Edit, View, Window and Help, in that order; every own item and submenu enabled.
host::MenuModel app_menu();

}  // namespace shell
