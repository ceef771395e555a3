// The pure pieces of the systems handlers: what a request may write.

#include "apps/finans/api_v1/fsistem/fsistem.h"
#include "apps/finans/api_v1/ortak/govde.h"

namespace fsistem {

using finans_govde::metinAl;
using norvel::NorvelDeger;
using norvel::NorvelMap;

finans_belge::SistemVerisi olusturmaVerisi(const std::optional<NorvelMap>& govde) {
  finans_belge::SistemVerisi veri{metinAl(govde, "ad"), metinAl(govde, "aciklama"), metinAl(govde, "renk"),
                                  metinAl(govde, "ikon")};
  if (veri.ad.empty()) veri.ad = "Yeni Finans Sistemi";
  if (veri.renk.empty()) veri.renk = "#1890ff";
  if (veri.ikon.empty()) veri.ikon = "wallet";
  return veri;
}

NorvelMap guncellemeSeti(const NorvelMap& govde, norvel::NorvelSaat simdi) {
  NorvelMap set{{"guncellemeTarihi", simdi}};
  const NorvelDeger* veri = govde.bul("veri");
  if (veri != nullptr && veri->map() != nullptr) {
    // Member by member, so members the request does not name keep their
    // values. A name the store cannot take as a path ("", "$x", "a..b")
    // makes the update fail with the store's own text.
    for (const auto& [ad, deger] : *veri->map()) set.ayarla("veri." + ad, deger);
  }
  return set;
}

}  // namespace fsistem
