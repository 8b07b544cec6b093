#include "base/system.h"

thread_local SystemParts* current_system = nullptr;
