#pragma once
// The response envelope {"durum": {...}, "sonuc": ...} that every API call
// under /finans answers with, and the status-text table.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "sistem/norvel_ctx/norvel_hata/norvel_hata.h"
#include "norvel_map/norvel_map.h"

namespace norvel_cevap_cls {

struct NorvelDurum {
  std::optional<std::int64_t> Kodu;  // null while unset
  bool Tamamlandi = false;
  std::string Mesaj;
  bool Hata = false;
  norvel_hata::ArrayNorvelHata Hatalar;
};

class NorvelCevap {
 public:
  NorvelDurum Durum;
  std::optional<norvel::NorvelDeger> Sonuc;  // null while unset

  // Stores the code in Durum.Kodu; the HTTP status is the handler's business.
  void AyarlaDurumKodu(int kod) { Durum.Kodu = kod; }
  // {"durum":{"kodu":..,"tamamlandi":..,"mesaj":..,"hata":..,"hatalar":..},"sonuc":..}
  std::string Json() const;
};

// The text of a status code from the 12-entry table, else "Durum Bilinmiyor".
std::string_view DurumMesajiAl(std::int64_t kod) noexcept;

}  // namespace norvel_cevap_cls
