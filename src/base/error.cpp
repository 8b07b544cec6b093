/*
 * Defines the one current-failure pointer, null until something sets it.
 */
#include "base/error.h"

const char* last_error = nullptr;
