#include <algorithm>
#include <cmath>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "depo/sorgu/eslestirici.h"
#include "depo/sorgu/guncelleyici.h"
#include "depo/sorgu/internal/ortak.h"
#include "depo/deger/yol.h"
#include "depo/ifade/ifade.h"

namespace depo {

using norvel::NorvelDeger;
using norvel::NorvelListe;
using norvel::NorvelMap;

namespace {

enum class PTur { ara, dahil, haric, hesap, dilim, elemMatch };

struct AdOzeti {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
};

struct PDugum {
  PTur tur = PTur::ara;
  // Children in the order of the projection document.
  std::vector<std::pair<std::string, std::unique_ptr<PDugum>>> cocuklar;
  // The children by name: a projection of many fields must not cost fields
  // times the document's elements.
  std::unordered_map<std::string, PDugum*, AdOzeti, std::equal_to<>> dizin;
  std::optional<Ifade> ifade;                     // computed field
  std::int64_t atla = 0;                          // $slice: [atla, sayi] or sayi
  std::optional<std::int64_t> sayi;
  std::shared_ptr<const DegerEslestirici> secim;  // $elemMatch

  PDugum* cocuk(std::string_view ad) const {
    auto it = dizin.find(ad);
    return it == dizin.end() ? nullptr : it->second;
  }
  PDugum* cocukEkle(const std::string& ad, std::unique_ptr<PDugum> c) {
    PDugum* p = c.get();
    cocuklar.emplace_back(ad, std::move(c));
    dizin.emplace(ad, p);
    return p;
  }
  bool hesapVar() const {
    if (tur == PTur::hesap) return true;
    for (const auto& [k, c] : cocuklar) {
      if (c->hesapVar()) return true;
    }
    return false;
  }
};

DepoHata hata(std::string mesaj, int kod) { return DepoHata{DepoKod::gecersiz, kod, std::move(mesaj)}; }

bool tamSayi(const NorvelDeger& v, std::int64_t& n) {
  if (const auto* i = v.al<std::int32_t>()) {
    n = *i;
    return true;
  }
  if (const auto* l = v.al<std::int64_t>()) {
    n = *l;
    return true;
  }
  if (const auto* d = v.al<double>()) {
    if (std::isfinite(*d) && std::fabs(*d) < 9.2e18) {
      n = static_cast<std::int64_t>(*d);
      return true;
    }
  }
  return false;
}

NorvelDeger dilimUygula(const NorvelDeger& v, const PDugum& d) {
  const auto* l = v.liste();
  if (l == nullptr) return v;
  const auto boyut = static_cast<std::int64_t>(l->size());
  std::int64_t bas;
  std::int64_t son;
  if (d.sayi) {
    bas = d.atla < 0 ? std::max<std::int64_t>(0, boyut + d.atla) : std::min(d.atla, boyut);
    son = std::min(boyut, bas + *d.sayi);
  } else if (d.atla >= 0) {
    bas = 0;
    son = std::min(d.atla, boyut);
  } else {
    bas = std::max<std::int64_t>(0, boyut + d.atla);
    son = boyut;
  }
  return NorvelListe(l->begin() + bas, l->begin() + son);
}

std::optional<NorvelDeger> elemMatchUygula(const NorvelDeger& v, const PDugum& d) {
  const auto* l = v.liste();
  if (l == nullptr) return std::nullopt;
  for (const auto& e : *l) {
    if (d.secim->eslesir(e)) return NorvelDeger(NorvelListe{e});
  }
  return std::nullopt;
}

// Computed fields under a node, evaluated against the whole document.
void hesaplananlariEkle(const PDugum& dugum, const NorvelMap& kok, NorvelMap& cikti) {
  for (const auto& [k, c] : dugum.cocuklar) {
    if (c->tur == PTur::hesap) {
      auto v = c->ifade->degerlendir(kok);
      if (v && *v) cikti.ayarla(k, std::move(**v));
    } else if (c->tur == PTur::ara && c->hesapVar()) {
      NorvelDeger* var = cikti.bul(k);
      if (var == nullptr || var->map() == nullptr) {
        cikti.ayarla(k, NorvelMap{});
        var = cikti.bul(k);
      }
      hesaplananlariEkle(*c, kok, *var->map());
    }
  }
}

NorvelMap dahilEt(const NorvelMap& belge, const PDugum& dugum, const NorvelMap& kok, bool ust, bool idDahil);

std::optional<NorvelDeger> dahilDeger(const NorvelDeger& v, const PDugum& dugum, const NorvelMap& kok) {
  if (const auto* m = v.map()) return NorvelDeger(dahilEt(*m, dugum, kok, false, false));
  if (const auto* l = v.liste()) {
    // Inclusion through an array keeps the documents (projected) and nested
    // arrays, and drops scalars.
    NorvelListe cikti;
    for (const auto& e : *l) {
      if (e.map() != nullptr || e.liste() != nullptr) {
        if (auto p = dahilDeger(e, dugum, kok)) cikti.push_back(std::move(*p));
      }
    }
    return NorvelDeger(std::move(cikti));
  }
  return std::nullopt;
}

NorvelMap dahilEt(const NorvelMap& belge, const PDugum& dugum, const NorvelMap& kok, bool ust, bool idDahil) {
  NorvelMap cikti;
  for (const auto& [k, v] : belge) {
    const PDugum* c = dugum.cocuk(k);
    if (ust && k == "_id" && c == nullptr) {
      if (idDahil) cikti.ekleSona(k, v);
      continue;
    }
    if (c == nullptr) continue;
    switch (c->tur) {
      case PTur::dahil: cikti.ekleSona(k, v); break;
      case PTur::ara:
        if (auto p = dahilDeger(v, *c, kok)) cikti.ekleSona(k, std::move(*p));
        break;
      case PTur::dilim: cikti.ekleSona(k, dilimUygula(v, *c)); break;
      case PTur::elemMatch:
        if (auto p = elemMatchUygula(v, *c)) cikti.ekleSona(k, std::move(*p));
        break;
      case PTur::haric:
      case PTur::hesap: break;
    }
  }
  if (ust) hesaplananlariEkle(dugum, kok, cikti);
  return cikti;
}

NorvelMap haricEt(const NorvelMap& belge, const PDugum& dugum, bool ust, bool idDahil);

NorvelDeger haricDeger(const NorvelDeger& v, const PDugum& dugum) {
  if (const auto* m = v.map()) return haricEt(*m, dugum, false, true);
  if (const auto* l = v.liste()) {
    NorvelListe cikti;
    cikti.reserve(l->size());
    for (const auto& e : *l) cikti.push_back(haricDeger(e, dugum));
    return cikti;
  }
  return v;
}

NorvelMap haricEt(const NorvelMap& belge, const PDugum& dugum, bool ust, bool idDahil) {
  NorvelMap cikti;
  for (const auto& [k, v] : belge) {
    const PDugum* c = dugum.cocuk(k);
    if (ust && k == "_id" && c == nullptr) {
      if (idDahil) cikti.ekleSona(k, v);
      continue;
    }
    if (c == nullptr) {
      cikti.ekleSona(k, v);
      continue;
    }
    switch (c->tur) {
      case PTur::haric: break;
      case PTur::ara: cikti.ekleSona(k, haricDeger(v, *c)); break;
      case PTur::dilim: cikti.ekleSona(k, dilimUygula(v, *c)); break;
      case PTur::elemMatch:
        if (auto p = elemMatchUygula(v, *c)) cikti.ekleSona(k, std::move(*p));
        break;
      case PTur::dahil:
      case PTur::hesap: cikti.ekleSona(k, v); break;
    }
  }
  return cikti;
}

}  // namespace

struct Projeksiyon::Agac {
  bool bos = true;  // {}: the whole document
  bool dahil = false;
  bool idDahil = true;
  PDugum kok;
};

Expected<Projeksiyon> Projeksiyon::Derle(const NorvelMap& projeksiyon) {
  auto agac = std::make_shared<Agac>();
  agac->bos = projeksiyon.empty();
  enum class Kip { belirsiz, dahil, haric };
  Kip kip = Kip::belirsiz;
  bool elemMatchVar = false;

  for (const auto& [yol, deger] : projeksiyon) {
    if (yol.empty()) return hata("FieldPath cannot be constructed with empty string", 40352);
    const auto parcalar = yolParcala(yol);
    for (const auto& p : parcalar) {
      if (p.empty()) return hata("FieldPath field names may not be empty strings.", 15998);
      if (p[0] == '$') {
        // The positional "a.$" projection needs the query's matched position,
        // which the store does not track.
        return hata("FieldPath field names may not start with '$'.", 16410);
      }
    }

    auto yeni = std::make_unique<PDugum>();
    std::optional<Kip> istenen;
    const bool bayrak = deger.sayiMi() || deger.mantiksal() != nullptr;
    if (bayrak) {
      const bool dahil = sorgu_ic::dogruMu(&deger);
      if (yol == "_id") {
        agac->idDahil = dahil;
        // {_id: 1} alone is an inclusion of _id only.
        if (dahil) {
          yeni->tur = PTur::dahil;
        } else {
          continue;
        }
      } else {
        yeni->tur = dahil ? PTur::dahil : PTur::haric;
        istenen = dahil ? Kip::dahil : Kip::haric;
      }
    } else if (const auto* m = deger.map(); m != nullptr && !m->empty() && m->front().first == "$slice") {
      if (m->size() != 1) return hata("Unsupported projection option: " + yol + ": " + sorgu_ic::degerMetni(deger), 2);
      const auto& d = m->front().second;
      yeni->tur = PTur::dilim;
      std::int64_t n = 0;
      if (tamSayi(d, n)) {
        yeni->atla = n;
      } else if (const auto* l = d.liste(); l != nullptr && l->size() == 2) {
        std::int64_t s = 0;
        if (!tamSayi((*l)[0], n) || !tamSayi((*l)[1], s)) {
          return hata("First argument to $slice must be an array and second must be a number", 28724);
        }
        if (s <= 0) return hata("Invalid $slice syntax. The limit must be positive", 28724);
        yeni->atla = n;
        yeni->sayi = s;
      } else {
        return hata("$slice only supports numbers and [skip, limit] arrays", 28667);
      }
    } else if (m != nullptr && !m->empty() && m->front().first == "$elemMatch") {
      if (parcalar.size() != 1) return hata("Cannot use $elemMatch projection on a nested field.", 31275);
      if (m->size() != 1 || m->front().second.map() == nullptr) {
        return hata("elemMatch: Invalid argument, object required.", 2);
      }
      auto e = DegerEslestirici::Derle(m->front().second);
      if (!e) return std::move(e).error();
      yeni->tur = PTur::elemMatch;
      yeni->secim = std::make_shared<const DegerEslestirici>(std::move(*e));
      elemMatchVar = true;
    } else if (m != nullptr && !m->empty() && m->front().first == "$meta") {
      return hata("$meta projections are not supported by the embedded store", 2);
    } else {
      // Any other value is an expression (a literal, "$field", {$add: ...}),
      // computed from the document: an inclusion.
      auto ifade = Ifade::Derle(deger);
      if (!ifade) return std::move(ifade).error();
      yeni->tur = PTur::hesap;
      yeni->ifade = std::move(*ifade);
      istenen = Kip::dahil;
    }

    if (istenen) {
      if (kip == Kip::belirsiz) {
        kip = *istenen;
      } else if (kip != *istenen) {
        return kip == Kip::dahil
                   ? hata("Cannot do exclusion on field " + yol + " in inclusion projection", 31254)
                   : hata("Cannot do inclusion on field " + yol + " in exclusion projection", 31253);
      }
    }

    PDugum* d = &agac->kok;
    for (std::size_t i = 0; i + 1 < parcalar.size(); ++i) {
      PDugum* c = d->cocuk(parcalar[i]);
      if (c == nullptr) {
        c = d->cocukEkle(parcalar[i], std::make_unique<PDugum>());
      } else if (c->tur != PTur::ara) {
        std::string kalan;
        for (std::size_t j = i + 1; j < parcalar.size(); ++j) kalan += (j > i + 1 ? "." : "") + parcalar[j];
        return hata("Path collision at " + yol + " remaining portion " + kalan, 31250);
      }
      d = c;
    }
    if (d->cocuk(parcalar.back()) != nullptr) return hata("Path collision at " + yol, 31250);
    d->cocukEkle(parcalar.back(), std::move(yeni));
  }
  // Without a field of its own the projection's kind comes from _id alone
  // ({_id: 1} keeps only _id, {_id: 0} drops only _id) or from its operators
  // ($elemMatch keeps only its field, $slice keeps everything else).
  if (kip == Kip::belirsiz) {
    const bool idYalniz = agac->kok.cocuk("_id") != nullptr;
    kip = (idYalniz || elemMatchVar) ? Kip::dahil : Kip::haric;
  }
  agac->dahil = kip == Kip::dahil;
  Projeksiyon p;
  p.agac_ = std::move(agac);
  return p;
}

NorvelMap Projeksiyon::uygula(const NorvelMap& belge) const {
  if (agac_ == nullptr || agac_->bos) return belge;
  if (agac_->dahil) return dahilEt(belge, agac_->kok, belge, true, agac_->idDahil);
  return haricEt(belge, agac_->kok, true, agac_->idDahil);
}

}  // namespace depo
