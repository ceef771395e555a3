// Accumulators and the grouping engine.

#include "depo/toplama/internal/birikim.h"

#include <set>

#include "depo/deger/karsilastir.h"

namespace depo::toplama {

namespace {

class Toplam final : public Birikim {
 public:
  std::int64_t ekle(const Deger& d) override {
    // Values that are not numbers are skipped, as MongoDB's $sum does.
    if (d) t_.ekle(*d);
    return 0;
  }
  NorvelDeger sonuc() const override { return t_.sonuc(); }

 private:
  SayiToplayici t_;
};

class Ortalama final : public Birikim {
 public:
  std::int64_t ekle(const Deger& d) override {
    if (d) t_.ekle(*d);
    return 0;
  }
  NorvelDeger sonuc() const override {
    if (t_.adet() == 0) return nullptr;
    return t_.ortalama();
  }

 private:
  SayiToplayici t_;
};

template <bool EnKucuk>
class UcDeger final : public Birikim {
 public:
  std::int64_t ekle(const Deger& d) override {
    // null and missing do not take part; all-null groups give null.
    if (!d || d->bosMu()) return 0;
    if (secilen_) {
      const int r = karsilastir(*d, *secilen_);
      if (EnKucuk ? r >= 0 : r <= 0) return 0;
    }
    const std::int64_t eski = secilen_ ? yaklasikBoyut(*secilen_) : 0;
    secilen_ = *d;
    return yaklasikBoyut(*secilen_) - eski;
  }
  NorvelDeger sonuc() const override { return secilen_ ? *secilen_ : NorvelDeger(nullptr); }

 private:
  Deger secilen_;
};

// $first keeps the first document's value, $last the latest; a missing
// value counts as null so that the output field is not dropped.
template <bool Ilk>
class UcOge final : public Birikim {
 public:
  std::int64_t ekle(const Deger& d) override {
    if (Ilk && var_) return 0;
    var_ = true;
    const std::int64_t eski = yaklasikBoyut(deger_);
    deger_ = d ? *d : NorvelDeger(nullptr);
    return yaklasikBoyut(deger_) - eski;
  }
  NorvelDeger sonuc() const override { return deger_; }

 private:
  bool var_ = false;
  NorvelDeger deger_;
};

class Push final : public Birikim {
 public:
  std::int64_t ekle(const Deger& d) override {
    if (!d) return 0;
    liste_.push_back(*d);
    return yaklasikBoyut(liste_.back());
  }
  NorvelDeger sonuc() const override { return liste_; }

 private:
  NorvelListe liste_;
};

// Keeps each distinct value once, in order of first appearance.
class AddToSet final : public Birikim {
 public:
  std::int64_t ekle(const Deger& d) override {
    if (!d || kume_.find(*d) != kume_.end()) return 0;
    liste_.push_back(*d);
    kume_.insert(liste_.size() - 1);
    return yaklasikBoyut(liste_.back()) + kDugumBoyutu;
  }
  NorvelDeger sonuc() const override { return liste_; }

 private:
  // Orders positions in liste_ by their values, and looks values up
  // against them without copying.
  struct SiraKucuk {
    using is_transparent = void;
    const NorvelListe* liste;
    const NorvelDeger& al(std::size_t i) const noexcept { return (*liste)[i]; }
    const NorvelDeger& al(const NorvelDeger& d) const noexcept { return d; }
    template <class A, class B>
    bool operator()(const A& a, const B& b) const noexcept {
      return karsilastir(al(a), al(b)) < 0;
    }
  };
  static constexpr std::int64_t kDugumBoyutu = 48;

  NorvelListe liste_;
  std::set<std::size_t, SiraKucuk> kume_{SiraKucuk{&liste_}};
};

template <class T>
std::unique_ptr<Birikim> yeni() {
  return std::make_unique<T>();
}

struct BirikimAdi {
  std::string_view ad;
  BirikimFabrikasi fabrika;
};

constexpr BirikimAdi kBirikimler[] = {
    {"$sum", &yeni<Toplam>},          {"$avg", &yeni<Ortalama>},      {"$min", &yeni<UcDeger<true>>},
    {"$max", &yeni<UcDeger<false>>},  {"$first", &yeni<UcOge<true>>}, {"$last", &yeni<UcOge<false>>},
    {"$push", &yeni<Push>},           {"$addToSet", &yeni<AddToSet>}, {"$count", &yeni<Toplam>},
};

}  // namespace

DepoHata bellekHatasi(std::string_view asamaAdi) {
  return DepoHata{DepoKod::sinir, 292,
                  "Exceeded memory limit for " + std::string(asamaAdi) +
                      ", but didn't allow external sort. Pass allowDiskUse:true to opt in."};
}

Expected<Bos> ciktiAlaniDogrula(const std::string& alan) {
  if (alan.empty()) return gecersizHata("FieldPath field names may not be empty strings.", 15998);
  if (alan[0] == '$') return gecersizHata("The field name '" + alan + "' cannot be an operator name", 40236);
  if (alan.find('.') != std::string::npos) {
    return gecersizHata("The field name '" + alan + "' cannot contain '.'", 40235);
  }
  return Bos{};
}

Expected<BirikimTanimi> birikimDerle(const std::string& alan, const NorvelDeger& tanim, Kapsam& kapsam) {
  const auto* m = tanim.map();
  if (m == nullptr) return gecersizHata("The field '" + alan + "' must be an accumulator object", 40234);
  if (m->size() != 1) return gecersizHata("The field '" + alan + "' must specify one accumulator", 40238);
  const auto& [ad, arguman] = m->front();
  const BirikimAdi* bulunan = nullptr;
  for (const auto& b : kBirikimler) {
    if (b.ad == ad) bulunan = &b;
  }
  if (bulunan == nullptr) return gecersizHata("unknown group operator '" + ad + "'", 15952);
  if (arguman.liste() != nullptr) return gecersizHata("The " + ad + " accumulator is a unary operator", 40237);
  BirikimTanimi t{alan, bulunan->fabrika, nullptr};
  if (ad == "$count") {
    const auto* bos = arguman.map();
    if (bos == nullptr || !bos->empty()) return gecersizHata("$count takes no arguments, i.e. $count:{}", 2);
    t.ifade = sabitDugum(NorvelDeger(std::int32_t{1}));
    return t;
  }
  auto d = ifadeDerle(arguman, kapsam, 1);
  if (!d) return d.error();
  t.ifade = std::move(*d);
  return t;
}

bool DegerKucuk::operator()(const NorvelDeger& a, const NorvelDeger& b) const noexcept {
  return karsilastir(a, b) < 0;
}

Gruplayici::Gruplayici(std::shared_ptr<const std::vector<BirikimTanimi>> tanimlar, std::string asamaAdi)
    : tanimlar_(std::move(tanimlar)), asamaAdi_(std::move(asamaAdi)) {}

std::size_t Gruplayici::grupAl(NorvelDeger anahtar) {
  const std::int64_t anahtarBoyutu = yaklasikBoyut(anahtar);
  auto [it, yeni] = dizin_.try_emplace(std::move(anahtar), gruplar_.size());
  if (yeni) {
    bellek_ += anahtarBoyutu + static_cast<std::int64_t>(sizeof(Grup) + 48);
    Grup g{&it->first, {}};
    g.birikimler.reserve(tanimlar_->size());
    for (const auto& t : *tanimlar_) {
      g.birikimler.push_back(t.fabrika());
      bellek_ += 64;
    }
    gruplar_.push_back(std::move(g));
  }
  return it->second;
}

Expected<Bos> Gruplayici::sinirDenetle() const {
  if (bellek_ > kBloklayanAsamaSiniri) return bellekHatasi(asamaAdi_);
  return Bos{};
}

Expected<Bos> Gruplayici::ekle(NorvelDeger anahtar, Baglam& b) {
  const std::size_t grup = grupAl(std::move(anahtar));
  for (std::size_t i = 0; i < tanimlar_->size(); ++i) {
    auto v = (*tanimlar_)[i].ifade->hesapla(b);
    if (!v) return v.error();
    degerEkle(grup, i, *v);
  }
  return sinirDenetle();
}

std::vector<NorvelMap> Gruplayici::belgeler() {
  std::vector<NorvelMap> sonuc;
  sonuc.reserve(gruplar_.size());
  for (auto& g : gruplar_) {
    NorvelMap m;
    m.reserve(1 + tanimlar_->size());
    m.ekleSona("_id", *g.anahtar);
    for (std::size_t i = 0; i < tanimlar_->size(); ++i) {
      m.ayarla((*tanimlar_)[i].alan, g.birikimler[i]->sonuc());
    }
    sonuc.push_back(std::move(m));
  }
  gruplar_.clear();
  dizin_.clear();
  return sonuc;
}

}  // namespace depo::toplama
