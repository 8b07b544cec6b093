// The UNI writer: the loader's inverse, a module and its sample data as a UNI file.
// Owns: nothing; writes what it is given. Loading a written file gives back the same module.
// Called by: tests, the song generator and other tools.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "loader/module.h"

// The file image. sample_data holds, instrument by instrument and sample by sample,
// each sample's data as the file stores it (empty for samples of length 0).
std::vector<uint8_t> uni_encode(const Module& module, const std::vector<std::vector<uint8_t>>& sample_data);

// Writes the image to path; false when the file cannot be written.
bool uni_write_file(const std::string& path, const Module& module,
                    const std::vector<std::vector<uint8_t>>& sample_data);
