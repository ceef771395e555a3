// Queries: the plan's candidates matched, sorted in memory when no index
// gives the order, skipped, limited and projected.

#include "depo/internal/bul.h"

#include <algorithm>
#include <limits>
#include <type_traits>
#include <utility>

#include "depo/internal/imlec.h"
#include "depo/internal/katalog.h"
#include "depo/internal/ortak.h"
#include "depo/internal/plan.h"
#include "depo/internal/sqlite.h"
#include "depo/deger/karsilastir.h"
#include "depo/sorgu/guncelleyici.h"
#include "depo/deger/yol.h"
#include "norvel_map/bson.h"

namespace depo::ic {

namespace {

std::string ilkParca(const std::string& yol) { return yol.substr(0, yol.find('.')); }

// Up to this many fields a raw document's fields are read one walk each;
// beyond, one walk cuts them all out.
constexpr std::size_t kTekTekOkumaSiniri = 8;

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

}  // namespace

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
    // A filter of many fields is cut out of the bytes in one walk instead of
    // a walk per field (which would cost fields times elements).
    std::optional<YolSecici> secici;
    if (filtreninAlanlari && filtreninAlanlari->size() > kTekTekOkumaSiniri) secici.emplace(*filtreninAlanlari);
    std::string tampon;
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
        if (secici) {
          auto kesilen = kismiCoz(im.blob(), secici, tampon);
          if (!kesilen) return std::move(kesilen).error();
          belge = std::move(*kesilen);
        } else if (filtreninAlanlari) {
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
    std::vector<std::string> siradakiler;
    for (const auto& s : ist.siralama) siradakiler.push_back(ilkParca(s.yol));
    alanlariEkle(*gerekli, siradakiler);
  }
  const std::optional<YolSecici> secici = seciciKur(gerekli);
  SiraKarsilastir kucuk(ist.siralama);
  std::vector<SiraOgesi> yigin;  // a max-heap: its top is the worst kept so far
  const std::int64_t tut = ist.limit > 0 ? doygunTopla(ist.atla, ist.limit) : std::numeric_limits<std::int64_t>::max();
  std::size_t bellek = 0;
  std::string tampon;
  for (;;) {
    auto s = im.sonraki();
    if (!s) return std::move(s).error();
    if (!*s) break;
    auto belge = kismiCoz(im.blob(), secici, tampon);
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

template Expected<std::vector<NorvelMap>> bulCalistir<NorvelMap>(Baglanti&, const Katalog&, std::string_view,
                                                                 const BulIstegi&, Aciklama*);
template Expected<std::vector<norvel::NorvelHamBelge>> bulCalistir<norvel::NorvelHamBelge>(
    Baglanti&, const Katalog&, std::string_view, const BulIstegi&, Aciklama*);

}  // namespace depo::ic
