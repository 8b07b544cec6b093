// A sink that keeps every frame it is given, for tests that look at what a render produced.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "host/sink.h"

namespace test_support {

class CaptureSink : public audio::AudioSink {
 public:
  explicit CaptureSink(std::vector<int16_t>* frames) : frames_(frames) {}
  bool write(const int16_t* frames, size_t count) override {
    frames_->insert(frames_->end(), frames, frames + count * audio::OUTPUT_CHANNELS);
    return true;
  }
  bool finish() override { return true; }

 private:
  std::vector<int16_t>* frames_;
};

}  // namespace test_support
