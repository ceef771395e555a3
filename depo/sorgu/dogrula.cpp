#include <cstdio>
#include <optional>
#include <string>

// Only the limits on values (kAzamiBelgeBoyutu, kAzamiDerinlik) are taken from
// the value helpers; nothing of the storage engine is used here.
#include "depo/deger/sinirlar.h"
#include "depo/sorgu/guncelleyici.h"

namespace depo {

using norvel::DegerTuru;
using norvel::NorvelDeger;
using norvel::NorvelMap;

namespace {

struct Olcum {
  std::size_t boyut = 0;
  std::optional<DepoHata> hata;
};

std::size_t basamak(std::size_t i) {
  std::size_t n = 1;
  while (i >= 10) {
    i /= 10;
    ++n;
  }
  return n;
}

void degerOlc(const NorvelDeger& d, int derinlik, Olcum& o);

// Size of a BSON document as bsonspec.org lays it out: int32 length, the
// elements, a closing zero. Keys are C strings, so a key holding a zero byte
// cannot be stored at all.
void belgeOlc(const NorvelMap& m, int derinlik, Olcum& o) {
  o.boyut += 5;
  for (const auto& [k, v] : m) {
    if (k.find('\0') != std::string::npos) {
      o.hata = gecersizHata("Document field names cannot contain embedded null bytes", 2);
      return;
    }
    o.boyut += 2 + k.size();  // type byte, key, its terminator
    degerOlc(v, derinlik, o);
    if (o.hata) return;
  }
}

void degerOlc(const NorvelDeger& d, int derinlik, Olcum& o) {
  switch (d.tur()) {
    case DegerTuru::bos: return;
    case DegerTuru::mantiksal: o.boyut += 1; return;
    case DegerTuru::int32: o.boyut += 4; return;
    case DegerTuru::int64:
    case DegerTuru::ondalik:
    case DegerTuru::tarih:
    case DegerTuru::saat: o.boyut += 8; return;
    case DegerTuru::metin: o.boyut += 5 + d.metin()->size(); return;
    case DegerTuru::oid: o.boyut += 12; return;
    case DegerTuru::ikili: o.boyut += 5 + d.al<norvel::NorvelIkili>()->veri.size(); return;
    case DegerTuru::regex: {
      const auto& r = *d.al<norvel::NorvelRegex>();
      if (r.desen.find('\0') != std::string::npos || r.secenekler.find('\0') != std::string::npos) {
        o.hata = gecersizHata("Regular expression cannot contain an embedded null byte", 51091);
        return;
      }
      o.boyut += r.desen.size() + r.secenekler.size() + 2;
      return;
    }
    case DegerTuru::decimal128: o.boyut += 16; return;
    case DegerTuru::zamanDamgasi: o.boyut += 8; return;
    case DegerTuru::minKey:
    case DegerTuru::maxKey: return;
    case DegerTuru::hamBelge: break;  // only answers carry one; the store is never given it
    case DegerTuru::kod: {
      const auto& k = *d.al<norvel::NorvelKod>();
      o.boyut += 5 + k.kod.size();
      if (!k.kapsam) return;
      o.boyut += 4;
      if (derinlik + 1 > kAzamiDerinlik) {
        o.hata = DepoHata{DepoKod::sinir, 15,
                          "Document exceeds maximum nesting depth of " + std::to_string(kAzamiDerinlik)};
        return;
      }
      belgeOlc(*k.kapsam, derinlik + 1, o);
      return;
    }
    case DegerTuru::map:
    case DegerTuru::liste: break;
  }
  if (derinlik + 1 > kAzamiDerinlik) {
    o.hata = DepoHata{DepoKod::sinir, 15,
                      "Document exceeds maximum nesting depth of " + std::to_string(kAzamiDerinlik)};
    return;
  }
  if (const auto* m = d.map()) {
    belgeOlc(*m, derinlik + 1, o);
    return;
  }
  const auto& l = *d.liste();
  o.boyut += 5;
  for (std::size_t i = 0; i < l.size(); ++i) {
    o.boyut += 2 + basamak(i);
    degerOlc(l[i], derinlik + 1, o);
    if (o.hata) return;
  }
}

}  // namespace

Expected<std::size_t> belgeDogrula(const NorvelMap& belge) {
  // "$"-prefixed field names are data like any other, at the top level too
  // (as in MongoDB 5.0 and later): a filter cannot name them, but $getField
  // reads them and an insert or a pipeline update writes them. Only a
  // replacement document refuses them at its top level, where they would
  // read as update operators (yerineDogrula).
  if (const auto* id = belge.bul("_id")) {
    if (id->liste() != nullptr) return gecersizHata("The '_id' value cannot be of type array", 53);
    if (id->tur() == DegerTuru::regex) return gecersizHata("The '_id' value cannot be of type regex", 53);
    // An _id document with an operator-like key could never be matched by
    // an equality on it: {_id: {$a: 1}} reads as a query operator.
    if (const auto* m = id->map()) {
      for (const auto& [k, v] : *m) {
        if (!k.empty() && k[0] == '$') {
          return gecersizHata("_id fields may not contain '$'-prefixed fields: " + k + " is not valid for storage.", 53);
        }
      }
    }
  }
  Olcum o;
  belgeOlc(belge, 0, o);
  if (o.hata) return std::move(*o.hata);
  if (o.boyut > kAzamiBelgeBoyutu) {
    char hex[32];
    std::snprintf(hex, sizeof hex, "%zx", o.boyut);
    return DepoHata{DepoKod::sinir, 10334,
                    "BSONObj size: " + std::to_string(o.boyut) + " (0x" + hex +
                        ") is invalid. Size must be between 0 and " + std::to_string(kAzamiBelgeBoyutu) + "(16MB)"};
  }
  return o.boyut;
}

Expected<Bos> yerineDogrula(const NorvelMap& yerine) {
  for (const auto& [k, v] : yerine) {
    if (!k.empty() && k[0] == '$') {
      return gecersizHata("The dollar ($) prefixed field '" + k + "' in '" + k +
                              "' is not allowed in the context of an update's replacement document. Consider using an "
                              "aggregation pipeline with $replaceWith.",
                          52);
    }
  }
  return Bos{};
}

}  // namespace depo
