// The JSON reader on arbitrary bytes. Whatever it accepts, the writer must
// write, and the writer's output must read back to a value that writes the
// same text (the reader and writer agree on every value).
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "norvel_map/json.h"

// The exact-number reading of request bodies too: it refuses no text the
// plain reading takes except by naming a number, and what it reads writes
// as a text it reads again.
void tamSayilarla(std::string_view metin, bool duzOkundu) {
  const norvel::JsonSecenekleri tam{.ondalikNesnesi = true, .tamOndalik = true, .tamTamsayi = true};
  const auto izin = [](std::size_t) { return true; };
  auto deger = norvel::JsonOku(metin, izin, tam);
  if (!deger) {
    if (duzOkundu && !deger.error().sayiHatasi) std::abort();
    return;
  }
  if (!norvel::JsonOku(norvel::JsonYaz(*deger), izin, tam)) std::abort();
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* veri, std::size_t boyut) {
  std::string_view metin(reinterpret_cast<const char*>(veri), boyut);
  auto deger = norvel::JsonOku(metin);
  tamSayilarla(metin, deger.has_value());
  if (!deger) return 0;
  std::string yazilan = norvel::JsonYaz(*deger);
  auto tekrar = norvel::JsonOku(yazilan);
  if (!tekrar) std::abort();
  if (norvel::JsonYaz(*tekrar) != yazilan) std::abort();
  return 0;
}
