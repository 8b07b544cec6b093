// Process entry of the tonvek program.
#include "shell/error.h"

int main() { return program_main(); }
