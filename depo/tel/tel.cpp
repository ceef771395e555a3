#include "depo/tel/tel.h"

#include <atomic>
#include <chrono>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <unordered_map>

#include "sistem/norvel_map/bson.h"

namespace depo::tel {

namespace {

using norvel::NorvelTarih;

constexpr std::int32_t kOpReply = 1;
constexpr std::int32_t kOpQuery = 2004;
constexpr std::int32_t kOpMsg = 2013;
constexpr std::uint32_t kChecksumVar = 1u << 0;
constexpr std::uint32_t kDahaGelecek = 1u << 1;
constexpr std::int64_t kIlkParti = 101;          // a server's default first batch
constexpr std::size_t kPartiBaytSiniri = 16 * 1024 * 1024;
constexpr std::size_t kAzamiImlec = 10'000;      // open cursors kept at once
constexpr auto kImlecOmru = std::chrono::minutes(10);

std::int32_t oku32(std::string_view s, std::size_t i) {
  std::uint32_t v = 0;
  for (int k = 3; k >= 0; --k) v = (v << 8) | static_cast<std::uint8_t>(s[i + k]);
  return static_cast<std::int32_t>(v);
}

void yaz32(std::string& s, std::int32_t v) {
  auto u = static_cast<std::uint32_t>(v);
  for (int k = 0; k < 4; ++k) s.push_back(static_cast<char>((u >> (8 * k)) & 0xFF));
}

void yaz64(std::string& s, std::int64_t v) {
  auto u = static_cast<std::uint64_t>(v);
  for (int k = 0; k < 8; ++k) s.push_back(static_cast<char>((u >> (8 * k)) & 0xFF));
}

DepoHata protokolHatasi(std::string mesaj) { return DepoHata{DepoKod::gecersiz, 2, std::move(mesaj)}; }

// A BSON document at `i` inside `s`: its bytes, bounds-checked.
Expected<std::string_view> belgeDilimi(std::string_view s, std::size_t i) {
  if (i + 5 > s.size()) return protokolHatasi("truncated BSON document in message");
  std::int32_t n = oku32(s, i);
  if (n < 5 || static_cast<std::size_t>(n) > s.size() - i) return protokolHatasi("bad BSON document length");
  return s.substr(i, static_cast<std::size_t>(n));
}

Expected<NorvelMap> belgeOku(std::string_view bayt) {
  auto b = norvel::BsonOku(bayt, kAzamiDerinlik + 20);
  if (!b) return protokolHatasi("invalid BSON: " + b.error().mesaj);
  return std::move(*b);
}

std::string_view kodAdi(int kod) {
  switch (kod) {
    case 2: return "BadValue";
    case 9: return "FailedToParse";
    case 11000: return "DuplicateKey";
    case 14: return "TypeMismatch";
    case 26: return "NamespaceNotFound";
    case 43: return "CursorNotFound";
    case 59: return "CommandNotFound";
    case 85: return "IndexOptionsConflict";
    case 86: return "IndexKeySpecsConflict";
    case 115: return "CommandNotSupported";
    case 292: return "QueryExceededMemoryLimitNoDiskUseAllowed";
    default: return "";
  }
}

NorvelMap hataBelgesi(const DepoHata& h) {
  NorvelMap m{{"ok", 0.0}, {"errmsg", h.mesaj}, {"code", std::int32_t{h.mongoKodu}}};
  if (auto ad = kodAdi(h.mongoKodu); !ad.empty()) m.ayarla("codeName", std::string(ad));
  return m;
}

NorvelMap hataBelgesi(int kod, std::string mesaj) {
  return hataBelgesi(DepoHata{DepoKod::gecersiz, kod, std::move(mesaj)});
}

const NorvelMap* mapAl(const NorvelMap& m, std::string_view k) {
  const NorvelDeger* d = m.bul(k);
  return d ? d->map() : nullptr;
}

const NorvelListe* listeAl(const NorvelMap& m, std::string_view k) {
  const NorvelDeger* d = m.bul(k);
  return d ? d->liste() : nullptr;
}

std::optional<std::int64_t> sayiAl(const NorvelMap& m, std::string_view k) {
  const NorvelDeger* d = m.bul(k);
  if (!d) return std::nullopt;
  auto s = d->sayi();
  if (!s) return std::nullopt;
  return static_cast<std::int64_t>(*s);
}

bool dogruMu(const NorvelMap& m, std::string_view k, bool varsayilan) {
  const NorvelDeger* d = m.bul(k);
  if (!d || d->bosMu()) return varsayilan;
  if (const bool* b = d->mantiksal()) return *b;
  if (auto s = d->sayi()) return *s != 0;
  return varsayilan;
}

// One entry of a write command's writeErrors: the statement's position and
// the store's code and text.
NorvelMap yazmaHatasi(std::size_t sira, const DepoHata& h) {
  return NorvelMap{{"index", static_cast<std::int32_t>(sira)}, {"code", std::int32_t{h.mongoKodu}}, {"errmsg", h.mesaj}};
}

std::string metinAl(const NorvelMap& m, std::string_view k) {
  const NorvelDeger* d = m.bul(k);
  const std::string* s = d ? d->metin() : nullptr;
  return s ? *s : std::string();
}

struct Imlec {
  std::string ns;
  std::deque<NorvelMap> kalan;
  std::chrono::steady_clock::time_point sonKullanim;
};

std::size_t yaklasikBoyut(const NorvelMap& b) { return norvel::BsonYaz(b).size(); }

}  // namespace

struct KomutIsleyici::Ic {
  std::string dizin;
  AcmaSecenek secenek;

  std::mutex vtKilit;
  std::map<std::string, std::unique_ptr<Veritabani>> vtler;

  std::mutex imlecKilit;
  std::unordered_map<std::int64_t, Imlec> imlecler;
  std::atomic<std::int64_t> sonrakiImlec{1};
  std::atomic<std::int32_t> sonrakiIstek{1};
  std::atomic<std::int32_t> baglantiSayac{1};

  Expected<Veritabani*> vt(const std::string& ad) {
    if (ad.empty() || ad.find_first_of("/\\. \"$\0", 0, 7) != std::string::npos || ad.size() > 64) {
      return DepoHata{DepoKod::gecersiz, 73, "Invalid database name: '" + ad + "'"};
    }
    std::lock_guard kilit(vtKilit);
    auto it = vtler.find(ad);
    if (it != vtler.end()) return it->second.get();
    auto acilan = Veritabani::Ac(dizin, ad, secenek);
    if (!acilan) return acilan.error();
    Veritabani* p = acilan->get();
    vtler.emplace(ad, std::move(*acilan));
    return p;
  }

  // The first batch of a result; the rest waits in a cursor for getMore.
  NorvelMap imlecCevabi(const std::string& ns, std::vector<NorvelMap> belgeler, std::int64_t partiBoyutu,
                        bool tekParti, const char* partiAdi = "firstBatch") {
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

  static NorvelListe partiAl(std::deque<NorvelMap>& kuyruk, std::int64_t partiBoyutu) {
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
  void eskiImlecleriTemizle() {
    const auto simdi = std::chrono::steady_clock::now();
    for (auto it = imlecler.begin(); it != imlecler.end();) {
      it = simdi - it->second.sonKullanim > kImlecOmru ? imlecler.erase(it) : std::next(it);
    }
    while (imlecler.size() >= kAzamiImlec) imlecler.erase(imlecler.begin());
  }
};

KomutIsleyici::KomutIsleyici(std::string dizin, AcmaSecenek secenek) : ic_(std::make_unique<Ic>()) {
  ic_->dizin = std::move(dizin);
  ic_->secenek = secenek;
}

KomutIsleyici::~KomutIsleyici() = default;

namespace {

NorvelMap merhaba(bool eskiAd, std::int32_t baglanti) {
  NorvelMap m;
  if (eskiAd) {
    m.ayarla("ismaster", true);
  } else {
    m.ayarla("isWritablePrimary", true);
  }
  m.ayarla("helloOk", true);
  m.ayarla("maxBsonObjectSize", std::int32_t{16 * 1024 * 1024});
  m.ayarla("maxMessageSizeBytes", std::int32_t{kAzamiMesaj});
  m.ayarla("maxWriteBatchSize", std::int32_t{100'000});
  m.ayarla("localTime", NorvelTarih{std::chrono::duration_cast<std::chrono::milliseconds>(
                                        std::chrono::system_clock::now().time_since_epoch())
                                        .count()});
  m.ayarla("logicalSessionTimeoutMinutes", std::int32_t{30});
  m.ayarla("connectionId", baglanti);
  m.ayarla("minWireVersion", std::int32_t{0});
  m.ayarla("maxWireVersion", std::int32_t{17});
  m.ayarla("readOnly", false);
  m.ayarla("ok", 1.0);
  return m;
}

}  // namespace

NorvelMap KomutIsleyici::komut(const std::string& veritabani, NorvelMap govde) {
  if (govde.empty()) return hataBelgesi(59, "no such command: ''");
  const std::string ad = govde.begin()->first;
  const NorvelDeger& arguman = govde.begin()->second;
  auto& ic = *ic_;

  if (ad == "hello" || ad == "isMaster" || ad == "ismaster") {
    return merhaba(ad != "hello", ic.baglantiSayac.load());
  }
  if (ad == "ping" || ad == "endSessions" || ad == "killAllSessions") return NorvelMap{{"ok", 1.0}};
  if (ad == "buildInfo" || ad == "buildinfo") {
    return NorvelMap{{"version", "6.0.0"},
                     {"versionArray", NorvelListe{std::int32_t{6}, std::int32_t{0}, std::int32_t{0}, std::int32_t{0}}},
                     {"gitVersion", "norvel-depo"},
                     {"maxBsonObjectSize", std::int32_t{16 * 1024 * 1024}},
                     {"ok", 1.0}};
  }
  if (ad == "getMore") {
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
  if (ad == "killCursors") {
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

  auto vt = ic.vt(veritabani);
  if (!vt) return hataBelgesi(vt.error());

  if (ad == "listCollections") {
    auto adlar = (*vt)->koleksiyonlar();
    if (!adlar) return hataBelgesi(adlar.error());
    std::string filtreAd;
    if (const NorvelMap* f = mapAl(govde, "filter")) filtreAd = metinAl(*f, "name");
    std::vector<NorvelMap> belgeler;
    for (const auto& k : *adlar) {
      if (!filtreAd.empty() && k != filtreAd) continue;
      belgeler.push_back(NorvelMap{{"name", k},
                                   {"type", "collection"},
                                   {"options", NorvelMap{}},
                                   {"info", NorvelMap{{"readOnly", false}}},
                                   {"idIndex", NorvelMap{{"v", std::int32_t{2}}, {"key", NorvelMap{{"_id", std::int32_t{1}}}},
                                                         {"name", "_id_"}}}});
    }
    return ic.imlecCevabi(veritabani + ".$cmd.listCollections", std::move(belgeler), 0, false);
  }

  const std::string* koleksiyonAdi = arguman.metin();
  if (!koleksiyonAdi || koleksiyonAdi->empty()) {
    if (ad == "aggregate") return hataBelgesi(115, "database-level aggregate is not supported by the embedded store");
    if (ad == "dropDatabase" || ad == "insert" || ad == "find" || ad == "update" || ad == "delete" ||
        ad == "count" || ad == "createIndexes" || ad == "listIndexes" || ad == "drop") {
      return hataBelgesi(2, "collection name has invalid type " + std::string(norvel::TurAdi(arguman)));
    }
    return hataBelgesi(59, "no such command: '" + ad + "'");
  }
  const std::string ns = veritabani + "." + *koleksiyonAdi;
  auto kol = (*vt)->koleksiyon(*koleksiyonAdi);

  if (ad == "insert") {
    const NorvelListe* belgeler = listeAl(govde, "documents");
    if (!belgeler) return hataBelgesi(9, "insert needs a 'documents' array");
    const bool sirali = dogruMu(govde, "ordered", true);
    std::int32_t n = 0;
    NorvelListe yazmaHatalari;
    for (std::size_t i = 0; i < belgeler->size(); ++i) {
      const NorvelMap* b = (*belgeler)[i].map();
      Expected<NorvelDeger> sonuc = b ? kol->insertOne(*b) : Expected<NorvelDeger>(gecersizHata("document must be an object", 14));
      if (sonuc) {
        ++n;
        continue;
      }
      yazmaHatalari.emplace_back(yazmaHatasi(i, sonuc.error()));
      if (sirali) break;
    }
    NorvelMap cevap{{"n", n}};
    if (!yazmaHatalari.empty()) cevap.ayarla("writeErrors", std::move(yazmaHatalari));
    cevap.ayarla("ok", 1.0);
    return cevap;
  }

  if (ad == "find") {
    BulSecenek secenek;
    if (const NorvelMap* s = mapAl(govde, "sort")) secenek.siralama = *s;
    if (const NorvelMap* p = mapAl(govde, "projection")) secenek.projeksiyon = *p;
    secenek.atla = sayiAl(govde, "skip").value_or(0);
    std::int64_t limit = sayiAl(govde, "limit").value_or(0);
    bool tekParti = dogruMu(govde, "singleBatch", false) || limit < 0;
    secenek.limit = limit < 0 ? -limit : limit;
    if (secenek.atla < 0) return hataBelgesi(2, "skip value must be non-negative");
    const NorvelMap* filtre = mapAl(govde, "filter");
    auto sonuc = kol->find(filtre ? *filtre : NorvelMap{}, secenek);
    if (!sonuc) return hataBelgesi(sonuc.error());
    std::int64_t parti = sayiAl(govde, "batchSize").value_or(kIlkParti);
    return ic.imlecCevabi(ns, std::move(*sonuc), parti, tekParti);
  }

  if (ad == "aggregate") {
    const NorvelListe* boruHatti = listeAl(govde, "pipeline");
    if (!boruHatti) return hataBelgesi(14, "'pipeline' option must be specified as an array");
    if (dogruMu(govde, "explain", false)) return hataBelgesi(115, "explain is not supported by the embedded store");
    auto sonuc = kol->aggregate(*boruHatti);
    if (!sonuc) return hataBelgesi(sonuc.error());
    std::int64_t parti = kIlkParti;
    if (const NorvelMap* imlec = mapAl(govde, "cursor")) parti = sayiAl(*imlec, "batchSize").value_or(kIlkParti);
    return ic.imlecCevabi(ns, std::move(*sonuc), parti, false);
  }

  if (ad == "update") {
    const NorvelListe* guncellemeler = listeAl(govde, "updates");
    if (!guncellemeler) return hataBelgesi(9, "update needs an 'updates' array");
    const bool sirali = dogruMu(govde, "ordered", true);
    std::int64_t n = 0, degisen = 0;
    NorvelListe eklenenler, yazmaHatalari;
    for (std::size_t i = 0; i < guncellemeler->size(); ++i) {
      const NorvelMap* g = (*guncellemeler)[i].map();
      Expected<GuncelleSonuc> sonuc = gecersizHata("update statement must be an object", 14);
      if (g) {
        const NorvelMap* q = mapAl(*g, "q");
        const NorvelDeger* u = g->bul("u");
        const bool upsert = dogruMu(*g, "upsert", false);
        const bool coklu = dogruMu(*g, "multi", false);
        if (!q || !u) {
          sonuc = gecersizHata("update statement needs 'q' and 'u'", 9);
        } else if (g->var("arrayFilters") || g->var("collation")) {
          sonuc = DepoHata{DepoKod::gecersiz, 115, "arrayFilters and collation are not supported by the embedded store"};
        } else if (u->liste()) {
          sonuc = DepoHata{DepoKod::gecersiz, 115, "pipeline-style updates are not supported by the embedded store"};
        } else if (const NorvelMap* um = u->map()) {
          const bool operatorlu = !um->empty() && !um->begin()->first.empty() && um->begin()->first[0] == '$';
          if (operatorlu) {
            sonuc = coklu ? kol->updateMany(*q, *um, upsert) : kol->updateOne(*q, *um, upsert);
          } else if (coklu) {
            sonuc = gecersizHata("multi update is not supported for replacement-style update", 9);
          } else {
            sonuc = kol->replaceOne(*q, *um, upsert);
          }
        } else {
          sonuc = gecersizHata("'u' must be an object", 14);
        }
      }
      if (!sonuc) {
        yazmaHatalari.emplace_back(yazmaHatasi(i, sonuc.error()));
        if (sirali) break;
        continue;
      }
      if (sonuc->eklenenId) {
        ++n;
        eklenenler.emplace_back(NorvelMap{{"index", static_cast<std::int32_t>(i)}, {"_id", *sonuc->eklenenId}});
      } else {
        n += sonuc->eslesen;
      }
      degisen += sonuc->degisen;
    }
    NorvelMap cevap{{"n", static_cast<std::int32_t>(n)}, {"nModified", static_cast<std::int32_t>(degisen)}};
    if (!eklenenler.empty()) cevap.ayarla("upserted", std::move(eklenenler));
    if (!yazmaHatalari.empty()) cevap.ayarla("writeErrors", std::move(yazmaHatalari));
    cevap.ayarla("ok", 1.0);
    return cevap;
  }

  if (ad == "delete") {
    const NorvelListe* silmeler = listeAl(govde, "deletes");
    if (!silmeler) return hataBelgesi(9, "delete needs a 'deletes' array");
    const bool sirali = dogruMu(govde, "ordered", true);
    std::int64_t n = 0;
    NorvelListe yazmaHatalari;
    for (std::size_t i = 0; i < silmeler->size(); ++i) {
      const NorvelMap* s = (*silmeler)[i].map();
      const NorvelMap* q = s ? mapAl(*s, "q") : nullptr;
      Expected<std::int64_t> sonuc = gecersizHata("delete statement needs 'q'", 9);
      if (q) {
        const std::int64_t limit = sayiAl(*s, "limit").value_or(0);
        sonuc = limit == 1 ? kol->deleteOne(*q) : kol->deleteMany(*q);
      }
      if (!sonuc) {
        yazmaHatalari.emplace_back(yazmaHatasi(i, sonuc.error()));
        if (sirali) break;
        continue;
      }
      n += *sonuc;
    }
    NorvelMap cevap{{"n", static_cast<std::int32_t>(n)}};
    if (!yazmaHatalari.empty()) cevap.ayarla("writeErrors", std::move(yazmaHatalari));
    cevap.ayarla("ok", 1.0);
    return cevap;
  }

  if (ad == "count") {
    const NorvelMap* q = mapAl(govde, "query");
    const NorvelMap filtre = q ? *q : NorvelMap{};
    const std::int64_t atla = sayiAl(govde, "skip").value_or(0);
    const std::int64_t limit = sayiAl(govde, "limit").value_or(0);
    if (atla == 0 && limit == 0) {
      auto n = kol->countDocuments(filtre);
      if (!n) return hataBelgesi(n.error());
      return NorvelMap{{"n", static_cast<std::int32_t>(*n)}, {"ok", 1.0}};
    }
    BulSecenek secenek;
    secenek.atla = atla < 0 ? 0 : atla;
    secenek.limit = limit < 0 ? -limit : limit;
    secenek.projeksiyon = NorvelMap{{"_id", std::int32_t{1}}};
    auto sonuc = kol->find(filtre, secenek);
    if (!sonuc) return hataBelgesi(sonuc.error());
    return NorvelMap{{"n", static_cast<std::int32_t>(sonuc->size())}, {"ok", 1.0}};
  }

  if (ad == "createIndexes") {
    const NorvelListe* indexler = listeAl(govde, "indexes");
    if (!indexler || indexler->empty()) return hataBelgesi(2, "Must specify at least one index to create");
    auto onceki = kol->listIndexes();
    const std::int32_t onceSayi = onceki ? static_cast<std::int32_t>(onceki->size()) : 0;
    std::vector<IndexTanim> tanimlar;
    for (const auto& e : *indexler) {
      const NorvelMap* t = e.map();
      const NorvelMap* anahtar = t ? mapAl(*t, "key") : nullptr;
      if (!anahtar || anahtar->empty()) return hataBelgesi(9, "index definition must have a non-empty 'key'");
      IndexTanim tanim;
      tanim.anahtarlar = *anahtar;
      tanim.ad = metinAl(*t, "name");
      tanim.tekil = dogruMu(*t, "unique", false);
      if (t->var("expireAfterSeconds")) tanim.ttlSaniye = sayiAl(*t, "expireAfterSeconds");
      if (const NorvelDeger* kismi = t->bul("partialFilterExpression")) {
        if (!kismi->map()) return hataBelgesi(14, "'partialFilterExpression' option must be a document");
        tanim.kismiFiltre = *kismi->map();
      }
      for (const auto& [secenekAdi, deger] : *t) {
        if (secenekAdi != "key" && secenekAdi != "name" && secenekAdi != "unique" &&
            secenekAdi != "expireAfterSeconds" && secenekAdi != "v" && secenekAdi != "background" &&
            secenekAdi != "ns" && secenekAdi != "partialFilterExpression") {
          return hataBelgesi(115, "index option '" + secenekAdi + "' is not supported by the embedded store");
        }
      }
      tanimlar.push_back(std::move(tanim));
    }
    auto sonuc = kol->createIndexes(tanimlar);
    if (!sonuc) return hataBelgesi(sonuc.error());
    auto sonraki = kol->listIndexes();
    return NorvelMap{{"numIndexesBefore", onceSayi},
                     {"numIndexesAfter", sonraki ? static_cast<std::int32_t>(sonraki->size()) : onceSayi},
                     {"createdCollectionAutomatically", onceSayi == 0},
                     {"ok", 1.0}};
  }

  if (ad == "listIndexes") {
    auto indexler = kol->listIndexes();
    if (!indexler) return hataBelgesi(indexler.error());
    std::vector<NorvelMap> belgeler;
    for (const auto& ix : *indexler) {
      NorvelMap b{{"v", std::int32_t{2}}, {"key", ix.anahtarlar}, {"name", ix.ad}};
      if (ix.tekil) b.ayarla("unique", true);
      if (ix.ttlSaniye) b.ayarla("expireAfterSeconds", static_cast<std::int32_t>(*ix.ttlSaniye));
      if (ix.kismiFiltre) b.ayarla("partialFilterExpression", *ix.kismiFiltre);
      belgeler.push_back(std::move(b));
    }
    return ic.imlecCevabi(ns, std::move(belgeler), 0, false);
  }

  if (ad == "drop") {
    auto indexler = kol->listIndexes();
    auto sonuc = kol->drop();
    if (!sonuc) return hataBelgesi(sonuc.error());
    return NorvelMap{{"nIndexesWas", indexler ? static_cast<std::int32_t>(indexler->size()) : 0},
                     {"ns", ns},
                     {"ok", 1.0}};
  }

  return hataBelgesi(59, "no such command: '" + ad + "'");
}

Expected<std::optional<std::string>> KomutIsleyici::mesajIsle(std::string_view m) {
  if (m.size() < 16) return protokolHatasi("message shorter than its header");
  const std::int32_t uzunluk = oku32(m, 0);
  if (uzunluk < 16 || static_cast<std::size_t>(uzunluk) != m.size()) return protokolHatasi("bad message length");
  const std::int32_t istekId = oku32(m, 4);
  const std::int32_t opKodu = oku32(m, 12);

  auto cevapBasligi = [&](std::string& c, std::int32_t op) {
    c.resize(4);
    yaz32(c, ic_->sonrakiIstek.fetch_add(1));
    yaz32(c, istekId);
    yaz32(c, op);
  };
  auto uzunlukYaz = [](std::string& c) {
    auto n = static_cast<std::uint32_t>(c.size());
    for (int k = 0; k < 4; ++k) c[static_cast<std::size_t>(k)] = static_cast<char>((n >> (8 * k)) & 0xFF);
  };

  if (opKodu == kOpMsg) {
    if (m.size() < 21) return protokolHatasi("OP_MSG without sections");
    const auto bayraklar = static_cast<std::uint32_t>(oku32(m, 16));
    // Only the two defined low bits may be set; others are required-to-understand.
    if (bayraklar & ~(kChecksumVar | kDahaGelecek | (1u << 16))) return protokolHatasi("unknown OP_MSG flag bits");
    std::size_t son = m.size() - ((bayraklar & kChecksumVar) ? 4 : 0);
    std::size_t i = 20;
    std::optional<NorvelMap> govde;
    std::vector<std::pair<std::string, NorvelListe>> diziler;
    while (i < son) {
      const auto tur = static_cast<std::uint8_t>(m[i++]);
      if (tur == 0) {
        auto dilim = belgeDilimi(m.substr(0, son), i);
        if (!dilim) return dilim.error();
        if (govde) return protokolHatasi("OP_MSG with two body sections");
        auto b = belgeOku(*dilim);
        if (!b) return b.error();
        govde = std::move(*b);
        i += dilim->size();
      } else if (tur == 1) {
        if (i + 4 > son) return protokolHatasi("truncated document sequence");
        const std::int32_t boyut = oku32(m, i);
        if (boyut < 5 || static_cast<std::size_t>(boyut) > son - i) return protokolHatasi("bad document sequence size");
        const std::size_t bitis = i + static_cast<std::size_t>(boyut);
        std::size_t j = i + 4;
        const std::size_t nul = m.find('\0', j);
        if (nul == std::string_view::npos || nul >= bitis) return protokolHatasi("bad document sequence identifier");
        std::string kimlik(m.substr(j, nul - j));
        j = nul + 1;
        NorvelListe belgeler;
        while (j < bitis) {
          auto dilim = belgeDilimi(m.substr(0, bitis), j);
          if (!dilim) return dilim.error();
          auto b = belgeOku(*dilim);
          if (!b) return b.error();
          belgeler.emplace_back(std::move(*b));
          j += dilim->size();
        }
        diziler.emplace_back(std::move(kimlik), std::move(belgeler));
        i = bitis;
      } else {
        return protokolHatasi("unknown OP_MSG section kind " + std::to_string(tur));
      }
    }
    if (!govde) return protokolHatasi("OP_MSG without a body section");
    for (auto& [kimlik, belgeler] : diziler) govde->ayarla(kimlik, std::move(belgeler));
    std::string veritabani = metinAl(*govde, "$db");
    govde->sil("$db");
    NorvelMap sonuc = veritabani.empty() ? hataBelgesi(40571, "OP_MSG requests require a $db argument")
                                         : komut(veritabani, std::move(*govde));
    if (bayraklar & kDahaGelecek) return std::optional<std::string>();
    std::string c;
    cevapBasligi(c, kOpMsg);
    yaz32(c, 0);
    c.push_back('\0');
    norvel::BsonYaz(sonuc, c);
    uzunlukYaz(c);
    return std::optional<std::string>(std::move(c));
  }

  if (opKodu == kOpQuery) {
    // The legacy handshake: a command on "<db>.$cmd" answered with OP_REPLY.
    std::size_t i = 20;
    const std::size_t nul = m.find('\0', i);
    if (nul == std::string_view::npos || nul + 9 > m.size()) return protokolHatasi("bad OP_QUERY");
    std::string tamAd(m.substr(i, nul - i));
    i = nul + 1 + 8;  // numberToSkip, numberToReturn
    auto dilim = belgeDilimi(m, i);
    if (!dilim) return dilim.error();
    auto sorgu = belgeOku(*dilim);
    if (!sorgu) return sorgu.error();
    NorvelMap sonuc;
    const std::string ek = ".$cmd";
    if (tamAd.size() <= ek.size() || tamAd.compare(tamAd.size() - ek.size(), ek.size(), ek) != 0) {
      sonuc = hataBelgesi(115, "OP_QUERY is only supported for commands");
    } else {
      NorvelMap komutGovdesi = std::move(*sorgu);
      // A wrapped command: {$query: {...}, $readPreference: ...}.
      if (const NorvelMap* ic = mapAl(komutGovdesi, "$query")) komutGovdesi = *ic;
      if (const NorvelMap* ic = mapAl(komutGovdesi, "query"); ic && komutGovdesi.begin()->first == "query") {
        komutGovdesi = *ic;
      }
      sonuc = komut(tamAd.substr(0, tamAd.size() - ek.size()), std::move(komutGovdesi));
    }
    std::string c;
    cevapBasligi(c, kOpReply);
    yaz32(c, 0);   // responseFlags
    yaz64(c, 0);   // cursorID
    yaz32(c, 0);   // startingFrom
    yaz32(c, 1);   // numberReturned
    norvel::BsonYaz(sonuc, c);
    uzunlukYaz(c);
    return std::optional<std::string>(std::move(c));
  }

  return protokolHatasi("unsupported opCode " + std::to_string(opKodu));
}

}  // namespace depo::tel
