#include "depo/sorgu/internal/ortak.h"

#include <cmath>
#include <cstdio>

namespace depo::sorgu_ic {

using norvel::DegerTuru;
using norvel::NorvelDeger;

namespace {

constexpr std::size_t kMetinSiniri = 256;

void yaz(const NorvelDeger& d, std::string& out);

void anahtarYaz(std::string_view ad, std::string& out) { out.append(ad); }

void yaz(const NorvelDeger& d, std::string& out) {
  if (out.size() > kMetinSiniri) return;
  switch (d.tur()) {
    case DegerTuru::bos: out += "null"; return;
    case DegerTuru::mantiksal: out += *d.mantiksal() ? "true" : "false"; return;
    case DegerTuru::int32: out += std::to_string(*d.al<std::int32_t>()); return;
    case DegerTuru::int64: out += std::to_string(*d.al<std::int64_t>()); return;
    case DegerTuru::ondalik: {
      const double x = *d.al<double>();
      if (std::isnan(x)) {
        out += "nan.0";
      } else if (std::isinf(x)) {
        out += x > 0 ? "inf.0" : "-inf.0";
      } else {
        char tampon[40];
        std::snprintf(tampon, sizeof tampon, "%.17g", x);
        std::string s = tampon;
        // MongoDB prints integral doubles with ".0" so they differ from ints.
        if (s.find_first_of(".eE") == std::string::npos) s += ".0";
        out += s;
      }
      return;
    }
    case DegerTuru::metin: {
      out += '"';
      out.append(*d.metin(), 0, kMetinSiniri);
      out += '"';
      return;
    }
    case DegerTuru::decimal128: out += "NumberDecimal(\"" + d.al<norvel::NorvelDecimal128>()->Metin() + "\")"; return;
    case DegerTuru::zamanDamgasi: {
      const auto& z = *d.al<norvel::NorvelZamanDamgasi>();
      out += "Timestamp(" + std::to_string(z.saniye) + ", " + std::to_string(z.sira) + ")";
      return;
    }
    case DegerTuru::kod: out += "function() {...}"; return;
    case DegerTuru::minKey: out += "MinKey"; return;
    case DegerTuru::maxKey: out += "MaxKey"; return;
    case DegerTuru::hamBelge: break;  // only answers carry one; the store is never given it
    case DegerTuru::oid: out += "ObjectId('" + d.oid()->Hex() + "')"; return;
    case DegerTuru::tarih: out += "new Date(" + std::to_string(d.al<norvel::NorvelTarih>()->ms) + ")"; return;
    case DegerTuru::saat:
      out += "new Date(" + std::to_string(d.al<norvel::NorvelSaat>()->Tarih().ms) + ")";
      return;
    case DegerTuru::ikili: out += "BinData(" + std::to_string(d.al<norvel::NorvelIkili>()->altTur) + ", ...)"; return;
    case DegerTuru::regex: {
      const auto& r = *d.al<norvel::NorvelRegex>();
      out += "/" + r.desen.substr(0, kMetinSiniri) + "/" + r.secenekler;
      return;
    }
    case DegerTuru::liste: {
      const auto& l = *d.liste();
      if (l.empty()) {
        out += "[]";
        return;
      }
      out += "[ ";
      bool ilk = true;
      for (const auto& e : l) {
        if (out.size() > kMetinSiniri) break;
        if (!ilk) out += ", ";
        ilk = false;
        yaz(e, out);
      }
      out += " ]";
      return;
    }
    case DegerTuru::map: {
      const auto& m = *d.map();
      if (m.empty()) {
        out += "{}";
        return;
      }
      out += "{ ";
      bool ilk = true;
      for (const auto& [k, v] : m) {
        if (out.size() > kMetinSiniri) break;
        if (!ilk) out += ", ";
        ilk = false;
        anahtarYaz(k, out);
        out += ": ";
        yaz(v, out);
      }
      out += " }";
      return;
    }
  }
}

std::string kisalt(std::string s) {
  if (s.size() > kMetinSiniri) {
    s.resize(kMetinSiniri);
    s += "...";
  }
  return s;
}

}  // namespace

std::string degerMetni(const NorvelDeger& d) {
  std::string s;
  yaz(d, s);
  return kisalt(std::move(s));
}

std::string ogeMetni(std::string_view ad, const NorvelDeger& d) {
  std::string s = "{";
  s.append(ad.substr(0, kMetinSiniri));
  s += ": ";
  yaz(d, s);
  s = kisalt(std::move(s));
  s += "}";
  return s;
}

namespace {
thread_local DiziOnbellegi* tEtkinOnbellek = nullptr;
}  // namespace

DiziOnbellegi* etkinDiziOnbellegi() noexcept { return tEtkinOnbellek; }

DiziOnbellegiKapsami::DiziOnbellegiKapsami() noexcept {
  if (tEtkinOnbellek != nullptr) return;
  onbellek_.emplace();
  tEtkinOnbellek = &*onbellek_;
}

DiziOnbellegiKapsami::~DiziOnbellegiKapsami() {
  if (onbellek_) tEtkinOnbellek = nullptr;
}

const DiziAlanlari* DiziOnbellegi::alanlar(const norvel::NorvelListe& liste) {
  Kayit& k = kayitlar_[&liste];
  if (k.alanlar) return k.alanlar.get();
  // The first crossing searches the array itself: most arrays are crossed
  // once, and the index would cost more than that search.
  if (++k.ziyaret < 2) return nullptr;
  auto a = std::make_unique<DiziAlanlari>();
  for (std::size_t i = 0; i < liste.size(); ++i) {
    const auto* m = liste[i].map();
    if (m == nullptr) continue;
    ++a->belgeSayisi;
    for (const auto& [ad, deger] : *m) {
      // The value a lookup by name finds, once per element even if the
      // document repeats the name.
      const NorvelDeger* bulunan = m->bul(ad);
      auto& degerler = a->alanlar[std::string_view(ad)];
      if (!degerler.empty() && degerler.back() == bulunan) continue;
      degerler.push_back(bulunan);
    }
  }
  k.alanlar = std::move(a);
  return k.alanlar.get();
}

}  // namespace depo::sorgu_ic
