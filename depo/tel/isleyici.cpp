// The handler's databases (opened on first use, the least recently used
// closed past a bound) and the logical sessions clients name.

#include "depo/tel/internal/komut.h"

#include <algorithm>
#include <filesystem>

namespace depo::tel {

using ic::mapAl;
using ic::NorvelDeger;
using ic::NorvelTarih;

KomutIsleyici::KomutIsleyici(std::string dizin, AcmaSecenek secenek) : ic_(std::make_unique<Ic>()) {
  ic_->dizin = std::move(dizin);
  ic_->secenek = secenek;
}

KomutIsleyici::~KomutIsleyici() = default;

std::int32_t KomutIsleyici::baglantiAc() { return ic_->baglantiSayac.fetch_add(1); }

void KomutIsleyici::Ic::oturumKullanildi(const NorvelMap& govde) {
  const NorvelMap* lsid = mapAl(govde, "lsid");
  const NorvelDeger* id = lsid ? lsid->bul("id") : nullptr;
  const auto* ikili = id ? id->al<norvel::NorvelIkili>() : nullptr;
  if (!ikili || ikili->altTur != 4 || ikili->veri.size() != 16) return;
  const auto simdi = std::chrono::system_clock::now();
  std::lock_guard kilit(oturumKilit);
  oturumlar[ikili->veri] = simdi;
  if (oturumlar.size() > kAzamiOturum) oturumlariBuda(simdi);
}

void KomutIsleyici::Ic::oturumlariBitir(const NorvelListe& idler) {
  std::lock_guard kilit(oturumKilit);
  for (const auto& e : idler) {
    const NorvelDeger* id = e.map() ? e.map()->bul("id") : nullptr;
    if (const auto* ikili = id ? id->al<norvel::NorvelIkili>() : nullptr) oturumlar.erase(ikili->veri);
  }
}

// $listLocalSessions' documents. No session has a user (the store has no
// authentication): uid is the SHA-256 of the empty user name, as on a
// server without users.
std::vector<NorvelMap> KomutIsleyici::Ic::yerelOturumlar() {
  static const std::string kKullanicisiz =
      "\xe3\xb0\xc4\x42\x98\xfc\x1c\x14\x9a\xfb\xf4\xc8\x99\x6f\xb9\x24"
      "\x27\xae\x41\xe4\x64\x9b\x93\x4c\xa4\x95\x99\x1b\x78\x52\xb8\x55";
  const auto simdi = std::chrono::system_clock::now();
  std::lock_guard kilit(oturumKilit);
  oturumlariBuda(simdi);
  std::vector<NorvelMap> sonuc;
  sonuc.reserve(oturumlar.size());
  for (const auto& [id, zaman] : oturumlar) {
    sonuc.push_back(NorvelMap{
        {"_id", NorvelMap{{"id", norvel::NorvelIkili{4, id}}, {"uid", norvel::NorvelIkili{0, kKullanicisiz}}}},
        {"lastUse", NorvelTarih{std::chrono::duration_cast<std::chrono::milliseconds>(zaman.time_since_epoch()).count()}}});
  }
  return sonuc;
}

// Caller holds oturumKilit. Past the bound, the oldest tenth goes at once
// so that the scan is rare.
void KomutIsleyici::Ic::oturumlariBuda(std::chrono::system_clock::time_point simdi) {
  std::erase_if(oturumlar, [&](const auto& o) { return simdi - o.second > kOturumOmru; });
  if (oturumlar.size() <= kAzamiOturum) return;
  std::vector<std::chrono::system_clock::time_point> zamanlar;
  zamanlar.reserve(oturumlar.size());
  for (const auto& o : oturumlar) zamanlar.push_back(o.second);
  const std::size_t silinecek = oturumlar.size() - kAzamiOturum * 9 / 10;
  std::nth_element(zamanlar.begin(), zamanlar.begin() + static_cast<std::ptrdiff_t>(silinecek - 1), zamanlar.end());
  const auto sinir = zamanlar[silinecek - 1];
  std::erase_if(oturumlar, [&](const auto& o) { return o.second <= sinir; });
}

// The databases of the directory that hold at least one collection (a
// server lists no empty database), with their size on disk.
Expected<std::vector<std::pair<std::string, std::int64_t>>> KomutIsleyici::Ic::vtAdlari() {
  std::vector<std::pair<std::string, std::int64_t>> sonuc;
  std::error_code hk;
  std::vector<std::string> adlar;
  for (const auto& e : std::filesystem::directory_iterator(dizin, hk)) {
    if (e.path().extension() != ".sqlite") continue;
    adlar.push_back(e.path().stem().string());
  }
  std::sort(adlar.begin(), adlar.end());
  for (const auto& ad : adlar) {
    auto v = vt(ad);
    if (!v) continue;  // a file whose name is no database name
    auto k = (*v)->koleksiyonlar();
    if (!k) return k.error();
    if (k->empty()) continue;
    sonuc.emplace_back(ad, dosyaBoyutu(ad));
  }
  return sonuc;
}

std::int64_t KomutIsleyici::Ic::dosyaBoyutu(const std::string& vtAd) const {
  std::int64_t toplam = 0;
  for (const char* ek : {".sqlite", ".sqlite-wal"}) {
    std::error_code hk;
    auto n = std::filesystem::file_size(std::filesystem::path(dizin) / (vtAd + ek), hk);
    if (!hk) toplam += static_cast<std::int64_t>(n);
  }
  return toplam;
}

// The database named `ad`, open for as long as the caller holds it.
Expected<std::shared_ptr<Veritabani>> KomutIsleyici::Ic::vt(const std::string& ad) {
  if (ad.empty() || ad.find_first_of("/\\. \"$\0", 0, 7) != std::string::npos || ad.size() > 64) {
    return DepoHata{DepoKod::gecersiz, 73, "Invalid database name: '" + ad + "'"};
  }
  std::shared_ptr<Veritabani> kapanacak;  // closed after the lock is let go
  std::lock_guard kilit(vtKilit);
  auto it = vtler.find(ad);
  if (it == vtler.end()) {
    auto acilan = Veritabani::Ac(dizin, ad, secenek);
    if (!acilan) return acilan.error();
    it = vtler.emplace(ad, AcikVt{std::shared_ptr<Veritabani>(std::move(*acilan))}).first;
    if (vtler.size() > kAzamiAcikVt) kapanacak = enEskiBostakiniCikar(it);
  }
  it->second.sonKullanim = ++vtKullanimSayaci;
  return it->second.vt;
}

// Caller holds vtKilit. Takes out the least recently used database that
// only the table holds (none when every one is in use), other than `yeni`.
std::shared_ptr<Veritabani> KomutIsleyici::Ic::enEskiBostakiniCikar(std::map<std::string, AcikVt>::iterator yeni) {
  auto secilen = vtler.end();
  for (auto i = vtler.begin(); i != vtler.end(); ++i) {
    if (i == yeni || i->second.vt.use_count() > 1) continue;
    if (secilen == vtler.end() || i->second.sonKullanim < secilen->second.sonKullanim) secilen = i;
  }
  if (secilen == vtler.end()) return nullptr;
  std::shared_ptr<Veritabani> cikan = std::move(secilen->second.vt);
  vtler.erase(secilen);
  return cikan;
}

}  // namespace depo::tel
