#include "depo/depo.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <exception>
#include <filesystem>
#include <limits>
#include <map>
#include <mutex>
#include <span>
#include <thread>
#include <type_traits>
#include <unordered_set>
#include <utility>

#include "depo/internal/anahtar.h"
#include "depo/internal/bson_parca.h"
#include "depo/internal/kapsam.h"
#include "depo/internal/katalog.h"
#include "depo/internal/plan.h"
#include "depo/internal/sqlite.h"
#include "depo/karsilastir.h"
#include "depo/sorgu/eslestirici.h"
#include "depo/sorgu/guncelleyici.h"
#include "depo/sorgu/yol.h"
#include "depo/toplama/boru_hatti.h"
#include "norvel_map/bson.h"

namespace depo {

using norvel::DegerTuru;
using norvel::NorvelTarih;

namespace ic {

const IndexYapisi& idIndexi() {
  static const IndexYapisi kId = [] {
    IndexYapisi i;
    i.ad = "_id_";
    i.anahtarlar.ekleSona("_id", NorvelDeger(std::int32_t{1}));
    i.alanlar.push_back(IndexAlani{"_id", {"_id"}, false});
    i.tekil = true;
    i.no = 0;
    return i;
  }();
  return kId;
}

}  // namespace ic

namespace {

using namespace ic;

// The layout of the file; a file of another layout is refused rather than
// misread. Version 2 added counted indexes; version 1 files are upgraded when
// opened.
constexpr std::int64_t kDosyaSurumu = 2;
constexpr std::int64_t kEnEskiSurum = 1;
// Reader connections per database file. Requests beyond it wait for a free
// reader (never for the writer).
constexpr std::size_t kAzamiOkuyucu = 16;
// MongoDB's limits on indexes.
constexpr std::size_t kAzamiIndex = 64;
constexpr std::size_t kAzamiIndexAlani = 32;
// Documents deleted per transaction by the time-to-live pass, so that a large
// expiry does not hold the write lock for long.
constexpr std::size_t kTtlParti = 1000;

DepoHata bozukBelge(const std::string& neden) {
  return DepoHata{DepoKod::ic, 1, "stored document is corrupt: " + neden};
}

Expected<NorvelMap> coz(std::string_view blob) {
  auto r = norvel::BsonOku(blob);
  if (!r) return bozukBelge(r.error().mesaj);
  return std::move(*r);
}

// Only what the dotted paths reach (all of the document when `alanlar` is
// nullopt; see bsonAlanSec);
// `tampon` is scratch space kept across the documents of one query.
Expected<NorvelMap> kismiCoz(std::string_view blob, const std::optional<std::vector<std::string>>& alanlar,
                             std::string& tampon) {
  if (alanlar && bsonAlanSec(blob, *alanlar, tampon)) return coz(tampon);
  return coz(blob);
}

// The top-level fields a filter looks at; nullopt when it needs the whole
// document ($expr, $where and friends see all of it). Matching the document
// cut down to these fields gives the same answer as matching all of it.
std::optional<std::vector<std::string>> filtreAlanlari(const NorvelMap& filtre) {
  std::vector<std::string> alanlar;
  std::vector<const NorvelMap*> yigin{&filtre};
  while (!yigin.empty()) {
    const NorvelMap* f = yigin.back();
    yigin.pop_back();
    for (const auto& [k, v] : *f) {
      if (k.empty()) return std::nullopt;
      if (k[0] == '$') {
        if (k == "$comment") continue;
        if (k != "$and" && k != "$or" && k != "$nor") return std::nullopt;
        const auto* l = v.liste();
        if (!l) return std::nullopt;
        for (const auto& e : *l) {
          if (!e.map()) return std::nullopt;
          yigin.push_back(e.map());
        }
        continue;
      }
      std::string ilk = k.substr(0, k.find('.'));
      if (std::find(alanlar.begin(), alanlar.end(), ilk) == alanlar.end()) alanlar.push_back(std::move(ilk));
    }
  }
  return alanlar;
}

std::string ilkParca(const std::string& yol) { return yol.substr(0, yol.find('.')); }

// A path of an index key or a sort: MongoDB's field path rules.
std::optional<DepoHata> yolKontrol(const std::string& yol, int bosKod, const char* bosMesaj) {
  if (yol.empty()) return DepoHata{DepoKod::gecersiz, bosKod, bosMesaj};
  for (const auto& p : yolParcala(yol)) {
    if (p.empty()) return DepoHata{DepoKod::gecersiz, 15998, "FieldPath field names may not be empty strings."};
    if (p[0] == '$') {
      return DepoHata{DepoKod::gecersiz, 16410,
                      "FieldPath field names may not start with '$'. Consider using $getField or $setField."};
    }
  }
  return std::nullopt;
}

Expected<std::vector<SiraAnahtari>> siralamaCoz(const NorvelMap& s) {
  // As many keys as a compound index may have, as in MongoDB: every key is a
  // walk through each document, so the count must stay small.
  if (s.size() > kAzamiIndexAlani) return DepoHata{DepoKod::gecersiz, 13103, "too many compound keys"};
  std::vector<SiraAnahtari> sonuc;
  for (const auto& [k, v] : s) {
    if (auto h = yolKontrol(k, 40352, "FieldPath cannot be constructed with empty string")) return *h;
    auto n = v.sayi();
    if (!n || *n == 0 || *n != *n) {
      return DepoHata{DepoKod::gecersiz, 15975,
                      "$sort key ordering must be 1 (for ascending) or -1 (for descending)"};
    }
    sonuc.push_back(SiraAnahtari{k, *n < 0});
  }
  return sonuc;
}

std::size_t yaklasikBoyut(const NorvelDeger& d) {
  std::size_t n = sizeof(NorvelDeger);
  if (const auto* s = d.metin()) n += s->size();
  if (const auto* b = d.al<norvel::NorvelIkili>()) n += b->veri.size();
  if (const auto* l = d.liste())
    for (const auto& e : *l) n += yaklasikBoyut(e);
  if (const auto* m = d.map())
    for (const auto& [k, v] : *m) n += k.size() + sizeof(std::string) + yaklasikBoyut(v);
  return n;
}

std::int64_t doygunTopla(std::int64_t a, std::int64_t b) {
  if (a > std::numeric_limits<std::int64_t>::max() - b) return std::numeric_limits<std::int64_t>::max();
  return a + b;
}

std::string kTablo(const KoleksiyonYapisi& k) { return "k" + std::to_string(k.no); }
std::string iTablo(const IndexYapisi& i) { return "i" + std::to_string(i.no); }
// The documents per distinct key of a counted index.
std::string sTablo(const IndexYapisi& i) { return "s" + std::to_string(i.no); }
// Every table an index keeps.
std::vector<std::string> indexTablolari(const IndexYapisi& i) {
  std::vector<std::string> t{iTablo(i)};
  if (i.sayimli) t.push_back(sTablo(i));
  return t;
}

// MongoDB's default index name: each key and its direction joined with "_".
std::string varsayilanAd(const NorvelMap& anahtarlar) {
  std::string ad;
  for (const auto& [k, v] : anahtarlar) {
    if (!ad.empty()) ad.push_back('_');
    ad += k;
    ad.push_back('_');
    if (const auto* i = v.al<std::int32_t>()) {
      ad += std::to_string(*i);
    } else if (const auto* l = v.al<std::int64_t>()) {
      ad += std::to_string(*l);
    } else if (auto d = v.sayi()) {
      if (*d == static_cast<double>(static_cast<std::int64_t>(*d))) {
        ad += std::to_string(static_cast<std::int64_t>(*d));
      } else {
        ad += mongoMetni(v);
      }
    } else if (const auto* s = v.metin()) {
      ad += *s;
    }
  }
  return ad;
}

// Checks an index key pattern and turns it into fields.
Expected<std::vector<IndexAlani>> indexAlanlari(const NorvelMap& anahtarlar) {
  if (anahtarlar.empty()) return DepoHata{DepoKod::gecersiz, 67, "Index keys cannot be empty."};
  if (anahtarlar.size() > kAzamiIndexAlani) {
    return DepoHata{DepoKod::gecersiz, 13103, "too many fields in index key pattern"};
  }
  std::vector<IndexAlani> alanlar;
  for (const auto& [k, v] : anahtarlar) {
    if (k.empty()) return DepoHata{DepoKod::gecersiz, 67, "Index keys cannot be an empty field."};
    for (const auto& p : yolParcala(k)) {
      if (p.empty()) return DepoHata{DepoKod::gecersiz, 67, "Index keys cannot contain an empty field."};
      if (p[0] == '$') {
        return DepoHata{DepoKod::gecersiz, 67,
                        "Index key contains an illegal field name: field name starts with '$'."};
      }
    }
    if (const auto* s = v.metin()) {
      return DepoHata{DepoKod::gecersiz, 67, "Unknown index plugin '" + *s + "'"};
    }
    auto n = v.sayi();
    if (!n || *n != *n) {
      return DepoHata{DepoKod::gecersiz, 67,
                      "Values in the index key pattern can only be numbers or strings, found " +
                          std::string(norvel::TurAdi(v)) + " for field: " + k};
    }
    if (*n == 0) {
      return DepoHata{DepoKod::gecersiz, 67, "Values in v:2 index key pattern cannot be of value 0 for field: " + k};
    }
    alanlar.push_back(IndexAlani{k, yolParcala(k), *n < 0});
  }
  return alanlar;
}

bool ayniAnahtarlar(const IndexYapisi& a, const IndexYapisi& b) {
  if (a.alanlar.size() != b.alanlar.size()) return false;
  for (std::size_t i = 0; i < a.alanlar.size(); ++i) {
    if (a.alanlar[i].yol != b.alanlar[i].yol || a.alanlar[i].azalan != b.alanlar[i].azalan) return false;
  }
  return true;
}

bool ayniTanim(const IndexYapisi& a, const IndexYapisi& b) {
  return ayniAnahtarlar(a, b) && a.tekil == b.tekil && a.ttlSaniye == b.ttlSaniye && a.kismiFiltre == b.kismiFiltre;
}

// The keys a document puts into an index: none when a partial index's filter
// does not match it.
Expected<AnahtarKumesi> belgeAnahtarlari(const NorvelMap& belge, const IndexYapisi& idx) {
  if (idx.kismiEslestirici && !idx.kismiEslestirici->eslesir(belge)) return AnahtarKumesi{};
  return indexAnahtarlari(belge, idx.alanlar);
}

// The index as MongoDB prints it in conflict messages.
std::string indexMetni(const IndexYapisi& i) {
  std::string s = "{ v: 2, ";
  if (i.tekil) s += "unique: true, ";
  s += "key: " + mongoMetni(NorvelDeger(i.anahtarlar)) + ", name: \"" + i.ad + "\"";
  if (i.ttlSaniye) s += ", expireAfterSeconds: " + std::to_string(*i.ttlSaniye);
  if (i.kismiFiltre) s += ", partialFilterExpression: " + mongoMetni(NorvelDeger(*i.kismiFiltre));
  return s + " }";
}

// A duplicate key: MongoDB's text, and the index's key pattern with the
// refused values (keyPattern, keyValue) for clients that read them.
DepoHata e11000(const std::string& vt, const std::string& kol, const IndexYapisi& idx,
                const std::vector<const NorvelDeger*>& degerler) {
  std::string s = "E11000 duplicate key error collection: " + vt + "." + kol + " index: " + idx.ad + " dup key: { ";
  NorvelMap anahtarDegeri;
  for (std::size_t i = 0; i < idx.alanlar.size() && i < degerler.size(); ++i) {
    if (i) s += ", ";
    s += idx.alanlar[i].yol + ": " + mongoMetni(*degerler[i]);
    anahtarDegeri.ekleSona(idx.alanlar[i].yol, *degerler[i]);
  }
  return DepoHata{DepoKod::cakisma, 11000, s + " }",
                  NorvelMap{{"keyPattern", idx.anahtarlar}, {"keyValue", std::move(anahtarDegeri)}}};
}

// A value's dotted path set into a new document under construction, for the
// equality fields an upsert takes from its filter.
std::optional<DepoHata> yolaKoy(NorvelMap& belge, const std::string& yol, const NorvelDeger& deger) {
  auto parcalar = yolParcala(yol);
  NorvelMap* m = &belge;
  for (std::size_t i = 0; i + 1 < parcalar.size(); ++i) {
    NorvelDeger* v = m->bul(parcalar[i]);
    if (!v) {
      m->ekleSona(parcalar[i], NorvelMap{});
      v = m->bul(parcalar[i]);
    }
    m = v->map();
    if (!m) break;
  }
  if (!m || m->var(parcalar.back())) {
    return DepoHata{DepoKod::gecersiz, 54, "cannot infer query fields to set, path '" + yol + "' is matched twice"};
  }
  m->ekleSona(parcalar.back(), deger);
  return std::nullopt;
}

// _id first, as MongoDB stores it; a new ObjectId when there is none.
NorvelMap idIleBasla(NorvelMap belge) {
  if (!belge.empty() && belge.front().first == "_id") return belge;
  NorvelMap sonuc;
  sonuc.reserve(belge.size() + 1);
  const NorvelDeger* id = belge.bul("_id");
  sonuc.ekleSona("_id", id ? *id : NorvelDeger(norvel::ObjectId::Yeni()));
  for (auto& [k, v] : belge)
    if (k != "_id") sonuc.ekleSona(std::move(k), std::move(v));
  return sonuc;
}

std::optional<DepoHata> idKontrol(const NorvelDeger& id) {
  if (id.liste()) return DepoHata{DepoKod::gecersiz, 53, "The '_id' value cannot be of type array"};
  return std::nullopt;
}

bool gecerliKoleksiyonAdi(std::string_view vt, std::string_view ad) {
  if (ad.empty() || vt.size() + 1 + ad.size() > 255) return false;
  if (ad.find('$') != std::string_view::npos || ad.find('\0') != std::string_view::npos) return false;
  if (ad.substr(0, 7) == "system.") return false;
  return true;
}

bool gecerliVeritabaniAdi(const std::string& ad) {
  if (ad.empty() || ad.size() >= 64) return false;
  for (char c : ad) {
    if (c == '\0' || std::string_view("/\\. \"$*<>:|?").find(c) != std::string_view::npos) return false;
  }
  return true;
}

// ---------------------------------------------------------------- the cursor

// Walks a plan and yields candidate documents (row number and stored bytes)
// in plan order. A multikey index can hold one document under several keys;
// it is yielded once.
class Imlec {
 public:
  Imlec(Baglanti& b, const KoleksiyonYapisi& kol, const Plan& plan) : b_(b), kol_(kol), plan_(plan) {}

  Expected<bool> sonraki() {
    for (;;) {
      if (plan_.tur == Plan::Tur::bos) return false;
      if (!grup_.empty()) {
        const std::int64_t rid = grup_.back();
        grup_.pop_back();
        auto g = getir(rid);
        if (!g) return std::move(g).error();
        if (*g) return true;
        continue;
      }
      if (!komut_) {
        auto acildi = ac();
        if (!acildi) return std::move(acildi).error();
        if (!*acildi) return false;
      }
      if (tersGrup_) {
        auto r = tersSonraki();
        if (!r) return std::move(r).error();
        if (*r) return true;
        komut_.reset();
        continue;
      }
      auto satir = komut_->adim();
      if (!satir) return std::move(satir).error();
      if (!*satir) {
        komut_.reset();
        continue;
      }
      rowid_ = komut_->tamsayi(0);
      if (coklu_ && !gorulen_.insert(rowid_).second) continue;
      blob_ = komut_->blob(1);
      ++incelenen_;
      return true;
    }
  }

  std::int64_t rowid() const noexcept { return rowid_; }
  std::string_view blob() const noexcept { return blob_; }
  std::int64_t incelenen() const noexcept { return incelenen_; }

 private:
  // Opens the statement of the next range; false when none is left.
  Expected<bool> ac() {
    const std::string k = kTablo(kol_);
    if (plan_.tur == Plan::Tur::tarama) {
      if (bitti_) return false;
      bitti_ = true;
      return baslat("SELECT no, belge FROM " + k + " ORDER BY no", nullptr);
    }
    const IndexYapisi& idx = *plan_.index;
    if (!plan_.idNoktalari.empty()) {
      if (sira_ >= plan_.idNoktalari.size()) return false;
      std::size_t i = plan_.ters ? plan_.idNoktalari.size() - 1 - sira_ : sira_;
      ++sira_;
      auto kmt = b_.hazirla("SELECT no, belge FROM " + k + " WHERE id = ?1");
      if (!kmt) return std::move(kmt).error();
      komut_.emplace(std::move(*kmt));
      komut_->bagla(1, plan_.idNoktalari[i]);
      return true;
    }
    if (sira_ >= plan_.araliklar.size()) return false;
    const Aralik& a = plan_.araliklar[plan_.ters ? plan_.araliklar.size() - 1 - sira_ : sira_];
    ++sira_;
    if (idx.no == 0) {
      std::string sql = "SELECT no, belge FROM " + k + " WHERE id >= ?1" + (a.ust ? " AND id < ?2" : "") +
                        " ORDER BY id" + (plan_.ters ? " DESC" : "");
      return baslat(sql, &a);
    }
    coklu_ = idx.coklu;
    tersGrup_ = plan_.ters;
    tukendi_ = false;
    bekleyen_.reset();
    const std::string i = iTablo(idx);
    return baslat(std::string("SELECT k.no, k.belge") + (plan_.ters ? ", x.anahtar" : "") + " FROM " + i +
                      " AS x CROSS JOIN " + k +
                      " AS k ON k.no = x.rid WHERE x.anahtar >= ?1" + (a.ust ? " AND x.anahtar < ?2" : "") +
                      (plan_.ters ? " ORDER BY x.anahtar DESC, x.rid DESC" : " ORDER BY x.anahtar, x.rid"),
                  &a);
  }

  Expected<bool> baslat(const std::string& sql, const Aralik* a) {
    auto kmt = b_.hazirla(sql);
    if (!kmt) return std::move(kmt).error();
    komut_.emplace(std::move(*kmt));
    if (a) {
      komut_->bagla(1, std::string_view(a->alt));
      if (a->ust) komut_->bagla(2, std::string_view(*a->ust));
    }
    return true;
  }

  struct Satir {
    std::string anahtar;
    std::int64_t rid = 0;
    std::string blob;
  };

  Expected<bool> satirOku(Satir& s) {
    if (tukendi_) return false;
    auto r = komut_->adim();
    if (!r) return std::move(r).error();
    if (!*r) {
      tukendi_ = true;
      return false;
    }
    s.rid = komut_->tamsayi(0);
    s.blob.assign(komut_->blob(1));
    s.anahtar.assign(komut_->blob(2));
    return true;
  }

  // A descending walk reads the index backwards, which reverses the row
  // order of equal keys too; ties must still come in insertion order. Each
  // run of equal keys is read ahead: a single row (the usual case) is
  // returned at once, a longer run is returned by row number from the
  // bottom up, fetching each document again. Only the numbers of one run
  // are held.
  Expected<bool> tersSonraki() {
    Satir ilk;
    if (bekleyen_) {
      ilk = std::move(*bekleyen_);
      bekleyen_.reset();
    } else {
      auto r = satirOku(ilk);
      if (!r || !*r) return r;
    }
    for (;;) {
      Satir s;
      auto r = satirOku(s);
      if (!r) return std::move(r).error();
      if (!*r) break;
      if (s.anahtar != ilk.anahtar) {
        bekleyen_ = std::move(s);
        break;
      }
      if (grup_.empty()) grup_.push_back(ilk.rid);
      grup_.push_back(s.rid);
    }
    if (!grup_.empty()) {
      const std::int64_t rid = grup_.back();  // the smallest row number of the run
      grup_.pop_back();
      auto g = getir(rid);
      if (!g) return std::move(g).error();
      return *g ? true : tersSonraki();
    }
    rowid_ = ilk.rid;
    tekBlob_ = std::move(ilk.blob);
    blob_ = tekBlob_;
    ++incelenen_;
    return true;
  }

  Expected<bool> getir(std::int64_t rid) {
    if (!getir_) {
      auto g = b_.hazirla("SELECT belge FROM " + kTablo(kol_) + " WHERE no = ?1");
      if (!g) return std::move(g).error();
      getir_.emplace(std::move(*g));
    }
    getir_->sifirla();
    getir_->bagla(1, rid);
    auto g = getir_->adim();
    if (!g) return std::move(g).error();
    if (!*g) return false;  // cannot happen inside one snapshot
    rowid_ = rid;
    blob_ = getir_->blob(0);
    ++incelenen_;
    return true;
  }

  Baglanti& b_;
  const KoleksiyonYapisi& kol_;
  const Plan& plan_;
  std::optional<Komut> getir_;  // declared before komut_: outlives it
  std::optional<Komut> komut_;
  std::size_t sira_ = 0;
  bool bitti_ = false;
  bool coklu_ = false;
  bool tersGrup_ = false;
  bool tukendi_ = false;
  std::optional<Satir> bekleyen_;
  std::vector<std::int64_t> grup_;  // a run of equal keys, the next to return at the back
  std::string tekBlob_;
  std::unordered_set<std::int64_t> gorulen_;
  std::int64_t rowid_ = 0;
  std::string_view blob_;
  std::int64_t incelenen_ = 0;
};

Expected<std::optional<std::string>> satirGetir(Baglanti& b, const KoleksiyonYapisi& kol, std::int64_t rowid) {
  auto kmt = b.hazirla("SELECT belge FROM " + kTablo(kol) + " WHERE no = ?1");
  if (!kmt) return std::move(kmt).error();
  kmt->bagla(1, rowid);
  auto s = kmt->adim();
  if (!s) return std::move(s).error();
  if (!*s) return std::optional<std::string>();
  return std::optional<std::string>(std::string(kmt->blob(0)));
}

// ---------------------------------------------------------------- the core

class Cekirdek;

// A write in progress: the writer connection inside its transaction, and the
// catalog, copied on its first change and published after the commit.
class YazmaBaglami {
 public:
  YazmaBaglami(Cekirdek& c, Baglanti& b, std::shared_ptr<const Katalog> k) : c_(c), b_(b), eski_(std::move(k)) {}

  Baglanti& b() { return b_; }
  const Katalog& katalog() const { return yeni_ ? *yeni_ : *eski_; }
  Katalog& degistir() {
    if (!yeni_) yeni_ = *eski_;
    return *yeni_;
  }
  bool degisti() const { return yeni_.has_value(); }
  std::optional<Katalog>& yeni() { return yeni_; }

  const KoleksiyonYapisi* kol(std::string_view ad) const {
    const auto& m = katalog().koleksiyonlar;
    auto it = m.find(ad);
    return it == m.end() ? nullptr : &it->second;
  }

  Expected<std::int64_t> yeniNo() {
    auto k = b_.hazirla("UPDATE depo_meta SET deger = deger + 1 WHERE anahtar = 'sayac' RETURNING deger");
    if (!k) return std::move(k).error();
    auto s = k->adim();
    if (!s) return std::move(s).error();
    if (!*s) return DepoHata{DepoKod::ic, 1, "the store's catalog has no table counter"};
    return k->tamsayi(0);
  }

  Expected<const KoleksiyonYapisi*> kolOlustur(const std::string& ad) {
    if (const auto* k = kol(ad)) return k;
    auto no = yeniNo();
    if (!no) return std::move(no).error();
    KoleksiyonYapisi yeni{ad, *no, {}};
    auto r = b_.yurut("CREATE TABLE " + kTablo(yeni) +
                      "(no INTEGER PRIMARY KEY, id BLOB NOT NULL UNIQUE, belge BLOB NOT NULL)");
    if (!r) return std::move(r).error();
    auto kmt = b_.hazirla("INSERT INTO depo_koleksiyon(ad, no) VALUES(?1, ?2)");
    if (!kmt) return std::move(kmt).error();
    kmt->baglaMetin(1, ad);
    kmt->bagla(2, *no);
    auto c = kmt->calistir();
    if (!c) return std::move(c).error();
    auto& m = degistir().koleksiyonlar;
    return &m.emplace(ad, std::move(yeni)).first->second;
  }

  Expected<Bos> cokluIsaretle(const std::string& kolAd, const std::string& idxAd) {
    const auto* k = kol(kolAd);
    if (!k) return Bos{};
    for (const auto& i : k->indexler)
      if (i.ad == idxAd && i.coklu) return Bos{};
    auto kmt = b_.hazirla("UPDATE depo_index SET coklu = 1 WHERE koleksiyon = ?1 AND ad = ?2");
    if (!kmt) return std::move(kmt).error();
    kmt->baglaMetin(1, kolAd);
    kmt->baglaMetin(2, idxAd);
    auto c = kmt->calistir();
    if (!c) return std::move(c).error();
    for (auto& i : degistir().koleksiyonlar.find(kolAd)->second.indexler)
      if (i.ad == idxAd) i.coklu = true;
    return Bos{};
  }

  Cekirdek& cekirdek() { return c_; }

 private:
  Cekirdek& c_;
  Baglanti& b_;
  std::shared_ptr<const Katalog> eski_;
  std::optional<Katalog> yeni_;
};

class Cekirdek {
 public:
  static Expected<std::shared_ptr<Cekirdek>> Ac(const std::string& dosya, const std::string& vtAd,
                                                int gunlukSiniriSayfa);

  Cekirdek(std::string dosya, std::string vtAd, std::unique_ptr<Baglanti> yazici)
      : dosya_(std::move(dosya)), vtAd_(std::move(vtAd)), yazici_(std::move(yazici)),
        okuyucular_(dosya_, kAzamiOkuyucu) {}

  const std::string& vtAd() const { return vtAd_; }

  // Runs f(Baglanti&, const Katalog&) inside a read transaction on a reader.
  template <class F>
  auto oku(F&& f) -> decltype(f(std::declval<Baglanti&>(), std::declval<const Katalog&>())) {
    auto odunc = okuyucular_.al();
    if (!odunc) return std::move(odunc).error();
    Baglanti& b = **odunc;
    auto tx = Islem::Baslat(b, false);
    if (!tx) return std::move(tx).error();
    auto kat = katalogAl(b);
    if (!kat) return std::move(kat).error();
    auto r = f(b, **kat);
    if (!r) return r;
    auto c = tx->bitir();
    if (!c) return std::move(c).error();
    return r;
  }

  // Runs f(YazmaBaglami&) inside a write transaction; nothing of it stays
  // when f fails. Returns once the transaction that holds it has committed
  // (or failed), so an acknowledged write is in the log and every later read
  // sees it.
  //
  // Writes arriving together share one transaction (group commit): the
  // first to arrive leads, takes every write waiting at that moment and
  // runs each, in arrival order, inside a savepoint of its own, then commits
  // once for all of them; meanwhile newcomers queue for the next group. A
  // write that fails (a duplicate key, a document refused) rolls back its
  // savepoint only and gets its own error; the others still land. The pages
  // a group touches (the document table, each index's last leaf) are written
  // to the log once per group instead of once per write, and a write waits
  // for at most the group ahead of its own.
  template <class F>
  auto yaz(F&& f) -> decltype(f(std::declval<YazmaBaglami&>())) {
    using Sonuc = decltype(f(std::declval<YazmaBaglami&>()));
    std::optional<Sonuc> sonuc;
    auto calistir = [&](YazmaBaglami& y) -> const DepoHata* {
      sonuc.emplace(f(y));
      return sonuc->has_value() ? nullptr : &sonuc->error();
    };
    YazmaIstegi istek;
    istek.calistir = [](void* c, YazmaBaglami& y) { return (*static_cast<decltype(calistir)*>(c))(y); };
    istek.veri = &calistir;
    sirayaGir(istek);
    if (istek.istisna) std::rethrow_exception(istek.istisna);
    if (istek.grupHatasi) return std::move(*istek.grupHatasi);
    return std::move(*sonuc);
  }

 private:
  // One write waiting for its group. Lives on the writing thread's stack
  // until `bitti`; the leader touches it last when it wakes it.
  struct YazmaIstegi {
    const DepoHata* (*calistir)(void*, YazmaBaglami&) = nullptr;  // nullptr: done; else the write's own failure
    void* veri = nullptr;
    // Set when the write did its part but its transaction did not commit
    // (COMMIT failed, or SQLite rolled the transaction back for another
    // write's failure): overrides the write's own result.
    std::optional<DepoHata> grupHatasi;
    std::exception_ptr istisna;  // thrown by the write, rethrown on its own thread
    bool yapti = false;          // the write succeeded inside its savepoint
    // Its thread sleeps on its own condition (not a semaphore: the
    // standard library's spins and yields before it sleeps, which costs
    // more than the wait on a busy machine).
    std::mutex kilit;
    std::condition_variable uyan;
    bool lider = false;  // woken to lead the next group
    bool bitti = false;  // woken because its group is over
  };

  // Queues the write and returns when its group is over, leading a group
  // when none is running.
  void sirayaGir(YazmaIstegi& ben);
  // The leader's part: one group from the front of the queue (which starts
  // with `ben`), then the next leader appointed.
  void grupYaz(YazmaIstegi& ben);
  // Runs grup[bas..] in one transaction, up to the first write whose failure
  // ended the transaction; returns the index after the last write handled.
  std::size_t islemYaz(std::span<YazmaIstegi* const> grup, std::size_t bas);

  // The catalog as of this connection's snapshot: the cached one when the
  // stored generation matches, else read anew (another handle or process
  // changed it).
  Expected<std::shared_ptr<const Katalog>> katalogAl(Baglanti& b);
  Expected<std::shared_ptr<const Katalog>> katalogOku(Baglanti& b, std::int64_t nesil);
  void yayinla(std::shared_ptr<const Katalog> k) {
    std::lock_guard kilit(katalogKilit_);
    if (!katalog_ || k->nesil >= katalog_->nesil) katalog_ = std::move(k);
  }

  // Writes of one group at most: bounds how long the first of them waits
  // for the commit.
  static constexpr std::size_t kAzamiGrup = 64;

  std::string dosya_;
  std::string vtAd_;
  // Held by a group's leader for the group's transactions, and by a forced
  // checkpoint to hold the writers off.
  std::mutex yaziciKilit_;
  std::unique_ptr<Baglanti> yazici_;
  OkuyucuHavuzu okuyucular_;
  std::mutex katalogKilit_;
  std::shared_ptr<const Katalog> katalog_;
  std::mutex kuyrukKilit_;
  std::deque<YazmaIstegi*> kuyruk_;  // writes waiting for a group, in arrival order
  bool liderVar_ = false;            // a group is running or its leader has been woken
  std::unique_ptr<GunlukBakici> bakici_;  // last: stops before the writer it watches
};

void Cekirdek::sirayaGir(YazmaIstegi& ben) {
  {
    std::lock_guard kilit(kuyrukKilit_);
    kuyruk_.push_back(&ben);
    if (!liderVar_) liderVar_ = ben.lider = true;
  }
  // Woken once: to lead (its own write is then first in the group it
  // leads), or because its group is over.
  if (!ben.lider) {
    std::unique_lock kilit(ben.kilit);
    ben.uyan.wait(kilit, [&] { return ben.lider || ben.bitti; });
  }
  if (ben.lider) grupYaz(ben);
}

void Cekirdek::grupYaz(YazmaIstegi& ben) {
  std::array<YazmaIstegi*, kAzamiGrup> alan{};
  std::size_t n = 0;
  {
    std::lock_guard kilit(kuyrukKilit_);
    while (n < kAzamiGrup && !kuyruk_.empty()) {
      alan[n++] = kuyruk_.front();
      kuyruk_.pop_front();
    }
  }
  const std::span<YazmaIstegi* const> grup(alan.data(), n);
  if (bakici_) bakici_->yolVer();
  {
    std::lock_guard yazici(yaziciKilit_);
    for (std::size_t i = 0; i < grup.size();) i = islemYaz(grup, i);
  }
  YazmaIstegi* sonraki = nullptr;
  {
    std::lock_guard kilit(kuyrukKilit_);
    if (kuyruk_.empty()) {
      liderVar_ = false;
    } else {
      sonraki = kuyruk_.front();
    }
  }
  // Notified under its own lock: its thread cannot return and free it
  // before the notification is done.
  if (sonraki) {
    std::lock_guard kilit(sonraki->kilit);
    sonraki->lider = true;
    sonraki->uyan.notify_one();
  }
  for (YazmaIstegi* is : grup) {
    if (is == &ben) continue;
    std::lock_guard kilit(is->kilit);
    is->bitti = true;
    is->uyan.notify_one();
  }
}

std::size_t Cekirdek::islemYaz(std::span<YazmaIstegi* const> grup, std::size_t bas) {
  Baglanti& b = *yazici_;
  const std::size_t son = grup.size();
  // The writes from `bas` up to `sinir` that had succeeded did not commit.
  auto yapilanlaraHata = [&](std::size_t sinir, const DepoHata& h) {
    for (std::size_t j = bas; j < sinir; ++j)
      if (grup[j]->yapti) grup[j]->grupHatasi = h;
  };
  std::size_t i = bas;
  try {
    auto tx = Islem::Baslat(b, true);
    if (!tx) {
      for (std::size_t j = bas; j < son; ++j) grup[j]->grupHatasi = tx.error();
      return son;
    }
    auto kat = katalogAl(b);
    if (!kat) {
      for (std::size_t j = bas; j < son; ++j) grup[j]->grupHatasi = kat.error();
      return son;
    }
    std::shared_ptr<const Katalog> guncel = std::move(*kat);
    const std::int64_t nesil = guncel->nesil;
    std::shared_ptr<Katalog> degisen;  // the catalog as the transaction's writes changed it
    // A write alone needs no savepoint: the transaction is its own.
    const bool tek = son - bas == 1;
    for (; i < son; ++i) {
      YazmaIstegi& is = *grup[i];
      std::optional<AraNokta> nokta;
      if (!tek) {
        auto k = AraNokta::Koy(b);
        if (!k) {
          yapilanlaraHata(i, k.error());
          is.grupHatasi = std::move(k).error();
          return i + 1;
        }
        nokta.emplace(std::move(*k));
      }
      YazmaBaglami y(*this, b, guncel);
      const DepoHata* hata = nullptr;
      try {
        hata = is.calistir(is.veri, y);
      } catch (...) {
        is.istisna = std::current_exception();
      }
      if (!hata && !is.istisna) {
        if (nokta) {
          auto r = nokta->birak();
          if (!r) {
            yapilanlaraHata(i, r.error());
            is.grupHatasi = std::move(r).error();
            return i + 1;
          }
        }
        is.yapti = true;
        if (y.degisti()) {
          degisen = std::make_shared<Katalog>(std::move(*y.yeni()));
          guncel = degisen;
        }
        continue;
      }
      if (tek) return i + 1;  // the transaction rolls back with it
      if (!b.islemde()) {
        // SQLite ended the whole transaction on this failure (a full disk,
        // an I/O error): the writes before it in the transaction went too.
        yapilanlaraHata(i, hata ? *hata : DepoHata{DepoKod::ic, 1, "the write transaction was rolled back"});
        return i + 1;
      }
      auto g = nokta->geriAl();
      if (!g) {
        yapilanlaraHata(i, g.error());
        return i + 1;
      }
    }
    if (degisen) {
      degisen->nesil = nesil + 1;
      auto kmt = b.hazirla("UPDATE depo_meta SET deger = ?1 WHERE anahtar = 'nesil'");
      if (!kmt) {
        yapilanlaraHata(son, kmt.error());
        return son;
      }
      kmt->bagla(1, degisen->nesil);
      auto c = kmt->calistir();
      if (!c) {
        yapilanlaraHata(son, c.error());
        return son;
      }
    }
    auto c = tx->bitir();
    if (!c) {
      yapilanlaraHata(son, c.error());
      return son;
    }
    if (degisen) yayinla(std::move(degisen));
    return son;
  } catch (...) {
    // A failure of the transaction's own steps (memory): it is rolled back,
    // so none of its writes stays.
    const std::size_t sinir = std::min(i + 1, son);
    for (std::size_t j = bas; j < sinir; ++j)
      if (grup[j]->yapti || j == i) grup[j]->istisna = std::current_exception();
    return sinir;
  }
}

Expected<std::shared_ptr<const Katalog>> Cekirdek::katalogAl(Baglanti& b) {
  std::int64_t nesil = 0;
  {
    auto kmt = b.hazirla("SELECT deger FROM depo_meta WHERE anahtar = 'nesil'");
    if (!kmt) return std::move(kmt).error();
    auto s = kmt->adim();
    if (!s) return std::move(s).error();
    if (!*s) return DepoHata{DepoKod::ic, 1, "the store's catalog has no generation"};
    nesil = kmt->tamsayi(0);
  }
  if (b.gorulenNesil != nesil) {
    // Cached statements may name tables of an older catalog.
    b.onbellegiBosalt();
    b.gorulenNesil = nesil;
  }
  {
    std::lock_guard kilit(katalogKilit_);
    if (katalog_ && katalog_->nesil == nesil) return katalog_;
  }
  auto k = katalogOku(b, nesil);
  if (!k) return k;
  yayinla(*k);
  return k;
}

Expected<std::shared_ptr<const Katalog>> Cekirdek::katalogOku(Baglanti& b, std::int64_t nesil) {
  auto kat = std::make_shared<Katalog>();
  kat->nesil = nesil;
  {
    auto kmt = b.hazirla("SELECT ad, no FROM depo_koleksiyon");
    if (!kmt) return std::move(kmt).error();
    for (;;) {
      auto s = kmt->adim();
      if (!s) return std::move(s).error();
      if (!*s) break;
      std::string ad(kmt->blob(0));
      kat->koleksiyonlar[ad] = KoleksiyonYapisi{ad, kmt->tamsayi(1), {}};
    }
  }
  auto kmt = b.hazirla(
      "SELECT koleksiyon, ad, anahtarlar, tekil, ttl, no, coklu, kismi, sayimli FROM depo_index ORDER BY no");
  if (!kmt) return std::move(kmt).error();
  for (;;) {
    auto s = kmt->adim();
    if (!s) return std::move(s).error();
    if (!*s) break;
    auto kol = kat->koleksiyonlar.find(std::string(kmt->blob(0)));
    if (kol == kat->koleksiyonlar.end()) continue;
    IndexYapisi i;
    i.ad = std::string(kmt->blob(1));
    auto anahtarlar = norvel::BsonOku(kmt->blob(2));
    if (!anahtarlar) return DepoHata{DepoKod::ic, 1, "index " + i.ad + " has a corrupt key pattern"};
    i.anahtarlar = std::move(*anahtarlar);
    auto alanlar = indexAlanlari(i.anahtarlar);
    if (!alanlar) return DepoHata{DepoKod::ic, 1, "index " + i.ad + " has an invalid key pattern"};
    i.alanlar = std::move(*alanlar);
    i.tekil = kmt->tamsayi(3) != 0;
    if (!kmt->bosMu(4)) i.ttlSaniye = kmt->tamsayi(4);
    i.no = kmt->tamsayi(5);
    i.coklu = kmt->tamsayi(6) != 0;
    if (!kmt->bosMu(7)) {
      auto filtre = norvel::BsonOku(kmt->blob(7));
      if (!filtre) return DepoHata{DepoKod::ic, 1, "index " + i.ad + " has a corrupt partial filter"};
      auto es = Eslestirici::Derle(*filtre);
      if (!es) return DepoHata{DepoKod::ic, 1, "index " + i.ad + " has an invalid partial filter"};
      i.kismiFiltre = std::move(*filtre);
      i.kismiEslestirici = std::move(*es);
    }
    i.sayimli = kmt->tamsayi(8) != 0;
    kol->second.indexler.push_back(std::move(i));
  }
  return std::shared_ptr<const Katalog>(std::move(kat));
}

Expected<std::shared_ptr<Cekirdek>> Cekirdek::Ac(const std::string& dosya, const std::string& vtAd,
                                                 int gunlukSiniriSayfa) {
  auto b = Baglanti::Ac(dosya);
  if (!b) return std::move(b).error();
  {
    auto kmt = (*b)->hazirla("PRAGMA journal_mode");
    if (!kmt) return std::move(kmt).error();
    auto s = kmt->adim();
    if (!s) return std::move(s).error();
    std::string kip(*s ? (*kmt).blob(0) : std::string_view());
    if (kip != "wal") {
      return DepoHata{DepoKod::baglanti, 6, "the store needs WAL journaling, the file is in '" + kip + "' mode"};
    }
  }
  {
    auto tx = Islem::Baslat(**b, true);
    if (!tx) return std::move(tx).error();
    auto r = (*b)->yurut(
        "CREATE TABLE IF NOT EXISTS depo_meta(anahtar TEXT PRIMARY KEY, deger INTEGER NOT NULL) WITHOUT ROWID;"
        "INSERT OR IGNORE INTO depo_meta VALUES('surum', " +
        std::to_string(kDosyaSurumu) +
        "), ('nesil', 1), ('sayac', 0);"
        "CREATE TABLE IF NOT EXISTS depo_koleksiyon(ad TEXT PRIMARY KEY, no INTEGER NOT NULL UNIQUE);"
        "CREATE TABLE IF NOT EXISTS depo_index(koleksiyon TEXT NOT NULL, ad TEXT NOT NULL,"
        " anahtarlar BLOB NOT NULL, tekil INTEGER NOT NULL, ttl INTEGER, no INTEGER NOT NULL UNIQUE,"
        " coklu INTEGER NOT NULL DEFAULT 0, kismi BLOB, sayimli INTEGER NOT NULL DEFAULT 0,"
        " PRIMARY KEY(koleksiyon, ad));");
    if (!r) return std::move(r).error();
    auto kmt = (*b)->hazirla("SELECT deger FROM depo_meta WHERE anahtar = 'surum'");
    if (!kmt) return std::move(kmt).error();
    auto s = kmt->adim();
    if (!s) return std::move(s).error();
    std::int64_t surum = *s ? kmt->tamsayi(0) : 0;
    kmt->sifirla();
    if (surum < kEnEskiSurum || surum > kDosyaSurumu) {
      return DepoHata{DepoKod::baglanti, 6,
                      "the store file " + dosya + " has format version " + std::to_string(surum) +
                          ", this program reads versions " + std::to_string(kEnEskiSurum) + " to " +
                          std::to_string(kDosyaSurumu)};
    }
    // Version 1 files lack the columns of partial and counted indexes: an
    // index without them is a full, uncounted index, so adding them empty
    // keeps their meaning. The upgrade also raises the version: a program
    // that does not keep partial entries or counts must not write to a file
    // whose indexes it would leave wrong.
    for (const auto& [ad, tanim] : {std::pair<const char*, const char*>{"kismi", "BLOB"},
                                    std::pair<const char*, const char*>{"sayimli", "INTEGER NOT NULL DEFAULT 0"}}) {
      auto sutun = (*b)->hazirla("SELECT count(*) FROM pragma_table_info('depo_index') WHERE name = ?1");
      if (!sutun) return std::move(sutun).error();
      sutun->baglaMetin(1, ad);
      auto ss = sutun->adim();
      if (!ss) return std::move(ss).error();
      const bool sutunVar = *ss && sutun->tamsayi(0) > 0;
      sutun->sifirla();
      if (!sutunVar) {
        auto e = (*b)->yurut(std::string("ALTER TABLE depo_index ADD COLUMN ") + ad + " " + tanim);
        if (!e) return std::move(e).error();
      }
    }
    if (surum < kDosyaSurumu) {
      auto u = (*b)->yurut("UPDATE depo_meta SET deger = " + std::to_string(kDosyaSurumu) +
                           " WHERE anahtar = 'surum'");
      if (!u) return std::move(u).error();
    }
    auto c = tx->bitir();
    if (!c) return std::move(c).error();
  }
  auto c = std::make_shared<Cekirdek>(dosya, vtAd, std::move(*b));
  auto bakici = GunlukBakici::Baslat(dosya, *c->yazici_, gunlukSiniriSayfa, c->yaziciKilit_);
  if (!bakici) return std::move(bakici).error();
  c->bakici_ = std::move(*bakici);
  return c;
}

// ---------------------------------------------------------------- document writes

Expected<Bos> anahtarEkle(YazmaBaglami& y, const KoleksiyonYapisi& kol, const IndexYapisi& idx, std::int64_t rowid,
                          const IndexAnahtari& a) {
  auto kmt = y.b().hazirla("INSERT INTO " + iTablo(idx) + "(anahtar, rid) VALUES(?1, ?2)");
  if (!kmt) return std::move(kmt).error();
  kmt->bagla(1, std::string_view(a.bayt));
  kmt->bagla(2, rowid);
  auto c = kmt->calistir();
  if (!c) {
    if (idx.tekil && kmt->kisitIhlali()) return e11000(y.cekirdek().vtAd(), kol.ad, idx, a.degerler);
    return std::move(c).error();
  }
  if (!idx.sayimli) return Bos{};
  auto say = y.b().hazirla("INSERT INTO " + sTablo(idx) +
                           "(anahtar, n) VALUES(?1, 1) ON CONFLICT(anahtar) DO UPDATE SET n = n + 1");
  if (!say) return std::move(say).error();
  say->bagla(1, std::string_view(a.bayt));
  return say->calistir();
}

Expected<Bos> anahtarSil(YazmaBaglami& y, const IndexYapisi& idx, std::int64_t rowid, const IndexAnahtari& a) {
  auto kmt = y.b().hazirla("DELETE FROM " + iTablo(idx) + " WHERE anahtar = ?1 AND rid = ?2");
  if (!kmt) return std::move(kmt).error();
  kmt->bagla(1, std::string_view(a.bayt));
  kmt->bagla(2, rowid);
  auto c = kmt->calistir();
  if (!c || !idx.sayimli) return c;
  // The count of a key goes with its last entry, so the table stays as small
  // as the set of distinct keys.
  for (const char* sql : {"UPDATE %s SET n = n - 1 WHERE anahtar = ?1", "DELETE FROM %s WHERE anahtar = ?1 AND n <= 0"}) {
    std::string metin(sql);
    metin.replace(metin.find("%s"), 2, sTablo(idx));
    auto say = y.b().hazirla(metin);
    if (!say) return std::move(say).error();
    say->bagla(1, std::string_view(a.bayt));
    auto r = say->calistir();
    if (!r) return r;
  }
  return Bos{};
}

Expected<std::int64_t> belgeEkle(YazmaBaglami& y, const KoleksiyonYapisi& kol, const NorvelMap& belge,
                                 const std::string& blob) {
  const NorvelDeger& id = *belge.bul("_id");
  std::string idAnahtari = anahtar(id);
  {
    auto kmt = y.b().hazirla("INSERT INTO " + kTablo(kol) + "(id, belge) VALUES(?1, ?2)");
    if (!kmt) return std::move(kmt).error();
    kmt->bagla(1, std::string_view(idAnahtari));
    kmt->bagla(2, std::string_view(blob));
    auto c = kmt->calistir();
    if (!c) {
      if (kmt->kisitIhlali()) return e11000(y.cekirdek().vtAd(), kol.ad, idIndexi(), {&id});
      return std::move(c).error();
    }
  }
  std::int64_t rowid = y.b().sonEklenen();
  for (const auto& idx : kol.indexler) {
    auto ak = belgeAnahtarlari(belge, idx);
    if (!ak) return std::move(ak).error();
    for (const auto& a : ak->anahtarlar) {
      auto r = anahtarEkle(y, kol, idx, rowid, a);
      if (!r) return std::move(r).error();
    }
    if (ak->dizi && !idx.coklu) {
      auto r = y.cokluIsaretle(kol.ad, idx.ad);
      if (!r) return std::move(r).error();
    }
  }
  return rowid;
}

// Rewrites a document and moves only the index entries whose keys changed.
Expected<Bos> belgeDegistir(YazmaBaglami& y, const KoleksiyonYapisi& kol, std::int64_t rowid, const NorvelMap& eski,
                            const NorvelMap& yeni, const std::string& blob) {
  {
    auto kmt = y.b().hazirla("UPDATE " + kTablo(kol) + " SET belge = ?1 WHERE no = ?2");
    if (!kmt) return std::move(kmt).error();
    kmt->bagla(1, std::string_view(blob));
    kmt->bagla(2, rowid);
    auto c = kmt->calistir();
    if (!c) return std::move(c).error();
  }
  for (const auto& idx : kol.indexler) {
    auto eskiAk = belgeAnahtarlari(eski, idx);
    if (!eskiAk) return std::move(eskiAk).error();
    auto yeniAk = belgeAnahtarlari(yeni, idx);
    if (!yeniAk) return std::move(yeniAk).error();
    const auto& e = eskiAk->anahtarlar;
    const auto& n = yeniAk->anahtarlar;
    // Both lists are sorted: removals first, so that keys moving within one
    // document never meet themselves in a unique index.
    std::size_t i = 0, j = 0;
    std::vector<const IndexAnahtari*> eklenecek;
    while (i < e.size() || j < n.size()) {
      if (j == n.size() || (i < e.size() && e[i].bayt < n[j].bayt)) {
        auto r = anahtarSil(y, idx, rowid, e[i++]);
        if (!r) return std::move(r).error();
      } else if (i == e.size() || n[j].bayt < e[i].bayt) {
        eklenecek.push_back(&n[j++]);
      } else {
        ++i;
        ++j;
      }
    }
    for (const auto* a : eklenecek) {
      auto r = anahtarEkle(y, kol, idx, rowid, *a);
      if (!r) return std::move(r).error();
    }
    if (yeniAk->dizi && !idx.coklu) {
      auto r = y.cokluIsaretle(kol.ad, idx.ad);
      if (!r) return std::move(r).error();
    }
  }
  return Bos{};
}

Expected<Bos> belgeKaldir(YazmaBaglami& y, const KoleksiyonYapisi& kol, std::int64_t rowid, const NorvelMap& belge) {
  for (const auto& idx : kol.indexler) {
    auto ak = belgeAnahtarlari(belge, idx);
    if (!ak) return std::move(ak).error();
    for (const auto& a : ak->anahtarlar) {
      auto r = anahtarSil(y, idx, rowid, a);
      if (!r) return std::move(r).error();
    }
  }
  auto kmt = y.b().hazirla("DELETE FROM " + kTablo(kol) + " WHERE no = ?1");
  if (!kmt) return std::move(kmt).error();
  kmt->bagla(1, rowid);
  return kmt->calistir();
}

// Removes the documents of the given rows (rows already gone are skipped);
// returns how many were removed.
Expected<std::int64_t> satirlariKaldir(YazmaBaglami& y, const KoleksiyonYapisi& kol,
                                       const std::vector<std::int64_t>& rowidler) {
  std::int64_t n = 0;
  for (std::int64_t rowid : rowidler) {
    auto blob = satirGetir(y.b(), kol, rowid);
    if (!blob) return std::move(blob).error();
    if (!*blob) continue;
    auto belge = coz(**blob);
    if (!belge) return std::move(belge).error();
    auto r = belgeKaldir(y, kol, rowid, *belge);
    if (!r) return std::move(r).error();
    ++n;
  }
  return n;
}

Expected<Bos> indexOlustur(YazmaBaglami& y, const KoleksiyonYapisi& kol, IndexYapisi& idx) {
  auto r = y.b().yurut("CREATE TABLE " + iTablo(idx) +
                       (idx.tekil ? "(anahtar BLOB PRIMARY KEY, rid INTEGER NOT NULL) WITHOUT ROWID"
                                  : "(anahtar BLOB NOT NULL, rid INTEGER NOT NULL, PRIMARY KEY(anahtar, rid)) "
                                    "WITHOUT ROWID"));
  if (!r) return std::move(r).error();
  if (idx.sayimli) {
    auto s = y.b().yurut("CREATE TABLE " + sTablo(idx) +
                         "(anahtar BLOB PRIMARY KEY, n INTEGER NOT NULL) WITHOUT ROWID");
    if (!s) return std::move(s).error();
  }
  Plan tarama;
  Imlec im(y.b(), kol, tarama);
  for (;;) {
    auto s = im.sonraki();
    if (!s) return std::move(s).error();
    if (!*s) break;
    auto belge = coz(im.blob());
    if (!belge) return std::move(belge).error();
    auto ak = belgeAnahtarlari(*belge, idx);
    if (!ak) return std::move(ak).error();
    for (const auto& a : ak->anahtarlar) {
      auto e = anahtarEkle(y, kol, idx, im.rowid(), a);
      if (!e) return std::move(e).error();
    }
    idx.coklu = idx.coklu || ak->dizi;
  }
  auto bson = norvel::BsonYaz(idx.anahtarlar);
  auto kmt = y.b().hazirla(
      "INSERT INTO depo_index(koleksiyon, ad, anahtarlar, tekil, ttl, no, coklu, kismi, sayimli) "
      "VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)");
  if (!kmt) return std::move(kmt).error();
  kmt->baglaMetin(1, kol.ad);
  kmt->baglaMetin(2, idx.ad);
  kmt->bagla(3, std::string_view(bson));
  kmt->bagla(4, std::int64_t{idx.tekil ? 1 : 0});
  if (idx.ttlSaniye) {
    kmt->bagla(5, *idx.ttlSaniye);
  } else {
    kmt->baglaBos(5);
  }
  kmt->bagla(6, idx.no);
  kmt->bagla(7, std::int64_t{idx.coklu ? 1 : 0});
  std::string kismi;
  if (idx.kismiFiltre) {
    kismi = norvel::BsonYaz(*idx.kismiFiltre);
    kmt->bagla(8, std::string_view(kismi));
  } else {
    kmt->baglaBos(8);
  }
  kmt->bagla(9, std::int64_t{idx.sayimli ? 1 : 0});
  return kmt->calistir();
}

// Adds the counts to an existing index: one pass over its entries.
Expected<Bos> sayimEkle(YazmaBaglami& y, const KoleksiyonYapisi& kol, const IndexYapisi& idx) {
  for (const std::string& sql :
       {"CREATE TABLE " + sTablo(idx) + "(anahtar BLOB PRIMARY KEY, n INTEGER NOT NULL) WITHOUT ROWID",
        "INSERT INTO " + sTablo(idx) + "(anahtar, n) SELECT anahtar, count(*) FROM " + iTablo(idx) +
            " GROUP BY anahtar"}) {
    auto r = y.b().yurut(sql);
    if (!r) return std::move(r).error();
  }
  auto kmt = y.b().hazirla("UPDATE depo_index SET sayimli = 1 WHERE koleksiyon = ?1 AND ad = ?2");
  if (!kmt) return std::move(kmt).error();
  kmt->baglaMetin(1, kol.ad);
  kmt->baglaMetin(2, idx.ad);
  auto c = kmt->calistir();
  if (!c) return std::move(c).error();
  for (auto& i : y.degistir().koleksiyonlar.find(kol.ad)->second.indexler)
    if (i.ad == idx.ad) i.sayimli = true;
  return Bos{};
}

// ---------------------------------------------------------------- covered counts

// The documents that match a filter, counted per distinct key of one index
// that covers the filter. The entries are counted by SQLite (GROUP BY on the
// index order needs no sort) or read from the index's counts; only distinct
// keys are decoded and matched. nullopt when no index covers the filter, or
// a key holds a value that is not decoded: the caller then reads documents.
struct KapsamliSayim {
  const IndexYapisi* index = nullptr;
  std::vector<std::pair<std::vector<NorvelDeger>, std::int64_t>> anahtarlar;  // matching keys' values, count
};

Expected<std::optional<KapsamliSayim>> kapsamliSay(Baglanti& b, const KoleksiyonYapisi& kol, const NorvelMap& filtre,
                                                   const std::optional<std::string>& gerekenAlan) {
  using Sonuc = std::optional<KapsamliSayim>;
  // The candidates: counted indexes first, then indexes whose ranges narrow
  // the filter; a whole-index walk only when the document plan would read
  // the whole collection anyway.
  struct Aday {
    const IndexYapisi* idx;
    AnahtarFiltresi filtre;
    std::vector<Aralik> araliklar;
    int oncelik;
  };
  std::optional<Aday> en;
  const bool taramaPlani = planla(kol, filtre, {}).tur == Plan::Tur::tarama;
  for (const auto& idx : kol.indexler) {
    if (idx.kismiFiltre) continue;  // holds only some documents
    auto af = AnahtarFiltresi::Kur(idx, filtre);
    if (!af) continue;
    if (gerekenAlan && !af->alanSirasi(*gerekenAlan)) continue;
    auto araliklar = indexAraliklari(idx, filtre);
    const bool daraltir = araliklar.size() != 1 || !araliklar[0].alt.empty() || araliklar[0].ust;
    if (!daraltir && !taramaPlani && !idx.sayimli) continue;
    const int oncelik = (idx.sayimli ? 2 : 0) + (daraltir ? 1 : 0);
    if (!en || oncelik > en->oncelik) en = Aday{&idx, std::move(*af), std::move(araliklar), oncelik};
  }
  if (!en) return Sonuc();

  KapsamliSayim sonuc;
  sonuc.index = en->idx;
  const std::string sql = en->idx->sayimli ? "SELECT anahtar, n FROM " + sTablo(*en->idx) + " WHERE anahtar >= ?1"
                                           : "SELECT anahtar, count(*) FROM " + iTablo(*en->idx) + " WHERE anahtar >= ?1";
  for (const Aralik& a : en->araliklar) {
    auto kmt = b.hazirla(sql + (a.ust ? " AND anahtar < ?2" : "") + (en->idx->sayimli ? "" : " GROUP BY anahtar"));
    if (!kmt) return std::move(kmt).error();
    kmt->bagla(1, std::string_view(a.alt));
    if (a.ust) kmt->bagla(2, std::string_view(*a.ust));
    for (;;) {
      auto s = kmt->adim();
      if (!s) return std::move(s).error();
      if (!*s) break;
      auto degerler = en->filtre.coz(kmt->blob(0));
      if (!degerler) return Sonuc();
      if (!en->filtre.eslesir(*degerler)) continue;
      sonuc.anahtarlar.emplace_back(std::move(*degerler), kmt->tamsayi(1));
    }
  }
  return Sonuc(std::move(sonuc));
}

// A pipeline that starts with $match stages and a $group that counts
// (internal/kapsam.h), answered from index keys: the groups, then the rest
// of the pipeline over them. The grouped field must not be null or a number
// in any matching key (null and missing, or 1 and 1.0, are one key but the
// documents' values tell them apart), and a grouped field's $group must be
// followed by a $sort on _id, so that the order of the groups is the same
// whichever way they were made. nullopt: not covered.
Expected<std::optional<std::vector<NorvelMap>>> kapsamliGrup(Baglanti& b, const KoleksiyonYapisi& kol,
                                                             const NorvelListe& asamalar, const NorvelMap& filtre) {
  using Sonuc = std::optional<std::vector<NorvelMap>>;
  std::size_t g = 0;
  while (g < asamalar.size() && asamalar[g].map() && asamalar[g].map()->size() == 1 &&
         asamalar[g].map()->front().first == "$match")
    ++g;
  if (g >= asamalar.size()) return Sonuc();
  const NorvelMap* grupAsamasi = asamalar[g].map();
  if (!grupAsamasi || grupAsamasi->size() != 1 || grupAsamasi->front().first != "$group") return Sonuc();
  const NorvelMap* tanim = grupAsamasi->front().second.map();
  if (!tanim) return Sonuc();
  auto grup = sayimGrubu(*tanim);
  if (!grup) return Sonuc();
  if (grup->alan) {
    const NorvelMap* sonraki = g + 1 < asamalar.size() ? asamalar[g + 1].map() : nullptr;
    const NorvelMap* sira = sonraki && sonraki->size() == 1 && sonraki->front().first == "$sort"
                                ? sonraki->front().second.map()
                                : nullptr;
    if (!sira || sira->size() != 1 || sira->front().first != "_id") return Sonuc();
  }

  auto sayim = kapsamliSay(b, kol, filtre, grup->alan);
  if (!sayim) return std::move(sayim).error();
  if (!*sayim) return Sonuc();

  // Groups by the key bytes of the grouped value, in key order.
  std::map<std::string, std::pair<NorvelDeger, std::int64_t>> gruplar;
  std::optional<std::size_t> sira;
  if (grup->alan) {
    for (std::size_t i = 0; i < (*sayim)->index->alanlar.size(); ++i)
      if ((*sayim)->index->alanlar[i].yol == *grup->alan) sira = i;
  }
  for (auto& [degerler, n] : (*sayim)->anahtarlar) {
    if (!sira) {
      auto& [id, toplam] = gruplar[std::string()];
      id = grup->sabitId;
      toplam += n;
      continue;
    }
    const NorvelDeger& v = degerler[*sira];
    if (v.bosMu() || braket(v) == kBraketSayi) return Sonuc();
    auto& [id, toplam] = gruplar[anahtar(v)];
    id = v;
    toplam += n;
  }
  std::vector<NorvelMap> belgeler;
  belgeler.reserve(gruplar.size());
  for (auto& [_, grupDegeri] : gruplar) {
    if (grupDegeri.second == 0) continue;
    NorvelMap belge;
    belge.reserve(grup->toplamlar.size() + 1);
    belge.ekleSona("_id", std::move(grupDegeri.first));
    for (const auto& [ad, sabit] : grup->toplamlar) {
      auto t = sabitToplam(sabit, grupDegeri.second);
      if (!t) return Sonuc();
      belge.ekleSona(ad, std::move(*t));
    }
    belgeler.push_back(std::move(belge));
  }

  // The rest of the pipeline, over the groups. Its own leading $match (if
  // any) is not applied by `calistir`, so it is applied here.
  NorvelListe kalan(asamalar.begin() + static_cast<std::ptrdiff_t>(g) + 1, asamalar.end());
  if (kalan.empty()) return Sonuc(std::move(belgeler));
  auto bh = BoruHatti::Derle(kalan);
  if (!bh) return std::move(bh).error();
  auto es = Eslestirici::Derle(bh->baslangicFiltresi());
  if (!es) return std::move(es).error();
  std::size_t i = 0;
  BelgeKaynagi kaynak = [&]() -> Expected<std::optional<NorvelMap>> {
    while (i < belgeler.size()) {
      NorvelMap& belge = belgeler[i++];
      if (es->eslesir(belge)) return std::optional<NorvelMap>(std::move(belge));
    }
    return std::optional<NorvelMap>();
  };
  auto r = bh->calistir(kaynak);
  if (!r) return std::move(r).error();
  return Sonuc(std::move(*r));
}

// ---------------------------------------------------------------- queries

// One document waiting for an in-memory sort: its sort values, its row and
// its stored bytes (decoded only if it makes the result).
struct SiraOgesi {
  std::vector<NorvelDeger> degerler;
  std::int64_t rowid = 0;
  std::string blob;
  std::size_t boyut = 0;
};

class SiraKarsilastir {
 public:
  explicit SiraKarsilastir(const std::vector<SiraAnahtari>& s) : s_(&s) {}
  // Ties go by insertion order, so that a sort gives the same order whether
  // an index or memory serves it.
  bool operator()(const SiraOgesi& a, const SiraOgesi& b) const {
    for (std::size_t i = 0; i < s_->size(); ++i) {
      // Already in the key's direction: negative when a comes first.
      int c = siralamaKarsilastir(a.degerler[i], b.degerler[i], !(*s_)[i].azalan);
      if (c != 0) return c < 0;
    }
    return a.rowid < b.rowid;
  }

 private:
  const std::vector<SiraAnahtari>* s_;
};

struct BulIstegi {
  const Eslestirici* es;
  const NorvelMap* filtre;
  std::vector<SiraAnahtari> siralama;
  std::int64_t atla = 0;
  std::int64_t limit = 0;  // 0: none
  const Projeksiyon* projeksiyon = nullptr;
};

// A document of a result as the caller asked for it: decoded, or kept as its
// checked bytes (findHam) after the same checks, so that a stored document
// that does not decode fails both alike.
template <class Belge>
Expected<Belge> sonucBelgesi(std::string blob, const Projeksiyon* projeksiyon) {
  if constexpr (std::is_same_v<Belge, NorvelMap>) {
    auto belge = coz(blob);
    if (!belge) return std::move(belge).error();
    return projeksiyon ? projeksiyon->uygula(*belge) : std::move(*belge);
  } else {
    if (projeksiyon) {
      auto belge = coz(blob);
      if (!belge) return std::move(belge).error();
      blob = norvel::BsonYaz(projeksiyon->uygula(*belge));
    }
    auto ham = norvel::HamBelgeOku(std::move(blob));
    if (!ham) return bozukBelge(ham.error().mesaj);
    return std::move(*ham);
  }
}

template <class Belge>
Expected<std::vector<Belge>> bulCalistir(Baglanti& b, const Katalog& kat, std::string_view kolAd,
                                         const BulIstegi& ist, Aciklama* aciklama) {
  constexpr bool kHam = std::is_same_v<Belge, norvel::NorvelHamBelge>;
  std::vector<Belge> sonuc;
  auto it = kat.koleksiyonlar.find(kolAd);
  if (it == kat.koleksiyonlar.end()) {
    if (aciklama) aciklama->plan = "EOF";
    return sonuc;
  }
  const KoleksiyonYapisi& kol = it->second;
  Plan plan = planla(kol, *ist.filtre, ist.siralama);
  if (aciklama) aciklama->plan = plan.ad(!ist.siralama.empty());
  Imlec im(b, kol, plan);

  if (ist.siralama.empty() || plan.siraliIndexten) {
    std::int64_t atlanacak = ist.atla;
    // Kept as bytes, a document is checked whole (as decoding it would be)
    // and decoded only in the fields the filter looks at.
    std::optional<std::vector<std::string>> filtreninAlanlari;
    if constexpr (kHam) filtreninAlanlari = filtreAlanlari(*ist.filtre);
    while (ist.limit == 0 || static_cast<std::int64_t>(sonuc.size()) < ist.limit) {
      auto s = im.sonraki();
      if (!s) return std::move(s).error();
      if (!*s) break;
      if constexpr (kHam) {
        auto ham = norvel::HamBelgeOku(std::string(im.blob()));
        if (!ham) return bozukBelge(ham.error().mesaj);
        // The fields the filter names, read one by one from the checked
        // bytes (the last of a repeated key, as decoding keeps); matching
        // them gives what matching the whole document gives.
        NorvelMap belge;
        if (filtreninAlanlari) {
          for (const std::string& alan : *filtreninAlanlari) {
            if (auto v = norvel::HamAlan(*ham, alan)) belge.ekleSona(alan, std::move(*v));
          }
        } else {
          belge = norvel::HamCoz(*ham);
        }
        if (!ist.es->eslesir(belge)) continue;
        if (atlanacak > 0) {
          --atlanacak;
          continue;
        }
        if (ist.projeksiyon) {
          auto p = sonucBelgesi<Belge>(std::string(im.blob()), ist.projeksiyon);
          if (!p) return std::move(p).error();
          sonuc.push_back(std::move(*p));
        } else {
          sonuc.push_back(std::move(*ham));
        }
      } else {
        auto belge = coz(im.blob());
        if (!belge) return std::move(belge).error();
        if (!ist.es->eslesir(*belge)) continue;
        if (atlanacak > 0) {
          --atlanacak;
          continue;
        }
        sonuc.push_back(ist.projeksiyon ? ist.projeksiyon->uygula(*belge) : std::move(*belge));
      }
    }
    if (aciklama) aciklama->incelenen = im.incelenen();
    return sonuc;
  }

  // Sorted in memory, holding the best atla+limit matches when there is a
  // limit. Matching and sort values need only the fields they name; a
  // document is decoded whole only when it is returned. Like MongoDB's
  // blocking sort, what is held counts against the memory limit.
  std::optional<std::vector<std::string>> gerekli = filtreAlanlari(*ist.filtre);
  if (gerekli) {
    for (const auto& s : ist.siralama) {
      std::string ilk = ilkParca(s.yol);
      if (std::find(gerekli->begin(), gerekli->end(), ilk) == gerekli->end()) gerekli->push_back(std::move(ilk));
    }
  }
  SiraKarsilastir kucuk(ist.siralama);
  std::vector<SiraOgesi> yigin;  // a max-heap: its top is the worst kept so far
  const std::int64_t tut = ist.limit > 0 ? doygunTopla(ist.atla, ist.limit) : std::numeric_limits<std::int64_t>::max();
  std::size_t bellek = 0;
  std::string tampon;
  for (;;) {
    auto s = im.sonraki();
    if (!s) return std::move(s).error();
    if (!*s) break;
    auto belge = kismiCoz(im.blob(), gerekli, tampon);
    if (!belge) return std::move(belge).error();
    if (!ist.es->eslesir(*belge)) continue;
    SiraOgesi o;
    o.rowid = im.rowid();
    o.boyut = sizeof(SiraOgesi) + im.blob().size();
    for (const auto& sa : ist.siralama) {
      auto v = yolDegeri(*belge, sa.yol);
      o.degerler.push_back(v ? std::move(*v) : NorvelDeger());
      o.boyut += yaklasikBoyut(o.degerler.back());
    }
    const bool tutulur = static_cast<std::int64_t>(yigin.size()) < tut || kucuk(o, yigin.front());
    if (!tutulur) continue;
    o.blob.assign(im.blob());
    if (static_cast<std::int64_t>(yigin.size()) < tut) {
      bellek += o.boyut;
      yigin.push_back(std::move(o));
      std::push_heap(yigin.begin(), yigin.end(), kucuk);
    } else {
      std::pop_heap(yigin.begin(), yigin.end(), kucuk);
      bellek -= yigin.back().boyut;
      bellek += o.boyut;
      yigin.back() = std::move(o);
      std::push_heap(yigin.begin(), yigin.end(), kucuk);
    }
    if (bellek > static_cast<std::size_t>(kBloklayanAsamaSiniri)) {
      return DepoHata{DepoKod::sinir, 292,
                      "Executor error during find command :: caused by :: Sort exceeded memory limit of " +
                          std::to_string(kBloklayanAsamaSiniri) +
                          " bytes, but did not opt in to external sorting."};
    }
  }
  if (aciklama) aciklama->incelenen = im.incelenen();
  std::sort_heap(yigin.begin(), yigin.end(), kucuk);
  const std::vector<SiraOgesi>& sirali = yigin;
  for (std::size_t i = static_cast<std::size_t>(std::min<std::int64_t>(ist.atla, sirali.size())); i < sirali.size();
       ++i) {
    auto belge = sonucBelgesi<Belge>(std::move(yigin[i].blob), ist.projeksiyon);
    if (!belge) return std::move(belge).error();
    sonuc.push_back(std::move(*belge));
  }
  return sonuc;
}

// ---------------------------------------------------------------- the collection

class KoleksiyonImpl final : public Koleksiyon {
 public:
  KoleksiyonImpl(std::shared_ptr<Cekirdek> c, std::string ad) : c_(std::move(c)), ad_(std::move(ad)) {}

  const std::string& ad() const noexcept override { return ad_; }

  Expected<NorvelDeger> insertOne(NorvelMap belge) override {
    belge = idIleBasla(std::move(belge));
    const NorvelDeger id = belge.front().second;
    if (auto h = idKontrol(id)) return *h;
    auto boyut = belgeDogrula(belge);
    if (!boyut) return std::move(boyut).error();
    std::string blob = norvel::BsonYaz(belge);
    auto r = c_->yaz([&](YazmaBaglami& y) -> Expected<std::int64_t> {
      auto kol = y.kolOlustur(ad_);
      if (!kol) return std::move(kol).error();
      return belgeEkle(y, **kol, belge, blob);
    });
    if (!r) return std::move(r).error();
    return id;
  }

  Expected<std::optional<NorvelMap>> findOne(const NorvelMap& filtre, const NorvelMap& siralama) override {
    BulSecenek s;
    s.siralama = siralama;
    s.limit = 1;
    auto r = find(filtre, s);
    if (!r) return std::move(r).error();
    if (r->empty()) return std::optional<NorvelMap>();
    return std::optional<NorvelMap>(std::move(r->front()));
  }

  Expected<std::vector<NorvelMap>> find(const NorvelMap& filtre, const BulSecenek& secenek) override {
    return bul<NorvelMap>(filtre, secenek, nullptr);
  }

  Expected<std::vector<norvel::NorvelHamBelge>> findHam(const NorvelMap& filtre, const BulSecenek& secenek) override {
    return bul<norvel::NorvelHamBelge>(filtre, secenek, nullptr);
  }

  Expected<Aciklama> acikla(const NorvelMap& filtre, const BulSecenek& secenek) override {
    Aciklama a;
    auto r = bul<NorvelMap>(filtre, secenek, &a);
    if (!r) return std::move(r).error();
    a.donen = static_cast<std::int64_t>(r->size());
    return a;
  }

  Expected<std::int64_t> countDocuments(const NorvelMap& filtre) override {
    auto es = Eslestirici::Derle(filtre);
    if (!es) return std::move(es).error();
    return c_->oku([&](Baglanti& b, const Katalog& kat) -> Expected<std::int64_t> {
      auto it = kat.koleksiyonlar.find(ad_);
      if (it == kat.koleksiyonlar.end()) return std::int64_t{0};
      const KoleksiyonYapisi& kol = it->second;
      if (!es->hepsiMi()) {
        auto kapsamli = kapsamliSay(b, kol, filtre, std::nullopt);
        if (!kapsamli) return std::move(kapsamli).error();
        if (*kapsamli) {
          std::int64_t n = 0;
          for (const auto& [_, adet] : (*kapsamli)->anahtarlar) n += adet;
          return n;
        }
      }
      Plan plan = planla(kol, filtre, {});
      if (es->hepsiMi() && plan.tur == Plan::Tur::tarama) {
        auto kmt = b.hazirla("SELECT count(*) FROM " + kTablo(kol));
        if (!kmt) return std::move(kmt).error();
        auto s = kmt->adim();
        if (!s) return std::move(s).error();
        return kmt->tamsayi(0);
      }
      auto gerekli = filtreAlanlari(filtre);
      Imlec im(b, kol, plan);
      std::int64_t n = 0;
      std::string tampon;
      for (;;) {
        auto s = im.sonraki();
        if (!s) return std::move(s).error();
        if (!*s) break;
        auto belge = kismiCoz(im.blob(), gerekli, tampon);
        if (!belge) return std::move(belge).error();
        if (es->eslesir(*belge)) ++n;
      }
      return n;
    });
  }

  Expected<GuncelleSonuc> updateOne(const NorvelMap& filtre, const NorvelMap& guncelleme, bool upsert) override {
    Guncelleme g;
    g.islemler = guncelleme;
    return guncelle(filtre, g, false, upsert);
  }
  Expected<GuncelleSonuc> updateMany(const NorvelMap& filtre, const NorvelMap& guncelleme, bool upsert) override {
    Guncelleme g;
    g.islemler = guncelleme;
    return guncelle(filtre, g, true, upsert);
  }
  Expected<GuncelleSonuc> replaceOne(const NorvelMap& filtre, const NorvelMap& belge, bool upsert) override {
    auto d = donusumDerle(nullptr, &belge);
    if (!d) return std::move(d).error();
    return guncelleIc(filtre, *d, false, upsert, nullptr, nullptr);
  }

  Expected<GuncelleSonuc> guncelle(const NorvelMap& filtre, const Guncelleme& guncelleme, bool hepsi,
                                   bool upsert) override {
    auto d = donusumDerle(&guncelleme, nullptr);
    if (!d) return std::move(d).error();
    return guncelleIc(filtre, *d, hepsi, upsert, nullptr, nullptr);
  }

  Expected<BulDegistirSonuc> bulVeDegistir(const BulDegistir& istek) override {
    auto siralama = siralamaCoz(istek.siralama);
    if (!siralama) return std::move(siralama).error();
    std::optional<Projeksiyon> proj;
    if (istek.projeksiyon) {
      auto p = Projeksiyon::Derle(*istek.projeksiyon);
      if (!p) return std::move(p).error();
      proj = std::move(*p);
    }
    auto yansit = [&](NorvelMap b) { return proj ? proj->uygula(b) : std::move(b); };
    BulDegistirSonuc sonuc;
    if (istek.sil) {
      auto es = Eslestirici::Derle(istek.filtre);
      if (!es) return std::move(es).error();
      auto silinen = c_->yaz([&](YazmaBaglami& y) -> Expected<std::optional<NorvelMap>> {
        const KoleksiyonYapisi* kol = y.kol(ad_);
        if (!kol) return std::optional<NorvelMap>();
        auto secim = ilkEslesen(y, *kol, *es, istek.filtre, *siralama);
        if (!secim) return std::move(secim).error();
        if (!*secim) return std::optional<NorvelMap>();
        auto n = satirlariKaldir(y, *kol, {(*secim)->rowid});
        if (!n) return std::move(n).error();
        return std::optional<NorvelMap>(std::move((*secim)->belge));
      });
      if (!silinen) return std::move(silinen).error();
      if (*silinen) {
        sonuc.n = 1;
        sonuc.belge = yansit(std::move(**silinen));
      }
      return sonuc;
    }
    auto d = donusumDerle(istek.guncelleme ? &*istek.guncelleme : nullptr, istek.yerine ? &*istek.yerine : nullptr);
    if (!d) return std::move(d).error();
    DegisimCiktisi cikti;
    auto g = guncelleIc(istek.filtre, *d, false, istek.upsert, &*siralama, &cikti);
    if (!g) return std::move(g).error();
    sonuc.n = g->eslesen > 0 || g->eklenenId ? 1 : 0;
    sonuc.mevcutGuncellendi = g->eslesen > 0;
    sonuc.eklenenId = g->eklenenId;
    std::optional<NorvelMap>& belge = istek.yeniyiDon ? cikti.sonraki : cikti.onceki;
    if (belge) sonuc.belge = yansit(std::move(*belge));
    return sonuc;
  }

  Expected<std::vector<NorvelMap>> aggregate(const NorvelListe& boruHatti) override {
    auto bh = BoruHatti::Derle(boruHatti);
    if (!bh) return std::move(bh).error();
    const NorvelMap& filtre = bh->baslangicFiltresi();
    auto es = Eslestirici::Derle(filtre);
    if (!es) return std::move(es).error();
    return c_->oku([&](Baglanti& b, const Katalog& kat) -> Expected<std::vector<NorvelMap>> {
      auto it = kat.koleksiyonlar.find(ad_);
      const KoleksiyonYapisi* kol = it == kat.koleksiyonlar.end() ? nullptr : &it->second;
      if (kol) {
        auto kapsamli = kapsamliGrup(b, *kol, boruHatti, filtre);
        if (!kapsamli) return std::move(kapsamli).error();
        if (*kapsamli) return std::move(**kapsamli);
      }
      Plan plan;
      if (kol) {
        plan = planla(*kol, filtre, {});
      } else {
        plan.tur = Plan::Tur::bos;
      }
      static const KoleksiyonYapisi kBos;
      Imlec im(b, kol ? *kol : kBos, plan);
      // Only the fields the filter and the stages read are decoded (of a
      // record's veri, only veri.tutar for a sum of it).
      std::optional<std::vector<std::string>> gerekli = filtreAlanlari(filtre);
      if (gerekli && bh->girdiAlanlari()) {
        for (const auto& a : *bh->girdiAlanlari())
          if (std::find(gerekli->begin(), gerekli->end(), a) == gerekli->end()) gerekli->push_back(a);
      } else {
        gerekli.reset();
      }
      std::string tampon;
      if (auto hizli = bh->bsonGrup()) {
        // The report shape: each document is matched and grouped on its
        // stored bytes; the few it cannot decide are decoded as below.
        for (;;) {
          auto s = im.sonraki();
          if (!s) return std::move(s).error();
          if (!*s) break;
          auto karar = hizli->ekle(im.blob());
          if (!karar) return std::move(karar).error();
          if (*karar) continue;
          auto belge = kismiCoz(im.blob(), gerekli, tampon);
          if (!belge) return std::move(belge).error();
          if (!es->eslesir(*belge)) continue;
          auto e = hizli->genelEkle(*belge);
          if (!e) return std::move(e).error();
        }
        return hizli->bitir();
      }
      BelgeKaynagi kaynak = [&]() -> Expected<std::optional<NorvelMap>> {
        for (;;) {
          auto s = im.sonraki();
          if (!s) return std::move(s).error();
          if (!*s) return std::optional<NorvelMap>();
          auto belge = kismiCoz(im.blob(), gerekli, tampon);
          if (!belge) return std::move(belge).error();
          if (es->eslesir(*belge)) return std::optional<NorvelMap>(std::move(*belge));
        }
      };
      return bh->calistir(kaynak);
    });
  }

  Expected<std::int64_t> deleteOne(const NorvelMap& filtre) override { return sil(filtre, false); }
  Expected<std::int64_t> deleteMany(const NorvelMap& filtre) override { return sil(filtre, true); }

  Expected<std::vector<std::string>> createIndexes(const std::vector<IndexTanim>& tanimlar) override {
    std::vector<IndexYapisi> istenen;
    for (const auto& t : tanimlar) {
      auto alanlar = indexAlanlari(t.anahtarlar);
      if (!alanlar) return std::move(alanlar).error();
      IndexYapisi i;
      i.ad = t.ad.empty() ? varsayilanAd(t.anahtarlar) : t.ad;
      i.anahtarlar = t.anahtarlar;
      i.alanlar = std::move(*alanlar);
      i.tekil = t.tekil;
      i.sayimli = t.sayimli;
      if (t.ttlSaniye) {
        if (*t.ttlSaniye < 0 || *t.ttlSaniye > std::numeric_limits<std::int32_t>::max()) {
          return DepoHata{DepoKod::gecersiz, 67,
                          "TTL index 'expireAfterSeconds' option must be within an acceptable range, try a lower "
                          "number"};
        }
        i.ttlSaniye = t.ttlSaniye;
      }
      if (t.kismiFiltre) {
        auto es = Eslestirici::Derle(*t.kismiFiltre);
        if (!es) {
          return DepoHata{DepoKod::gecersiz, 67,
                          "Error in index definition " + indexMetni(i) + " :: caused by :: " + es.error().mesaj};
        }
        i.kismiFiltre = t.kismiFiltre;
        i.kismiEslestirici = std::move(*es);
      }
      istenen.push_back(std::move(i));
    }
    auto r = c_->yaz([&](YazmaBaglami& y) -> Expected<std::vector<std::string>> {
      auto kolp = y.kolOlustur(ad_);
      if (!kolp) return std::move(kolp).error();
      std::vector<std::string> adlar;
      for (auto& i : istenen) {
        const KoleksiyonYapisi& kol = *y.kol(ad_);
        bool var = false;
        std::vector<const IndexYapisi*> mevcut{&idIndexi()};
        for (const auto& m : kol.indexler) mevcut.push_back(&m);
        for (const IndexYapisi* m : mevcut) {
          if (m->ad == i.ad) {
            if (!ayniTanim(*m, i)) {
              return DepoHata{DepoKod::gecersiz, 86,
                              "An existing index has the same name as the requested index. When index names are "
                              "not specified, they are auto generated and can cause conflicts. Please refer to our "
                              "documentation. Requested index: " +
                                  indexMetni(i) + ", existing index: " + indexMetni(*m)};
            }
            var = true;
            if (i.sayimli && !m->sayimli && m->no != 0) {
              auto s = sayimEkle(y, kol, *m);
              if (!s) return std::move(s).error();
            }
            break;
          }
          if (ayniAnahtarlar(*m, i)) {
            return DepoHata{DepoKod::gecersiz, 85, "Index already exists with a different name: " + m->ad};
          }
        }
        adlar.push_back(i.ad);
        if (var) continue;
        if (kol.indexler.size() + 1 >= kAzamiIndex) {
          return DepoHata{DepoKod::gecersiz, 67,
                          "add index fails, too many indexes for " + y.cekirdek().vtAd() + "." + ad_ +
                              " key:" + mongoMetni(NorvelDeger(i.anahtarlar))};
        }
        auto no = y.yeniNo();
        if (!no) return std::move(no).error();
        i.no = *no;
        auto o = indexOlustur(y, kol, i);
        if (!o) return std::move(o).error();
        y.degistir().koleksiyonlar.find(ad_)->second.indexler.push_back(i);
      }
      return adlar;
    });
    return r;
  }

  Expected<std::vector<IndexBilgi>> listIndexes() override {
    return c_->oku([&](Baglanti&, const Katalog& kat) -> Expected<std::vector<IndexBilgi>> {
      auto it = kat.koleksiyonlar.find(ad_);
      if (it == kat.koleksiyonlar.end()) {
        return DepoHata{DepoKod::bulunamadi, 26, "ns does not exist: " + c_->vtAd() + "." + ad_};
      }
      std::vector<IndexBilgi> sonuc;
      const auto& id = idIndexi();
      sonuc.push_back(IndexBilgi{id.ad, id.anahtarlar, false, std::nullopt, std::nullopt, false});
      for (const auto& i : it->second.indexler) {
        sonuc.push_back(IndexBilgi{i.ad, i.anahtarlar, i.tekil, i.ttlSaniye, i.kismiFiltre, i.sayimli});
      }
      return sonuc;
    });
  }

  Expected<Bos> drop() override {
    return c_->yaz([&](YazmaBaglami& y) -> Expected<Bos> { return kolSil(y, ad_); });
  }

  Expected<bool> olustur() override {
    return c_->yaz([&](YazmaBaglami& y) -> Expected<bool> {
      if (y.kol(ad_)) return false;
      auto k = y.kolOlustur(ad_);
      if (!k) return std::move(k).error();
      return true;
    });
  }

  Expected<Bos> indexSil(const std::string& idxAd) override {
    return c_->yaz([&](YazmaBaglami& y) -> Expected<Bos> {
      const KoleksiyonYapisi* kol = y.kol(ad_);
      if (!kol) return DepoHata{DepoKod::bulunamadi, 26, "ns not found " + c_->vtAd() + "." + ad_};
      if (idxAd == idIndexi().ad) return DepoHata{DepoKod::gecersiz, 72, "cannot drop _id index"};
      std::optional<std::vector<std::string>> tablolar;
      for (const auto& i : kol->indexler) {
        if (i.ad == idxAd) tablolar = indexTablolari(i);
      }
      if (!tablolar) return DepoHata{DepoKod::bulunamadi, 27, "index not found with name [" + idxAd + "]"};
      for (const auto& t : *tablolar) {
        auto r = y.b().yurut("DROP TABLE " + t);
        if (!r) return std::move(r).error();
      }
      auto kmt = y.b().hazirla("DELETE FROM depo_index WHERE koleksiyon = ?1 AND ad = ?2");
      if (!kmt) return std::move(kmt).error();
      kmt->baglaMetin(1, ad_);
      kmt->baglaMetin(2, idxAd);
      auto c = kmt->calistir();
      if (!c) return std::move(c).error();
      auto& indexler = y.degistir().koleksiyonlar.find(ad_)->second.indexler;
      std::erase_if(indexler, [&](const IndexYapisi& i) { return i.ad == idxAd; });
      return Bos{};
    });
  }

  Expected<Bos> adDegistir(const std::string& yeniAd, bool hedefiSil) override {
    const std::string& vt = c_->vtAd();
    if (!gecerliKoleksiyonAdi(vt, yeniAd)) {
      return DepoHata{DepoKod::gecersiz, 73, "Invalid target namespace: " + vt + "." + yeniAd};
    }
    return c_->yaz([&](YazmaBaglami& y) -> Expected<Bos> {
      if (!y.kol(ad_)) return DepoHata{DepoKod::bulunamadi, 26, "Source collection " + vt + "." + ad_ + " does not exist"};
      if (yeniAd == ad_) return DepoHata{DepoKod::gecersiz, 20, "Can't rename a collection to itself"};
      if (y.kol(yeniAd)) {
        if (!hedefiSil) return DepoHata{DepoKod::gecersiz, 48, "target namespace exists"};
        auto s = kolSil(y, yeniAd);
        if (!s) return s;
      }
      // Tables are named by number, so only the catalog rows change.
      for (const char* sql : {"UPDATE depo_koleksiyon SET ad = ?2 WHERE ad = ?1",
                              "UPDATE depo_index SET koleksiyon = ?2 WHERE koleksiyon = ?1"}) {
        auto kmt = y.b().hazirla(sql);
        if (!kmt) return std::move(kmt).error();
        kmt->baglaMetin(1, ad_);
        kmt->baglaMetin(2, yeniAd);
        auto r = kmt->calistir();
        if (!r) return std::move(r).error();
      }
      auto& m = y.degistir().koleksiyonlar;
      auto dugum = m.extract(ad_);
      dugum.key() = yeniAd;
      dugum.mapped().ad = yeniAd;
      m.insert(std::move(dugum));
      return Bos{};
    });
  }

 private:
  static Expected<Bos> kolSil(YazmaBaglami& y, const std::string& kolAd) {
    const KoleksiyonYapisi* kol = y.kol(kolAd);
    if (!kol) return Bos{};
    std::vector<std::string> tablolar{kTablo(*kol)};
    for (const auto& i : kol->indexler)
      for (auto& t : indexTablolari(i)) tablolar.push_back(std::move(t));
    for (const auto& t : tablolar) {
      auto r = y.b().yurut("DROP TABLE " + t);
      if (!r) return std::move(r).error();
    }
    for (const char* sql :
         {"DELETE FROM depo_index WHERE koleksiyon = ?1", "DELETE FROM depo_koleksiyon WHERE ad = ?1"}) {
      auto kmt = y.b().hazirla(sql);
      if (!kmt) return std::move(kmt).error();
      kmt->baglaMetin(1, kolAd);
      auto r = kmt->calistir();
      if (!r) return std::move(r).error();
    }
    y.degistir().koleksiyonlar.erase(kolAd);
    return Bos{};
  }

  template <class Belge>
  Expected<std::vector<Belge>> bul(const NorvelMap& filtre, const BulSecenek& secenek, Aciklama* aciklama) {
    auto es = Eslestirici::Derle(filtre);
    if (!es) return std::move(es).error();
    auto siralama = siralamaCoz(secenek.siralama);
    if (!siralama) return std::move(siralama).error();
    if (secenek.atla < 0) {
      return DepoHata{DepoKod::gecersiz, 51024,
                      "BSON field 'skip' value must be >= 0, actual value '" + std::to_string(secenek.atla) + "'"};
    }
    std::optional<Projeksiyon> proj;
    if (secenek.projeksiyon) {
      auto p = Projeksiyon::Derle(*secenek.projeksiyon);
      if (!p) return std::move(p).error();
      proj = std::move(*p);
    }
    BulIstegi ist;
    ist.es = &*es;
    ist.filtre = &filtre;
    ist.siralama = std::move(*siralama);
    ist.atla = secenek.atla;
    ist.limit = secenek.limit == std::numeric_limits<std::int64_t>::min() ? std::numeric_limits<std::int64_t>::max()
                                                                          : std::abs(secenek.limit);
    ist.projeksiyon = proj ? &*proj : nullptr;
    return c_->oku(
        [&](Baglanti& b, const Katalog& kat) { return bulCalistir<Belge>(b, kat, ad_, ist, aciklama); });
  }

  // updateOne/updateMany (guncelleme set) and replaceOne (yerine set).
  // How a matched document changes: an operator update, a pipeline or a
  // replacement document.
  struct Donusum {
    std::optional<Guncelleyici> g;
    std::optional<BoruHatti> bh;
    const NorvelMap* yerine = nullptr;
  };

  static Expected<Donusum> donusumDerle(const Guncelleme* guncelleme, const NorvelMap* yerine) {
    Donusum d;
    d.yerine = yerine;
    if (yerine) {
      if (auto dogru = yerineDogrula(*yerine); !dogru) return std::move(dogru).error();
    }
    if (!guncelleme) return d;
    if (!guncelleme->boruHatti) {
      auto g = Guncelleyici::Derle(guncelleme->islemler, guncelleme->diziFiltreleri);
      if (!g) return std::move(g).error();
      d.g = std::move(*g);
      return d;
    }
    if (!guncelleme->diziFiltreleri.empty()) {
      return DepoHata{DepoKod::gecersiz, 72, "arrayFilters may not be specified for pipeline-style updates"};
    }
    // Only the stages that reshape one document belong in an update.
    for (const auto& asama : *guncelleme->boruHatti) {
      const NorvelMap* m = asama.map();
      if (!m || m->size() != 1) {
        return DepoHata{DepoKod::gecersiz, 40323, "A pipeline stage definition object must contain exactly one field."};
      }
      const std::string& ad = m->begin()->first;
      if (ad != "$addFields" && ad != "$set" && ad != "$project" && ad != "$unset" && ad != "$replaceRoot" &&
          ad != "$replaceWith") {
        return DepoHata{DepoKod::gecersiz, 72, ad + " is not allowed to be used within an update"};
      }
    }
    auto bh = BoruHatti::Derle(*guncelleme->boruHatti);
    if (!bh) return std::move(bh).error();
    d.bh = std::move(*bh);
    return d;
  }

  // The document after the change (nothing is written here).
  static Expected<bool> donustur(const Donusum& d, const NorvelMap& eski, NorvelMap& yeni, bool ekleme,
                                 NorvelTarih simdi, std::optional<std::size_t> konum) {
    if (d.g) return d.g->uygula(yeni, ekleme, simdi, konum);
    const NorvelDeger* eskiId = eski.bul("_id");
    auto idDegisti = [&](const NorvelDeger& v) {
      return DepoHata{DepoKod::gecersiz, 66,
                      "After applying the update, the (immutable) field '_id' was found to have been altered to "
                      "_id: " +
                          mongoMetni(v)};
    };
    NorvelMap kaynak;
    if (d.bh) {
      bool verildi = false;
      BelgeKaynagi tek = [&]() -> Expected<std::optional<NorvelMap>> {
        if (verildi) return std::optional<NorvelMap>();
        verildi = true;
        return std::optional<NorvelMap>(eski);
      };
      auto r = d.bh->calistir(tek);
      if (!r) return std::move(r).error();
      if (r->size() != 1) return DepoHata{DepoKod::gecersiz, 2, "an update pipeline must produce one document"};
      kaynak = std::move(r->front());
    }
    const NorvelMap& govde = d.bh ? kaynak : *d.yerine;
    NorvelMap sonuc;
    if (eskiId) sonuc.ekleSona("_id", *eskiId);
    for (const auto& [k, v] : govde) {
      if (k == "_id" && eskiId) {
        if (anahtar(v) != anahtar(*eskiId) || v.tur() != eskiId->tur()) return idDegisti(v);
        continue;
      }
      sonuc.ayarla(k, v);
    }
    const bool degisti = !(sonuc == eski);
    yeni = std::move(sonuc);
    return degisti;
  }

  struct Secilen {
    std::int64_t rowid = 0;
    std::string blob;
    NorvelMap belge;
  };

  // The first document of the filter in `siralama` order (storage order when
  // it is empty), read inside the write.
  Expected<std::optional<Secilen>> ilkEslesen(YazmaBaglami& y, const KoleksiyonYapisi& kol, const Eslestirici& es,
                                              const NorvelMap& filtre, const std::vector<SiraAnahtari>& siralama) {
    std::optional<Secilen> en;
    std::vector<NorvelDeger> enDegerler;
    Plan plan = planla(kol, filtre, siralama);
    Imlec im(y.b(), kol, plan);
    for (;;) {
      auto s = im.sonraki();
      if (!s) return std::move(s).error();
      if (!*s) break;
      auto belge = coz(im.blob());
      if (!belge) return std::move(belge).error();
      if (!es.eslesir(*belge)) continue;
      std::vector<NorvelDeger> degerler;
      for (const auto& sa : siralama) {
        auto v = yolDegeri(*belge, sa.yol);
        degerler.push_back(v ? std::move(*v) : NorvelDeger());
      }
      bool dahaIyi = !en.has_value();
      if (en) {
        for (std::size_t i = 0; i < siralama.size(); ++i) {
          const int c = siralamaKarsilastir(degerler[i], enDegerler[i], !siralama[i].azalan);
          if (c != 0) {
            dahaIyi = c < 0;
            break;
          }
        }
      }
      if (dahaIyi) {
        en = Secilen{im.rowid(), std::string(im.blob()), std::move(*belge)};
        enDegerler = std::move(degerler);
      }
      if (siralama.empty()) break;
    }
    return en;
  }

  // findAndModify's view of one change: the document before and after.
  struct DegisimCiktisi {
    std::optional<NorvelMap> onceki;
    std::optional<NorvelMap> sonraki;
  };

  Expected<GuncelleSonuc> guncelleIc(const NorvelMap& filtre, const Donusum& donusum, bool hepsi, bool upsert,
                                     const std::vector<SiraAnahtari>* siralama, DegisimCiktisi* cikti) {
    auto es = Eslestirici::Derle(filtre);
    if (!es) return std::move(es).error();
    const NorvelTarih simdi = norvel::NorvelSaat::Simdi().Tarih();
    const std::optional<std::string> konumYolu = donusum.g ? donusum.g->konumYolu() : std::nullopt;

    return c_->yaz([&](YazmaBaglami& y) -> Expected<GuncelleSonuc> {
      GuncelleSonuc sonuc;
      if (const KoleksiyonYapisi* kol = y.kol(ad_)) {
        // The matches are found first and changed afterwards: rewriting rows
        // and index entries under a running cursor could show it a document
        // twice.
        std::vector<std::int64_t> eslesen;
        std::optional<std::pair<std::string, NorvelMap>> ilk;
        if (siralama && !siralama->empty()) {
          auto secim = ilkEslesen(y, *kol, *es, filtre, *siralama);
          if (!secim) return std::move(secim).error();
          if (*secim) {
            eslesen.push_back((*secim)->rowid);
            ilk.emplace(std::move((*secim)->blob), std::move((*secim)->belge));
          }
        } else {
          Plan plan = planla(*kol, filtre, {});
          Imlec im(y.b(), *kol, plan);
          for (;;) {
            auto s = im.sonraki();
            if (!s) return std::move(s).error();
            if (!*s) break;
            auto belge = coz(im.blob());
            if (!belge) return std::move(belge).error();
            if (!es->eslesir(*belge)) continue;
            eslesen.push_back(im.rowid());
            if (!hepsi) {
              ilk.emplace(std::string(im.blob()), std::move(*belge));
              break;
            }
          }
        }
        for (std::int64_t rowid : eslesen) {
          std::string eskiBlob;
          NorvelMap eski;
          if (ilk) {
            eskiBlob = std::move(ilk->first);
            eski = std::move(ilk->second);
          } else {
            auto b = satirGetir(y.b(), *kol, rowid);
            if (!b) return std::move(b).error();
            if (!*b) continue;
            eskiBlob = std::move(**b);
            auto d = coz(eskiBlob);
            if (!d) return std::move(d).error();
            eski = std::move(*d);
          }
          std::optional<std::size_t> konum;
          if (konumYolu) konum = es->konum(eski, *konumYolu);
          NorvelMap yeni = eski;
          auto degisti = donustur(donusum, eski, yeni, false, simdi, konum);
          if (!degisti) return std::move(degisti).error();
          ++sonuc.eslesen;
          if (cikti) {
            cikti->onceki = eski;
            cikti->sonraki = *degisti ? yeni : eski;
          }
          if (!*degisti) continue;
          const NorvelDeger* eskiId = eski.bul("_id");
          const NorvelDeger* yeniId = yeni.bul("_id");
          if (!yeniId || !eskiId || anahtar(*yeniId) != anahtar(*eskiId)) {
            return DepoHata{DepoKod::gecersiz, 66,
                            "Performing an update on the path '_id' would modify the immutable field '_id'"};
          }
          auto boyut = belgeDogrula(yeni);
          if (!boyut) return std::move(boyut).error();
          std::string blob = norvel::BsonYaz(yeni);
          if (blob == eskiBlob) continue;
          auto r = belgeDegistir(y, *y.kol(ad_), rowid, eski, yeni, blob);
          if (!r) return std::move(r).error();
          ++sonuc.degisen;
        }
      }
      if (sonuc.eslesen > 0 || !upsert) return sonuc;

      // Upsert: the filter's equality fields, then the update as an insert.
      NorvelMap yeni;
      for (const auto& [yol, deger] : es->esitlikler()) {
        if (auto h = yolaKoy(yeni, yol, deger)) return *h;
      }
      if (donusum.g) {
        auto d = donusum.g->uygula(yeni, true, simdi);
        if (!d) return std::move(d).error();
      } else {
        const NorvelMap taban = yeni;
        auto d = donustur(donusum, taban, yeni, true, simdi, std::nullopt);
        if (!d) return std::move(d).error();
      }
      yeni = idIleBasla(std::move(yeni));
      if (auto h = idKontrol(yeni.front().second)) return *h;
      auto boyut = belgeDogrula(yeni);
      if (!boyut) return std::move(boyut).error();
      std::string blob = norvel::BsonYaz(yeni);
      auto kol = y.kolOlustur(ad_);
      if (!kol) return std::move(kol).error();
      auto r = belgeEkle(y, **kol, yeni, blob);
      if (!r) return std::move(r).error();
      sonuc.eklenenId = yeni.front().second;
      if (cikti) cikti->sonraki = yeni;
      return sonuc;
    });
  }

  Expected<std::int64_t> sil(const NorvelMap& filtre, bool hepsi) {
    auto es = Eslestirici::Derle(filtre);
    if (!es) return std::move(es).error();
    return c_->yaz([&](YazmaBaglami& y) -> Expected<std::int64_t> {
      const KoleksiyonYapisi* kol = y.kol(ad_);
      if (!kol) return std::int64_t{0};
      std::vector<std::int64_t> eslesen;
      {
        Plan plan = planla(*kol, filtre, {});
        Imlec im(y.b(), *kol, plan);
        for (;;) {
          auto s = im.sonraki();
          if (!s) return std::move(s).error();
          if (!*s) break;
          auto belge = coz(im.blob());
          if (!belge) return std::move(belge).error();
          if (!es->eslesir(*belge)) continue;
          eslesen.push_back(im.rowid());
          if (!hepsi) break;
        }
      }
      return satirlariKaldir(y, *kol, eslesen);
    });
  }

  std::shared_ptr<Cekirdek> c_;
  std::string ad_;
};

// ---------------------------------------------------------------- the database

// One core per file in the process, whatever the number of Veritabani
// objects on it: a second writer connection would only wait on SQLite's
// file lock.
std::mutex& kayitKilidi() {
  static std::mutex m;
  return m;
}
std::map<std::string, std::weak_ptr<Cekirdek>>& acikCekirdekler() {
  static std::map<std::string, std::weak_ptr<Cekirdek>> m;
  return m;
}

class VeritabaniImpl final : public Veritabani {
 public:
  VeritabaniImpl(std::shared_ptr<Cekirdek> c, std::string ad, AcmaSecenek secenek)
      : c_(std::move(c)), ad_(std::move(ad)) {
    if (secenek.ttlAraligiSaniye > 0) {
      ttl_ = std::thread([this, aralik = std::chrono::seconds(secenek.ttlAraligiSaniye)] { ttlDongusu(aralik); });
    }
  }

  ~VeritabaniImpl() override {
    {
      std::lock_guard kilit(ttlKilit_);
      dur_ = true;
    }
    ttlUyandir_.notify_all();
    if (ttl_.joinable()) ttl_.join();
  }

  const std::string& ad() const noexcept override { return ad_; }

  std::shared_ptr<Koleksiyon> koleksiyon(std::string_view ad) override {
    if (!gecerliKoleksiyonAdi(ad_, ad)) return nullptr;
    return std::make_shared<KoleksiyonImpl>(c_, std::string(ad));
  }

  Expected<std::vector<std::string>> koleksiyonlar() override {
    return c_->oku([](Baglanti&, const Katalog& kat) -> Expected<std::vector<std::string>> {
      std::vector<std::string> adlar;
      for (const auto& [ad, k] : kat.koleksiyonlar) adlar.push_back(ad);
      return adlar;
    });
  }

  Expected<std::int64_t> ttlTemizle() override {
    struct Hedef {
      std::string kol, idx;
    };
    auto hedefler = c_->oku([](Baglanti&, const Katalog& kat) -> Expected<std::vector<Hedef>> {
      std::vector<Hedef> h;
      for (const auto& [ad, k] : kat.koleksiyonlar)
        for (const auto& i : k.indexler)
          if (i.ttlSaniye && i.alanlar.size() == 1) h.push_back(Hedef{ad, i.ad});
      return h;
    });
    if (!hedefler) return std::move(hedefler).error();
    const std::int64_t simdi = norvel::NorvelSaat::Simdi().Tarih().ms;
    std::int64_t toplam = 0;
    for (const auto& h : *hedefler) {
      for (;;) {
        auto silinen = c_->yaz([&](YazmaBaglami& y) -> Expected<std::int64_t> {
          const KoleksiyonYapisi* kol = y.kol(h.kol);
          if (!kol) return std::int64_t{0};
          const IndexYapisi* idx = nullptr;
          for (const auto& i : kol->indexler)
            if (i.ad == h.idx) idx = &i;
          if (!idx || !idx->ttlSaniye) return std::int64_t{0};
          // A document expires when its date plus the index's seconds lies
          // in the past; with an array of dates, its earliest date counts.
          const std::int64_t ms = std::min<std::int64_t>(*idx->ttlSaniye, std::numeric_limits<std::int32_t>::max()) *
                                  1000;
          const std::int64_t sinir = simdi - ms;
          Plan plan = tarihOncesiPlani(*idx, sinir);
          std::vector<std::int64_t> eslesen;
          {
            Imlec im(y.b(), *kol, plan);
            while (eslesen.size() < kTtlParti) {
              auto s = im.sonraki();
              if (!s) return std::move(s).error();
              if (!*s) break;
              auto belge = coz(im.blob());
              if (!belge) return std::move(belge).error();
              auto ak = indexAnahtarlari(*belge, idx->alanlar);
              if (!ak) continue;
              bool gecmis = false;
              for (const auto& a : ak->anahtarlar) {
                const auto* t = a.degerler[0]->al<NorvelTarih>();
                gecmis = gecmis || (t && t->ms < sinir);
              }
              if (gecmis) eslesen.push_back(im.rowid());
            }
          }
          return satirlariKaldir(y, *kol, eslesen);
        });
        if (!silinen) return std::move(silinen).error();
        toplam += *silinen;
        if (static_cast<std::size_t>(*silinen) < kTtlParti) break;
      }
    }
    return toplam;
  }

 private:
  void ttlDongusu(std::chrono::seconds aralik) {
    std::unique_lock kilit(ttlKilit_);
    while (!dur_) {
      if (ttlUyandir_.wait_for(kilit, aralik, [&] { return dur_; })) break;
      kilit.unlock();
      // A failed pass is retried at the next tick; the monitor has no one to
      // report to.
      (void)ttlTemizle();
      kilit.lock();
    }
  }

  std::shared_ptr<Cekirdek> c_;
  std::string ad_;
  std::mutex ttlKilit_;
  std::condition_variable ttlUyandir_;
  bool dur_ = false;
  std::thread ttl_;  // last: started after everything it uses exists
};

}  // namespace

Expected<std::unique_ptr<Veritabani>> Veritabani::Ac(const std::string& dizin, const std::string& ad,
                                                     AcmaSecenek secenek) {
  if (!gecerliVeritabaniAdi(ad)) return DepoHata{DepoKod::gecersiz, 73, "Invalid database name: '" + ad + "'"};
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::path yer = dizin.empty() ? fs::path(".") : fs::path(dizin);
  fs::create_directories(yer, ec);
  if (ec) {
    return DepoHata{DepoKod::baglanti, 6, "cannot create the store directory " + yer.string() + ": " + ec.message()};
  }
  fs::path dosya = fs::weakly_canonical(yer / (ad + ".sqlite"), ec);
  if (ec) return DepoHata{DepoKod::baglanti, 6, "cannot resolve " + (yer / ad).string() + ": " + ec.message()};

  std::shared_ptr<Cekirdek> c;
  {
    std::lock_guard kilit(kayitKilidi());
    auto& acik = acikCekirdekler();
    auto it = acik.find(dosya.string());
    if (it != acik.end()) c = it->second.lock();
    if (!c) {
      auto yeni = Cekirdek::Ac(dosya.string(), ad, secenek.gunlukSiniriSayfa);
      if (!yeni) return std::move(yeni).error();
      c = std::move(*yeni);
      acik[dosya.string()] = c;
    }
    for (auto i = acik.begin(); i != acik.end();) i = i->second.expired() ? acik.erase(i) : std::next(i);
  }
  return std::unique_ptr<Veritabani>(std::make_unique<VeritabaniImpl>(std::move(c), ad, secenek));
}

}  // namespace depo
