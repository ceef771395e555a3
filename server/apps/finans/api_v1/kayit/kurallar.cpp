#include <cmath>
#include <limits>
#include <string>

#include "apps/finans/api_v1/kayit/kayit.h"
#include "apps/finans/api_v1/ortak/govde.h"

// The rules of the list and the aggregation that do not touch the database.

namespace kayit {

namespace {

using finans_govde::metinAl;
using norvel::NorvelDeger;
using norvel::NorvelListe;
using norvel::NorvelMap;
using norvel::ObjectId;

constexpr std::int64_t kVarsayilanLimit = 1000;

// Truncates toward zero into the int64 range (a client may send 1e300).
std::int64_t tamSayiya(double d) noexcept {
  double t = std::trunc(d);
  if (t >= 9.2e18) return std::numeric_limits<std::int64_t>::max();
  if (t <= -9.2e18) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(t);
}

bool asamaReddedilirMi(std::string_view op) noexcept {
  return op == "$lookup" || op == "$graphLookup" || op == "$unionWith" || op == "$out" ||
         op == "$merge";
}

}  // namespace

bool betikOperatoruVar(const NorvelDeger& deger) noexcept {
  if (const NorvelMap* m = deger.map()) {
    for (const auto& [anahtar, ic] : *m) {
      if (anahtar == "$where" || anahtar == "$function" || anahtar == "$accumulator") return true;
      if (betikOperatoruVar(ic)) return true;
    }
  } else if (const NorvelListe* l = deger.liste()) {
    for (const auto& ic : *l) {
      if (betikOperatoruVar(ic)) return true;
    }
  }
  return false;
}

bool reddedilenAsamaVar(const NorvelListe& asamalar) noexcept {
  for (const auto& asama : asamalar) {
    const NorvelMap* m = asama.map();
    if (!m) continue;
    for (const auto& [op, arguman] : *m) {
      if (asamaReddedilirMi(op)) return true;
      if (op != "$facet") continue;
      if (const NorvelMap* yuzler = arguman.map()) {
        for (const auto& [ad, alt] : *yuzler) {
          if (const NorvelListe* altAsamalar = alt.liste()) {
            if (reddedilenAsamaVar(*altAsamalar)) return true;
          }
        }
      }
    }
  }
  return false;
}

NorvelMap listeFiltresi(const ObjectId& sistemId, const NorvelMap& istek) {
  NorvelMap filtre{{"sistemId", sistemId}, {"_silindi", NorvelMap{{"$ne", true}}}};
  std::string tur = metinAl(istek, "tur");
  if (!tur.empty()) filtre.ayarla("tur", std::move(tur));
  if (const NorvelDeger* turler = istek.bul("turler")) {
    if (const NorvelListe* l = turler->liste(); l && !l->empty()) {
      filtre.ayarla("tur", NorvelMap{{"$in", *l}});
    }
  }
  if (const NorvelDeger* f = istek.bul("filtre")) {
    if (const NorvelMap* m = f->map()) {
      // The caller's system always stays: a client filter can narrow the
      // list but never reach another system's records.
      for (const auto& [anahtar, deger] : *m) {
        if (anahtar == "sistemId") continue;
        filtre.ayarla(anahtar, deger);
      }
    }
  }
  return filtre;
}

NorvelMap listeSiralamasi(const NorvelMap& istek) {
  const NorvelDeger* s = istek.bul("sirala");
  const NorvelMap* m = s ? s->map() : nullptr;
  if (!m) return NorvelMap{{"guncellemeTarihi", std::int32_t{-1}}};
  NorvelMap siralama;
  for (const auto& [anahtar, deger] : *m) {
    auto sayi = deger.sayiDecimalDahil();
    siralama.ayarla(anahtar, std::int32_t{sayi && *sayi < 0 ? -1 : 1});
  }
  return siralama;
}

std::int64_t listeLimiti(const NorvelMap& istek) {
  const NorvelDeger* d = istek.bul("limit");
  auto sayi = d ? d->sayiDecimalDahil() : std::nullopt;
  if (sayi && *sayi > 0) return tamSayiya(*sayi);
  return kVarsayilanLimit;
}

std::int64_t listeAtlamasi(const NorvelMap& istek) {
  const NorvelDeger* d = istek.bul("skip");
  auto sayi = d ? d->sayiDecimalDahil() : std::nullopt;
  if (sayi && *sayi >= 0) return tamSayiya(*sayi);
  return 0;
}

}  // namespace kayit
