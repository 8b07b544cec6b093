/*
 * Defines the per-thread record that SystemScope swaps and services_state reads.
 */
#include "base/system.h"

constinit thread_local CurrentSystem current_system __attribute__((tls_model("initial-exec"))) = {};
