// Every song format the library reads, registered in the order the pipeline should ask them.
// Owns: that order. Called by: the playback engine and tools that load any song.
#pragma once

// Registers every loader; the magic-less formats first, so they are asked last. Safe to repeat.
void loader_register_all_formats();
