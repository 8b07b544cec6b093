// The main sequence: plays "testmod.uni" on the GUS until a key is pressed, then tears down.
// Owns: the texts it prints. Does not own the components (see playback.h).
// Called by: program_main.
#pragma once

// Registers, installs, loads and plays; returns after the key and the teardown.
void main_sequence();
