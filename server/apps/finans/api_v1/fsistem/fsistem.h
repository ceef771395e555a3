#pragma once
// Systems: shared ledgers with one owner and a list of members. A system is a
// document of the finance collection with tur "sistem", stored beside the
// records that name it in their sistemId.

#include <optional>
#include <string>

#include "apps/finans/api_v1/ortak/cerceve.h"
#include "apps/finans/api_v1/ortak/sistem_belgesi.h"
#include "norvel_map/norvel_map.h"
#include "sistem/web/web.h"

namespace fsistem {

// Registers /sistem/olustur, /sistem/listele, /sistem/guncelle, /sistem/sil,
// /sistem/uye-ekle and /sistem/uye-cikar (POST) on the /finans group, in this
// order.
void Ayarla(web::Grup& grup);

web::HataOpt sistemOlustur(finans_cerceve::Baglam& b);
web::HataOpt sistemListele(finans_cerceve::Baglam& b);
web::HataOpt sistemGuncelle(finans_cerceve::Baglam& b);
web::HataOpt sistemSil(finans_cerceve::Baglam& b);
web::HataOpt sistemUyeEkle(finans_cerceve::Baglam& b);
web::HataOpt sistemUyeCikar(finans_cerceve::Baglam& b);

// --- pure pieces, tested on their own ---

// The display data of a new system from the creation body: "ad", "aciklama",
// "renk", "ikon" when they are texts; an empty or non-text ad, renk or ikon
// falls back to "Yeni Finans Sistemi", "#1890ff" and "wallet".
finans_belge::SistemVerisi olusturmaVerisi(const std::optional<norvel::NorvelMap>& govde);

// The $set of an update: guncellemeTarihi = `simdi`, and "veri.<name>" for
// every member of the body's "veri" when it is an object. Nothing else of the
// body can reach the document.
norvel::NorvelMap guncellemeSeti(const norvel::NorvelMap& govde, norvel::NorvelSaat simdi);

}  // namespace fsistem
