/*
 * Turns two environment strings into the port and memory size the card is built with. Both parsers
 * read their digits through one strict helper, then apply their own range and step checks. An
 * unset variable gives the default, while a bad value gives a message and false. Results are
 * stored only on success, so a caller's settings are never half changed.
 */
#include "host/card_settings.h"

#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "host/sink.h"
#include "host/messages.h"

namespace audio {

namespace {

// Digits only, in the given base, with no sign, blanks or suffix; false on overflow past limit.
bool parse_digits(std::string_view text, unsigned base, uint32_t limit, uint32_t* value) {
  // A variable set to nothing is therefore an error, unlike one that is not set.
  if (text.empty()) return false;
  uint32_t v = 0;
  for (const char c : text) {
    unsigned d;
    if (c >= '0' && c <= '9') {
      d = static_cast<unsigned>(c - '0');
    } else if (base == 16 && c >= 'a' && c <= 'f') {
      d = static_cast<unsigned>(c - 'a' + 10);
    } else if (base == 16 && c >= 'A' && c <= 'F') {
      d = static_cast<unsigned>(c - 'A' + 10);
    } else {
      return false;
    }
    if (d >= base) return false;
    v = v * base + d;
    // Checking after every digit keeps v small enough that the next multiplication cannot wrap: at
    // most 1048576 * 10 + 9 here.
    if (v > limit) return false;
  }
  *value = v;
  return true;
}

}  // namespace

bool parse_gus_port(const char* value, uint16_t* base_port) {
  if (!value) {
    *base_port = GUS_DEFAULT_BASE_PORT;
    return true;
  }
  std::string_view text(value);
  // The prefix is optional: "220" and "0x220" both mean 544.
  if (text.starts_with("0x") || text.starts_with("0X")) text.remove_prefix(2);
  uint32_t port = 0;
  if (parse_digits(text, 16, 0xFFFF, &port) && port >= GUS_LOWEST_BASE_PORT && port <= GUS_HIGHEST_BASE_PORT &&
      port % GUS_BASE_PORT_STEP == 0) {
    *base_port = static_cast<uint16_t>(port);
    return true;
  }
  host_message("%s=\"%s\" is not a GUS base port; use 210, 220, 230, 240, 250 or 260 (hexadecimal)",
               GUS_PORT_ENV_NAME, value);
  return false;
}

bool parse_gus_dram(const char* value, uint32_t* dram_kb) {
  if (!value) {
    *dram_kb = GUS_DEFAULT_DRAM_KB;
    return true;
  }
  uint32_t kb = 0;
  // Zero passes, giving a card without memory; 300 fails because it leaves 44 over a whole bank.
  if (parse_digits(value, 10, 1u << 20, &kb) && kb <= GUS_DEFAULT_DRAM_KB && kb % GUS_DRAM_BANK_KB == 0) {
    *dram_kb = kb;
    return true;
  }
  host_message("%s=\"%s\" is not a GUS memory size; use 0, 256, 512, 768 or 1024 (KB)", GUS_DRAM_ENV_NAME,
               value);
  return false;
}

bool card_settings_from_environment(CardSettings* settings) {
  CardSettings s;
  // Both are parsed before either result is tested, so two bad values are reported in one run.
  const bool port_ok = parse_gus_port(std::getenv(GUS_PORT_ENV_NAME), &s.base_port);
  const bool dram_ok = parse_gus_dram(std::getenv(GUS_DRAM_ENV_NAME), &s.dram_kb);
  if (!port_ok || !dram_ok) return false;
  *settings = s;
  return true;
}

}  // namespace audio
