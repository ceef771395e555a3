// Cursors: a result's first batch, the rest kept for getMore (bounded in
// number, age and batch bytes), and killCursors.

#include "depo/tel/internal/komut.h"

#include "norvel_map/bson.h"

namespace depo::tel {

namespace {

constexpr std::size_t kPartiBaytSiniri = 16 * 1024 * 1024;
constexpr std::size_t kAzamiImlec = 10'000;  // open cursors kept at once
constexpr auto kImlecOmru = std::chrono::minutes(10);

std::size_t yaklasikBoyut(const NorvelMap& b) { return norvel::BsonYaz(b).size(); }

}  // namespace

// The first batch of a result; the rest waits in a cursor for getMore.
NorvelMap KomutIsleyici::Ic::imlecCevabi(const std::string& ns, std::vector<NorvelMap> belgeler,
                                         std::int64_t partiBoyutu, bool tekParti, const char* partiAdi) {
  std::deque<NorvelMap> kuyruk(std::make_move_iterator(belgeler.begin()),
                               std::make_move_iterator(belgeler.end()));
  NorvelListe parti = partiAl(kuyruk, partiBoyutu);
  std::int64_t id = 0;
  if (!kuyruk.empty() && !tekParti) {
    id = sonrakiImlec.fetch_add(1);
    std::lock_guard kilit(imlecKilit);
    eskiImlecleriTemizle();
    imlecler.emplace(id, Imlec{ns, std::move(kuyruk), std::chrono::steady_clock::now()});
  }
  return NorvelMap{{"cursor", NorvelMap{{"id", id}, {"ns", ns}, {partiAdi, std::move(parti)}}}, {"ok", 1.0}};
}

NorvelListe KomutIsleyici::Ic::partiAl(std::deque<NorvelMap>& kuyruk, std::int64_t partiBoyutu) {
  NorvelListe parti;
  std::size_t bayt = 0;
  while (!kuyruk.empty() && (partiBoyutu <= 0 || static_cast<std::int64_t>(parti.size()) < partiBoyutu)) {
    std::size_t n = yaklasikBoyut(kuyruk.front());
    if (!parti.empty() && bayt + n > kPartiBaytSiniri) break;
    bayt += n;
    parti.emplace_back(std::move(kuyruk.front()));
    kuyruk.pop_front();
  }
  return parti;
}

// Caller holds imlecKilit.
void KomutIsleyici::Ic::eskiImlecleriTemizle() {
  const auto simdi = std::chrono::steady_clock::now();
  for (auto it = imlecler.begin(); it != imlecler.end();) {
    it = simdi - it->second.sonKullanim > kImlecOmru ? imlecler.erase(it) : std::next(it);
  }
  while (imlecler.size() >= kAzamiImlec) imlecler.erase(imlecler.begin());
}

namespace ic {

NorvelMap getMoreKomutu(Komut& komut) {
  NorvelMap& govde = komut.govde;
  KomutIsleyici::Ic& ic = komut.ic;
  const NorvelDeger* idD = govde.bul("getMore");
  auto id = idD ? idD->sayi() : std::nullopt;
  if (!id) return hataBelgesi(14, "getMore needs a cursor id");
  const std::int64_t imlecId = static_cast<std::int64_t>(*id);
  std::int64_t parti = sayiAl(govde, "batchSize").value_or(0);
  std::lock_guard kilit(ic.imlecKilit);
  auto it = ic.imlecler.find(imlecId);
  if (it == ic.imlecler.end()) {
    return hataBelgesi(43, "cursor id " + std::to_string(imlecId) + " not found");
  }
  NorvelListe sonraki = Ic::partiAl(it->second.kalan, parti);
  std::string ns = it->second.ns;
  std::int64_t kalanId = imlecId;
  if (it->second.kalan.empty()) {
    ic.imlecler.erase(it);
    kalanId = 0;
  } else {
    it->second.sonKullanim = std::chrono::steady_clock::now();
  }
  return NorvelMap{{"cursor", NorvelMap{{"id", kalanId}, {"ns", ns}, {"nextBatch", std::move(sonraki)}}},
                   {"ok", 1.0}};
}

NorvelMap killCursorsKomutu(Komut& komut) {
  NorvelMap& govde = komut.govde;
  KomutIsleyici::Ic& ic = komut.ic;
  NorvelListe oldurulen;
  if (const NorvelListe* l = listeAl(govde, "cursors")) {
    std::lock_guard kilit(ic.imlecKilit);
    for (const auto& e : *l) {
      if (auto s = e.sayi()) {
        auto id = static_cast<std::int64_t>(*s);
        if (ic.imlecler.erase(id) > 0) oldurulen.emplace_back(id);
      }
    }
  }
  return NorvelMap{{"cursorsKilled", std::move(oldurulen)}, {"cursorsNotFound", NorvelListe{}},
                   {"cursorsAlive", NorvelListe{}}, {"cursorsUnknown", NorvelListe{}}, {"ok", 1.0}};
}

}  // namespace ic
}  // namespace depo::tel
