// $project, $addFields / $set and $unset as one tree of field names: each
// node says, for one level of the document, which fields are kept, removed,
// computed or descended into.

#include "depo/toplama/internal/projeksiyon.h"

#include <unordered_map>

namespace depo::toplama {

struct ProjDugumu {
  enum class Tur { dahil, haric, hesap, alt };
  struct Cocuk {
    std::string ad;
    Tur tur = Tur::dahil;
    DugumPtr ifade;
    std::unique_ptr<ProjDugumu> alt;
  };
  std::vector<Cocuk> cocuklar;
  std::unordered_map<std::string, std::size_t> dizin;
  bool hesapVar = false;  // this subtree computes a field

  const Cocuk* bul(std::string_view ad) const {
    const auto it = dizin.find(std::string(ad));
    return it == dizin.end() ? nullptr : &cocuklar[it->second];
  }
  Cocuk* bul(std::string_view ad) {
    const auto it = dizin.find(std::string(ad));
    return it == dizin.end() ? nullptr : &cocuklar[it->second];
  }
  Cocuk& ekle(std::string ad, Tur tur) {
    dizin.emplace(ad, cocuklar.size());
    cocuklar.push_back(Cocuk{std::move(ad), tur, nullptr, nullptr});
    return cocuklar.back();
  }
};

namespace {

using Tur = ProjDugumu::Tur;

bool hesapIsaretle(ProjDugumu& d) {
  bool var = false;
  for (auto& c : d.cocuklar) {
    if (c.tur == Tur::hesap) var = true;
    if (c.tur == Tur::alt && hesapIsaretle(*c.alt)) var = true;
  }
  d.hesapVar = var;
  return var;
}

DepoHata carpisma(const std::string& yol) { return gecersizHata("Path collision at " + yol, 31250); }

// Walks to the node that holds the last part of a dotted key, creating the
// nodes on the way; fails when a part on the way is already a leaf.
Expected<ProjDugumu*> ustDugum(ProjDugumu& kok, const std::vector<std::string>& parcalar, const std::string& tam) {
  ProjDugumu* d = &kok;
  for (std::size_t i = 0; i + 1 < parcalar.size(); ++i) {
    ProjDugumu::Cocuk* c = d->bul(parcalar[i]);
    if (c == nullptr) {
      c = &d->ekle(parcalar[i], Tur::alt);
      c->alt = std::make_unique<ProjDugumu>();
    } else if (c->tur != Tur::alt) {
      return carpisma(tam);
    }
    d = c->alt.get();
  }
  return d;
}

Expected<std::vector<std::string>> anahtarParcala(const std::string& anahtar) {
  if (anahtar.empty()) return alanAdiHatasi(anahtar);
  return alanYoluParcala(anahtar);
}

bool ifadeNesnesiMi(const NorvelMap& m) {
  return !m.empty() && !m.front().first.empty() && m.front().first[0] == '$';
}

// ---------------------------------------------------------------- parsing

class ProjeAyristirici {
 public:
  enum class Mod { belirsiz, dahil, haric };

  Expected<Bos> ayristir(const NorvelMap& tanim, ProjDugumu& dugum, const std::string& onEk, bool ustDuzey,
                         int derinlik) {
    for (const auto& [anahtar, v] : tanim) {
      auto parcalar = anahtarParcala(anahtar);
      if (!parcalar) return parcalar.error();
      // Dotted keys and nested objects both deepen the tree.
      const int altDerinlik = derinlik + static_cast<int>(parcalar->size());
      if (altDerinlik > kAzamiIfadeDerinligi) return derinlikHatasi();
      const std::string tam = onEk + anahtar;
      auto ust = ustDugum(dugum, *parcalar, tam);
      if (!ust) return ust.error();
      const std::string& yaprak = parcalar->back();
      ProjDugumu::Cocuk* mevcut = (*ust)->bul(yaprak);
      const auto* altTanim = v.map();
      const bool altProje = altTanim != nullptr && !ifadeNesnesiMi(*altTanim);
      if (altProje) {
        if (altTanim->empty()) {
          return gecersizHata("An empty sub-projection is not a valid value. Found empty object at path " + tam,
                              51270);
        }
        if (mevcut != nullptr && mevcut->tur != Tur::alt) return carpisma(tam);
        if (mevcut == nullptr) {
          mevcut = &(*ust)->ekle(yaprak, Tur::alt);
          mevcut->alt = std::make_unique<ProjDugumu>();
        }
        auto r = ayristir(*altTanim, *mevcut->alt, tam + ".", false, altDerinlik);
        if (!r) return r;
        continue;
      }
      if (mevcut != nullptr) return carpisma(tam);
      if (v.mantiksal() != nullptr || v.sayiMi()) {
        const bool dahil = dogruMu(v);
        if (ustDuzey && anahtar == "_id") {
          (*ust)->ekle(yaprak, dahil ? Tur::dahil : Tur::haric);
          idHaric_ = !dahil;
          continue;
        }
        if (dahil && mod_ == Mod::haric) {
          return gecersizHata("Cannot do inclusion on field " + tam + " in exclusion projection", 31253);
        }
        if (!dahil && mod_ == Mod::dahil) {
          return gecersizHata("Cannot do exclusion on field " + tam + " in inclusion projection", 31254);
        }
        mod_ = dahil ? Mod::dahil : Mod::haric;
        (*ust)->ekle(yaprak, dahil ? Tur::dahil : Tur::haric);
        continue;
      }
      if (mod_ == Mod::haric) {
        return gecersizHata("Cannot use expression other than $meta in exclusion projection", 31252);
      }
      mod_ = Mod::dahil;
      auto ifade = ifadeDerle(v, kapsam_, altDerinlik);
      if (!ifade) return ifade.error();
      (*ust)->ekle(yaprak, Tur::hesap).ifade = std::move(*ifade);
    }
    return Bos{};
  }

  Mod mod() const noexcept { return mod_; }
  bool idHaric() const noexcept { return idHaric_; }

 private:
  Mod mod_ = Mod::belirsiz;
  bool idHaric_ = false;
  Kapsam kapsam_;
};

Expected<Bos> ekleAyristir(const NorvelMap& tanim, ProjDugumu& dugum, const std::string& onEk, Kapsam& kapsam,
                           int derinlik) {
  for (const auto& [anahtar, v] : tanim) {
    auto parcalar = anahtarParcala(anahtar);
    if (!parcalar) return parcalar.error();
    const int altDerinlik = derinlik + static_cast<int>(parcalar->size());
    if (altDerinlik > kAzamiIfadeDerinligi) return derinlikHatasi();
    const std::string tam = onEk + anahtar;
    auto ust = ustDugum(dugum, *parcalar, tam);
    if (!ust) return ust.error();
    const std::string& yaprak = parcalar->back();
    ProjDugumu::Cocuk* mevcut = (*ust)->bul(yaprak);
    const auto* altTanim = v.map();
    if (altTanim != nullptr && !altTanim->empty() && !ifadeNesnesiMi(*altTanim)) {
      if (mevcut != nullptr && mevcut->tur != Tur::alt) return carpisma(tam);
      if (mevcut == nullptr) {
        mevcut = &(*ust)->ekle(yaprak, Tur::alt);
        mevcut->alt = std::make_unique<ProjDugumu>();
      }
      auto r = ekleAyristir(*altTanim, *mevcut->alt, tam + ".", kapsam, altDerinlik);
      if (!r) return r;
      continue;
    }
    if (mevcut != nullptr) return carpisma(tam);
    // Numbers and booleans are values here, not inclusion flags.
    auto ifade = ifadeDerle(v, kapsam, altDerinlik);
    if (!ifade) return ifade.error();
    (*ust)->ekle(yaprak, Tur::hesap).ifade = std::move(*ifade);
  }
  return Bos{};
}

DepoHata onEkle(DepoHata h, std::string_view asamaAdi) {
  h.mesaj = "Invalid " + std::string(asamaAdi) + " :: caused by :: " + h.mesaj;
  return h;
}

// ---------------------------------------------------------------- applying

Expected<Deger> dahilDeger(const NorvelDeger& v, const ProjDugumu& d, Baglam& b);

// Inclusion: the kept fields in the document's order, then the computed
// ones in the order they were given.
Expected<NorvelMap> dahilBelge(const NorvelMap& girdi, const ProjDugumu& d, Baglam& b) {
  NorvelMap cikti;
  for (const auto& [ad, v] : girdi) {
    const auto* c = d.bul(ad);
    if (c == nullptr) continue;
    if (c->tur == Tur::dahil) {
      cikti.ekleSona(ad, v);
    } else if (c->tur == Tur::alt) {
      auto r = dahilDeger(v, *c->alt, b);
      if (!r) return r.error();
      if (*r) cikti.ekleSona(ad, std::move(**r));
    }
  }
  if (!d.hesapVar) return cikti;
  for (const auto& c : d.cocuklar) {
    if (c.tur == Tur::hesap) {
      auto v = c.ifade->hesapla(b);
      if (!v) return v.error();
      if (*v) {
        cikti.ayarla(c.ad, std::move(**v));
      } else {
        cikti.sil(c.ad);
      }
    } else if (c.tur == Tur::alt && c.alt->hesapVar && !girdi.var(c.ad)) {
      auto r = dahilBelge(NorvelMap(), *c.alt, b);
      if (!r) return r.error();
      cikti.ayarla(c.ad, std::move(*r));
    }
  }
  return cikti;
}

Expected<Deger> dahilDeger(const NorvelDeger& v, const ProjDugumu& d, Baglam& b) {
  if (const auto* m = v.map()) {
    auto r = dahilBelge(*m, d, b);
    if (!r) return r.error();
    return Deger(std::move(*r));
  }
  if (const auto* l = v.liste()) {
    NorvelListe cikti;
    for (const auto& e : *l) {
      auto r = dahilDeger(e, d, b);
      if (!r) return r.error();
      if (*r) cikti.push_back(std::move(**r));
    }
    return Deger(std::move(cikti));
  }
  // A scalar where sub-fields were asked for: dropped, unless the subtree
  // computes fields, which then make a new document in its place.
  if (!d.hesapVar) return Deger();
  auto r = dahilBelge(NorvelMap(), d, b);
  if (!r) return r.error();
  return Deger(std::move(*r));
}

NorvelDeger haricDeger(const NorvelDeger& v, const ProjDugumu& d);

NorvelMap haricBelge(const NorvelMap& girdi, const ProjDugumu& d) {
  NorvelMap cikti;
  for (const auto& [ad, v] : girdi) {
    const auto* c = d.bul(ad);
    if (c == nullptr || c->tur == Tur::dahil) {
      cikti.ekleSona(ad, v);
    } else if (c->tur == Tur::alt) {
      cikti.ekleSona(ad, haricDeger(v, *c->alt));
    }
  }
  return cikti;
}

NorvelDeger haricDeger(const NorvelDeger& v, const ProjDugumu& d) {
  if (const auto* m = v.map()) return haricBelge(*m, d);
  if (const auto* l = v.liste()) {
    NorvelListe cikti;
    cikti.reserve(l->size());
    for (const auto& e : *l) cikti.push_back(haricDeger(e, d));
    return cikti;
  }
  return v;
}

Expected<NorvelDeger> ekleDeger(const NorvelDeger* v, const ProjDugumu& d, Baglam& b);

Expected<Bos> ekleBelge(NorvelMap& belge, const ProjDugumu& d, Baglam& b) {
  for (const auto& c : d.cocuklar) {
    if (c.tur == Tur::hesap) {
      auto v = c.ifade->hesapla(b);
      if (!v) return v.error();
      if (*v) {
        belge.ayarla(c.ad, std::move(**v));
      } else {
        belge.sil(c.ad);
      }
    } else if (c.tur == Tur::alt) {
      auto r = ekleDeger(belge.bul(c.ad), *c.alt, b);
      if (!r) return r.error();
      belge.ayarla(c.ad, std::move(*r));
    }
  }
  return Bos{};
}

// Sets nested fields inside an existing value: into a document, into every
// element of an array, or into a new document replacing anything else.
Expected<NorvelDeger> ekleDeger(const NorvelDeger* v, const ProjDugumu& d, Baglam& b) {
  if (v != nullptr) {
    if (const auto* m = v->map()) {
      NorvelMap kopya = *m;
      auto r = ekleBelge(kopya, d, b);
      if (!r) return r.error();
      return NorvelDeger(std::move(kopya));
    }
    if (const auto* l = v->liste()) {
      NorvelListe cikti;
      cikti.reserve(l->size());
      for (const auto& e : *l) {
        auto r = ekleDeger(&e, d, b);
        if (!r) return r.error();
        cikti.push_back(std::move(*r));
      }
      return NorvelDeger(std::move(cikti));
    }
  }
  NorvelMap yeni;
  auto r = ekleBelge(yeni, d, b);
  if (!r) return r.error();
  return NorvelDeger(std::move(yeni));
}

}  // namespace

Expected<Donusturucu> Donusturucu::Project(const NorvelMap& tanim) {
  if (tanim.empty()) {
    return onEkle(gecersizHata("projection definition must have at least one field", 51272), "$project");
  }
  auto kok = std::make_shared<ProjDugumu>();
  ProjeAyristirici a;
  auto r = a.ayristir(tanim, *kok, "", true, 0);
  if (!r) return onEkle(r.error(), "$project");
  Donusturucu d;
  d.asamaAdi_ = "$project";
  const bool haric = a.mod() == ProjeAyristirici::Mod::haric ||
                     (a.mod() == ProjeAyristirici::Mod::belirsiz && a.idHaric());
  d.tur_ = haric ? Tur::haric : Tur::dahil;
  // _id comes along unless the projection names it.
  if (!haric && kok->bul("_id") == nullptr) kok->ekle("_id", ProjDugumu::Tur::dahil);
  hesapIsaretle(*kok);
  d.kok_ = std::move(kok);
  return d;
}

Expected<Donusturucu> Donusturucu::AlanEkle(const NorvelMap& tanim, std::string_view asamaAdi) {
  if (tanim.empty()) {
    return onEkle(gecersizHata("definition must have at least one field", 40177), asamaAdi);
  }
  auto kok = std::make_shared<ProjDugumu>();
  Kapsam kapsam;
  auto r = ekleAyristir(tanim, *kok, "", kapsam, 0);
  if (!r) return onEkle(r.error(), asamaAdi);
  hesapIsaretle(*kok);
  Donusturucu d;
  d.tur_ = Tur::ekle;
  d.asamaAdi_ = std::string(asamaAdi);
  d.kok_ = std::move(kok);
  return d;
}

Expected<Donusturucu> Donusturucu::Unset(const NorvelDeger& tanim) {
  std::vector<std::string> yollar;
  if (const auto* s = tanim.metin()) {
    yollar.push_back(*s);
  } else if (const auto* l = tanim.liste()) {
    if (l->empty()) {
      return gecersizHata("$unset definition must be a string or an array with at least one field", 31119);
    }
    for (const auto& e : *l) {
      if (e.metin() == nullptr) {
        return gecersizHata("$unset definition must be a string or an array containing only string values",
                            31120);
      }
      yollar.push_back(*e.metin());
    }
  } else {
    return gecersizHata("$unset definition must be a string or an array", 31002);
  }
  auto kok = std::make_shared<ProjDugumu>();
  for (const auto& yol : yollar) {
    auto parcalar = anahtarParcala(yol);
    if (!parcalar) return onEkle(parcalar.error(), "$unset");
    auto ust = ustDugum(*kok, *parcalar, yol);
    if (!ust) return onEkle(ust.error(), "$unset");
    if ((*ust)->bul(parcalar->back()) != nullptr) return onEkle(carpisma(yol), "$unset");
    (*ust)->ekle(parcalar->back(), ProjDugumu::Tur::haric);
  }
  Donusturucu d;
  d.tur_ = Tur::haric;
  d.asamaAdi_ = "$unset";
  d.kok_ = std::move(kok);
  return d;
}

Expected<NorvelMap> Donusturucu::uygula(const NorvelMap& belge) const {
  if (tur_ == Tur::haric) return haricBelge(belge, *kok_);
  Baglam b(belge);
  Expected<NorvelMap> cikti = NorvelMap();
  if (tur_ == Tur::dahil) {
    cikti = dahilBelge(belge, *kok_, b);
  } else {
    NorvelMap kopya = belge;
    auto r = ekleBelge(kopya, *kok_, b);
    if (!r) return r.error();
    cikti = std::move(kopya);
  }
  if (!cikti) return cikti;
  // Expressions copy and build values; a document grown past the limit of
  // a blocking stage would only grow further through later stages.
  if (b.harcanan > 0) {
    const std::int64_t boyut = yaklasikBoyut(*cikti);
    if (boyut > kBloklayanAsamaSiniri) {
      return DepoHata{DepoKod::sinir, 10334,
                      "document produced by " + asamaAdi_ + " is " + std::to_string(boyut) +
                          " bytes, which exceeds the limit of " + std::to_string(kBloklayanAsamaSiniri) + " bytes"};
    }
  }
  return cikti;
}

}  // namespace depo::toplama
