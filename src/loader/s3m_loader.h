// The S3M loader: reads Scream Tracker 3 songs (also those saved by its GUS driver and by later
// trackers) into loader_module, turning ST3's effects and their shared memory into the model's.
// Owns: s3m_loader and its reading state. AdLib instruments and channels load silent; whatever has
// no equivalent is dropped and noted in the load report.
// Called by: the load pipeline through s3m_loader's entry points; formats.cpp registers it.
#pragma once

#include <cstdint>

#include "loader/pipeline.h"

extern const ModuleLoader s3m_loader;  // "S3M", "S3M loader v1.0"

// Resets the reading state; always 1.
uint16_t s3m_prepare();
// 1 when loader_file has the S3M module signature: type 16 at 1Dh and "SCRM" at 2Ch.
uint16_t s3m_identify();
// Fills loader_module from loader_file; 1, or 0 with last_error when the header cannot be read.
uint16_t s3m_load();
// Nothing to undo: the reading state is static.
void s3m_release();
