#include "loader/sample_loop.h"

#include "driver/driver.h"
#include "loader/load_report.h"

void loader_set_loop(Sample& s, uint32_t number, uint32_t start, uint32_t end) {
  if (end > s.length) {
    report_note("sample %u loop end past the sample's end: clamped", number);
    end = s.length;
  }
  // In 64 bits: a start near 4 GiB must not wrap round to look small.
  if (uint64_t{start} + 1 >= end) {
    report_note("sample %u loop dropped: it starts at or past its end", number);
    return;
  }
  s.loop_start = start;
  s.loop_end = end;
  s.flags |= SAMPLE_LOOP;
}
