// The settings-file parser on arbitrary bytes: a flat map or an error,
// never a crash.
#include <cstdint>
#include <string_view>

#include "envfile/envfile.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* veri, std::size_t boyut) {
  (void)envfile::Unmarshal(std::string_view(reinterpret_cast<const char*>(veri), boyut));
  return 0;
}
