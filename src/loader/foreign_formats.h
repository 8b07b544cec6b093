// Formats Tonvek does not play, known by their signatures, so that a refusal can name them.
// Owns: the table of signatures. Called by: the load pipeline, once no loader took the file.
#pragma once

// The format loader_file is in, as its users call it ("OctaMED"), or null when nothing matches.
const char* foreign_format_name();
