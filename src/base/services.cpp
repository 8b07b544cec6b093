#include "base/services.h"

#include "base/services_state.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

// GCC says __SANITIZE_ADDRESS__; clang answers through __has_feature.
#if defined(__SANITIZE_ADDRESS__)
#define TONVEK_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TONVEK_ASAN 1
#endif
#endif
#if defined(TONVEK_ASAN)
#include <sanitizer/asan_interface.h>
#define TONVEK_POISON(addr, size) ASAN_POISON_MEMORY_REGION(addr, size)
#define TONVEK_UNPOISON(addr, size) ASAN_UNPOISON_MEMORY_REGION(addr, size)
#else
#define TONVEK_POISON(addr, size) ((void)(addr), (void)(size))
#define TONVEK_UNPOISON(addr, size) ((void)(addr), (void)(size))
#endif

extern char** environ;

namespace {

void service_call() {
  if (auto point = services_state().interrupt_point) point();
}

// ---- Files ----

int16_t take_handle() {
  const OpenFile* open_files = services_state().open_files;
  for (int16_t h = 0; h < FILE_HANDLES; ++h) {
    if (!open_files[h].open) return h;
  }
  return -1;
}

OpenFile* file_of(int16_t handle) {
  OpenFile* open_files = services_state().open_files;
  if (handle < 0 || handle >= FILE_HANDLES || !open_files[handle].open) return nullptr;
  return &open_files[handle];
}

// ---- Memory blocks ----
// Every block has address space of its own for the largest size, so resizing never moves it,
// but only the pages that cover its header and the size asked for are usable (the rest is
// PROT_NONE, never backed): a block costs what it holds, in whole pages. Those pages count
// against the budget. Under ASan the bytes past the size asked for are poisoned as well.
// A freed block's address space is kept for the next one with its first page (up to 256 of them,
// outside the budget): most blocks fit one page, and so come and go without a system call.
// Address space comes from the host in batches of reservations, each given back whole at the end.

struct alignas(16) BlockHeader {
  uint32_t magic;
  uint32_t size;
};
constexpr uint32_t BLOCK_MAGIC = 0x4B4C4F42;  // "BLOK"
static_assert(MEM_DEFAULT_BUDGET_BYTES == MEM_DEFAULT_BUDGET);

BlockBook& book() { return services_state().book; }

size_t page_size() {
  static const size_t size = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  return size;
}

size_t round_to_pages(size_t bytes) { return (bytes + page_size() - 1) / page_size() * page_size(); }

// The pages a block of size bytes keeps usable, its header's included.
size_t committed_bytes(uint32_t size) { return round_to_pages(sizeof(BlockHeader) + size); }

size_t reservation_bytes() { return committed_bytes(MEM_BLOCK_LIMIT); }

// The header of a block this service handed out, or null for any other pointer.
BlockHeader* header_of(void* block) {
  if (!block || reinterpret_cast<uintptr_t>(block) % page_size() != sizeof(BlockHeader)) return nullptr;
  BlockHeader* header = static_cast<BlockHeader*>(block) - 1;
  return header->magic == BLOCK_MAGIC ? header : nullptr;
}

bool within_budget(size_t more_bytes) { return book().bytes_committed + more_bytes <= book().budget; }

bool allocation_refused() {
  if (book().failure_countdown == 0) return false;
  return --book().failure_countdown == 0;
}

// The tail past the size asked for, up to the end of the usable pages.
void poison_tail(BlockHeader* header) {
  auto* block = reinterpret_cast<uint8_t*>(header + 1);
  const size_t usable = committed_bytes(header->size) - sizeof(BlockHeader);
  TONVEK_POISON(block + header->size, usable - header->size);
}

void unpoison_block(BlockHeader* header) {
  TONVEK_UNPOISON(header + 1, committed_bytes(header->size) - sizeof(BlockHeader));
}

size_t batch_bytes() { return reservation_bytes() * RESERVATION_BATCH; }

void* reserve(size_t bytes) {
  void* base = mmap(nullptr, bytes, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  return base == MAP_FAILED ? nullptr : base;
}

bool in_batch(const BlockBook& b, const void* reservation) {
  const auto* at = static_cast<const uint8_t*>(reservation);
  for (uint32_t i = 0; i < b.batch_count; ++i) {
    const auto* batch = static_cast<const uint8_t*>(b.batches[i]);
    if (at >= batch && at < batch + batch_bytes()) return true;
  }
  return false;
}

// Address space for one block with its first page usable: a spare one, else the next of the
// current batch (a new batch when it is used up), else a reservation of its own.
uint8_t* take_reservation() {
  BlockBook& b = book();
  if (b.spare_count > 0) return static_cast<uint8_t*>(b.spare[--b.spare_count]);
  if (b.fresh_left == 0 && b.batch_count < MAX_RESERVATION_BATCHES) {
    if (void* batch = reserve(batch_bytes())) {
      b.batches[b.batch_count++] = batch;
      b.fresh = static_cast<uint8_t*>(batch);
      b.fresh_left = RESERVATION_BATCH;
    }
  }
  uint8_t* base = nullptr;
  if (b.fresh_left > 0) {
    base = b.fresh;
    b.fresh += reservation_bytes();
    --b.fresh_left;
  } else {
    base = static_cast<uint8_t*>(reserve(reservation_bytes()));
    if (!base) return nullptr;
  }
  if (mprotect(base, page_size(), PROT_READ | PROT_WRITE) != 0) {
    munmap(base, reservation_bytes());
    return nullptr;
  }
  return base;
}

// Takes back a reservation whose pages past the first are given back already.
void give_back_reservation(uint8_t* base) {
  if (book().spare_count == SPARE_RESERVATIONS) {
    munmap(base, reservation_bytes());
    return;
  }
  // The header stays readable, so that freeing a block twice still finds no block there.
  TONVEK_POISON(base + sizeof(BlockHeader), page_size() - sizeof(BlockHeader));
  book().spare[book().spare_count++] = base;
}

// Pages [from, to) of a block: dropped from memory and unusable again.
void release_pages(uint8_t* base, size_t from, size_t to) {
  if (to <= from) return;
  madvise(base + from, to - from, MADV_DONTNEED);
  mprotect(base + from, to - from, PROT_NONE);
}

}  // namespace

ServicesState::~ServicesState() {
  // A block still handed out keeps its pages: only then are the batches given back piece by piece.
  const bool all_given_back = book.blocks_in_use == 0;
  for (uint32_t i = 0; i < book.spare_count; ++i) {
    if (!all_given_back || !in_batch(book, book.spare[i])) munmap(book.spare[i], reservation_bytes());
  }
  if (all_given_back) {
    for (uint32_t i = 0; i < book.batch_count; ++i) munmap(book.batches[i], batch_bytes());
  } else if (book.fresh_left > 0) {
    munmap(book.fresh, reservation_bytes() * book.fresh_left);
  }
  for (const OpenFile& f : open_files) {
    if (f.open && f.fd >= 0) ::close(f.fd);
  }
}

// ---- Console ----

void print_char(uint8_t c) {
  service_call();
  std::fputc(c, stdout);
}

void print_text(const char* text) {
  for (const char* p = text; *p != '\0'; ++p) print_char(static_cast<uint8_t>(*p));
  std::fflush(stdout);
}

// ---- Files ----

int16_t file_open(const char* path, uint8_t mode) {
  service_call();
  const int16_t h = take_handle();
  if (h < 0) return -1;
  const int flags = (mode & 3) == 1 ? O_WRONLY : (mode & 3) == 2 ? O_RDWR : O_RDONLY;
  // Without O_NONBLOCK a FIFO with no writer would hold the open until one comes.
  const int fd = ::open(path, flags | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return -1;
  // Only a regular file: a FIFO, a device or a directory fails here at once.
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || fcntl(fd, F_SETFL, flags) != 0) {
    ::close(fd);
    return -1;
  }
  services_state().open_files[h] = OpenFile{true, fd, nullptr, 0, 0};
  return h;
}

int16_t file_open_memory(const uint8_t* data, uint32_t size) {
  service_call();
  const int16_t h = take_handle();
  if (h < 0) return -1;
  services_state().open_files[h] = OpenFile{true, -1, data, size, 0};
  return h;
}

void file_close(int16_t handle) {
  service_call();
  OpenFile* f = file_of(handle);
  if (!f) return;
  if (f->fd >= 0) ::close(f->fd);
  *f = OpenFile{};
}

uint16_t file_read(int16_t handle, void* buffer, uint16_t count) {
  service_call();
  OpenFile* f = file_of(handle);
  if (!f || count == 0) return 0;
  if (f->fd >= 0) {
    uint32_t total = 0;
    while (total < count) {
      const ssize_t n = ::read(f->fd, static_cast<uint8_t*>(buffer) + total, count - total);
      if (n <= 0) break;
      total += static_cast<uint32_t>(n);
    }
    return static_cast<uint16_t>(total);
  }
  if (f->position >= f->size) return 0;
  const int64_t left = f->size - f->position;
  const uint16_t n = static_cast<uint16_t>(left < count ? left : count);
  std::memcpy(buffer, f->data + f->position, n);
  f->position += n;
  return n;
}

int32_t file_seek(int16_t handle, int32_t offset, uint8_t origin) {
  service_call();
  OpenFile* f = file_of(handle);
  if (!f) return -1;
  if (f->fd >= 0) {
    const int whence = origin == FILE_SEEK_CURRENT ? SEEK_CUR : origin == FILE_SEEK_END ? SEEK_END : SEEK_SET;
    const off_t here = ::lseek(f->fd, 0, SEEK_CUR);
    const off_t pos = ::lseek(f->fd, offset, whence);
    if (pos < 0) return -1;
    if (pos > INT32_MAX) {
      // Positions are 32-bit: a file of 2 GiB or more is refused where its size is asked for,
      // and the position stays where it was rather than wrap.
      ::lseek(f->fd, here, SEEK_SET);
      return -1;
    }
    return static_cast<int32_t>(pos);
  }
  const int64_t base = origin == FILE_SEEK_CURRENT ? f->position : origin == FILE_SEEK_END ? f->size : 0;
  const int64_t pos = base + offset;
  if (pos < 0 || pos > INT32_MAX) return -1;
  f->position = pos;
  return static_cast<int32_t>(pos);
}

// ---- Memory blocks ----

void* mem_alloc(uint32_t size) {
  service_call();
  if (size > MEM_BLOCK_LIMIT || allocation_refused()) return nullptr;
  const size_t committed = committed_bytes(size);
  if (!within_budget(committed)) return nullptr;
  uint8_t* base = take_reservation();
  if (!base) return nullptr;
  const size_t first = page_size();
  if (committed > first && mprotect(base + first, committed - first, PROT_READ | PROT_WRITE) != 0) {
    give_back_reservation(base);
    return nullptr;
  }
  auto* header = reinterpret_cast<BlockHeader*>(base);
  header->magic = BLOCK_MAGIC;
  header->size = size;
  unpoison_block(header);
  poison_tail(header);
  book().bytes_committed += committed;
  ++book().blocks_in_use;
  return header + 1;
}

void* mem_resize(void* block, uint32_t size) {
  service_call();
  BlockHeader* header = header_of(block);
  if (!header || size > MEM_BLOCK_LIMIT) return nullptr;
  auto* base = reinterpret_cast<uint8_t*>(header);
  const size_t before = committed_bytes(header->size);
  const size_t after = committed_bytes(size);
  if (after > before) {
    // Refused, the block stays as it was.
    if (!within_budget(after - before) || mprotect(base + before, after - before, PROT_READ | PROT_WRITE) != 0) {
      return nullptr;
    }
  }
  unpoison_block(header);
  release_pages(base, after, before);
  header->size = size;
  poison_tail(header);
  book().bytes_committed = book().bytes_committed + after - before;
  return block;
}

void mem_free(void* block) {
  service_call();
  BlockHeader* header = header_of(block);
  if (!header) return;
  unpoison_block(header);
  const size_t committed = committed_bytes(header->size);
  book().bytes_committed -= committed;
  --book().blocks_in_use;
  header->magic = 0;
  auto* base = reinterpret_cast<uint8_t*>(header);
  release_pages(base, page_size(), committed);
  give_back_reservation(base);
}

void* mem_alloc_zeroed(uint32_t count, uint32_t size) {
  const uint64_t bytes = static_cast<uint64_t>(count) * size;
  if (bytes > MEM_BLOCK_LIMIT) return nullptr;
  void* block = mem_alloc(static_cast<uint32_t>(bytes));
  if (block) mem_fill(block, 0, static_cast<uint16_t>(bytes));
  return block;
}

uint32_t mem_blocks_in_use() { return book().blocks_in_use; }

uint64_t mem_bytes_in_use() { return book().bytes_committed; }

void mem_set_budget(uint64_t bytes) { book().budget = bytes; }

uint64_t mem_budget_left() {
  return book().bytes_committed < book().budget ? book().budget - book().bytes_committed : 0;
}

bool mem_reserve(uint64_t bytes) {
  if (bytes > mem_budget_left()) return false;
  book().bytes_committed += bytes;
  return true;
}

void mem_unreserve(uint64_t bytes) {
  book().bytes_committed -= bytes < book().bytes_committed ? bytes : book().bytes_committed;
}

void mem_fail_allocation_after(uint32_t countdown) { book().failure_countdown = countdown; }

bool mem_failure_pending() { return book().failure_countdown != 0; }

// ---- Byte routines ----

void mem_fill(void* dest, uint8_t value, uint16_t count) {
  auto* d = static_cast<uint8_t*>(dest);
  for (uint16_t i = 0; i < count; ++i) d[i] = value;
}

void mem_copy(void* dest, const void* source, uint16_t count) {
  auto* d = static_cast<uint8_t*>(dest);
  const auto* s = static_cast<const uint8_t*>(source);
  for (uint16_t i = 0; i < count; ++i) d[i] = s[i];
}

int16_t mem_compare(const void* a, const void* b, uint16_t count) {
  const auto* pa = static_cast<const int8_t*>(a);
  const auto* pb = static_cast<const int8_t*>(b);
  for (uint16_t i = 0; i < count; ++i) {
    if (pa[i] < pb[i]) return -1;
    if (pa[i] > pb[i]) return 1;
  }
  return 0;
}

void services_set_interrupt_point(void (*point)()) { services_state().interrupt_point = point; }

// ---- Environment and numbers ----

namespace {


// The value after "NAME=" when entry starts so, else null.
const char* entry_value(const char* entry, const char* name) {
  size_t i = 0;
  while (name[i] != '\0' && entry[i] == name[i]) ++i;
  return name[i] == '\0' && entry[i] == '=' ? entry + i + 1 : nullptr;
}

EnvFallback* find_fallback(const char* name) {
  for (EnvFallback& f : services_state().env_fallbacks) {
    if (std::strcmp(f.name, name) == 0) return &f;
  }
  return nullptr;
}

}  // namespace

const char* env_lookup(const char* name) {
  for (char** entry = environ; entry && *entry; ++entry) {
    if (const char* value = entry_value(*entry, name)) return value;
  }
  const EnvFallback* fallback = name[0] != '\0' ? find_fallback(name) : nullptr;
  return fallback ? fallback->value : nullptr;
}

bool env_set_fallback(const char* name, const char* value) {
  EnvFallback* slot = find_fallback(name);
  if (!value) {
    if (slot) *slot = EnvFallback{};
    return true;
  }
  if (!slot) slot = find_fallback("");  // a free one
  if (!slot || name[0] == '\0' || std::strlen(name) >= ENV_FALLBACK_TEXT || std::strlen(value) >= ENV_FALLBACK_TEXT) {
    return false;
  }
  std::strcpy(slot->name, name);
  std::strcpy(slot->value, value);
  return true;
}

const char* skip_blanks(const char* text) {
  if (!text) return nullptr;
  while (*text == ' ' || *text == '\t') ++text;
  return *text == '\0' ? nullptr : text;
}

uint8_t digit_value(uint8_t c, int16_t radix) {
  if (c >= 'A' && c <= 'Z') c = static_cast<uint8_t>(c + ('a' - 'A'));
  int v;
  if (radix <= 10) {
    v = static_cast<uint8_t>(c - '0');
  } else if (c >= '0' && c <= '9') {
    v = c - '0';
  } else if (c >= 'a' && c <= 'z') {
    v = c - 'a' + 10;
  } else {
    v = radix;
  }
  if (v < radix) return static_cast<uint8_t>(v);
  // "No digit" is the radix itself; a radix beyond 8 bits saturates instead of wrapping
  // to a small value that would pass for a digit.
  return static_cast<uint8_t>(radix < UINT8_MAX ? radix : UINT8_MAX);
}

namespace {
constexpr uint8_t MAX_DIGIT_VALUE = 35;  // 'z'
}  // namespace

uint32_t parse_number(const char* text, const char** end, int16_t radix) {
  const char* p = skip_blanks(text);
  if (!p) return 0;
  uint32_t value = 0;
  for (;;) {
    const uint8_t d = digit_value(static_cast<uint8_t>(*p), radix);
    if (d >= radix || d > MAX_DIGIT_VALUE) break;
    value = value * static_cast<uint32_t>(radix) + d;
    ++p;
  }
  if (end) *end = p;
  return value;
}
