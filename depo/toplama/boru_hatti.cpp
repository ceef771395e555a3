// The aggregation pipeline. Each stage turns the source of documents before
// it into a new source, so documents flow one at a time through streaming
// stages; only blocking stages ($group, $sort, $bucket, $facet,
// $sortByCount) hold documents, and they count the memory they hold.

#include "depo/toplama/boru_hatti.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <unordered_set>

#include "depo/deger/karsilastir.h"
#include "depo/deger/sure.h"
#include "depo/sorgu/eslestirici.h"
#include "depo/deger/yol.h"
#include "depo/toplama/internal/birikim.h"
#include "depo/toplama/internal/bson_grup.h"
#include "depo/ifade/internal/ifade_ic.h"
#include "depo/toplama/internal/projeksiyon.h"

namespace depo {

struct BoruHatti::Asama {
  virtual ~Asama() = default;
  // The source of this stage's output over `girdi`. The returned source
  // refers to this stage, which outlives every run of the pipeline.
  virtual BelgeKaynagi ac(BelgeKaynagi girdi) const = 0;
};

namespace toplama {
namespace {

using Asama = BoruHatti::Asama;
using AsamaPtr = std::unique_ptr<Asama>;
using Sonraki = Expected<std::optional<NorvelMap>>;

// MongoDB refuses longer pipelines as well; the bound also keeps the work of
// compiling a client's pipeline in proportion.
constexpr std::size_t kAzamiAsamaSayisi = 1000;
// The keys of one $sort, as many as a compound index may have (MongoDB's
// bound too): each key is a walk through every document sorted.
constexpr std::size_t kAzamiSiralamaAnahtari = 32;

Sonraki bitti() { return std::optional<NorvelMap>(); }
Sonraki belgeVer(NorvelMap m) { return std::optional<NorvelMap>(std::move(m)); }

std::string kisalt(std::string s) {
  constexpr std::size_t kAzami = 1000;
  if (s.size() > kAzami) {
    s.resize(kAzami);
    s += "...";
  }
  return s;
}

// Fields reached through documents only, as $unwind reads and writes them.
NorvelDeger* icIceBul(NorvelMap& m, const std::vector<std::string>& yol) {
  NorvelMap* d = &m;
  for (std::size_t i = 0; i < yol.size(); ++i) {
    NorvelDeger* v = d->bul(yol[i]);
    if (v == nullptr) return nullptr;
    if (i + 1 == yol.size()) return v;
    d = v->map();
    if (d == nullptr) return nullptr;
  }
  return nullptr;
}

void icIceAyarla(NorvelMap& m, const std::vector<std::string>& yol, NorvelDeger deger) {
  NorvelMap* d = &m;
  for (std::size_t i = 0; i + 1 < yol.size(); ++i) {
    NorvelDeger* v = d->bul(yol[i]);
    if (v == nullptr || v->map() == nullptr) {
      d->ayarla(yol[i], NorvelMap());
      v = d->bul(yol[i]);
    }
    d = v->map();
  }
  d->ayarla(yol.back(), std::move(deger));
}

void icIceSil(NorvelMap& m, const std::vector<std::string>& yol) {
  NorvelMap* d = &m;
  for (std::size_t i = 0; i + 1 < yol.size(); ++i) {
    NorvelDeger* v = d->bul(yol[i]);
    if (v == nullptr || v->map() == nullptr) return;
    d = v->map();
  }
  d->sil(yol.back());
}

// ---------------------------------------------------------------- streaming stages

class EslesAsama final : public Asama {
 public:
  explicit EslesAsama(Eslestirici e) : e_(std::move(e)) {}
  BelgeKaynagi ac(BelgeKaynagi girdi) const override {
    return [this, girdi = std::move(girdi)]() -> Sonraki {
      while (true) {
        if (auto h = ic::sureKontrol()) return std::move(*h);
        auto r = girdi();
        if (!r || !*r || e_.eslesir(**r)) return r;
      }
    };
  }

 private:
  Eslestirici e_;
};

class DonusturAsama final : public Asama {
 public:
  explicit DonusturAsama(Donusturucu d) : d_(std::move(d)) {}
  BelgeKaynagi ac(BelgeKaynagi girdi) const override {
    return [this, girdi = std::move(girdi)]() -> Sonraki {
      auto r = girdi();
      if (!r || !*r) return r;
      auto c = d_.uygula(**r);
      if (!c) return c.error();
      return belgeVer(std::move(*c));
    };
  }

 private:
  Donusturucu d_;
};

class ReplaceRootAsama final : public Asama {
 public:
  ReplaceRootAsama(DugumPtr ifade, bool with) : ifade_(std::move(ifade)), with_(with) {}
  BelgeKaynagi ac(BelgeKaynagi girdi) const override {
    return [this, girdi = std::move(girdi)]() -> Sonraki {
      auto r = girdi();
      if (!r || !*r) return r;
      Baglam b(**r);
      auto v = ifade_->hesapla(b);
      if (!v) return v.error();
      if (!*v || (*v)->map() == nullptr) {
        return gecersizHata(std::string(with_ ? "'replacement document'" : "'newRoot' expression") +
                                " must evaluate to an object, but resulting value was: " + kisalt(degerYazi(*v)) +
                                ". Type of resulting value: '" + std::string(mongoTurAdi(*v)) +
                                "'. Input document: " + kisalt(degerYazi(NorvelDeger(**r))),
                            40228);
      }
      return belgeVer(std::move(*(*v)->map()));
    };
  }

 private:
  DugumPtr ifade_;
  bool with_;
};

class SkipAsama final : public Asama {
 public:
  explicit SkipAsama(std::int64_t n) : n_(n) {}
  BelgeKaynagi ac(BelgeKaynagi girdi) const override {
    return [this, girdi = std::move(girdi), atlanan = std::int64_t{0}]() mutable -> Sonraki {
      while (atlanan < n_) {
        if (auto h = ic::sureKontrol()) return std::move(*h);
        auto r = girdi();
        if (!r || !*r) return r;
        ++atlanan;
      }
      return girdi();
    };
  }
  std::int64_t n() const noexcept { return n_; }

 private:
  std::int64_t n_;
};

class LimitAsama final : public Asama {
 public:
  explicit LimitAsama(std::int64_t n) : n_(n) {}
  BelgeKaynagi ac(BelgeKaynagi girdi) const override {
    // Stops pulling once the limit is reached: the stages before never see
    // the rest of the input.
    return [this, girdi = std::move(girdi), verilen = std::int64_t{0}]() mutable -> Sonraki {
      if (verilen >= n_) return bitti();
      auto r = girdi();
      if (r && *r) ++verilen;
      return r;
    };
  }
  std::int64_t n() const noexcept { return n_; }

 private:
  std::int64_t n_;
};

class CountAsama final : public Asama {
 public:
  explicit CountAsama(std::string alan) : alan_(std::move(alan)) {}
  BelgeKaynagi ac(BelgeKaynagi girdi) const override {
    return [this, girdi = std::move(girdi), bitti_ = false]() mutable -> Sonraki {
      if (bitti_) return bitti();
      bitti_ = true;
      std::int64_t n = 0;
      while (true) {
        if (auto h = ic::sureKontrol()) return std::move(*h);
        auto r = girdi();
        if (!r) return r;
        if (!*r) break;
        ++n;
      }
      // Like $group with {$sum: 1}: nothing at all for an empty input.
      if (n == 0) return bitti();
      NorvelMap m;
      m.ekleSona(alan_, tamsayiDegeri(n));
      return belgeVer(std::move(m));
    };
  }

 private:
  std::string alan_;
};

class UnwindAsama final : public Asama {
 public:
  UnwindAsama(std::vector<std::string> yol, std::optional<std::vector<std::string>> indeks, bool koru)
      : yol_(std::move(yol)), indeks_(std::move(indeks)), koru_(koru) {}

  BelgeKaynagi ac(BelgeKaynagi girdi) const override {
    struct Durum {
      std::optional<NorvelMap> belge;
      NorvelListe dizi;
      std::size_t i = 0;
    };
    auto durum = std::make_shared<Durum>();
    return [this, girdi = std::move(girdi), durum]() -> Sonraki {
      Durum& d = *durum;
      while (true) {
        // One array can make millions of documents out of one.
        if (auto h = ic::sureKontrol()) return std::move(*h);
        if (d.belge) {
          if (d.i < d.dizi.size()) {
            const std::size_t i = d.i++;
            NorvelMap cikti = d.i == d.dizi.size() ? std::move(*d.belge) : *d.belge;
            icIceAyarla(cikti, yol_, std::move(d.dizi[i]));
            if (indeks_) icIceAyarla(cikti, *indeks_, NorvelDeger(static_cast<std::int64_t>(i)));
            if (d.i == d.dizi.size()) d.belge.reset();
            return belgeVer(std::move(cikti));
          }
          d.belge.reset();
        }
        auto r = girdi();
        if (!r || !*r) return r;
        NorvelMap belge = std::move(**r);
        NorvelDeger* v = icIceBul(belge, yol_);
        if (v != nullptr && v->liste() != nullptr) {
          if (!v->liste()->empty()) {
            d.dizi = std::move(*v->liste());
            d.i = 0;
            d.belge = std::move(belge);
            continue;
          }
          if (!koru_) continue;
          // An empty array is kept as a document without the field.
          icIceSil(belge, yol_);
        } else if ((v == nullptr || v->bosMu()) && !koru_) {
          continue;
        }
        // null, missing (when kept) and a single value pass through whole.
        if (indeks_) icIceAyarla(belge, *indeks_, NorvelDeger(nullptr));
        return belgeVer(std::move(belge));
      }
    };
  }

 private:
  std::vector<std::string> yol_;
  std::optional<std::vector<std::string>> indeks_;
  bool koru_;
};

// ---------------------------------------------------------------- blocking stages

// A source over documents a blocking stage has computed.
BelgeKaynagi listeKaynagi(std::shared_ptr<std::vector<NorvelMap>> liste) {
  return [liste, i = std::size_t{0}]() mutable -> Sonraki {
    if (auto h = ic::sureKontrol()) return std::move(*h);
    if (i >= liste->size()) {
      liste->clear();
      return bitti();
    }
    return belgeVer(std::move((*liste)[i++]));
  };
}

// Runs `hesapla` on the first pull, then hands out what it produced.
template <class F>
BelgeKaynagi ertelenmis(F hesapla) {
  struct Durum {
    bool hazir = false;
    std::shared_ptr<std::vector<NorvelMap>> sonuc;
    BelgeKaynagi kaynak;
  };
  auto durum = std::make_shared<Durum>();
  return [durum, hesapla = std::move(hesapla)]() mutable -> Sonraki {
    if (!durum->hazir) {
      durum->hazir = true;
      Expected<std::vector<NorvelMap>> r = hesapla();
      if (!r) return r.error();
      durum->kaynak = listeKaynagi(std::make_shared<std::vector<NorvelMap>>(std::move(*r)));
    }
    return durum->kaynak();
  };
}

class GrupAsama final : public Asama {
 public:
  GrupAsama(DugumPtr id, std::shared_ptr<const std::vector<BirikimTanimi>> tanimlar)
      : id_(std::move(id)), tanimlar_(std::move(tanimlar)) {}

  BelgeKaynagi ac(BelgeKaynagi girdi) const override {
    return ertelenmis([this, girdi = std::move(girdi)]() -> Expected<std::vector<NorvelMap>> {
      Gruplayici g(tanimlar_, "$group");
      while (true) {
        if (auto h = ic::sureKontrol()) return std::move(*h);
        auto r = girdi();
        if (!r) return r.error();
        if (!*r) break;
        Baglam b(**r);
        auto anahtar = id_->hesapla(b);
        if (!anahtar) return anahtar.error();
        auto e = g.ekle(*anahtar ? std::move(**anahtar) : NorvelDeger(nullptr), b);
        if (!e) return e.error();
      }
      return g.belgeler();
    });
  }

  const DugumPtr& id() const noexcept { return id_; }
  const std::shared_ptr<const std::vector<BirikimTanimi>>& tanimlar() const noexcept { return tanimlar_; }

 private:
  DugumPtr id_;
  std::shared_ptr<const std::vector<BirikimTanimi>> tanimlar_;
};

struct SiralamaAnahtari {
  std::string yol;
  bool artan = true;
};

class SiralaAsama final : public Asama {
 public:
  explicit SiralaAsama(std::vector<SiralamaAnahtari> anahtarlar) : anahtarlar_(std::move(anahtarlar)) {}
  // A following $limit (after any $skip): only the first `n` in order are
  // ever needed, so only that many are held.
  void enFazlaAyarla(std::int64_t n) noexcept { enFazla_ = n; }

  BelgeKaynagi ac(BelgeKaynagi girdi) const override {
    return ertelenmis([this, girdi = std::move(girdi)]() -> Expected<std::vector<NorvelMap>> {
      struct Kayit {
        std::vector<NorvelDeger> anahtar;
        NorvelMap belge;
        std::size_t sira = 0;
        std::int64_t boyut = 0;
      };
      auto once = [this](const Kayit& a, const Kayit& b) {
        for (std::size_t i = 0; i < anahtarlar_.size(); ++i) {
          const int r = siralamaKarsilastir(a.anahtar[i], b.anahtar[i], anahtarlar_[i].artan);
          if (r != 0) return r < 0;
        }
        return a.sira < b.sira;
      };
      std::vector<Kayit> kayitlar;
      std::int64_t bellek = 0;
      std::size_t sira = 0;
      while (true) {
        if (auto h = ic::sureKontrol()) return std::move(*h);
        auto r = girdi();
        if (!r) return r.error();
        if (!*r) break;
        Kayit k;
        k.anahtar.reserve(anahtarlar_.size());
        k.boyut = yaklasikBoyut(**r);
        for (const auto& a : anahtarlar_) {
          auto v = siralamaDegeri(**r, a.yol);
          k.anahtar.push_back(v ? std::move(*v) : NorvelDeger(nullptr));
          k.boyut += yaklasikBoyut(k.anahtar.back());
        }
        k.belge = std::move(**r);
        k.sira = sira++;
        bellek += k.boyut;
        kayitlar.push_back(std::move(k));
        if (enFazla_ && static_cast<std::int64_t>(kayitlar.size()) > *enFazla_) {
          // A max-heap on the order: its top is the document that falls out.
          std::push_heap(kayitlar.begin(), kayitlar.end(), once);
          std::pop_heap(kayitlar.begin(), kayitlar.end(), once);
          bellek -= kayitlar.back().boyut;
          kayitlar.pop_back();
        } else if (enFazla_) {
          std::push_heap(kayitlar.begin(), kayitlar.end(), once);
        }
        if (bellek > kBloklayanAsamaSiniri) return bellekHatasi("$sort");
      }
      std::sort(kayitlar.begin(), kayitlar.end(), once);
      std::vector<NorvelMap> sonuc;
      sonuc.reserve(kayitlar.size());
      for (auto& k : kayitlar) sonuc.push_back(std::move(k.belge));
      return sonuc;
    });
  }

 private:
  std::vector<SiralamaAnahtari> anahtarlar_;
  std::optional<std::int64_t> enFazla_;
};

// Orders $bucket and $sortByCount output; few documents, so a stable sort
// of the finished groups is enough.
void alanaGoreSirala(std::vector<NorvelMap>& belgeler, std::string_view alan, bool artan) {
  std::stable_sort(belgeler.begin(), belgeler.end(), [&](const NorvelMap& a, const NorvelMap& b) {
    const int r = karsilastir(*a.bul(alan), *b.bul(alan));
    return artan ? r < 0 : r > 0;
  });
}

class SortByCountAsama final : public Asama {
 public:
  explicit SortByCountAsama(DugumPtr ifade) : ifade_(std::move(ifade)) {
    auto t = std::make_shared<std::vector<BirikimTanimi>>();
    Kapsam k;
    auto sayac = birikimDerle("count", NorvelMap{{"$sum", std::int32_t{1}}}, k);
    t->push_back(std::move(*sayac));
    tanimlar_ = std::move(t);
  }

  BelgeKaynagi ac(BelgeKaynagi girdi) const override {
    return ertelenmis([this, girdi = std::move(girdi)]() -> Expected<std::vector<NorvelMap>> {
      Gruplayici g(tanimlar_, "$sortByCount");
      while (true) {
        if (auto h = ic::sureKontrol()) return std::move(*h);
        auto r = girdi();
        if (!r) return r.error();
        if (!*r) break;
        Baglam b(**r);
        auto anahtar = ifade_->hesapla(b);
        if (!anahtar) return anahtar.error();
        auto e = g.ekle(*anahtar ? std::move(**anahtar) : NorvelDeger(nullptr), b);
        if (!e) return e.error();
      }
      auto sonuc = g.belgeler();
      alanaGoreSirala(sonuc, "count", false);
      return sonuc;
    });
  }

 private:
  DugumPtr ifade_;
  std::shared_ptr<const std::vector<BirikimTanimi>> tanimlar_;
};

class BucketAsama final : public Asama {
 public:
  BucketAsama(DugumPtr grupla, std::vector<NorvelDeger> sinirlar, std::optional<NorvelDeger> varsayilan,
              std::shared_ptr<const std::vector<BirikimTanimi>> tanimlar)
      : grupla_(std::move(grupla)),
        sinirlar_(std::move(sinirlar)),
        varsayilan_(std::move(varsayilan)),
        tanimlar_(std::move(tanimlar)) {}

  BelgeKaynagi ac(BelgeKaynagi girdi) const override {
    return ertelenmis([this, girdi = std::move(girdi)]() -> Expected<std::vector<NorvelMap>> {
      Gruplayici g(tanimlar_, "$bucket");
      while (true) {
        if (auto h = ic::sureKontrol()) return std::move(*h);
        auto r = girdi();
        if (!r) return r.error();
        if (!*r) break;
        Baglam b(**r);
        auto v = grupla_->hesapla(b);
        if (!v) return v.error();
        const NorvelDeger& deger = nullVarsay(*v);
        // The bucket whose lower bound is the last one not above the value,
        // compared in MongoDB's order across types.
        const auto ust = std::upper_bound(sinirlar_.begin(), sinirlar_.end(), deger,
                                          [](const NorvelDeger& x, const NorvelDeger& s) { return karsilastir(x, s) < 0; });
        NorvelDeger anahtar;
        if (ust != sinirlar_.begin() && ust != sinirlar_.end()) {
          anahtar = *(ust - 1);
        } else if (varsayilan_) {
          anahtar = *varsayilan_;
        } else {
          return gecersizHata(
              "$switch could not find a matching branch for an input, and no default was specified.", 40066);
        }
        auto e = g.ekle(std::move(anahtar), b);
        if (!e) return e.error();
      }
      auto sonuc = g.belgeler();
      alanaGoreSirala(sonuc, "_id", true);
      return sonuc;
    });
  }

 private:
  DugumPtr grupla_;
  std::vector<NorvelDeger> sinirlar_;
  std::optional<NorvelDeger> varsayilan_;
  std::shared_ptr<const std::vector<BirikimTanimi>> tanimlar_;
};

BelgeKaynagi zincirKur(const std::vector<AsamaPtr>& asamalar, BelgeKaynagi kaynak, std::size_t ilk = 0) {
  for (std::size_t i = ilk; i < asamalar.size(); ++i) kaynak = asamalar[i]->ac(std::move(kaynak));
  return kaynak;
}

// The pipeline's result, handed back whole; past the limit of a blocking
// stage it would hold memory without bound (an $unwind of large arrays
// multiplies documents).
Expected<std::vector<NorvelMap>> sonucTopla(const BelgeKaynagi& son) {
  std::vector<NorvelMap> sonuc;
  std::int64_t toplam = 0;
  while (true) {
    if (auto h = ic::sureKontrol()) return std::move(*h);
    auto r = son();
    if (!r) return r.error();
    if (!*r) break;
    toplam += yaklasikBoyut(**r);
    if (toplam > kBloklayanAsamaSiniri) {
      return DepoHata{DepoKod::sinir, 16389,
                      "aggregation result exceeds maximum size (" + std::to_string(kBloklayanAsamaSiniri) +
                          " bytes)"};
    }
    sonuc.push_back(std::move(**r));
  }
  return sonuc;
}

class FacetAsama final : public Asama {
 public:
  using Alt = std::pair<std::string, std::vector<AsamaPtr>>;
  explicit FacetAsama(std::vector<Alt> altlar) : altlar_(std::move(altlar)) {}

  BelgeKaynagi ac(BelgeKaynagi girdi) const override {
    return ertelenmis([this, girdi = std::move(girdi)]() -> Expected<std::vector<NorvelMap>> {
      std::vector<NorvelMap> tampon;
      std::int64_t bellek = 0;
      while (true) {
        if (auto h = ic::sureKontrol()) return std::move(*h);
        auto r = girdi();
        if (!r) return r.error();
        if (!*r) break;
        bellek += yaklasikBoyut(**r);
        if (bellek > kBloklayanAsamaSiniri) return bellekHatasi("$facet");
        tampon.push_back(std::move(**r));
      }
      NorvelMap cikti;
      for (const auto& [ad, asamalar] : altlar_) {
        BelgeKaynagi kaynak = [&tampon, i = std::size_t{0}]() mutable -> Sonraki {
          if (i >= tampon.size()) return bitti();
          return belgeVer(tampon[i++]);
        };
        BelgeKaynagi son = zincirKur(asamalar, std::move(kaynak));
        NorvelListe sonuclar;
        while (true) {
          if (auto h = ic::sureKontrol()) return std::move(*h);
          auto r = son();
          if (!r) return r.error();
          if (!*r) break;
          bellek += yaklasikBoyut(**r);
          if (bellek > kBloklayanAsamaSiniri) return bellekHatasi("$facet");
          sonuclar.emplace_back(std::move(**r));
        }
        cikti.ekleSona(ad, std::move(sonuclar));
      }
      std::vector<NorvelMap> sonuc;
      sonuc.push_back(std::move(cikti));
      return sonuc;
    });
  }

 private:
  std::vector<Alt> altlar_;
};

// ---------------------------------------------------------------- parsing

Expected<DugumPtr> ifadeAsamasi(const NorvelDeger& d) {
  Kapsam k;
  return ifadeDerle(d, k, 1);
}

bool yolVeyaIfadeMi(const NorvelDeger& d) {
  if (const auto* s = d.metin()) return !s->empty() && (*s)[0] == '$';
  const auto* m = d.map();
  return m != nullptr && m->size() == 1 && !m->front().first.empty() && m->front().first[0] == '$';
}

Expected<AsamaPtr> matchDerle(const NorvelDeger& arg) {
  const auto* m = arg.map();
  if (m == nullptr) return gecersizHata("the match filter must be an expression in an object", 15959);
  auto e = Eslestirici::Derle(*m);
  if (!e) return e.error();
  return AsamaPtr(std::make_unique<EslesAsama>(std::move(*e)));
}

Expected<AsamaPtr> groupDerle(const NorvelDeger& arg) {
  const auto* m = arg.map();
  if (m == nullptr) return gecersizHata("a group's fields must be specified in an object", 15947);
  DugumPtr id;
  auto tanimlar = std::make_shared<std::vector<BirikimTanimi>>();
  Kapsam k;
  for (const auto& [alan, v] : *m) {
    if (alan == "_id") {
      auto d = ifadeDerle(v, k, 1);
      if (!d) return d.error();
      id = std::move(*d);
      continue;
    }
    auto dogru = ciktiAlaniDogrula(alan);
    if (!dogru) return dogru.error();
    auto t = birikimDerle(alan, v, k);
    if (!t) return t.error();
    tanimlar->push_back(std::move(*t));
  }
  if (!id) return gecersizHata("a group definition must include an _id", 15955);
  return AsamaPtr(std::make_unique<GrupAsama>(std::move(id), std::move(tanimlar)));
}

Expected<AsamaPtr> sortDerle(const NorvelDeger& arg) {
  const auto* m = arg.map();
  if (m == nullptr) return gecersizHata("the $sort key definition must be an object", 15973);
  if (m->empty()) return gecersizHata("$sort stage must have at least one sort key", 15976);
  // As in find: at most as many keys as a compound index.
  if (m->size() > kAzamiSiralamaAnahtari) return gecersizHata("too many compound keys", 13103);
  std::vector<SiralamaAnahtari> anahtarlar;
  for (const auto& [yol, v] : *m) {
    auto parcalar = alanYoluParcala(yol);
    if (yol.empty() || !parcalar) return yol.empty() ? alanAdiHatasi(yol) : parcalar.error();
    const auto n = v.sayi();
    if (!n || (*n != 1 && *n != -1)) {
      return gecersizHata("$sort key ordering must be 1 (for ascending) or -1 (for descending)", 15975);
    }
    anahtarlar.push_back({yol, *n == 1});
  }
  return AsamaPtr(std::make_unique<SiralaAsama>(std::move(anahtarlar)));
}

// MongoDB takes the integer part of a numeric argument (NaN as 0).
std::int64_t tamKisim(double d) {
  if (std::isnan(d)) return 0;
  if (d >= 9.2e18) return std::numeric_limits<std::int64_t>::max();
  if (d <= -9.2e18) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(d);
}

std::int64_t sayiArgumani(const NorvelDeger& v) {
  if (const auto* i = v.al<std::int64_t>()) return *i;
  return tamKisim(*v.sayi());
}

Expected<AsamaPtr> skipDerle(const NorvelDeger& arg) {
  if (!arg.sayiMi()) return gecersizHata("Argument to $skip must be a number", 15972);
  if (*arg.sayi() < 0) return gecersizHata("Argument to $skip cannot be negative", 15956);
  return AsamaPtr(std::make_unique<SkipAsama>(sayiArgumani(arg)));
}

Expected<AsamaPtr> limitDerle(const NorvelDeger& arg) {
  if (!arg.sayiMi()) return gecersizHata("the limit must be specified as a number", 15957);
  const std::int64_t n = sayiArgumani(arg);
  if (n <= 0) return gecersizHata("the limit must be positive", 15958);
  return AsamaPtr(std::make_unique<LimitAsama>(n));
}

Expected<AsamaPtr> countDerle(const NorvelDeger& arg) {
  const auto* s = arg.metin();
  if (s == nullptr || s->empty()) return gecersizHata("the count field must be a non-empty string", 40156);
  if ((*s)[0] == '$') return gecersizHata("the count field cannot be a $-prefixed path", 40158);
  if (s->find('.') != std::string::npos) return gecersizHata("the count field cannot contain '.'", 40160);
  return AsamaPtr(std::make_unique<CountAsama>(*s));
}

Expected<AsamaPtr> unwindDerle(const NorvelDeger& arg) {
  const NorvelDeger* yol = nullptr;
  std::optional<std::string> indeks;
  bool koru = false;
  if (arg.metin() != nullptr) {
    yol = &arg;
  } else if (const auto* m = arg.map()) {
    for (const auto& [ad, v] : *m) {
      if (ad == "path") {
        if (v.metin() == nullptr) {
          return gecersizHata("expected a string as the path for $unwind stage, got " + std::string(mongoTurAdi(v)),
                              28808);
        }
        yol = &v;
      } else if (ad == "preserveNullAndEmptyArrays") {
        if (v.mantiksal() == nullptr) {
          return gecersizHata(
              "expected a boolean for the preserveNullAndEmptyArrays option to $unwind stage, got " +
                  std::string(mongoTurAdi(v)),
              28809);
        }
        koru = *v.mantiksal();
      } else if (ad == "includeArrayIndex") {
        if (v.metin() == nullptr || v.metin()->empty()) {
          return gecersizHata(
              "expected a non-empty string for the includeArrayIndex option to $unwind stage, got " +
                  std::string(mongoTurAdi(v)),
              28810);
        }
        if ((*v.metin())[0] == '$') {
          return gecersizHata(
              "includeArrayIndex option to $unwind stage should not be prefixed with a '$': " + *v.metin(), 28822);
        }
        indeks = *v.metin();
      } else {
        return gecersizHata("unrecognized option to $unwind stage: " + ad, 28811);
      }
    }
    if (yol == nullptr) return gecersizHata("no path specified to $unwind stage", 28812);
  } else {
    return gecersizHata("expected either a string or an object as definition for $unwind stage, got " +
                            std::string(mongoTurAdi(arg)),
                        15981);
  }
  const std::string& y = *yol->metin();
  if (y.empty() || y[0] != '$') {
    return gecersizHata("path option to $unwind stage should be prefixed with a '$': " + y, 28818);
  }
  auto parcalar = alanYoluParcala(std::string_view(y).substr(1));
  if (!parcalar) return parcalar.error();
  std::optional<std::vector<std::string>> indeksParcalari;
  if (indeks) {
    auto p = alanYoluParcala(*indeks);
    if (!p) return p.error();
    indeksParcalari = std::move(*p);
  }
  return AsamaPtr(std::make_unique<UnwindAsama>(std::move(*parcalar), std::move(indeksParcalari), koru));
}

Expected<AsamaPtr> replaceRootDerle(const NorvelDeger& arg, bool with) {
  const NorvelDeger* ifade = &arg;
  if (!with) {
    const auto* m = arg.map();
    if (m == nullptr) {
      return gecersizHata("expected an object as definition for $replaceRoot stage, got " +
                              std::string(mongoTurAdi(arg)),
                          40229);
    }
    ifade = nullptr;
    for (const auto& [ad, v] : *m) {
      if (ad != "newRoot") return gecersizHata("unrecognized option to $replaceRoot stage: " + ad, 40230);
      ifade = &v;
    }
    if (ifade == nullptr) return gecersizHata("no newRoot specified for the $replaceRoot stage", 40231);
  }
  auto d = ifadeAsamasi(*ifade);
  if (!d) return d.error();
  return AsamaPtr(std::make_unique<ReplaceRootAsama>(std::move(*d), with));
}

Expected<AsamaPtr> sortByCountDerle(const NorvelDeger& arg) {
  if (!yolVeyaIfadeMi(arg)) {
    return gecersizHata("the sortByCount field must be defined as a $-prefixed path or an expression", 40148);
  }
  auto d = ifadeAsamasi(arg);
  if (!d) return d.error();
  return AsamaPtr(std::make_unique<SortByCountAsama>(std::move(*d)));
}

// A value with no field path, variable or operator in it. Callers have
// checked its depth.
bool sabitMi(const NorvelDeger& d) {
  if (const auto* s = d.metin()) return s->empty() || (*s)[0] != '$';
  if (const auto* m = d.map()) {
    for (const auto& [k, v] : *m) {
      if ((!k.empty() && k[0] == '$') || !sabitMi(v)) return false;
    }
  }
  if (const auto* l = d.liste()) {
    for (const auto& v : *l) {
      if (!sabitMi(v)) return false;
    }
  }
  return true;
}

Expected<AsamaPtr> bucketDerle(const NorvelDeger& arg) {
  const auto* m = arg.map();
  if (m == nullptr) {
    return gecersizHata("Argument to $bucket stage must be an object, but found type: " +
                            std::string(mongoTurAdi(arg)) + ".",
                        40201);
  }
  const NorvelDeger* grupla = nullptr;
  const NorvelDeger* sinirlar = nullptr;
  const NorvelDeger* varsayilan = nullptr;
  const NorvelDeger* cikti = nullptr;
  if (derinlikAsildi(arg, kAzamiIfadeDerinligi)) return derinlikHatasi();
  for (const auto& [ad, v] : *m) {
    if (ad == "groupBy") grupla = &v;
    else if (ad == "boundaries") sinirlar = &v;
    else if (ad == "default") varsayilan = &v;
    else if (ad == "output") cikti = &v;
    else return gecersizHata("Unrecognized option to $bucket: " + ad + ".", 40197);
  }
  if (grupla == nullptr || sinirlar == nullptr) {
    return gecersizHata("$bucket requires 'groupBy' and 'boundaries' to be specified.", 40198);
  }
  if (!yolVeyaIfadeMi(*grupla)) {
    return gecersizHata("The $bucket 'groupBy' field must be defined as a $-prefixed path or an expression, but "
                        "found: " +
                            kisalt(degerYazi(*grupla)) + ".",
                        40202);
  }
  const auto* liste = sinirlar->liste();
  if (liste == nullptr) {
    return gecersizHata("The $bucket 'boundaries' field must be an array, but found type: " +
                            std::string(mongoTurAdi(*sinirlar)) + ".",
                        40200);
  }
  if (liste->size() < 2) {
    return gecersizHata("The $bucket 'boundaries' field must have at least 2 values, but found " +
                            std::to_string(liste->size()) + " value(s).",
                        40192);
  }
  for (std::size_t i = 0; i < liste->size(); ++i) {
    const NorvelDeger& s = (*liste)[i];
    if (!sabitMi(s)) {
      return gecersizHata("The $bucket 'boundaries' field must be an array of constant values, but found value: " +
                              kisalt(degerYazi(s)) + ".",
                          40191);
    }
    if (i == 0) continue;
    const NorvelDeger& onceki = (*liste)[i - 1];
    if (turSirasi(onceki) != turSirasi(s)) {
      return gecersizHata("All values in the the 'boundaries' option to $bucket must have the same type. Found "
                          "conflicting types " +
                              std::string(mongoTurAdi(onceki)) + " and " + std::string(mongoTurAdi(s)) + ".",
                          40193);
    }
    if (karsilastir(onceki, s) >= 0) {
      return gecersizHata("The 'boundaries' option to $bucket must be sorted in ascending order, but elements " +
                              std::to_string(i - 1) + " and " + std::to_string(i) + " are not in ascending order (" +
                              kisalt(degerYazi(onceki)) + " is not less than " + kisalt(degerYazi(s)) + ").",
                          40194);
    }
  }
  std::optional<NorvelDeger> varsayilanDeger;
  if (varsayilan != nullptr) {
    if (!sabitMi(*varsayilan)) {
      return gecersizHata("The $bucket 'default' field must be a constant expression, but found: " +
                              kisalt(degerYazi(*varsayilan)) + ".",
                          40195);
    }
    if (turSirasi(*varsayilan) == turSirasi(liste->front()) && karsilastir(*varsayilan, liste->front()) >= 0 &&
        karsilastir(*varsayilan, liste->back()) < 0) {
      return gecersizHata("The $bucket 'default' field must be less than the lowest boundary or greater than or "
                          "equal to the highest boundary.",
                          40199);
    }
    varsayilanDeger = *varsayilan;
  }
  auto tanimlar = std::make_shared<std::vector<BirikimTanimi>>();
  Kapsam k;
  if (cikti != nullptr) {
    const auto* cm = cikti->map();
    if (cm == nullptr) {
      return gecersizHata("The $bucket 'output' field must be an object, but found type: " +
                              std::string(mongoTurAdi(*cikti)) + ".",
                          40196);
    }
    for (const auto& [alan, v] : *cm) {
      auto dogru = ciktiAlaniDogrula(alan);
      if (!dogru) return dogru.error();
      auto t = birikimDerle(alan, v, k);
      if (!t) return t.error();
      tanimlar->push_back(std::move(*t));
    }
  } else {
    auto t = birikimDerle("count", NorvelMap{{"$sum", std::int32_t{1}}}, k);
    tanimlar->push_back(std::move(*t));
  }
  auto g = ifadeDerle(*grupla, k, 1);
  if (!g) return g.error();
  return AsamaPtr(std::make_unique<BucketAsama>(std::move(*g), *liste, std::move(varsayilanDeger),
                                                std::move(tanimlar)));
}

Expected<std::vector<AsamaPtr>> asamalariDerle(const NorvelListe& liste, bool facetIcinde);

Expected<AsamaPtr> facetDerle(const NorvelDeger& arg) {
  const auto* m = arg.map();
  if (m == nullptr || m->empty()) return gecersizHata("the $facet definition must be a non-empty object", 40169);
  std::vector<FacetAsama::Alt> altlar;
  for (const auto& [ad, v] : *m) {
    if (ad.empty() || ad[0] == '$') return alanAdiHatasi(ad);
    if (ad.find('.') != std::string::npos) return gecersizHata("FieldPath field names may not contain '.'.", 16412);
    const auto* l = v.liste();
    if (l == nullptr) {
      return gecersizHata("arguments to $facet must be arrays, " + ad + " is type " + std::string(mongoTurAdi(v)),
                          40170);
    }
    if (l->empty()) return gecersizHata("sub-pipeline in $facet stage cannot be empty", 40171);
    auto a = asamalariDerle(*l, true);
    if (!a) return a.error();
    altlar.emplace_back(ad, std::move(*a));
  }
  return AsamaPtr(std::make_unique<FacetAsama>(std::move(altlar)));
}

// Stages the embedded store does not run: they read or write other
// collections, which a pipeline over one collection's documents cannot do.
constexpr std::string_view kDesteklenmeyen[] = {"$lookup", "$graphLookup", "$unionWith", "$out", "$merge"};

Expected<std::vector<AsamaPtr>> asamalariDerle(const NorvelListe& liste, bool facetIcinde) {
  if (liste.size() > kAzamiAsamaSayisi) {
    return gecersizHata("Pipeline length must be no longer than " + std::to_string(kAzamiAsamaSayisi) + " stages",
                        7749501);
  }
  std::vector<AsamaPtr> asamalar;
  std::vector<std::string_view> adlar;
  for (const auto& oge : liste) {
    const auto* m = oge.map();
    if (m == nullptr) return gecersizHata("Each element of the 'pipeline' array must be an object", 14);
    if (m->size() != 1) {
      return gecersizHata("A pipeline stage definition object must contain exactly one field.", 40323);
    }
    const auto& [ad, arg] = m->front();
    if (std::find(std::begin(kDesteklenmeyen), std::end(kDesteklenmeyen), ad) != std::end(kDesteklenmeyen)) {
      return gecersizHata(ad + " is not supported by the embedded store", 238);
    }
    Expected<AsamaPtr> a = gecersizHata("Unrecognized pipeline stage name: '" + ad + "'", 40324);
    if (ad == "$match") {
      a = matchDerle(arg);
    } else if (ad == "$project") {
      const auto* pm = arg.map();
      if (pm == nullptr) {
        a = gecersizHata("$project definition must be an object", 15969);
      } else {
        auto d = Donusturucu::Project(*pm);
        if (!d) return d.error();
        a = AsamaPtr(std::make_unique<DonusturAsama>(std::move(*d)));
      }
    } else if (ad == "$addFields" || ad == "$set") {
      const auto* pm = arg.map();
      if (pm == nullptr) {
        a = gecersizHata(ad + " definition stage must be an object, got " + std::string(mongoTurAdi(arg)), 40272);
      } else {
        auto d = Donusturucu::AlanEkle(*pm, ad);
        if (!d) return d.error();
        a = AsamaPtr(std::make_unique<DonusturAsama>(std::move(*d)));
      }
    } else if (ad == "$unset") {
      auto d = Donusturucu::Unset(arg);
      if (!d) return d.error();
      a = AsamaPtr(std::make_unique<DonusturAsama>(std::move(*d)));
    } else if (ad == "$group") {
      a = groupDerle(arg);
    } else if (ad == "$sort") {
      a = sortDerle(arg);
    } else if (ad == "$skip") {
      a = skipDerle(arg);
    } else if (ad == "$limit") {
      a = limitDerle(arg);
    } else if (ad == "$count") {
      a = countDerle(arg);
    } else if (ad == "$unwind") {
      a = unwindDerle(arg);
    } else if (ad == "$facet") {
      a = facetIcinde ? Expected<AsamaPtr>(gecersizHata("$facet is not allowed to be used within a $facet stage", 40600))
                      : facetDerle(arg);
    } else if (ad == "$sortByCount") {
      a = sortByCountDerle(arg);
    } else if (ad == "$replaceRoot") {
      a = replaceRootDerle(arg, false);
    } else if (ad == "$replaceWith") {
      a = replaceRootDerle(arg, true);
    } else if (ad == "$bucket") {
      a = bucketDerle(arg);
    }
    if (!a) return a.error();
    asamalar.push_back(std::move(*a));
    adlar.push_back(ad);
  }
  // $sort then $limit (or $sort, $skip, $limit): the sort keeps only the
  // documents that can reach the output.
  for (std::size_t i = 0; i + 1 < asamalar.size(); ++i) {
    if (adlar[i] != "$sort") continue;
    auto& sirala = static_cast<SiralaAsama&>(*asamalar[i]);
    if (adlar[i + 1] == "$limit") {
      sirala.enFazlaAyarla(static_cast<const LimitAsama&>(*asamalar[i + 1]).n());
    } else if (adlar[i + 1] == "$skip" && i + 2 < asamalar.size() && adlar[i + 2] == "$limit") {
      const std::int64_t atla = static_cast<const SkipAsama&>(*asamalar[i + 1]).n();
      const std::int64_t sinir = static_cast<const LimitAsama&>(*asamalar[i + 2]).n();
      std::int64_t toplam;
      if (!__builtin_add_overflow(atla, sinir, &toplam)) sirala.enFazlaAyarla(toplam);
    }
  }
  return asamalar;
}

// Collects the field paths an expression reads ("$a.b" gives a.b);
// false when it may read the whole document ($$ROOT, $$CURRENT, or an
// operator that names fields without a path).
bool ifadeAlanlari(const NorvelDeger& d, std::vector<std::string>& alanlar, int derinlik) {
  if (derinlik > kAzamiIfadeDerinligi) return false;
  if (const std::string* m = d.metin()) {
    if (m->size() < 2 || (*m)[0] != '$') return true;
    if ((*m)[1] == '$') {
      const std::string_view degisken = std::string_view(*m).substr(2, m->find('.') == std::string::npos
                                                                             ? std::string::npos
                                                                             : m->find('.') - 2);
      return degisken != "ROOT" && degisken != "CURRENT";
    }
    // Repeats are dropped once the walk is done (a search here for each path
    // would make a $group of many fields quadratic).
    alanlar.push_back(m->substr(1));
    return true;
  }
  if (const NorvelListe* l = d.liste()) {
    for (const auto& e : *l)
      if (!ifadeAlanlari(e, alanlar, derinlik + 1)) return false;
    return true;
  }
  if (const NorvelMap* m = d.map()) {
    for (const auto& [k, v] : *m) {
      if (k == "$literal") continue;
      if (k == "$getField" || k == "$setField" || k == "$unsetField") return false;
      if (!ifadeAlanlari(v, alanlar, derinlik + 1)) return false;
    }
  }
  return true;
}

}  // namespace
}  // namespace toplama

Expected<BoruHatti> BoruHatti::Derle(const norvel::NorvelListe& asamalar) {
  auto derlenen = toplama::asamalariDerle(asamalar, false);
  if (!derlenen) return derlenen.error();
  // Leading $match stages go to storage, which can serve them from an index.
  std::size_t bastaki = 0;
  norvel::NorvelListe filtreler;
  while (bastaki < asamalar.size()) {
    const auto& m = *asamalar[bastaki].map();
    if (m.front().first != "$match") break;
    filtreler.push_back(m.front().second);
    ++bastaki;
  }
  BoruHatti h;
  if (filtreler.size() == 1) {
    h.baslangicFiltresi_ = *filtreler.front().map();
  } else if (filtreler.size() > 1) {
    h.baslangicFiltresi_.ekleSona("$and", std::move(filtreler));
  }
  if (bastaki < asamalar.size()) {
    const auto& [ad, tanim] = asamalar[bastaki].map()->front();
    std::vector<std::string> alanlar;
    if (ad == "$count" || (ad == "$group" && toplama::ifadeAlanlari(tanim, alanlar, 0))) {
      std::unordered_set<std::string> gorulen;
      std::erase_if(alanlar, [&](const std::string& a) { return !gorulen.insert(a).second; });
      h.girdiAlanlari_ = std::move(alanlar);
    }
  }
  auto kalan = std::make_shared<std::vector<std::unique_ptr<Asama>>>();
  for (std::size_t i = bastaki; i < derlenen->size(); ++i) kalan->push_back(std::move((*derlenen)[i]));
  h.asamalar_ = std::move(kalan);
  if (bastaki < asamalar.size() && asamalar[bastaki].map()->front().first == "$group" && !h.asamalar_->empty()) {
    const auto* grup = dynamic_cast<const toplama::GrupAsama*>(h.asamalar_->front().get());
    const auto* tanim = asamalar[bastaki].map()->front().second.map();
    if (grup != nullptr && tanim != nullptr) {
      h.bsonPlani_ = toplama::bsonPlaniKur(h.baslangicFiltresi_, *tanim, grup->id(), grup->tanimlar(), h.asamalar_);
    }
  } else if (bastaki < asamalar.size() && asamalar[bastaki].map()->front().first == "$count" &&
             !h.asamalar_->empty()) {
    if (const auto* alan = asamalar[bastaki].map()->front().second.metin()) {
      h.bsonPlani_ = toplama::bsonSayimPlaniKur(h.baslangicFiltresi_, *alan, h.asamalar_);
    }
  }
  return h;
}

const norvel::NorvelMap& BoruHatti::baslangicFiltresi() const noexcept { return baslangicFiltresi_; }

const std::optional<std::vector<std::string>>& BoruHatti::girdiAlanlari() const noexcept { return girdiAlanlari_; }

Expected<std::vector<norvel::NorvelMap>> BoruHatti::calistir(const BelgeKaynagi& kaynak) const {
  BelgeKaynagi son = [&kaynak]() { return kaynak(); };
  if (asamalar_) son = toplama::zincirKur(*asamalar_, std::move(son));
  return toplama::sonucTopla(son);
}

Expected<std::vector<norvel::NorvelMap>> bellekteCalistir(const norvel::NorvelListe& asamalar,
                                                          std::vector<norvel::NorvelMap> belgeler) {
  auto bh = BoruHatti::Derle(asamalar);
  if (!bh) return std::move(bh).error();
  // calistir leaves the leading $match stages to storage.
  auto es = Eslestirici::Derle(bh->baslangicFiltresi());
  if (!es) return std::move(es).error();
  std::size_t i = 0;
  BelgeKaynagi kaynak = [&]() -> Expected<std::optional<norvel::NorvelMap>> {
    while (i < belgeler.size()) {
      norvel::NorvelMap& belge = belgeler[i++];
      if (es->eslesir(belge)) return std::optional<norvel::NorvelMap>(std::move(belge));
    }
    return std::optional<norvel::NorvelMap>();
  };
  return bh->calistir(kaynak);
}

std::optional<BsonGrup> BoruHatti::bsonGrup() const {
  if (!bsonPlani_) return std::nullopt;
  return BsonGrup(bsonPlani_);
}

namespace toplama {

Expected<std::vector<NorvelMap>> asamalardanGecir(const std::vector<AsamaPtr>& asamalar, std::size_t ilk,
                                                  std::vector<NorvelMap> belgeler) {
  BelgeKaynagi son = listeKaynagi(std::make_shared<std::vector<NorvelMap>>(std::move(belgeler)));
  son = zincirKur(asamalar, std::move(son), ilk);
  return sonucTopla(son);
}

}  // namespace toplama

}  // namespace depo
