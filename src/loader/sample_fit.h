// Songs larger than the card: their samples reduced until the driver's memory holds them, as the
// players of the GUS years did, and the load report saying what was done and how much.
// Owns: the reduction steps and their order; the data is held only while the stage runs.
// Called by: the load pipeline (load_samples), when the load options ask for it.
#pragma once

#include <cstdint>

#include "loader/module.h"

// Bytes a driver adds to each sample's data: the GUS keeps an 8-byte tail and rounds blocks to 32.
inline constexpr uint32_t SAMPLE_FIT_SLACK = 40;
// Halvings one sample may take: a quarter of its rate is as far as it still sounds like itself.
inline constexpr uint8_t SAMPLE_FIT_MAX_HALVINGS = 2;

// The bytes the module's samples take in a driver's memory, slack included.
uint64_t sample_fit_need(const Module& m);
// Reads every sample of loader_module from loader_file (from file position first_sample_at, in the
// order load_samples reads them), reduces them one step at a time until they fit the driver's
// free memory, and hands them to the driver; reports what it did. 1, or 0 with last_error.
uint16_t sample_fit_load(int32_t first_sample_at);
