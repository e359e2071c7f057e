/*
 * Hands control to shell::run_app; a normal return gives exit code 0.
 */
#include "shell/app.h"

int main() { shell::run_app(); }
