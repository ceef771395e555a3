#pragma once
// For tests: BSON spelled by hand, little-endian as the format wants.

#include <cstdint>
#include <string>

namespace norvel::test {

inline std::string i32(std::int32_t v) {
  std::string s(4, '\0');
  for (int i = 0; i < 4; ++i) s[i] = static_cast<char>(static_cast<std::uint32_t>(v) >> (8 * i));
  return s;
}

inline std::string i64(std::int64_t v) {
  std::string s(8, '\0');
  for (int i = 0; i < 8; ++i) s[i] = static_cast<char>(static_cast<std::uint64_t>(v) >> (8 * i));
  return s;
}

// A document around the given element bytes, with a correct length.
inline std::string belge(const std::string& ogeler) {
  return i32(static_cast<std::int32_t>(ogeler.size() + 5)) + ogeler + '\0';
}

}  // namespace norvel::test
