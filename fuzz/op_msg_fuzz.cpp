// Wire messages of norvel-depo on arbitrary bytes: the input is everything
// after the 16-byte header (its first byte picks OP_MSG or the legacy
// OP_QUERY), so the fuzzer spends its time on sections, flags and documents
// rather than on the length field. Commands run against a store in a fresh
// temporary directory. Nothing may crash; a reply must be a whole message
// whose document decodes.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "depo/tel/tel.h"
#include "norvel_map/bson.h"

namespace {

depo::tel::KomutIsleyici& isleyici() {
  static auto* i = [] {
    const auto dizin = std::filesystem::temp_directory_path() / ("norvel-fuzz-op-msg-" + std::to_string(::getpid()));
    std::filesystem::remove_all(dizin);
    depo::AcmaSecenek s;
    s.ttlAraligiSaniye = 0;
    return new depo::tel::KomutIsleyici(dizin.string(), s);
  }();
  return *i;
}

std::uint32_t oku32(std::string_view s, std::size_t i) {
  std::uint32_t v = 0;
  for (int k = 3; k >= 0; --k) v = (v << 8) | static_cast<std::uint8_t>(s[i + static_cast<std::size_t>(k)]);
  return v;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* veri, std::size_t boyut) {
  if (boyut < 1 || boyut > 1 << 20) return 0;
  const bool eski = (veri[0] & 0x80) != 0;
  const std::int32_t op = eski ? 2004 : 2013;
  std::string mesaj(16, '\0');
  mesaj.append(reinterpret_cast<const char*>(veri) + 1, boyut - 1);
  const auto n = static_cast<std::uint32_t>(mesaj.size());
  for (int k = 0; k < 4; ++k) {
    mesaj[static_cast<std::size_t>(k)] = static_cast<char>(n >> (8 * k));
    mesaj[static_cast<std::size_t>(12 + k)] = static_cast<char>(static_cast<std::uint32_t>(op) >> (8 * k));
  }
  auto cevap = isleyici().mesajIsle(mesaj);
  if (!cevap || !*cevap) return 0;
  const std::string& c = **cevap;
  if (c.size() < 21 || oku32(c, 0) != c.size()) std::abort();
  // OP_MSG: flags and a body section; OP_REPLY: its 20-byte preamble.
  const std::size_t bas = oku32(c, 12) == 2013 ? 21 : 36;
  if (c.size() < bas || !norvel::BsonOku(std::string_view(c).substr(bas))) std::abort();
  return 0;
}
