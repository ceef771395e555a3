#include "depo/internal/kapsam.h"

#include <cmath>
#include <limits>

namespace depo::ic {

using norvel::DegerTuru;
using norvel::NorvelDeger;
using norvel::NorvelMap;

namespace {

std::uint64_t u64Oku(std::string_view s) {
  std::uint64_t v = 0;
  for (int i = 0; i < 8; ++i) v = (v << 8) | static_cast<unsigned char>(s[i]);
  return v;
}

std::optional<NorvelDeger> metinCoz(std::string_view& s) {
  std::string metin;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '\0') {
      metin.push_back(s[i]);
      continue;
    }
    if (i + 1 >= s.size()) return std::nullopt;
    if (s[i + 1] == '\0') {
      s.remove_prefix(i + 2);
      return NorvelDeger(std::move(metin));
    }
    if (static_cast<unsigned char>(s[i + 1]) != 0xff) return std::nullopt;
    metin.push_back('\0');
    ++i;
  }
  return std::nullopt;
}

bool skalerMi(const NorvelDeger& v) {
  switch (v.tur()) {
    case DegerTuru::bos:
    case DegerTuru::mantiksal:
    case DegerTuru::int32:
    case DegerTuru::int64:
    case DegerTuru::ondalik:
    case DegerTuru::metin:
    case DegerTuru::oid:
    case DegerTuru::tarih:
    case DegerTuru::saat: return true;
    default: return false;
  }
}

bool operatorBelgesi(const NorvelMap& m) { return !m.empty() && !m.front().first.empty() && m.front().first[0] == '$'; }

// Whether one field's condition can be decided from the field's value alone.
bool kosulKapsanir(const NorvelDeger& kosul) {
  const NorvelMap* m = kosul.map();
  if (!m) return skalerMi(kosul);
  if (!operatorBelgesi(*m)) return false;  // equality with a whole document
  for (const auto& [op, a] : *m) {
    if (op == "$eq" || op == "$ne" || op == "$gt" || op == "$gte" || op == "$lt" || op == "$lte") {
      if (!skalerMi(a)) return false;
    } else if (op == "$in" || op == "$nin") {
      const auto* l = a.liste();
      if (!l) return false;
      for (const auto& e : *l)
        if (!skalerMi(e)) return false;
    } else {
      return false;
    }
  }
  return true;
}

bool filtreKapsanir(const NorvelMap& filtre, const IndexYapisi& idx, int derinlik) {
  if (derinlik > 8) return false;
  for (const auto& [k, v] : filtre) {
    if (k == "$and") {
      const auto* l = v.liste();
      if (!l || l->empty()) return false;
      for (const auto& e : *l) {
        const NorvelMap* m = e.map();
        if (!m || !filtreKapsanir(*m, idx, derinlik + 1)) return false;
      }
      continue;
    }
    bool var = false;
    for (const auto& a : idx.alanlar) var = var || a.yol == k;
    if (!var || !kosulKapsanir(v)) return false;
  }
  return true;
}

// Index fields must form one document: no field may be the parent of another.
bool alanlarBagimsiz(const IndexYapisi& idx) {
  for (const auto& a : idx.alanlar) {
    for (const auto& b : idx.alanlar) {
      if (&a == &b) continue;
      if (a.yol == b.yol) return false;
      if (b.yol.size() > a.yol.size() && b.yol.compare(0, a.yol.size(), a.yol) == 0 && b.yol[a.yol.size()] == '.')
        return false;
    }
  }
  return true;
}

void yolaYerlestir(NorvelMap& belge, const std::vector<std::string>& parcalar, NorvelDeger deger) {
  NorvelMap* m = &belge;
  for (std::size_t i = 0; i + 1 < parcalar.size(); ++i) {
    NorvelDeger* v = m->bul(parcalar[i]);
    if (!v) {
      m->ekleSona(parcalar[i], NorvelMap{});
      v = m->bul(parcalar[i]);
    }
    m = v->map();
  }
  m->ekleSona(parcalar.back(), std::move(deger));
}

}  // namespace

std::optional<NorvelDeger> anahtarCoz(std::string_view& s) {
  if (s.empty()) return std::nullopt;
  const std::string_view once = s;
  const auto br = static_cast<std::uint8_t>(s[0]);
  s.remove_prefix(1);
  std::optional<NorvelDeger> v;
  switch (br) {
    case kBraketBos: v = NorvelDeger(); break;
    // Numbers are not trusted: a decimal128 shares its key with the nearest
    // integer or double, so the key does not tell which value is stored.
    case kBraketSayi: return std::nullopt;
    case kBraketMetin: v = metinCoz(s); break;
    case kBraketOid:
      if (s.size() >= 12) {
        norvel::ObjectId o;
        for (int i = 0; i < 12; ++i) o.bayt[i] = static_cast<std::uint8_t>(s[i]);
        s.remove_prefix(12);
        v = NorvelDeger(o);
      }
      break;
    case kBraketMantiksal:
      if (!s.empty() && (s[0] == 0 || s[0] == 1)) {
        v = NorvelDeger(s[0] == 1);
        s.remove_prefix(1);
      }
      break;
    case kBraketTarih:
      if (s.size() >= 8) {
        const auto ms = static_cast<std::int64_t>(u64Oku(s) ^ (std::uint64_t{1} << 63));
        s.remove_prefix(8);
        v = NorvelDeger(norvel::NorvelTarih{ms});
      }
      break;
    default: break;
  }
  // Trust only a value that encodes back to exactly the bytes it came from.
  if (!v || anahtar(*v) != once.substr(0, once.size() - s.size())) return std::nullopt;
  return v;
}

std::optional<AnahtarFiltresi> AnahtarFiltresi::Kur(const IndexYapisi& idx, const NorvelMap& filtre) {
  if (idx.coklu || idx.alanlar.empty() || !alanlarBagimsiz(idx) || !filtreKapsanir(filtre, idx, 0)) {
    return std::nullopt;
  }
  auto es = Eslestirici::Derle(filtre);
  if (!es) return std::nullopt;
  return AnahtarFiltresi(idx, std::move(*es));
}

std::optional<std::vector<NorvelDeger>> AnahtarFiltresi::coz(std::string_view anahtarBayt) const {
  std::vector<NorvelDeger> degerler;
  degerler.reserve(idx_->alanlar.size());
  std::string ters;
  for (const auto& alan : idx_->alanlar) {
    if (!alan.azalan) {
      auto v = anahtarCoz(anahtarBayt);
      if (!v) return std::nullopt;
      degerler.push_back(std::move(*v));
      continue;
    }
    ters.assign(anahtarBayt);
    tersCevir(ters);
    std::string_view t = ters;
    auto v = anahtarCoz(t);
    if (!v) return std::nullopt;
    anahtarBayt.remove_prefix(ters.size() - t.size());
    degerler.push_back(std::move(*v));
  }
  if (!anahtarBayt.empty()) return std::nullopt;
  return degerler;
}

bool AnahtarFiltresi::eslesir(const std::vector<NorvelDeger>& degerler) const {
  if (es_.hepsiMi()) return true;
  NorvelMap belge;
  for (std::size_t i = 0; i < degerler.size(); ++i) yolaYerlestir(belge, idx_->alanlar[i].parcalar, degerler[i]);
  return es_.eslesir(belge);
}

std::optional<std::size_t> AnahtarFiltresi::alanSirasi(std::string_view yol) const {
  for (std::size_t i = 0; i < idx_->alanlar.size(); ++i)
    if (idx_->alanlar[i].yol == yol) return i;
  return std::nullopt;
}

std::optional<SayimGrubu> sayimGrubu(const NorvelMap& tanim) {
  SayimGrubu g;
  bool idVar = false;
  for (const auto& [ad, deger] : tanim) {
    if (ad == "_id") {
      idVar = true;
      if (const std::string* m = deger.metin(); m && !m->empty() && (*m)[0] == '$') {
        if (m->size() < 2 || (*m)[1] == '$') return std::nullopt;  // a variable, not a field
        g.alan = m->substr(1);
      } else if (skalerMi(deger)) {
        g.sabitId = deger;
      } else {
        return std::nullopt;
      }
      continue;
    }
    const NorvelMap* m = deger.map();
    if (!m || m->size() != 1 || m->front().first != "$sum") return std::nullopt;
    const NorvelDeger& c = m->front().second;
    if (c.tur() != DegerTuru::int32 && c.tur() != DegerTuru::int64 && c.tur() != DegerTuru::ondalik) {
      return std::nullopt;
    }
    g.toplamlar.emplace_back(ad, c);
  }
  if (!idVar) return std::nullopt;
  return g;
}

std::optional<NorvelDeger> sabitToplam(const NorvelDeger& c, std::int64_t n) {
  if (const auto* d = c.al<double>()) {
    // A running sum of an integral double is exact while it stays below 2^53.
    if (*d != std::floor(*d) || std::fabs(*d) * static_cast<double>(n) >= 9007199254740992.0) return std::nullopt;
    return NorvelDeger(*d * static_cast<double>(n));
  }
  const bool int32 = c.tur() == DegerTuru::int32;
  const __int128 toplam = static_cast<__int128>(int32 ? *c.al<std::int32_t>() : *c.al<std::int64_t>()) * n;
  if (int32 && toplam >= std::numeric_limits<std::int32_t>::min() && toplam <= std::numeric_limits<std::int32_t>::max())
    return NorvelDeger(static_cast<std::int32_t>(toplam));
  if (toplam >= std::numeric_limits<std::int64_t>::min() && toplam <= std::numeric_limits<std::int64_t>::max())
    return NorvelDeger(static_cast<std::int64_t>(toplam));
  return std::nullopt;  // past int64 the running sum is a double: let the accumulator do it
}

}  // namespace depo::ic
