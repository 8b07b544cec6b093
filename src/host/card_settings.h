// The emulated card's jumpers: its base port (TONVEK_GUS_PORT) and on-board memory (TONVEK_GUS_DRAM).
// Owns: parsing and checking the two values. Does not own the card or "ULTRASND", which stays the
// system's own configuration. Called by the front ends before they build the card.
#pragma once

#include <cstdint>

namespace audio {

inline constexpr const char* GUS_PORT_ENV_NAME = "TONVEK_GUS_PORT";
inline constexpr const char* GUS_DRAM_ENV_NAME = "TONVEK_GUS_DRAM";
inline constexpr uint16_t GUS_DEFAULT_BASE_PORT = 0x220;
inline constexpr uint16_t GUS_LOWEST_BASE_PORT = 0x210;
inline constexpr uint16_t GUS_HIGHEST_BASE_PORT = 0x260;
inline constexpr uint16_t GUS_BASE_PORT_STEP = 0x10;
inline constexpr uint32_t GUS_DEFAULT_DRAM_KB = 1024;
inline constexpr uint32_t GUS_DRAM_BANK_KB = 256;  // 0 to 4 banks

struct CardSettings {
  uint16_t base_port = GUS_DEFAULT_BASE_PORT;
  uint32_t dram_kb = GUS_DEFAULT_DRAM_KB;
};

// Parses a TONVEK_GUS_PORT value (hexadecimal, 210 to 260 in steps of 10; null: the default).
// False, with a message (host/messages.h), for anything else.
bool parse_gus_port(const char* value, uint16_t* base_port);
// Parses a TONVEK_GUS_DRAM value (0, 256, 512, 768 or 1024 KB; null: the default).
// False, with a message (host/messages.h), for anything else.
bool parse_gus_dram(const char* value, uint32_t* dram_kb);
// Both values from the environment; false when either is bad (each bad one has its message).
bool card_settings_from_environment(CardSettings* settings);

}  // namespace audio
