#include "vault/hardening_flags.h"
