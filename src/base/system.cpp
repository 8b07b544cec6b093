#include "base/system.h"

constinit thread_local CurrentSystem current_system = {};
