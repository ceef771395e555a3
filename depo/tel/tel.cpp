#include "depo/tel/tel.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <deque>
#include <filesystem>
#include <limits>
#include <map>
#include <mutex>
#include <unordered_map>
#include <variant>

#include "depo/karsilastir.h"
#include "depo/sure.h"
#include "depo/sorgu/eslestirici.h"
#include "depo/sorgu/guncelleyici.h"
#include "depo/sorgu/yol.h"
#include "depo/toplama/boru_hatti.h"
#include "norvel_map/bson.h"
#include "norvel_map/json.h"

namespace depo::tel {

namespace {

using norvel::NorvelTarih;
using norvel::NorvelDeger;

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
  if (!b) return DepoHata{DepoKod::gecersiz, 22, "invalid BSON: " + b.error().mesaj};
  return std::move(*b);
}

std::string_view kodAdi(int kod) {
  switch (kod) {
    case 2: return "BadValue";
    case 9: return "FailedToParse";
    case 11000: return "DuplicateKey";
    case 14: return "TypeMismatch";
    case 20: return "IllegalOperation";
    case 22: return "InvalidBSON";
    case 26: return "NamespaceNotFound";
    case 27: return "IndexNotFound";
    case 40: return "ConflictingUpdateOperators";
    case 43: return "CursorNotFound";
    case 50: return "MaxTimeMSExpired";
    case 48: return "NamespaceExists";
    case 59: return "CommandNotFound";
    case 66: return "ImmutableField";
    case 72: return "InvalidOptions";
    case 73: return "InvalidNamespace";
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
  for (const auto& [k, v] : h.ayrinti) m.ayarla(k, v);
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
  NorvelMap m{{"index", static_cast<std::int32_t>(sira)}, {"code", std::int32_t{h.mongoKodu}}};
  for (const auto& [k, v] : h.ayrinti) m.ayarla(k, v);
  m.ayarla("errmsg", h.mesaj);
  return m;
}

std::string metinAl(const NorvelMap& m, std::string_view k) {
  const NorvelDeger* d = m.bul(k);
  const std::string* s = d ? d->metin() : nullptr;
  return s ? *s : std::string();
}

// The namespace rules of a server: a collection name that is empty, holds
// '$' or NUL, or makes the namespace longer than 255 bytes is refused;
// "system." names are the server's own, which the store has none of.
std::optional<NorvelMap> adHatasi(const std::string& vt, const std::string& kol) {
  const std::string ns = vt + "." + kol;
  if (kol.empty() || kol.find('$') != std::string::npos || kol.find('\0') != std::string::npos) {
    return hataBelgesi(73, "Invalid namespace specified '" + ns + "'");
  }
  if (ns.size() > 255) {
    return hataBelgesi(73, "Fully qualified namespace is too long. Namespace: " + ns + " Max: 255");
  }
  if (kol.rfind("system.", 0) == 0) return hataBelgesi(73, "Invalid system namespace: " + ns);
  return std::nullopt;
}

bool sistemAdi(const std::string& kol) { return kol.rfind("system.", 0) == 0; }

// Only the simple (binary) collation is built; any other would silently
// compare strings differently than asked.
std::optional<NorvelMap> harmanlamaHatasi(const NorvelMap& m) {
  const NorvelDeger* d = m.bul("collation");
  if (!d) return std::nullopt;
  if (const NorvelMap* c = d->map()) {
    const NorvelDeger* yer = c->bul("locale");
    if (c->size() == 1 && yer && yer->metin() && *yer->metin() == "simple") return std::nullopt;
  }
  return hataBelgesi(115, "collation other than {locale: \"simple\"} is not supported by the embedded store");
}

// The `let` option of a command: each "$$name" (or "$$name.path") of its
// filters, pipeline and updates becomes {$let: {vars: {name: value}, in:
// "$$name..."}}, which the expression language evaluates. Refuses a `let`
// that is not a document and names a server would not accept.
void degiskenYerlestir(NorvelDeger& d, const NorvelMap& degiskenler, int derinlik) {
  if (derinlik > 2 * kAzamiDerinlik) return;  // the parsers refuse such depth anyway
  if (const std::string* s = d.metin()) {
    if (s->size() < 3 || s->compare(0, 2, "$$") != 0) return;
    const std::string ad = s->substr(2, s->find('.') == std::string::npos ? std::string::npos : s->find('.') - 2);
    const NorvelDeger* deger = degiskenler.bul(ad);
    if (!deger) return;
    d = NorvelMap{{"$let", NorvelMap{{"vars", NorvelMap{{ad, *deger}}}, {"in", *s}}}};
    return;
  }
  if (NorvelListe* l = d.liste()) {
    for (auto& e : *l) degiskenYerlestir(e, degiskenler, derinlik + 1);
  } else if (NorvelMap* m = d.map()) {
    for (auto& [k, v] : *m) degiskenYerlestir(v, degiskenler, derinlik + 1);
  }
}

std::optional<NorvelMap> letUygula(NorvelMap& govde) {
  const NorvelDeger* let = govde.bul("let");
  if (!let) return std::nullopt;
  const NorvelMap* degiskenler = let->map();
  if (!degiskenler) {
    return hataBelgesi(14, "BSON field 'let' is the wrong type '" + std::string(norvel::TurAdi(*let)) +
                               "', expected type 'object'");
  }
  for (const auto& [ad, deger] : *degiskenler) {
    const bool gecerli = !ad.empty() && ((ad[0] >= 'a' && ad[0] <= 'z') || static_cast<unsigned char>(ad[0]) >= 0x80) &&
                         std::all_of(ad.begin(), ad.end(), [](char c) {
                           return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                                  c == '_' || static_cast<unsigned char>(c) >= 0x80;
                         });
    if (!gecerli) return hataBelgesi(16870, "'" + ad + "' starts with an invalid character for a user variable name");
  }
  const NorvelMap kopya = *degiskenler;
  govde.sil("let");
  bool ilk = true;
  for (auto& [k, v] : govde) {
    if (ilk) {
      ilk = false;
      continue;
    }
    degiskenYerlestir(v, kopya, 0);
  }
  return std::nullopt;
}

NorvelMap imlecsizBos(const std::string& ns, const char* partiAdi = "firstBatch") {
  return NorvelMap{{"cursor", NorvelMap{{"id", std::int64_t{0}}, {"ns", ns}, {partiAdi, NorvelListe{}}}},
                   {"ok", 1.0}};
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

  // Open databases. Each holds SQLite connections with their caches and a
  // time-to-live thread, and clients name databases freely: past
  // kAzamiAcikVt the least recently used one that no command is using is
  // closed. It opens again, as it was, when named.
  static constexpr std::size_t kAzamiAcikVt = 64;
  struct AcikVt {
    std::shared_ptr<Veritabani> vt;
    std::uint64_t sonKullanim = 0;
  };
  std::mutex vtKilit;
  std::map<std::string, AcikVt> vtler;
  std::uint64_t vtKullanimSayaci = 0;

  std::mutex imlecKilit;
  std::unordered_map<std::int64_t, Imlec> imlecler;
  std::atomic<std::int64_t> sonrakiImlec{1};
  std::atomic<std::int32_t> sonrakiIstek{1};
  std::atomic<std::int32_t> baglantiSayac{1};  // the next connection's number
  std::atomic<std::int64_t> sonrakiGecici{1};  // names $out's temporary collections

  // The logical sessions clients named (lsid) and when each was last used,
  // for $listLocalSessions. Commands do not run inside them: the store runs
  // each command on its own. A session unused for
  // logicalSessionTimeoutMinutes is forgotten, as on a server; past
  // kAzamiOturum sessions the least recently used go first.
  static constexpr std::size_t kAzamiOturum = 10'000;
  static constexpr auto kOturumOmru = std::chrono::minutes(30);
  std::mutex oturumKilit;
  std::unordered_map<std::string, std::chrono::system_clock::time_point> oturumlar;

  void oturumKullanildi(const NorvelMap& govde) {
    const NorvelMap* lsid = mapAl(govde, "lsid");
    const NorvelDeger* id = lsid ? lsid->bul("id") : nullptr;
    const auto* ikili = id ? id->al<norvel::NorvelIkili>() : nullptr;
    if (!ikili || ikili->altTur != 4 || ikili->veri.size() != 16) return;
    const auto simdi = std::chrono::system_clock::now();
    std::lock_guard kilit(oturumKilit);
    oturumlar[ikili->veri] = simdi;
    if (oturumlar.size() > kAzamiOturum) oturumlariBuda(simdi);
  }

  void oturumlariBitir(const NorvelListe& idler) {
    std::lock_guard kilit(oturumKilit);
    for (const auto& e : idler) {
      const NorvelDeger* id = e.map() ? e.map()->bul("id") : nullptr;
      if (const auto* ikili = id ? id->al<norvel::NorvelIkili>() : nullptr) oturumlar.erase(ikili->veri);
    }
  }

  // $listLocalSessions' documents. No session has a user (the store has no
  // authentication): uid is the SHA-256 of the empty user name, as on a
  // server without users.
  std::vector<NorvelMap> yerelOturumlar() {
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
  void oturumlariBuda(std::chrono::system_clock::time_point simdi) {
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
  const std::chrono::steady_clock::time_point baslangic = std::chrono::steady_clock::now();

  // The databases of the directory that hold at least one collection (a
  // server lists no empty database), with their size on disk.
  Expected<std::vector<std::pair<std::string, std::int64_t>>> vtAdlari() {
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

  std::int64_t dosyaBoyutu(const std::string& vtAd) const {
    std::int64_t toplam = 0;
    for (const char* ek : {".sqlite", ".sqlite-wal"}) {
      std::error_code hk;
      auto n = std::filesystem::file_size(std::filesystem::path(dizin) / (vtAd + ek), hk);
      if (!hk) toplam += static_cast<std::int64_t>(n);
    }
    return toplam;
  }

  // The database named `ad`, open for as long as the caller holds it.
  Expected<std::shared_ptr<Veritabani>> vt(const std::string& ad) {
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
  std::shared_ptr<Veritabani> enEskiBostakiniCikar(std::map<std::string, AcikVt>::iterator yeni) {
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

constexpr const char* kSurum = "6.0.0";

NorvelTarih simdiTarih() {
  return NorvelTarih{std::chrono::duration_cast<std::chrono::milliseconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count()};
}

// A standalone server has no transactions; MongoDB's own answer.
NorvelMap islemHatasi() {
  return hataBelgesi(20, "Transaction numbers are only allowed on a replica set member or mongos");
}

// The commands whose first value names a collection.
bool bilinenKoleksiyonKomutu(std::string_view ad) {
  for (std::string_view k : {"insert", "find", "update", "delete", "count", "aggregate", "distinct", "findAndModify",
                             "findandmodify", "create", "createIndexes", "listIndexes", "dropIndexes",
                             "deleteIndexes", "drop", "collMod", "collStats", "renameCollection"}) {
    if (ad == k) return true;
  }
  return false;
}

struct Istatistik {
  std::int64_t sayi = 0;
  std::int64_t boyut = 0;  // BSON bytes of the documents
  std::int64_t indexSayisi = 0;
};

Expected<Istatistik> koleksiyonIstatistigi(Koleksiyon& kol) {
  Istatistik ist;
  auto belgeler = kol.find(NorvelMap{}, BulSecenek{});
  if (!belgeler) return belgeler.error();
  ist.sayi = static_cast<std::int64_t>(belgeler->size());
  for (const auto& b : *belgeler) ist.boyut += static_cast<std::int64_t>(norvel::BsonYaz(b).size());
  auto indexler = kol.listIndexes();
  ist.indexSayisi = indexler ? static_cast<std::int64_t>(indexler->size()) : 0;
  return ist;
}

// explain's answer in the shape tools read: the winning plan's stage and the
// execution counts.
NorvelMap aciklamaBelgesi(const std::string& ns, const NorvelMap& filtre, const Aciklama& a) {
  NorvelMap plan;
  std::string asama = a.plan;
  const bool sirali = asama.size() > 5 && asama.compare(asama.size() - 5, 5, " SORT") == 0;
  if (sirali) asama.resize(asama.size() - 5);
  if (asama.rfind("IXSCAN ", 0) == 0) {
    plan = NorvelMap{{"stage", "FETCH"},
                     {"inputStage", NorvelMap{{"stage", "IXSCAN"}, {"indexName", asama.substr(7)}}}};
  } else {
    plan = NorvelMap{{"stage", asama}};
  }
  if (sirali) plan = NorvelMap{{"stage", "SORT"}, {"inputStage", std::move(plan)}};
  return NorvelMap{{"queryPlanner", NorvelMap{{"namespace", ns}, {"parsedQuery", filtre}, {"winningPlan", plan},
                                              {"rejectedPlans", NorvelListe{}}}},
                   {"executionStats", NorvelMap{{"nReturned", a.donen}, {"totalDocsExamined", a.incelenen},
                                                {"executionSuccess", true}}},
                   {"ok", 1.0}};
}

// The `u` of an update statement (or findAndModify's `update`): an operator
// document, a replacement document or a pipeline; arrayFilters come from
// the statement itself.
struct GuncellemeTanimi {
  Guncelleme guncelleme;
  std::optional<NorvelMap> yerine;
};

Expected<GuncellemeTanimi> guncellemeTanimi(const NorvelDeger& u, const NorvelMap& ifade) {
  GuncellemeTanimi t;
  if (const NorvelDeger* f = ifade.bul("arrayFilters")) {
    const NorvelListe* l = f->liste();
    if (!l) return gecersizHata("arrayFilters must be an array", 14);
    t.guncelleme.diziFiltreleri = *l;
  }
  if (const NorvelListe* l = u.liste()) {
    t.guncelleme.boruHatti = *l;
    return t;
  }
  const NorvelMap* m = u.map();
  if (!m) return gecersizHata("Update argument must be either an object or an array", 14);
  const bool operatorlu = !m->empty() && !m->begin()->first.empty() && m->begin()->first[0] == '$';
  if (operatorlu) {
    t.guncelleme.islemler = *m;
    return t;
  }
  if (!t.guncelleme.diziFiltreleri.empty()) {
    return gecersizHata("arrayFilters may not be specified for replacement-style updates", 2);
  }
  t.yerine = *m;
  return t;
}

// distinct: the values at `parcalar` below `d`, arrays expanded as a server
// does (the elements of an array at the end of the path, and every element
// along it).
void farkliDegerler(const NorvelDeger& d, const std::vector<std::string>& parcalar, std::size_t i,
                    std::vector<NorvelDeger>& cikti) {
  if (i == parcalar.size()) {
    if (const NorvelListe* l = d.liste()) {
      for (const auto& e : *l) cikti.push_back(e);
    } else {
      cikti.push_back(d);
    }
    return;
  }
  if (const NorvelMap* m = d.map()) {
    if (const NorvelDeger* alt = m->bul(parcalar[i])) farkliDegerler(*alt, parcalar, i + 1, cikti);
    return;
  }
  if (const NorvelListe* l = d.liste()) {
    if (auto sira = diziIndeksi(parcalar[i]); sira && *sira < l->size()) {
      farkliDegerler((*l)[*sira], parcalar, i + 1, cikti);
      return;
    }
    for (const auto& e : *l) {
      if (e.map()) farkliDegerler(e, parcalar, i, cikti);
    }
  }
}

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
  m.ayarla("localTime", simdiTarih());
  m.ayarla("logicalSessionTimeoutMinutes", std::int32_t{30});
  m.ayarla("connectionId", baglanti);
  m.ayarla("minWireVersion", std::int32_t{0});
  m.ayarla("maxWireVersion", std::int32_t{17});
  m.ayarla("readOnly", false);
  m.ayarla("ok", 1.0);
  return m;
}

// ---------------------------------------------------------------- $out and $merge

// The collection a writing stage names: "name", or {db, coll} for another
// database of the directory.
struct Hedef {
  std::string vt;
  std::string kol;
};

std::variant<Hedef, NorvelMap> hedefOku(const std::string& asama, const NorvelDeger& d, const std::string& vt) {
  if (const std::string* s = d.metin()) return Hedef{vt, *s};
  if (const NorvelMap* m = d.map()) {
    const NorvelDeger* v = m->bul("db");
    const NorvelDeger* k = m->bul("coll");
    if (v && v->metin() && k && k->metin() && m->size() == 2) return Hedef{*v->metin(), *k->metin()};
  }
  return hataBelgesi(asama == "$out" ? 13111 : 51178,
                     asama + " needs a collection name or a document {db: <database>, coll: <collection>}, not " +
                         std::string(norvel::TurAdi(d)));
}

// The value at a dotted path through documents (arrays are not entered).
const NorvelDeger* yoldakiDeger(const NorvelMap& b, const std::string& yol) {
  const NorvelMap* m = &b;
  std::size_t bas = 0;
  for (;;) {
    const std::size_t nokta = yol.find('.', bas);
    const NorvelDeger* d = m->bul(std::string_view(yol).substr(bas, nokta == std::string::npos ? nokta : nokta - bas));
    if (!d || nokta == std::string::npos) return d;
    m = d->map();
    if (!m) return nullptr;
    bas = nokta + 1;
  }
}

// $out: the documents replace those of the target in one step, through a
// temporary collection renamed over it; the target's indexes are kept. A
// document the indexes refuse leaves the target as it was.
std::optional<NorvelMap> disariYaz(KomutIsleyici::Ic& ic, const Hedef& h, std::vector<NorvelMap> belgeler) {
  auto vt = ic.vt(h.vt);
  if (!vt) return hataBelgesi(vt.error());
  auto hedef = (*vt)->koleksiyon(h.kol);
  if (!hedef) return hataBelgesi(73, "Invalid namespace specified '" + h.vt + "." + h.kol + "'");
  std::vector<IndexTanim> indexler;
  if (auto mevcut = hedef->listIndexes()) {
    for (auto& i : *mevcut) {
      if (i.ad == "_id_") continue;
      indexler.push_back(IndexTanim{std::move(i.anahtarlar), std::move(i.ad), i.tekil, i.ttlSaniye,
                                    std::move(i.kismiFiltre), i.sayimli});
    }
  }
  auto gecici = (*vt)->koleksiyon("tmp.agg_out." + std::to_string(ic.sonrakiGecici.fetch_add(1)));
  if (!gecici) return hataBelgesi(73, "Invalid namespace specified for a temporary collection");
  // A name left by a run that ended half-way is ours to reuse.
  if (auto c = gecici->drop(); !c && c.error().kod != DepoKod::bulunamadi) return hataBelgesi(c.error());
  auto yaz = [&]() -> Expected<Bos> {
    auto olustu = gecici->olustur();
    if (!olustu) return std::move(olustu).error();
    if (!indexler.empty()) {
      auto ix = gecici->createIndexes(indexler);
      if (!ix) return std::move(ix).error();
    }
    for (auto& b : belgeler) {
      auto r = gecici->insertOne(std::move(b));
      if (!r) return std::move(r).error();
    }
    return gecici->adDegistir(h.kol, true);
  };
  if (auto r = yaz(); !r) {
    (void)gecici->drop();
    return hataBelgesi(r.error());
  }
  return std::nullopt;
}

// $merge: each document is matched in the target on its `on` fields (by
// default _id), then replaced, merged, kept or refused, or inserted,
// discarded or refused when nothing matches. Documents written before a
// failure stay, as on a server.
std::optional<NorvelMap> birlestirerekYaz(KomutIsleyici::Ic& ic, const std::string& vtAd, const NorvelDeger& arguman,
                                          std::vector<NorvelMap> belgeler) {
  NorvelMap secenek;
  if (arguman.metin()) {
    secenek.ayarla("into", arguman);
  } else if (const NorvelMap* m = arguman.map()) {
    secenek = *m;
  } else {
    return hataBelgesi(51182, "$merge only supports a string or object argument, not " +
                                  std::string(norvel::TurAdi(arguman)));
  }
  const NorvelDeger* into = secenek.bul("into");
  if (!into) return hataBelgesi(40414, "BSON field '$merge.into' is missing but a required field");
  auto hedef = hedefOku("$merge", *into, vtAd);
  if (auto* h = std::get_if<NorvelMap>(&hedef)) return *h;
  const Hedef& h = std::get<Hedef>(hedef);
  std::vector<std::string> alanlar{"_id"};
  std::string eslesince = "merge", eslesmeyince = "insert";
  for (const auto& [ad, d] : secenek) {
    if (ad == "into") continue;
    if (ad == "on") {
      alanlar.clear();
      if (const std::string* s = d.metin()) alanlar.push_back(*s);
      if (const NorvelListe* l = d.liste()) {
        for (const auto& e : *l) {
          if (!e.metin()) return hataBelgesi(51134, "$merge 'on' array elements must be strings");
          alanlar.push_back(*e.metin());
        }
      }
      if (alanlar.empty()) return hataBelgesi(51187, "If explicitly specifying $merge 'on', must include at least one field");
    } else if (ad == "whenMatched" && d.metin()) {
      eslesince = *d.metin();
      if (eslesince != "replace" && eslesince != "keepExisting" && eslesince != "merge" && eslesince != "fail") {
        return hataBelgesi(2, "Enumeration value '" + eslesince + "' for field '$merge.whenMatched' is not a valid value.");
      }
    } else if (ad == "whenMatched" && d.liste()) {
      return hataBelgesi(115, "$merge with a pipeline for whenMatched is not supported by the embedded store");
    } else if (ad == "whenNotMatched" && d.metin()) {
      eslesmeyince = *d.metin();
      if (eslesmeyince != "insert" && eslesmeyince != "discard" && eslesmeyince != "fail") {
        return hataBelgesi(2, "Enumeration value '" + eslesmeyince +
                                  "' for field '$merge.whenNotMatched' is not a valid value.");
      }
    } else if (ad == "let") {
      return hataBelgesi(115, "$merge with 'let' is not supported by the embedded store");
    } else {
      return hataBelgesi(40415, "BSON field '$merge." + ad + "' is an unknown field.");
    }
  }
  if (auto hata = adHatasi(h.vt, h.kol)) return *hata;
  auto vt = ic.vt(h.vt);
  if (!vt) return hataBelgesi(vt.error());
  auto kol = (*vt)->koleksiyon(h.kol);
  if (!kol) return hataBelgesi(73, "Invalid namespace specified '" + h.vt + "." + h.kol + "'");

  const bool idIle = alanlar.size() == 1 && alanlar[0] == "_id";
  if (!idIle) {
    // Other fields must be unique in the target, or one document could
    // match several.
    bool var = false;
    if (auto ix = kol->listIndexes()) {
      for (const auto& i : *ix) {
        if (!i.tekil || i.kismiFiltre || i.anahtarlar.size() != alanlar.size()) continue;
        var = std::all_of(alanlar.begin(), alanlar.end(), [&](const std::string& a) { return i.anahtarlar.var(a); });
        if (var) break;
      }
    }
    if (!var) return hataBelgesi(51183, "Cannot find index to verify that join fields will be unique");
  }
  for (auto& b : belgeler) {
    if (idIle && !b.var("_id")) {
      NorvelMap idli{{"_id", norvel::ObjectId::Yeni()}};
      for (auto& [k, v] : b) idli.ekleSona(k, std::move(v));
      b = std::move(idli);
    }
    NorvelMap filtre;
    for (const auto& a : alanlar) {
      const NorvelDeger* d = yoldakiDeger(b, a);
      if (!d || d->bosMu() || d->liste()) {
        return hataBelgesi(51132, "$merge write error: 'on' field '" + a +
                                      "' cannot be missing, null, undefined or an array");
      }
      filtre.ayarla(a, NorvelMap{{"$eq", *d}});
    }
    auto mevcut = kol->findOne(filtre, NorvelMap{});
    if (!mevcut) return hataBelgesi(mevcut.error());
    Expected<Bos> r = Bos{};
    if (*mevcut) {
      if (eslesince == "replace") {
        auto s = kol->replaceOne(filtre, b, false);
        if (!s) r = std::move(s).error();
      } else if (eslesince == "merge") {
        Guncelleme g;
        g.boruHatti = NorvelListe{NorvelMap{
            {"$replaceWith", NorvelMap{{"$mergeObjects", NorvelListe{"$$ROOT", NorvelMap{{"$literal", b}}}}}}}};
        auto s = kol->guncelle(filtre, g, false, false);
        if (!s) r = std::move(s).error();
      } else if (eslesince == "fail") {
        // The insert meets the unique index of the `on` fields and fails
        // with its duplicate key, as on a server.
        auto s = kol->insertOne(std::move(b));
        if (!s) r = std::move(s).error();
      }
    } else if (eslesmeyince == "insert") {
      auto s = kol->insertOne(std::move(b));
      if (!s) r = std::move(s).error();
    } else if (eslesmeyince == "fail") {
      return hataBelgesi(13113, "$merge could not find a matching document in the target collection for at least "
                                "one document in the source collection");
    }
    if (!r) return hataBelgesi(r.error());
  }
  return std::nullopt;
}


// aggregate: runs the stages through `calistir` (the collection's own
// pipeline run, or one over given documents); a last $out or $merge stage
// writes what the stages before it give.
NorvelMap toplamaKomutu(KomutIsleyici::Ic& ic, const std::string& veritabani, const std::string& ns,
                        const NorvelMap& govde,
                        const std::function<Expected<std::vector<NorvelMap>>(const NorvelListe&)>& calistir) {
  const NorvelListe* boruHatti = listeAl(govde, "pipeline");
  if (!boruHatti) return hataBelgesi(14, "'pipeline' option must be specified as an array");
  if (dogruMu(govde, "explain", false)) return hataBelgesi(115, "explain is not supported by the embedded store");
  NorvelListe asamalar = *boruHatti;
  std::optional<std::pair<std::string, NorvelDeger>> yazan;
  for (std::size_t i = 0; i < asamalar.size(); ++i) {
    const NorvelMap* a = asamalar[i].map();
    if (!a || a->size() != 1 || (a->begin()->first != "$out" && a->begin()->first != "$merge")) continue;
    if (i + 1 != asamalar.size()) {
      return hataBelgesi(40601, a->begin()->first + " can only be the final stage in the pipeline");
    }
    yazan.emplace(a->begin()->first, a->begin()->second);
    asamalar.pop_back();
  }
  std::optional<Hedef> disariHedef;
  if (yazan && yazan->first == "$out") {
    auto hedef = hedefOku("$out", yazan->second, veritabani);
    if (auto* h = std::get_if<NorvelMap>(&hedef)) return *h;
    disariHedef = std::get<Hedef>(hedef);
    if (auto h = adHatasi(disariHedef->vt, disariHedef->kol)) return *h;
  }
  auto sonuc = calistir(asamalar);
  if (!sonuc) return hataBelgesi(sonuc.error());
  if (yazan) {
    auto hata = disariHedef ? disariYaz(ic, *disariHedef, std::move(*sonuc))
                            : birlestirerekYaz(ic, veritabani, yazan->second, std::move(*sonuc));
    if (hata) return *hata;
    return imlecsizBos(ns);
  }
  std::int64_t parti = kIlkParti;
  if (const NorvelMap* imlec = mapAl(govde, "cursor")) parti = sayiAl(*imlec, "batchSize").value_or(kIlkParti);
  return ic.imlecCevabi(ns, std::move(*sonuc), parti, false);
}

// The documents of a database-level aggregate's first stage: $documents
// (an expression that evaluates to an array of documents) or
// $listLocalSessions ({} or {allUsers: true}: every session; {users: [...]}:
// none, as no session has a user).
std::variant<std::vector<NorvelMap>, NorvelMap> kaynakBelgeleri(KomutIsleyici::Ic& ic, const std::string& asama,
                                                               const NorvelDeger& arguman) {
  std::vector<NorvelMap> belgeler;
  if (asama == "$listLocalSessions") {
    const NorvelMap* m = arguman.map();
    if (!m) return hataBelgesi(28839, "$listLocalSessions options must be a document");
    bool hepsi = true;
    for (const auto& [ad, d] : *m) {
      if (ad == "allUsers") continue;
      if (ad != "users") return hataBelgesi(40415, "BSON field 'ListSessionsSpec." + ad + "' is an unknown field.");
      hepsi = false;
    }
    if (hepsi) belgeler = ic.yerelOturumlar();
    return belgeler;
  }
  auto ifade = Ifade::Derle(arguman);
  if (!ifade) return hataBelgesi(ifade.error());
  auto deger = ifade->degerlendir(NorvelMap{});
  if (!deger) return hataBelgesi(deger.error());
  const NorvelListe* l = *deger ? (*deger)->liste() : nullptr;
  if (!l) return hataBelgesi(5858203, "error during $documents stage :: caused by :: an array is expected");
  for (const auto& e : *l) {
    if (!e.map()) return hataBelgesi(40228, "$documents needs an array of documents");
    belgeler.push_back(*e.map());
  }
  return belgeler;
}

// {aggregate: 1}: the rest of the pipeline over the documents of its first
// stage, $documents or $listLocalSessions. Other database-level sources
// ($currentOp, ...) are refused.
NorvelMap veritabaniToplamasi(KomutIsleyici::Ic& ic, const std::string& veritabani, NorvelMap govde) {
  const NorvelListe* boruHatti = listeAl(govde, "pipeline");
  const NorvelMap* ilk = boruHatti && !boruHatti->empty() ? (*boruHatti)[0].map() : nullptr;
  if (!ilk || ilk->size() != 1 ||
      (ilk->begin()->first != "$documents" && ilk->begin()->first != "$listLocalSessions")) {
    return hataBelgesi(115, "database-level aggregate is not supported by the embedded store");
  }
  if (auto h = harmanlamaHatasi(govde)) return *h;
  if (auto h = letUygula(govde)) return *h;
  boruHatti = listeAl(govde, "pipeline");
  const auto& [asama, arguman] = *boruHatti->front().map()->begin();
  auto kaynak = kaynakBelgeleri(ic, asama, arguman);
  if (auto* h = std::get_if<NorvelMap>(&kaynak)) return *h;
  const std::vector<NorvelMap> belgeler = std::move(std::get<std::vector<NorvelMap>>(kaynak));
  NorvelMap kalan = govde;
  kalan.ayarla("pipeline", NorvelListe(boruHatti->begin() + 1, boruHatti->end()));
  return toplamaKomutu(ic, veritabani, veritabani + ".$cmd.aggregate", kalan,
                       [&](const NorvelListe& a) -> Expected<std::vector<NorvelMap>> {
                         return bellekteCalistir(a, belgeler);
                       });
}

}  // namespace

std::int32_t KomutIsleyici::baglantiAc() { return ic_->baglantiSayac.fetch_add(1); }

NorvelMap KomutIsleyici::komut(const std::string& veritabani, NorvelMap govde, std::int32_t baglanti) {
  if (govde.empty()) return hataBelgesi(59, "no such command: ''");
  // The fields every driver adds to every command: sessions (the store
  // runs each command on its own), cluster time, read preference, the
  // stable API version, the comment and the time limit.
  ic_->oturumKullanildi(govde);
  // maxTimeMS: the command fails with code 50 past it, as on a server, and
  // a write it cut short leaves nothing (0 or absent: no limit).
  std::optional<SureSiniri> sureSiniri;
  if (const NorvelDeger* sure = govde.bul("maxTimeMS"); sure != nullptr && govde.begin()->first != "maxTimeMS") {
    const auto ms = sure->sayi();
    if (!ms || *ms != *ms || *ms < 0 || *ms > static_cast<double>(std::numeric_limits<std::int32_t>::max())) {
      return hataBelgesi(2, "maxTimeMS must be a non-negative 32-bit integer");
    }
    if (*ms >= 1) {
      sureSiniri.emplace(std::chrono::steady_clock::now() +
                         std::chrono::milliseconds(static_cast<std::int64_t>(*ms)));
    }
  }
  for (const char* ortak : {"lsid", "$clusterTime", "$readPreference", "apiVersion", "apiStrict",
                            "apiDeprecationErrors", "comment", "maxTimeMS", "readConcern", "writeConcern"}) {
    if (govde.size() > 1 && govde.begin()->first != ortak) govde.sil(ortak);
  }
  const std::string ad = govde.begin()->first;
  const NorvelDeger& arguman = govde.begin()->second;
  auto& ic = *ic_;
  // A write inside a transaction would stay after its abort: refused, as a
  // standalone server does.
  if (govde.var("txnNumber") || govde.var("startTransaction") || govde.var("autocommit")) return islemHatasi();

  if (ad == "hello" || ad == "isMaster" || ad == "ismaster") {
    return merhaba(ad != "hello", baglanti);
  }
  if (ad == "endSessions") {
    if (const NorvelListe* l = listeAl(govde, "endSessions")) ic.oturumlariBitir(*l);
    return NorvelMap{{"ok", 1.0}};
  }
  if (ad == "ping" || ad == "killAllSessions") return NorvelMap{{"ok", 1.0}};
  if (ad == "buildInfo" || ad == "buildinfo") {
    return NorvelMap{{"version", kSurum},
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

  if (ad == "serverStatus") {
    const auto simdi = std::chrono::steady_clock::now();
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(simdi - ic.baslangic).count();
    return NorvelMap{{"host", "localhost"},
                     {"version", kSurum},
                     {"process", "norvel-depo"},
                     {"pid", static_cast<std::int64_t>(::getpid())},
                     {"uptime", static_cast<double>(ms / 1000)},
                     {"uptimeMillis", static_cast<std::int64_t>(ms)},
                     {"localTime", simdiTarih()},
                     {"storageEngine", NorvelMap{{"name", "norvel-depo (SQLite)"}}},
                     {"ok", 1.0}};
  }
  if (ad == "currentOp") {
    // Every command runs to completion on its connection's thread; nothing
    // is left to report or kill.
    return NorvelMap{{"inprog", NorvelListe{}}, {"ok", 1.0}};
  }
  if (ad == "listDatabases") {
    std::vector<NorvelMap> vtler;
    auto adlar = ic.vtAdlari();
    if (!adlar) return hataBelgesi(adlar.error());
    const bool yalnizAd = dogruMu(govde, "nameOnly", false);
    std::optional<Eslestirici> filtre;
    if (const NorvelMap* f = mapAl(govde, "filter")) {
      auto es = Eslestirici::Derle(*f);
      if (!es) return hataBelgesi(es.error());
      filtre = std::move(*es);
    }
    NorvelListe liste;
    std::int64_t toplam = 0;
    for (const auto& [vtAd, boyut] : *adlar) {
      NorvelMap b{{"name", vtAd}};
      if (!yalnizAd) {
        b.ayarla("sizeOnDisk", boyut);
        b.ayarla("empty", false);
      }
      if (filtre && !filtre->eslesir(b)) continue;
      toplam += boyut;
      liste.emplace_back(std::move(b));
    }
    NorvelMap cevap{{"databases", std::move(liste)}};
    if (!yalnizAd) {
      cevap.ayarla("totalSize", toplam);
      cevap.ayarla("totalSizeMb", toplam / (1024 * 1024));
    }
    cevap.ayarla("ok", 1.0);
    return cevap;
  }
  if (ad == "abortTransaction" || ad == "commitTransaction") return islemHatasi();

  auto vt = ic.vt(veritabani);
  if (!vt) return hataBelgesi(vt.error());

  if (ad == "listCollections") {
    auto adlar = (*vt)->koleksiyonlar();
    if (!adlar) return hataBelgesi(adlar.error());
    std::optional<Eslestirici> filtre;
    if (const NorvelMap* f = mapAl(govde, "filter")) {
      auto es = Eslestirici::Derle(*f);
      if (!es) return hataBelgesi(es.error());
      filtre = std::move(*es);
    }
    const bool yalnizAd = dogruMu(govde, "nameOnly", false);
    std::vector<NorvelMap> belgeler;
    for (const auto& k : *adlar) {
      NorvelMap b{{"name", k}, {"type", "collection"}};
      if (!yalnizAd) {
        b.ayarla("options", NorvelMap{});
        b.ayarla("info", NorvelMap{{"readOnly", false}});
        b.ayarla("idIndex", NorvelMap{{"v", std::int32_t{2}}, {"key", NorvelMap{{"_id", std::int32_t{1}}}},
                                      {"name", "_id_"}});
      }
      if (filtre && !filtre->eslesir(b)) continue;
      belgeler.push_back(std::move(b));
    }
    std::int64_t parti = 0;
    if (const NorvelMap* imlec = mapAl(govde, "cursor")) parti = sayiAl(*imlec, "batchSize").value_or(0);
    return ic.imlecCevabi(veritabani + ".$cmd.listCollections", std::move(belgeler), parti, false);
  }

  if (ad == "dropDatabase") {
    // Every collection goes; the empty file stays behind and is no longer
    // listed (a database without collections does not exist for a server).
    auto adlar = (*vt)->koleksiyonlar();
    if (!adlar) return hataBelgesi(adlar.error());
    for (const auto& k : *adlar) {
      auto kol = (*vt)->koleksiyon(k);
      if (!kol) continue;
      auto r = kol->drop();
      if (!r) return hataBelgesi(r.error());
    }
    return NorvelMap{{"dropped", veritabani}, {"ok", 1.0}};
  }

  if (ad == "dbStats" || ad == "dbstats") {
    auto adlar = (*vt)->koleksiyonlar();
    if (!adlar) return hataBelgesi(adlar.error());
    std::int64_t nesne = 0, veri = 0, index = 0;
    for (const auto& k : *adlar) {
      auto kol = (*vt)->koleksiyon(k);
      if (!kol) continue;
      auto ist = koleksiyonIstatistigi(*kol);
      if (!ist) return hataBelgesi(ist.error());
      nesne += ist->sayi;
      veri += ist->boyut;
      index += ist->indexSayisi;
    }
    const std::int64_t dosya = ic.dosyaBoyutu(veritabani);
    return NorvelMap{{"db", veritabani},
                     {"collections", static_cast<std::int64_t>(adlar->size())},
                     {"views", std::int64_t{0}},
                     {"objects", nesne},
                     {"avgObjSize", nesne > 0 ? static_cast<double>(veri) / static_cast<double>(nesne) : 0.0},
                     {"dataSize", static_cast<double>(veri)},
                     {"storageSize", static_cast<double>(dosya)},
                     {"indexes", index},
                     {"totalSize", static_cast<double>(dosya)},
                     {"fsUsedSize", static_cast<double>(dosya)},
                     {"ok", 1.0}};
  }

  if (ad == "explain") {
    const NorvelMap* aciklanan = arguman.map();
    if (!aciklanan || aciklanan->empty()) return hataBelgesi(2, "explain command requires a nested object");
    const std::string icAd = aciklanan->begin()->first;
    const std::string* kolAd = aciklanan->begin()->second.metin();
    if (icAd != "find" && icAd != "count" && icAd != "delete" && icAd != "update" && icAd != "distinct") {
      return hataBelgesi(115, "explain of '" + icAd + "' is not supported by the embedded store");
    }
    if (!kolAd) return hataBelgesi(2, "collection name has invalid type " + std::string(norvel::TurAdi(aciklanan->begin()->second)));
    if (auto h = adHatasi(veritabani, *kolAd)) return *h;
    if (auto h = harmanlamaHatasi(*aciklanan)) return *h;
    auto kol = (*vt)->koleksiyon(*kolAd);
    NorvelMap filtre;
    BulSecenek secenek;
    if (icAd == "find") {
      if (const NorvelMap* f = mapAl(*aciklanan, "filter")) filtre = *f;
      if (const NorvelMap* s = mapAl(*aciklanan, "sort")) secenek.siralama = *s;
      secenek.atla = std::max<std::int64_t>(0, sayiAl(*aciklanan, "skip").value_or(0));
      secenek.limit = sayiAl(*aciklanan, "limit").value_or(0);
    } else if (icAd == "count") {
      if (const NorvelMap* f = mapAl(*aciklanan, "query")) filtre = *f;
    } else if (icAd == "distinct") {
      if (const NorvelMap* f = mapAl(*aciklanan, "query")) filtre = *f;
    } else {
      const NorvelListe* l = listeAl(*aciklanan, icAd == "delete" ? "deletes" : "updates");
      if (l && !l->empty() && (*l)[0].map()) {
        if (const NorvelMap* q = mapAl(*(*l)[0].map(), "q")) filtre = *q;
      }
    }
    auto aciklama = kol->acikla(filtre, secenek);
    if (!aciklama) return hataBelgesi(aciklama.error());
    return aciklamaBelgesi(veritabani + "." + *kolAd, filtre, *aciklama);
  }

  const std::string* koleksiyonAdi = arguman.metin();
  if (!koleksiyonAdi) {
    if (ad == "aggregate") {
      if (arguman.sayi() && *arguman.sayi() == 1) return veritabaniToplamasi(ic, veritabani, govde);
      return hataBelgesi(73, "Invalid collection name specified '" + veritabani + "'");
    }
    if (bilinenKoleksiyonKomutu(ad)) {
      return hataBelgesi(2, "collection name has invalid type " + std::string(norvel::TurAdi(arguman)));
    }
    return hataBelgesi(59, "no such command: '" + ad + "'");
  }
  if (!bilinenKoleksiyonKomutu(ad)) return hataBelgesi(59, "no such command: '" + ad + "'");
  const std::string ns = veritabani + "." + *koleksiyonAdi;
  if (auto h = harmanlamaHatasi(govde)) return *h;
  if (ad == "find" || ad == "aggregate" || ad == "update" || ad == "delete" || ad == "findAndModify" ||
      ad == "findandmodify") {
    if (auto h = letUygula(govde)) return *h;
  }

  // A "system." collection is the server's own: reading one finds nothing,
  // writing one is refused. Any other name a server refuses is refused here.
  if (auto h = adHatasi(veritabani, *koleksiyonAdi)) {
    if (!sistemAdi(*koleksiyonAdi) || ns.size() > 255) return *h;
    if (ad == "find" || ad == "aggregate") return imlecsizBos(ns);
    if (ad == "count") return NorvelMap{{"n", std::int32_t{0}}, {"ok", 1.0}};
    if (ad == "distinct") return NorvelMap{{"values", NorvelListe{}}, {"ok", 1.0}};
    if (ad == "listIndexes" || ad == "collStats" || ad == "dropIndexes") {
      return hataBelgesi(26, "ns does not exist: " + ns);
    }
    if (ad == "drop") return hataBelgesi(26, "ns not found");
    return *h;
  }
  auto kol = (*vt)->koleksiyon(*koleksiyonAdi);
  if (!kol) return hataBelgesi(73, "Invalid namespace specified '" + ns + "'");

  if (ad == "insert") {
    const NorvelListe* belgeler = listeAl(govde, "documents");
    if (!belgeler) return hataBelgesi(9, "insert needs a 'documents' array");
    const bool sirali = dogruMu(govde, "ordered", true);
    std::int32_t n = 0;
    NorvelListe yazmaHatalari;
    // The whole batch in one write first: one commit instead of one per
    // document (most of the time of a bulk load went to writing the same
    // pages to the log again for every document). It lands whole or not at
    // all, so when it fails the documents go one by one below, which gives
    // every document its own result as before.
    const bool hepsiBelge = std::all_of(belgeler->begin(), belgeler->end(), [](const NorvelDeger& d) { return d.map(); });
    if (hepsiBelge && belgeler->size() > 1) {
      std::vector<NorvelMap> hepsi;
      hepsi.reserve(belgeler->size());
      for (const auto& d : *belgeler) hepsi.push_back(*d.map());
      if (auto r = kol->insertMany(std::move(hepsi))) {
        return NorvelMap{{"n", static_cast<std::int32_t>(*r)}, {"ok", 1.0}};
      }
    }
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
    return toplamaKomutu(ic, veritabani, ns, govde,
                         [&](const NorvelListe& asamalar) { return kol->aggregate(asamalar); });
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
        } else if (g->var("sort")) {
          // Ordering the match of an update is a later server's feature.
          sonuc = gecersizHata("BSON field 'update.updates.sort' is an unknown field.", 40415);
        } else if (auto h = harmanlamaHatasi(*g)) {
          sonuc = DepoHata{DepoKod::gecersiz, 115, metinAl(*h, "errmsg")};
        } else {
          auto tanim = guncellemeTanimi(*u, *g);
          if (!tanim) {
            sonuc = tanim.error();
          } else if (tanim->yerine) {
            sonuc = coklu ? Expected<GuncelleSonuc>(gecersizHata("multi update is not supported for replacement-style update", 9))
                          : kol->replaceOne(*q, *tanim->yerine, upsert);
          } else {
            sonuc = kol->guncelle(*q, tanim->guncelleme, coklu, upsert);
          }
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
        if (auto h = harmanlamaHatasi(*s)) {
          sonuc = DepoHata{DepoKod::gecersiz, 115, metinAl(*h, "errmsg")};
        } else {
          const std::int64_t limit = sayiAl(*s, "limit").value_or(0);
          sonuc = limit == 1 ? kol->deleteOne(*q) : kol->deleteMany(*q);
        }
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

  if (ad == "findAndModify" || ad == "findandmodify") {
    BulDegistir istek;
    if (const NorvelMap* q = mapAl(govde, "query")) istek.filtre = *q;
    if (const NorvelMap* s = mapAl(govde, "sort")) istek.siralama = *s;
    if (const NorvelMap* f = mapAl(govde, "fields")) istek.projeksiyon = *f;
    istek.sil = dogruMu(govde, "remove", false);
    istek.upsert = dogruMu(govde, "upsert", false);
    istek.yeniyiDon = dogruMu(govde, "new", false);
    const NorvelDeger* u = govde.bul("update");
    if (istek.sil && u) return hataBelgesi(9, "Cannot specify both an update and remove=true");
    if (!istek.sil && !u) return hataBelgesi(9, "Either an update or remove=true must be specified");
    if (istek.sil && istek.upsert) return hataBelgesi(9, "Cannot specify both upsert=true and remove=true");
    if (istek.sil && istek.yeniyiDon) {
      return hataBelgesi(9, "Cannot specify both new=true and remove=true; 'remove' always returns the deleted "
                            "document");
    }
    if (istek.sil && govde.var("arrayFilters")) {
      return hataBelgesi(9, "Cannot specify arrayFilters and remove=true");
    }
    if (u) {
      auto tanim = guncellemeTanimi(*u, govde);
      if (!tanim) return hataBelgesi(tanim.error());
      if (tanim->yerine) {
        istek.yerine = std::move(tanim->yerine);
      } else {
        istek.guncelleme = std::move(tanim->guncelleme);
      }
    }
    auto sonuc = kol->bulVeDegistir(istek);
    if (!sonuc) return hataBelgesi(sonuc.error());
    NorvelMap son{{"n", static_cast<std::int32_t>(sonuc->n)}};
    if (!istek.sil) {
      son.ayarla("updatedExisting", sonuc->mevcutGuncellendi);
      if (sonuc->eklenenId) son.ayarla("upserted", *sonuc->eklenenId);
    }
    NorvelMap cevap{{"lastErrorObject", std::move(son)}};
    cevap.ayarla("value", sonuc->belge ? NorvelDeger(std::move(*sonuc->belge)) : NorvelDeger());
    cevap.ayarla("ok", 1.0);
    return cevap;
  }

  if (ad == "distinct") {
    const std::string* anahtar = govde.bul("key") ? govde.bul("key")->metin() : nullptr;
    if (!anahtar) return hataBelgesi(14, "BSON field 'distinct.key' is missing or is not a string");
    if (anahtar->empty()) return hataBelgesi(40352, "FieldPath cannot be constructed with empty string");
    const NorvelMap* q = mapAl(govde, "query");
    auto belgeler = kol->find(q ? *q : NorvelMap{}, BulSecenek{});
    if (!belgeler) return hataBelgesi(belgeler.error());
    std::vector<NorvelDeger> degerler;
    const auto parcalar = yolParcala(*anahtar);
    for (const auto& b : *belgeler) farkliDegerler(NorvelDeger(b), parcalar, 0, degerler);
    std::stable_sort(degerler.begin(), degerler.end(),
                     [](const NorvelDeger& x, const NorvelDeger& y) { return karsilastir(x, y) < 0; });
    NorvelListe farkli;
    for (auto& d : degerler) {
      if (!farkli.empty() && karsilastir(farkli.back(), d) == 0) continue;
      farkli.emplace_back(std::move(d));
    }
    return NorvelMap{{"values", std::move(farkli)}, {"ok", 1.0}};
  }

  if (ad == "count") {
    const NorvelMap* q = mapAl(govde, "query");
    const NorvelMap filtre = q ? *q : NorvelMap{};
    const std::int64_t atla = sayiAl(govde, "skip").value_or(0);
    const std::int64_t limit = sayiAl(govde, "limit").value_or(0);
    if (atla < 0) return hataBelgesi(2, "skip value is negative in count query");
    if (atla == 0 && limit == 0) {
      auto n = kol->countDocuments(filtre);
      if (!n) return hataBelgesi(n.error());
      return NorvelMap{{"n", static_cast<std::int32_t>(*n)}, {"ok", 1.0}};
    }
    BulSecenek secenek;
    secenek.atla = atla;
    secenek.limit = limit < 0 ? -limit : limit;
    secenek.projeksiyon = NorvelMap{{"_id", std::int32_t{1}}};
    auto sonuc = kol->find(filtre, secenek);
    if (!sonuc) return hataBelgesi(sonuc.error());
    return NorvelMap{{"n", static_cast<std::int32_t>(sonuc->size())}, {"ok", 1.0}};
  }

  if (ad == "create") {
    for (const auto& [secenekAdi, deger] : govde) {
      if (secenekAdi == "create" || secenekAdi == "writeConcern" || secenekAdi == "comment" ||
          secenekAdi == "lsid" || secenekAdi == "$clusterTime" || secenekAdi == "$readPreference") {
        continue;
      }
      return hataBelgesi(115, "collection option '" + secenekAdi + "' is not supported by the embedded store");
    }
    auto yeni = kol->olustur();
    if (!yeni) return hataBelgesi(yeni.error());
    if (!*yeni) return hataBelgesi(48, "Collection " + ns + " already exists.");
    return NorvelMap{{"ok", 1.0}};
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
      if (auto h = harmanlamaHatasi(*t)) return *h;
      for (const auto& [secenekAdi, deger] : *t) {
        if (secenekAdi != "key" && secenekAdi != "name" && secenekAdi != "unique" &&
            secenekAdi != "expireAfterSeconds" && secenekAdi != "v" && secenekAdi != "background" &&
            secenekAdi != "ns" && secenekAdi != "partialFilterExpression" && secenekAdi != "collation") {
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

  if (ad == "dropIndexes" || ad == "deleteIndexes") {
    const NorvelDeger* hedef = govde.bul("index");
    if (!hedef) return hataBelgesi(40414, "BSON field 'dropIndexes.index' is missing but a required field");
    auto indexler = kol->listIndexes();
    if (!indexler) return hataBelgesi(indexler.error());
    const auto onceSayi = static_cast<std::int32_t>(indexler->size());
    std::vector<std::string> silinecek;
    if (const std::string* isim = hedef->metin()) {
      if (*isim == "*") {
        for (const auto& ix : *indexler) {
          if (ix.ad != "_id_") silinecek.push_back(ix.ad);
        }
      } else {
        silinecek.push_back(*isim);
      }
    } else if (const NorvelListe* isimler = hedef->liste()) {
      for (const auto& e : *isimler) {
        if (!e.metin()) return hataBelgesi(14, "dropIndexes 'index' elements must be strings");
        if (*e.metin() == "*") return hataBelgesi(2, "'*' is not a valid index name when dropping multiple indexes");
        silinecek.push_back(*e.metin());
      }
      // All or nothing: check every name before dropping any.
      for (const auto& silinecekAd : silinecek) {
        const bool var = std::any_of(indexler->begin(), indexler->end(),
                                     [&](const IndexBilgi& ix) { return ix.ad == silinecekAd; });
        if (!var) return hataBelgesi(27, "index not found with name [" + silinecekAd + "]");
        if (silinecekAd == "_id_") return hataBelgesi(72, "cannot drop _id index");
      }
    } else if (const NorvelMap* anahtar = hedef->map()) {
      std::optional<std::string> bulunan;
      for (const auto& ix : *indexler) {
        if (ix.anahtarlar == *anahtar) bulunan = ix.ad;
      }
      if (!bulunan) return hataBelgesi(27, "can't find index with key: " + norvel::JsonYaz(*hedef));
      silinecek.push_back(*bulunan);
    } else {
      return hataBelgesi(14, "dropIndexes 'index' must be a string, an array of strings or a key pattern");
    }
    for (const auto& isim : silinecek) {
      auto r = kol->indexSil(isim);
      if (!r) return hataBelgesi(r.error());
    }
    return NorvelMap{{"nIndexesWas", onceSayi}, {"ok", 1.0}};
  }

  if (ad == "renameCollection") {
    // Run on the admin database with full namespaces: {renameCollection:
    // "db.a", to: "db.b", dropTarget: bool}.
    const std::string hedef = metinAl(govde, "to");
    const std::string kaynak = *koleksiyonAdi;
    const auto nokta1 = kaynak.find('.');
    const auto nokta2 = hedef.find('.');
    if (nokta1 == std::string::npos || nokta2 == std::string::npos) {
      return hataBelgesi(73, "Invalid namespace specified '" + (nokta1 == std::string::npos ? kaynak : hedef) + "'");
    }
    const std::string kaynakVt = kaynak.substr(0, nokta1), kaynakKol = kaynak.substr(nokta1 + 1);
    const std::string hedefVt = hedef.substr(0, nokta2), hedefKol = hedef.substr(nokta2 + 1);
    if (kaynakVt != hedefVt) {
      return hataBelgesi(115, "renaming a collection across databases is not supported by the embedded store");
    }
    if (auto h = adHatasi(kaynakVt, kaynakKol)) return *h;
    if (auto h = adHatasi(hedefVt, hedefKol)) return *h;
    auto kvt = ic.vt(kaynakVt);
    if (!kvt) return hataBelgesi(kvt.error());
    auto kk = (*kvt)->koleksiyon(kaynakKol);
    if (!kk) return hataBelgesi(73, "Invalid namespace specified '" + kaynak + "'");
    auto r = kk->adDegistir(hedefKol, dogruMu(govde, "dropTarget", false));
    if (!r) return hataBelgesi(r.error());
    return NorvelMap{{"ok", 1.0}};
  }

  if (ad == "collMod") {
    for (const auto& [secenekAdi, deger] : govde) {
      if (secenekAdi == "collMod" || secenekAdi == "writeConcern" || secenekAdi == "comment") continue;
      return hataBelgesi(115, "collMod option '" + secenekAdi + "' is not supported by the embedded store");
    }
    auto indexler = kol->listIndexes();
    if (!indexler) return hataBelgesi(indexler.error());
    return NorvelMap{{"ok", 1.0}};
  }

  if (ad == "collStats") {
    auto indexler = kol->listIndexes();
    if (!indexler) return hataBelgesi(indexler.error());
    auto ist = koleksiyonIstatistigi(*kol);
    if (!ist) return hataBelgesi(ist.error());
    NorvelMap indexBoyutlari;
    for (const auto& ix : *indexler) indexBoyutlari.ayarla(ix.ad, std::int64_t{0});
    return NorvelMap{{"ns", ns},
                     {"count", ist->sayi},
                     {"size", ist->boyut},
                     {"avgObjSize", ist->sayi > 0 ? ist->boyut / ist->sayi : std::int64_t{0}},
                     {"storageSize", ist->boyut},
                     {"nindexes", static_cast<std::int32_t>(indexler->size())},
                     {"indexSizes", std::move(indexBoyutlari)},
                     {"totalIndexSize", std::int64_t{0}},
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
    std::int64_t parti = 0;
    if (const NorvelMap* imlec = mapAl(govde, "cursor")) parti = sayiAl(*imlec, "batchSize").value_or(0);
    return ic.imlecCevabi(ns, std::move(belgeler), parti, false);
  }

  if (ad == "drop") {
    auto indexler = kol->listIndexes();
    if (!indexler) return hataBelgesi(26, "ns not found");
    auto sonuc = kol->drop();
    if (!sonuc) return hataBelgesi(sonuc.error());
    return NorvelMap{{"nIndexesWas", static_cast<std::int32_t>(indexler->size())}, {"ns", ns}, {"ok", 1.0}};
  }

  return hataBelgesi(59, "no such command: '" + ad + "'");
}

Expected<std::optional<std::string>> KomutIsleyici::mesajIsle(std::string_view m, std::int32_t baglanti) {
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
    // A well-framed message whose documents do not decode gets an error
    // reply; only a broken frame ends the connection.
    std::optional<DepoHata> icerikHatasi;
    bool govdeVar = false;
    while (i < son) {
      const auto tur = static_cast<std::uint8_t>(m[i++]);
      if (tur == 0) {
        auto dilim = belgeDilimi(m.substr(0, son), i);
        if (!dilim) return dilim.error();
        if (govdeVar) return protokolHatasi("OP_MSG with two body sections");
        govdeVar = true;
        auto b = belgeOku(*dilim);
        if (b) {
          govde = std::move(*b);
        } else if (!icerikHatasi) {
          icerikHatasi = b.error();
        }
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
          if (b) {
            belgeler.emplace_back(std::move(*b));
          } else if (!icerikHatasi) {
            icerikHatasi = b.error();
          }
          j += dilim->size();
        }
        diziler.emplace_back(std::move(kimlik), std::move(belgeler));
        i = bitis;
      } else {
        return protokolHatasi("unknown OP_MSG section kind " + std::to_string(tur));
      }
    }
    if (!govdeVar) return protokolHatasi("OP_MSG without a body section");
    NorvelMap sonuc;
    if (icerikHatasi) {
      sonuc = hataBelgesi(22, icerikHatasi->mesaj);
    } else {
      for (auto& [kimlik, belgeler] : diziler) govde->ayarla(kimlik, std::move(belgeler));
      std::string veritabani = metinAl(*govde, "$db");
      govde->sil("$db");
      sonuc = veritabani.empty() ? hataBelgesi(40571, "OP_MSG requests require a $db argument")
                                 : komut(veritabani, std::move(*govde), baglanti);
    }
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
    NorvelMap sonuc;
    const std::string ek = ".$cmd";
    if (!sorgu) {
      sonuc = hataBelgesi(22, sorgu.error().mesaj);
    } else if (tamAd.size() <= ek.size() || tamAd.compare(tamAd.size() - ek.size(), ek.size(), ek) != 0) {
      sonuc = hataBelgesi(115, "OP_QUERY is only supported for commands");
    } else {
      NorvelMap komutGovdesi = std::move(*sorgu);
      // A wrapped command: {$query: {...}, $readPreference: ...}.
      if (const NorvelMap* ic = mapAl(komutGovdesi, "$query")) komutGovdesi = *ic;
      if (const NorvelMap* ic = mapAl(komutGovdesi, "query"); ic && komutGovdesi.begin()->first == "query") {
        komutGovdesi = *ic;
      }
      sonuc = komut(tamAd.substr(0, tamAd.size() - ek.size()), std::move(komutGovdesi), baglanti);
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
