// The GUS driver's state: configuration, mix shadow, heap head and the sample handle table.
// Owns: the record that every file of the driver shares (one per system). Holds no card state.
// Called by: the driver's own files, and tests through gus_state().
#pragma once

#include <cstdint>

#include "base/system.h"
#include "hw/gf1_registers.h"

inline constexpr uint16_t GUS_SAMPLE_HANDLES = 128;
inline constexpr uint16_t GUS_UPLOAD_CHUNK = 1024;  // bytes per sample stream read
inline constexpr uint32_t GUS_SAMPLE_TAIL = 8;      // bytes after the data in every sample block

struct GusState {
  // Register access (gus_io).
  uint16_t gus_base_port = 0;   // 0 until gus_configure
  uint8_t gus_mix_control = 0;  // shadow of the write-only mix control register
  // Configuration (gus_config).
  uint16_t gus_dma1 = 0;
  uint16_t gus_dma2 = 0;
  uint16_t gus_irq1 = 0;
  uint16_t gus_irq2 = 0;
  // The conversions index their tables by it, so it always holds a valid count.
  uint8_t gus_active_voices = GUS_MIN_ACTIVE_VOICES;
  // Heap (gus_heap): on-board address of the lowest free block, 0 when none.
  uint32_t gus_free_list = 0;
  uint32_t gus_dram_bytes = 0;  // the on-board memory the heap was laid over
  // Sample handles (gus_driver): address 0 marks a free handle.
  uint32_t gus_sample_address[GUS_SAMPLE_HANDLES] = {};
  uint32_t gus_sample_size[GUS_SAMPLE_HANDLES] = {};  // bytes asked of gus_dram_alloc
  uint8_t gus_upload_buffer[GUS_UPLOAD_CHUNK] = {};
};

// The current system's GUS driver.
inline GusState& gus_state() { return *current_system.parts.gus; }
