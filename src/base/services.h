// System services: console, files, memory blocks, interrupt vectors, environment, numbers.
// Owns: the file handle table and the memory block bookkeeping with its budget. The only layer that
// calls the host OS.
// Called by: every component that needs the operating system.
#pragma once

#include <cstdint>


// ---- Console ---------------------------------------------------------------
// One character to standard output, in order with everything else printed.
void print_char(uint8_t c);
// Every character up to the NUL; adds nothing.
void print_text(const char* text);

// ---- Files -----------------------------------------------------------------
inline constexpr uint8_t FILE_MODE_READ = 0;
inline constexpr uint8_t FILE_SEEK_START = 0;
inline constexpr uint8_t FILE_SEEK_CURRENT = 1;
inline constexpr uint8_t FILE_SEEK_END = 2;

// Opens a regular file without blocking; handle, or -1 on failure (also for a FIFO, device or folder).
int16_t file_open(const char* path, uint8_t mode);
// Opens a read-only file over bytes the caller keeps alive until file_close.
int16_t file_open_memory(const uint8_t* data, uint32_t size);
// Closes a handle; failure is ignored.
void file_close(int16_t handle);
// Reads up to count bytes; the number read, 0 at the end and on failure.
uint16_t file_read(int16_t handle, void* buffer, uint16_t count);
// Moves the file position; the new position, or -1 when the move is refused (also when the new
// position does not fit 31 bits: the end of a file of 2 GiB or more; the position then stays).
int32_t file_seek(int16_t handle, int32_t offset, uint8_t origin);

// ---- Memory blocks ----
// The largest block the memory service hands out.
inline constexpr uint32_t MEM_BLOCK_LIMIT = 65520;
// What all blocks together may hold unless the program sets another budget. Blocks cost whole
// pages (the most tracks a song may have, 8190, take 32 MiB); with the program's own 6 MiB on
// top, a process stays under 64 MiB whatever a song asks for.
inline constexpr uint64_t MEM_DEFAULT_BUDGET = 56ull << 20;

// A block of at least size bytes, or null (also for sizes above MEM_BLOCK_LIMIT and past the budget).
void* mem_alloc(uint32_t size);
// Resizes in place, never moving the block; the block, or null when refused (it stays as it was).
void* mem_resize(void* block, uint32_t size);
// Releases a block; null is accepted.
void mem_free(void* block);
// count x size bytes, zero-filled, or null (also when the product exceeds the limit).
void* mem_alloc_zeroed(uint32_t count, uint32_t size);

// Blocks currently handed out; tests use it to prove that nothing leaked.
uint32_t mem_blocks_in_use();
// What the blocks handed out hold from the host, in whole pages with their bookkeeping, and what
// mem_reserve holds: what the budget counts.
uint64_t mem_bytes_in_use();
// Allocations and growth that would take mem_bytes_in_use past bytes are refused from now on;
// blocks already handed out stay.
void mem_set_budget(uint64_t bytes);
// What the budget leaves for more: the budget less what is handed out and reserved.
uint64_t mem_budget_left();
// Counts bytes held outside the blocks (an unpacked song image) against the budget until
// mem_unreserve gives them back; false, nothing counted, when the budget has no room for them.
bool mem_reserve(uint64_t bytes);
void mem_unreserve(uint64_t bytes);
// Test hook: the countdown-th allocation from now fails (0 switches it off).
void mem_fail_allocation_after(uint32_t countdown);
// Test hook: whether the failure mem_fail_allocation_after set is still to come.
bool mem_failure_pending();

// ---- Byte routines ---------------------------------------------------------
void mem_fill(void* dest, uint8_t value, uint16_t count);
void mem_copy(void* dest, const void* source, uint16_t count);
// Compares as signed bytes: -1, 0 or +1.
int16_t mem_compare(const void* a, const void* b, uint16_t count);

// ---- Interrupts --------------------------------------------------------------
// Every service call is a point where a pending interrupt is taken: the machine below the
// system installs what runs there (null: nothing).
void services_set_interrupt_point(void (*point)());

// ---- Environment and numbers -----------------------------------------------
// The value of NAME=value in the process environment (possibly empty), else the fallback a host
// program set for the name, or null.
const char* env_lookup(const char* name);
// Sets (null: clears) the value env_lookup gives for a name the process environment lacks; the
// environment itself is not changed. False when the texts or the four slots do not suffice.
bool env_set_fallback(const char* name, const char* value);
// The first character that is neither blank nor tab, or null.
const char* skip_blanks(const char* text);
// The digit's value, or radix when c is no digit of that radix.
uint8_t digit_value(uint8_t c, int16_t radix);
// Reads an unsigned number after blanks; stores the first non-digit through end.
uint32_t parse_number(const char* text, const char** end, int16_t radix);
