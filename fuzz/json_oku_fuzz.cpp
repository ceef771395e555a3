// The JSON reader on arbitrary bytes. Whatever it accepts, the writer must
// write, and the writer's output must read back to a value that writes the
// same text (the reader and writer agree on every value).
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "norvel_map/json.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* veri, std::size_t boyut) {
  std::string_view metin(reinterpret_cast<const char*>(veri), boyut);
  auto deger = norvel::JsonOku(metin);
  if (!deger) return 0;
  std::string yazilan = norvel::JsonYaz(*deger);
  auto tekrar = norvel::JsonOku(yazilan);
  if (!tekrar) std::abort();
  if (norvel::JsonYaz(*tekrar) != yazilan) std::abort();
  return 0;
}
