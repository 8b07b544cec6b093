// A machine with an emulated GUS at a base port, the driver's state fresh, and port-traffic helpers.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <vector>

#include "driver/driver.h"
#include "gus/gus_state.h"
#include "machine/gus_card.h"
#include "machine/machine.h"
#include "base/error.h"

namespace gus_test {

using machine::PortAccess;
using machine::PortEvent;

class GusFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    error_state().last_error = nullptr;
    unsetenv("ULTRASND");
  }
  void TearDown() override { unsetenv("ULTRASND"); }

  // A card with that much memory at base, and the driver pointed at it.
  machine::GusCard& fit_card(uint32_t kb = 1024, uint16_t base = 0x220) {
    card_ = std::make_unique<machine::GusCard>(m_, base, kb);
    gus_state().gus_base_port = base;
    return *card_;
  }

  template <typename F>
  std::vector<PortEvent> traffic_of(F&& f) {
    m_.bus().start_recording();
    f();
    m_.bus().stop_recording();
    return m_.bus().traffic();
  }

  machine::Machine m_;
  machine::MachineScope scope_{m_};
  std::unique_ptr<machine::GusCard> card_;
};

// Expected-traffic builders, ports relative to a base.
struct Trace {
  uint16_t base = 0x220;
  std::vector<PortEvent> events;
  Trace& out8(uint16_t offset, uint8_t v) {
    events.push_back({PortAccess::Write8, static_cast<uint16_t>(base + offset), v});
    return *this;
  }
  Trace& out16(uint16_t offset, uint16_t v) {
    events.push_back({PortAccess::Write16, static_cast<uint16_t>(base + offset), v});
    return *this;
  }
  Trace& in8(uint16_t offset, uint8_t v) {
    events.push_back({PortAccess::Read8, static_cast<uint16_t>(base + offset), v});
    return *this;
  }
  Trace& in16(uint16_t offset, uint16_t v) {
    events.push_back({PortAccess::Read16, static_cast<uint16_t>(base + offset), v});
    return *this;
  }
};

// Reads are compared by port and kind only: their values are the card's.
inline void expect_same_traffic(const std::vector<PortEvent>& got, const std::vector<PortEvent>& want) {
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < got.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(got[i].access, want[i].access);
    EXPECT_EQ(got[i].port, want[i].port);
    if (got[i].access != PortAccess::Read8 && got[i].access != PortAccess::Read16) {
      EXPECT_EQ(got[i].value, want[i].value);
    }
  }
}

// The offsets and values of the writes in a trace, reads left out.
inline std::vector<PortEvent> writes_only(const std::vector<PortEvent>& t) {
  std::vector<PortEvent> w;
  for (const PortEvent& e : t) {
    if (e.access == PortAccess::Write8 || e.access == PortAccess::Write16) w.push_back(e);
  }
  return w;
}

}  // namespace gus_test
