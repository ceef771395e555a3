// What the parts of the store share: decoding stored documents, the names
// of its tables, and the checks of field paths, sort and index key patterns.

#include "depo/internal/ortak.h"

#include <algorithm>
#include <unordered_set>
#include <utility>

#include "depo/internal/anahtar.h"
#include "depo/internal/bson_parca.h"
#include "depo/internal/katalog.h"
#include "depo/internal/plan.h"
#include "depo/deger/yol.h"
#include "norvel_map/bson.h"

namespace depo::ic {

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

DepoHata bozukBelge(const std::string& neden) {
  return DepoHata{DepoKod::ic, 1, "stored document is corrupt: " + neden};
}

Expected<NorvelMap> coz(std::string_view blob) {
  auto r = norvel::BsonOku(blob);
  if (!r) return bozukBelge(r.error().mesaj);
  return std::move(*r);
}

// Only what the paths of `secici` reach (all of the document without one);
// `tampon` is scratch space kept across the documents of one query.
Expected<NorvelMap> kismiCoz(std::string_view blob, const std::optional<YolSecici>& secici, std::string& tampon) {
  if (secici && secici->sec(blob, tampon)) return coz(tampon);
  return coz(blob);
}

std::optional<YolSecici> seciciKur(const std::optional<std::vector<std::string>>& alanlar) {
  if (!alanlar) return std::nullopt;
  return YolSecici(*alanlar);
}

// A set beside the list: a filter or a pipeline may name many fields, and a
// search of the list for each would make that quadratic.
void alanlariEkle(std::vector<std::string>& alanlar, const std::vector<std::string>& eklenecek) {
  std::unordered_set<std::string> gorulen(alanlar.begin(), alanlar.end());
  for (const auto& a : eklenecek)
    if (gorulen.insert(a).second) alanlar.push_back(a);
}

// The top-level fields a filter looks at; nullopt when it needs the whole
// document ($expr, $where and friends see all of it). Matching the document
// cut down to these fields gives the same answer as matching all of it.
std::optional<std::vector<std::string>> filtreAlanlari(const NorvelMap& filtre) {
  std::vector<std::string> alanlar;
  std::unordered_set<std::string> gorulen;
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
      if (gorulen.insert(ilk).second) alanlar.push_back(std::move(ilk));
    }
  }
  return alanlar;
}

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

bool gecerliKoleksiyonAdi(std::string_view vt, std::string_view ad) {
  if (ad.empty() || vt.size() + 1 + ad.size() > 255) return false;
  if (ad.find('$') != std::string_view::npos || ad.find('\0') != std::string_view::npos) return false;
  if (ad.substr(0, 7) == "system.") return false;
  return true;
}

}  // namespace depo::ic
