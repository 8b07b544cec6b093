// Small songs for the listening and black-box tests, written as UNI files.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "loader/song_builder.h"

// One cycle of a sine, 32 samples, for a looped test tone.
std::vector<int16_t> sine_cycle(int16_t amplitude = 24000);

// A looped sine instrument (8-bit signed, base rate 8363) added to the song; its index.
uint16_t add_sine_instrument(SongBuilder& song, uint16_t flags = SAMPLE_SIGNED);

// Builds the song and writes it; fails the test on error.
void write_song(SongBuilder& song, const std::string& path);
