#pragma once
// For the fuzz targets of the query and pipeline code: whatever an input of at
// most 64 KiB asks for, its work ends within a second. The store's deadline
// (half a second here) is checked inside every loop that an input can make
// long, so a loop that misses it runs past the second and is a finding.

#include <chrono>
#include <cstddef>
#include <cstdlib>

#include "depo/deger/sure.h"

class SureDenetimi {
 public:
  static constexpr std::size_t kAzamiBoyut = 64 * 1024;
  explicit SureDenetimi(std::size_t boyut)
      : boyut_(boyut), bas_(std::chrono::steady_clock::now()), sinir_(bas_ + std::chrono::milliseconds(500)) {}
  ~SureDenetimi() {
    if (boyut_ <= kAzamiBoyut && std::chrono::steady_clock::now() - bas_ > std::chrono::seconds(1)) std::abort();
  }
  SureDenetimi(const SureDenetimi&) = delete;
  SureDenetimi& operator=(const SureDenetimi&) = delete;

 private:
  std::size_t boyut_;
  std::chrono::steady_clock::time_point bas_;
  depo::SureSiniri sinir_;
};
