#include <algorithm>
#include <array>
#include <string_view>

#include "apps/finans/api_v1/kayit/kayit.h"

namespace kayit {

namespace {

// The record types that the add operations accept; compared exactly, case
// included. Kept sorted at compile time for a binary search.
constexpr std::array<std::string_view, 63> kDesteklenenTurler = [] {
  std::array<std::string_view, 63> t = {
      "sistem",        "hesap",           "hesapGrubu",      "kategori",       "kayit",
      "etiket",        "butceLimiti",     "taksit",          "paraBirimi",     "panoDuzeni",
      "sinirlama",     "bildirimKurali",  "sablon",          "sablonKategorisi",
      "sablonCalistirmaKaydi",            "abonelik",        "borc",           "hedef",
      "varlik",        "sigorta",         "garanti",         "fatura",         "isOrtagi",
      "calisan",       "maasOdemesi",     "vergiDonemi",     "sozlesme",       "masrafIadeTalebi",
      "hatirlatma",    "netDegerAnligi",  "stokKategori",    "stokBirim",      "urun",
      "stokHareket",   "satis",           "abonelikKategorisi",                "musteri",
      "musteriKategori", "musteriSegment", "lead",           "firsat",         "etkilesim",
      "urunAgaci",     "uretimEmri",      "malzemeTalep",    "uretimIstasyonu", "calisanHRM",
      "departman",     "pozisyon",        "calismaModeli",   "izinTalep",      "devamsizlik",
      "performansHedef", "tedarikci",     "satinAlmaEmri",   "sevkiyat",       "depo",
      "proje",         "gorev",           "zamanKayit",      "teklif",         "musteriSiparis",
      "ozelTip",
  };
  std::sort(t.begin(), t.end());
  return t;
}();

}  // namespace

bool desteklenenTur(std::string_view tur) noexcept {
  return std::binary_search(kDesteklenenTurler.begin(), kDesteklenenTurler.end(), tur);
}

}  // namespace kayit
