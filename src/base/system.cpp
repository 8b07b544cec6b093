#include "base/system.h"

constinit thread_local SystemParts* current_system = nullptr;
