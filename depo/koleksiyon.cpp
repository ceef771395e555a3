// The collection of depo.h: each operation a read or a write on the core of
// its database file.

#include "depo/internal/koleksiyon.h"

#include <algorithm>
#include <cstdlib>
#include <limits>
#include <utility>

#include "depo/internal/anahtar.h"
#include "depo/internal/bul.h"
#include "depo/internal/cekirdek.h"
#include "depo/internal/imlec.h"
#include "depo/internal/katalog.h"
#include "depo/internal/ortak.h"
#include "depo/internal/plan.h"
#include "depo/internal/sayim.h"
#include "depo/internal/sqlite.h"
#include "depo/internal/yazma.h"
#include "depo/deger/karsilastir.h"
#include "depo/sorgu/eslestirici.h"
#include "depo/sorgu/guncelleyici.h"
#include "depo/deger/yol.h"
#include "depo/toplama/boru_hatti.h"
#include "norvel_map/bson.h"

namespace depo::ic {

using norvel::NorvelTarih;

namespace {

// MongoDB's default index name: each key and its direction joined with "_".
std::string varsayilanAd(const NorvelMap& anahtarlar) {
  std::string ad;
  for (const auto& [k, v] : anahtarlar) {
    if (!ad.empty()) ad.push_back('_');
    ad += k;
    ad.push_back('_');
    if (const auto* i = v.al<std::int32_t>()) {
      ad += std::to_string(*i);
    } else if (const auto* l = v.al<std::int64_t>()) {
      ad += std::to_string(*l);
    } else if (auto d = v.sayi()) {
      if (*d == static_cast<double>(static_cast<std::int64_t>(*d))) {
        ad += std::to_string(static_cast<std::int64_t>(*d));
      } else {
        ad += mongoMetni(v);
      }
    } else if (const auto* s = v.metin()) {
      ad += *s;
    }
  }
  return ad;
}

bool ayniAnahtarlar(const IndexYapisi& a, const IndexYapisi& b) {
  if (a.alanlar.size() != b.alanlar.size()) return false;
  for (std::size_t i = 0; i < a.alanlar.size(); ++i) {
    if (a.alanlar[i].yol != b.alanlar[i].yol || a.alanlar[i].azalan != b.alanlar[i].azalan) return false;
  }
  return true;
}

bool ayniTanim(const IndexYapisi& a, const IndexYapisi& b) {
  return ayniAnahtarlar(a, b) && a.tekil == b.tekil && a.ttlSaniye == b.ttlSaniye && a.kismiFiltre == b.kismiFiltre;
}

// The index as MongoDB prints it in conflict messages.
std::string indexMetni(const IndexYapisi& i) {
  std::string s = "{ v: 2, ";
  if (i.tekil) s += "unique: true, ";
  s += "key: " + mongoMetni(NorvelDeger(i.anahtarlar)) + ", name: \"" + i.ad + "\"";
  if (i.ttlSaniye) s += ", expireAfterSeconds: " + std::to_string(*i.ttlSaniye);
  if (i.kismiFiltre) s += ", partialFilterExpression: " + mongoMetni(NorvelDeger(*i.kismiFiltre));
  return s + " }";
}

// A value's dotted path set into a new document under construction, for the
// equality fields an upsert takes from its filter.
std::optional<DepoHata> yolaKoy(NorvelMap& belge, const std::string& yol, const NorvelDeger& deger) {
  auto parcalar = yolParcala(yol);
  NorvelMap* m = &belge;
  for (std::size_t i = 0; i + 1 < parcalar.size(); ++i) {
    NorvelDeger* v = m->bul(parcalar[i]);
    if (!v) {
      m->ekleSona(parcalar[i], NorvelMap{});
      v = m->bul(parcalar[i]);
    }
    m = v->map();
    if (!m) break;
  }
  if (!m || m->var(parcalar.back())) {
    return DepoHata{DepoKod::gecersiz, 54, "cannot infer query fields to set, path '" + yol + "' is matched twice"};
  }
  m->ekleSona(parcalar.back(), deger);
  return std::nullopt;
}

// _id first, as MongoDB stores it; a new ObjectId when there is none.
NorvelMap idIleBasla(NorvelMap belge) {
  if (!belge.empty() && belge.front().first == "_id") return belge;
  NorvelMap sonuc;
  sonuc.reserve(belge.size() + 1);
  const NorvelDeger* id = belge.bul("_id");
  sonuc.ekleSona("_id", id ? *id : NorvelDeger(norvel::ObjectId::Yeni()));
  for (auto& [k, v] : belge)
    if (k != "_id") sonuc.ekleSona(std::move(k), std::move(v));
  return sonuc;
}

std::optional<DepoHata> idKontrol(const NorvelDeger& id) {
  if (id.liste()) return DepoHata{DepoKod::gecersiz, 53, "The '_id' value cannot be of type array"};
  return std::nullopt;
}

// Drops one of the store's tables inside the write transaction. Emptied
// first: DROP TABLE of a table of more than a few hundred kilobytes fails
// inside a transaction with "database or disk is full" under the larger
// statement-journal threshold the store sets (sqlite.cpp), while emptying
// it (SQLite's truncate) and then dropping the empty table does not.
Expected<Bos> tabloKaldir(Baglanti& b, const std::string& tablo) {
  auto r = b.yurut("DELETE FROM " + tablo);
  if (!r) return r;
  return b.yurut("DROP TABLE " + tablo);
}

// Documents one tekTekEkle transaction holds at most.
constexpr std::size_t kTopluEklemeParcasi = 1000;

// The largest value of the counter's field among the documents of one group,
// read inside the write; 0 when none has one. An index that starts with the
// group and goes on with the field answers from its end.
Expected<std::int64_t> sayacEnBuyugu(YazmaBaglami& y, const KoleksiyonYapisi& kol, const Sayac& sayac,
                                     const NorvelDeger& grup) {
  const NorvelMap filtre{{sayac.grup, NorvelMap{{"$eq", grup}}}};
  auto es = Eslestirici::Derle(filtre);
  if (!es) return std::move(es).error();
  // Ties do not matter to the largest value, so the sort may go on with _id
  // where that lets an index (group, field, _id) give the order.
  Plan plan = planla(kol, filtre, {SiraAnahtari{sayac.alan, true}, SiraAnahtari{"_id", true}});
  if (!plan.siraliIndexten) plan = planla(kol, filtre, {SiraAnahtari{sayac.alan, true}});
  Imlec im(y.b(), kol, plan);
  const std::optional<YolSecici> alanlar(
      YolSecici(std::vector<std::string>{sayac.grup, sayac.alan.substr(0, sayac.alan.find('.'))}));
  std::string tampon;
  std::optional<NorvelDeger> en;
  for (;;) {
    auto s = im.sonraki();
    if (!s) return std::move(s).error();
    if (!*s) break;
    auto belge = kismiCoz(im.blob(), alanlar, tampon);
    if (!belge) return std::move(belge).error();
    if (!es->eslesir(*belge)) continue;
    auto v = yolDegeri(*belge, sayac.alan);
    NorvelDeger deger = v ? std::move(*v) : NorvelDeger();
    if (!en || siralamaKarsilastir(deger, *en, false) < 0) en = std::move(deger);
    if (plan.siraliIndexten) break;  // the first match is the largest
  }
  if (!en || en->bosMu()) return std::int64_t{0};
  // The caller adds one: the largest int64 has no successor.
  if (const auto* n = en->al<std::int64_t>(); n && *n < std::numeric_limits<std::int64_t>::max()) return *n;
  if (const auto* n = en->al<std::int32_t>()) return std::int64_t{*n};
  return DepoHata{DepoKod::gecersiz, 2,
                  "the counter field " + sayac.alan + " holds a value that is not an integer below the largest int64"};
}

class KoleksiyonImpl final : public Koleksiyon {
 public:
  KoleksiyonImpl(std::shared_ptr<Cekirdek> c, std::string ad) : c_(std::move(c)), ad_(std::move(ad)) {}

  const std::string& ad() const noexcept override { return ad_; }

  Expected<NorvelDeger> insertOne(NorvelMap belge) override {
    belge = idIleBasla(std::move(belge));
    const NorvelDeger id = belge.front().second;
    if (auto h = idKontrol(id)) return *h;
    auto boyut = belgeDogrula(belge);
    if (!boyut) return std::move(boyut).error();
    std::string blob = norvel::BsonYaz(belge);
    auto r = c_->yaz([&](YazmaBaglami& y) -> Expected<std::int64_t> {
      auto kol = y.kolOlustur(ad_);
      if (!kol) return std::move(kol).error();
      return belgeEkle(y, **kol, belge, blob);
    });
    if (!r) return std::move(r).error();
    return id;
  }

  Expected<std::int64_t> insertMany(std::vector<NorvelMap> belgeler) override {
    std::vector<std::string> bloblar;
    bloblar.reserve(belgeler.size());
    for (auto& belge : belgeler) {
      belge = idIleBasla(std::move(belge));
      if (auto h = idKontrol(belge.front().second)) return *h;
      auto boyut = belgeDogrula(belge);
      if (!boyut) return std::move(boyut).error();
      bloblar.push_back(norvel::BsonYaz(belge));
    }
    return c_->yaz([&](YazmaBaglami& y) -> Expected<std::int64_t> {
      auto kol = y.kolOlustur(ad_);
      if (!kol) return std::move(kol).error();
      for (std::size_t i = 0; i < belgeler.size(); ++i) {
        auto r = belgeEkle(y, **kol, belgeler[i], bloblar[i]);
        if (!r) return std::move(r).error();
      }
      return static_cast<std::int64_t>(belgeler.size());
    });
  }

  Expected<std::vector<Expected<NorvelDeger>>> tekTekEkle(std::vector<NorvelMap> belgeler,
                                                          const Sayac* sayac) override {
    struct Hazir {
      NorvelMap belge;
      std::string blob;
      std::optional<DepoHata> hata;
    };
    std::vector<Hazir> hazir(belgeler.size());
    for (std::size_t i = 0; i < belgeler.size(); ++i) {
      Hazir& h = hazir[i];
      h.belge = idIleBasla(std::move(belgeler[i]));
      if (auto e = idKontrol(h.belge.front().second)) {
        h.hata = std::move(*e);
        continue;
      }
      if (auto boyut = belgeDogrula(h.belge); !boyut) {
        h.hata = std::move(boyut).error();
        continue;
      }
      if (!sayac || !h.belge.bul(sayac->grup)) h.blob = norvel::BsonYaz(h.belge);
    }
    // One transaction holds a bounded part, so that a large request does
    // not keep the other writers waiting for all of it.
    for (std::size_t bas = 0; bas < hazir.size(); bas += kTopluEklemeParcasi) {
      const std::size_t son = std::min(hazir.size(), bas + kTopluEklemeParcasi);
      auto r = c_->yaz([&](YazmaBaglami& y) -> Expected<Bos> {
        auto kol = y.kolOlustur(ad_);
        if (!kol) return std::move(kol).error();
        // The last number given in this transaction, per group.
        std::unordered_map<std::string, std::int64_t> sonNumara;
        for (std::size_t i = bas; i < son; ++i) {
          Hazir& h = hazir[i];
          if (h.hata) continue;
          std::string grupAnahtari;
          std::int64_t numara = 0;
          if (const NorvelDeger* g = sayac ? h.belge.bul(sayac->grup) : nullptr) {
            grupAnahtari = anahtar(*g);
            auto it = sonNumara.find(grupAnahtari);
            std::int64_t en = 0;
            if (it != sonNumara.end()) {
              en = it->second;
            } else {
              auto e = sayacEnBuyugu(y, **kol, *sayac, *g);
              if (!e) {
                h.hata = std::move(e).error();
                continue;
              }
              en = *e;
            }
            numara = en + 1;
            h.belge.ayarla(sayac->alan, numara);
            h.blob = norvel::BsonYaz(h.belge);
            if (h.blob.size() > kAzamiBelgeBoyutu) {
              auto boyut = belgeDogrula(h.belge);  // the same failure as without the number
              h.hata = boyut ? DepoHata{DepoKod::sinir, 10334, "BSONObj size is invalid"} : std::move(boyut).error();
              continue;
            }
          }
          auto nokta = AraNokta::Koy(y.b());
          if (!nokta) return std::move(nokta).error();
          auto e = belgeEkle(y, **kol, h.belge, h.blob);
          if (!e) {
            // SQLite may have ended the whole transaction on this failure
            // (a full disk, an I/O error): then nothing of it stays.
            if (!y.b().islemde()) return std::move(e).error();
            auto g = nokta->geriAl();
            if (!g) return std::move(g).error();
            h.hata = std::move(e).error();
            continue;
          }
          auto b = nokta->birak();
          if (!b) return std::move(b).error();
          if (numara != 0) sonNumara[grupAnahtari] = numara;
        }
        return Bos{};
      });
      if (!r) {
        for (std::size_t i = bas; i < son; ++i)
          if (!hazir[i].hata) hazir[i].hata = r.error();
      }
    }
    std::vector<Expected<NorvelDeger>> sonuc;
    sonuc.reserve(hazir.size());
    for (Hazir& h : hazir) {
      if (h.hata) {
        sonuc.emplace_back(std::move(*h.hata));
      } else {
        sonuc.emplace_back(h.belge.front().second);
      }
    }
    return sonuc;
  }

  Expected<std::optional<NorvelMap>> findOne(const NorvelMap& filtre, const NorvelMap& siralama) override {
    BulSecenek s;
    s.siralama = siralama;
    s.limit = 1;
    auto r = find(filtre, s);
    if (!r) return std::move(r).error();
    if (r->empty()) return std::optional<NorvelMap>();
    return std::optional<NorvelMap>(std::move(r->front()));
  }

  Expected<std::vector<NorvelMap>> find(const NorvelMap& filtre, const BulSecenek& secenek) override {
    return bul<NorvelMap>(filtre, secenek, nullptr);
  }

  Expected<std::vector<norvel::NorvelHamBelge>> findHam(const NorvelMap& filtre, const BulSecenek& secenek) override {
    return bul<norvel::NorvelHamBelge>(filtre, secenek, nullptr);
  }

  Expected<Aciklama> acikla(const NorvelMap& filtre, const BulSecenek& secenek) override {
    Aciklama a;
    auto r = bul<NorvelMap>(filtre, secenek, &a);
    if (!r) return std::move(r).error();
    a.donen = static_cast<std::int64_t>(r->size());
    return a;
  }

  Expected<std::int64_t> countDocuments(const NorvelMap& filtre) override {
    auto es = Eslestirici::Derle(filtre);
    if (!es) return std::move(es).error();
    return c_->oku([&](Baglanti& b, const Katalog& kat) -> Expected<std::int64_t> {
      auto it = kat.koleksiyonlar.find(ad_);
      if (it == kat.koleksiyonlar.end()) return std::int64_t{0};
      const KoleksiyonYapisi& kol = it->second;
      if (!es->hepsiMi()) {
        auto kapsamli = kapsamliSay(b, kol, filtre, std::nullopt);
        if (!kapsamli) return std::move(kapsamli).error();
        if (*kapsamli) {
          std::int64_t n = 0;
          for (const auto& [_, adet] : (*kapsamli)->anahtarlar) n += adet;
          return n;
        }
      }
      Plan plan = planla(kol, filtre, {});
      if (es->hepsiMi() && plan.tur == Plan::Tur::tarama) {
        auto kmt = b.hazirla("SELECT count(*) FROM " + kTablo(kol));
        if (!kmt) return std::move(kmt).error();
        auto s = kmt->adim();
        if (!s) return std::move(s).error();
        return kmt->tamsayi(0);
      }
      const std::optional<YolSecici> secici = seciciKur(filtreAlanlari(filtre));
      Imlec im(b, kol, plan);
      std::int64_t n = 0;
      std::string tampon;
      for (;;) {
        auto s = im.sonraki();
        if (!s) return std::move(s).error();
        if (!*s) break;
        auto belge = kismiCoz(im.blob(), secici, tampon);
        if (!belge) return std::move(belge).error();
        if (es->eslesir(*belge)) ++n;
      }
      return n;
    });
  }

  Expected<GuncelleSonuc> updateOne(const NorvelMap& filtre, const NorvelMap& guncelleme, bool upsert) override {
    Guncelleme g;
    g.islemler = guncelleme;
    return guncelle(filtre, g, false, upsert);
  }
  Expected<GuncelleSonuc> updateMany(const NorvelMap& filtre, const NorvelMap& guncelleme, bool upsert) override {
    Guncelleme g;
    g.islemler = guncelleme;
    return guncelle(filtre, g, true, upsert);
  }
  Expected<GuncelleSonuc> replaceOne(const NorvelMap& filtre, const NorvelMap& belge, bool upsert) override {
    auto d = donusumDerle(nullptr, &belge);
    if (!d) return std::move(d).error();
    return guncelleIc(filtre, *d, false, upsert, nullptr, nullptr);
  }

  Expected<GuncelleSonuc> guncelle(const NorvelMap& filtre, const Guncelleme& guncelleme, bool hepsi,
                                   bool upsert) override {
    auto d = donusumDerle(&guncelleme, nullptr);
    if (!d) return std::move(d).error();
    return guncelleIc(filtre, *d, hepsi, upsert, nullptr, nullptr);
  }

  Expected<BulDegistirSonuc> bulVeDegistir(const BulDegistir& istek) override {
    auto siralama = siralamaCoz(istek.siralama);
    if (!siralama) return std::move(siralama).error();
    std::optional<Projeksiyon> proj;
    if (istek.projeksiyon) {
      auto p = Projeksiyon::Derle(*istek.projeksiyon);
      if (!p) return std::move(p).error();
      proj = std::move(*p);
    }
    auto yansit = [&](NorvelMap b) { return proj ? proj->uygula(b) : std::move(b); };
    BulDegistirSonuc sonuc;
    if (istek.sil) {
      auto es = Eslestirici::Derle(istek.filtre);
      if (!es) return std::move(es).error();
      auto silinen = c_->yaz([&](YazmaBaglami& y) -> Expected<std::optional<NorvelMap>> {
        const KoleksiyonYapisi* kol = y.kol(ad_);
        if (!kol) return std::optional<NorvelMap>();
        auto secim = ilkEslesen(y, *kol, *es, istek.filtre, *siralama);
        if (!secim) return std::move(secim).error();
        if (!*secim) return std::optional<NorvelMap>();
        auto n = satirlariKaldir(y, *kol, {(*secim)->rowid});
        if (!n) return std::move(n).error();
        return std::optional<NorvelMap>(std::move((*secim)->belge));
      });
      if (!silinen) return std::move(silinen).error();
      if (*silinen) {
        sonuc.n = 1;
        sonuc.belge = yansit(std::move(**silinen));
      }
      return sonuc;
    }
    auto d = donusumDerle(istek.guncelleme ? &*istek.guncelleme : nullptr, istek.yerine ? &*istek.yerine : nullptr);
    if (!d) return std::move(d).error();
    DegisimCiktisi cikti;
    auto g = guncelleIc(istek.filtre, *d, false, istek.upsert, &*siralama, &cikti);
    if (!g) return std::move(g).error();
    sonuc.n = g->eslesen > 0 || g->eklenenId ? 1 : 0;
    sonuc.mevcutGuncellendi = g->eslesen > 0;
    sonuc.eklenenId = g->eklenenId;
    std::optional<NorvelMap>& belge = istek.yeniyiDon ? cikti.sonraki : cikti.onceki;
    if (belge) sonuc.belge = yansit(std::move(*belge));
    return sonuc;
  }

  Expected<std::vector<NorvelMap>> aggregate(const NorvelListe& boruHatti) override {
    auto bh = BoruHatti::Derle(boruHatti);
    if (!bh) return std::move(bh).error();
    const NorvelMap& filtre = bh->baslangicFiltresi();
    auto es = Eslestirici::Derle(filtre);
    if (!es) return std::move(es).error();
    return c_->oku([&](Baglanti& b, const Katalog& kat) -> Expected<std::vector<NorvelMap>> {
      auto it = kat.koleksiyonlar.find(ad_);
      const KoleksiyonYapisi* kol = it == kat.koleksiyonlar.end() ? nullptr : &it->second;
      if (kol) {
        auto kapsamli = kapsamliGrup(b, *kol, boruHatti, filtre);
        if (!kapsamli) return std::move(kapsamli).error();
        if (*kapsamli) return std::move(**kapsamli);
      }
      Plan plan;
      if (kol) {
        plan = planla(*kol, filtre, {});
      } else {
        plan.tur = Plan::Tur::bos;
      }
      static const KoleksiyonYapisi kBos;
      Imlec im(b, kol ? *kol : kBos, plan);
      // Only the fields the filter and the stages read are decoded (of a
      // record's veri, only veri.tutar for a sum of it).
      std::optional<std::vector<std::string>> gerekli = filtreAlanlari(filtre);
      if (gerekli && bh->girdiAlanlari()) {
        alanlariEkle(*gerekli, *bh->girdiAlanlari());
      } else {
        gerekli.reset();
      }
      const std::optional<YolSecici> secici = seciciKur(gerekli);
      std::string tampon;
      if (auto hizli = bh->bsonGrup()) {
        // The report shape: each document is matched and grouped on its
        // stored bytes; the few it cannot decide are decoded as below.
        for (;;) {
          auto s = im.sonraki();
          if (!s) return std::move(s).error();
          if (!*s) break;
          auto karar = hizli->ekle(im.blob());
          if (!karar) return std::move(karar).error();
          if (*karar) continue;
          auto belge = kismiCoz(im.blob(), secici, tampon);
          if (!belge) return std::move(belge).error();
          if (!es->eslesir(*belge)) continue;
          auto e = hizli->genelEkle(*belge);
          if (!e) return std::move(e).error();
        }
        return hizli->bitir();
      }
      BelgeKaynagi kaynak = [&]() -> Expected<std::optional<NorvelMap>> {
        for (;;) {
          auto s = im.sonraki();
          if (!s) return std::move(s).error();
          if (!*s) return std::optional<NorvelMap>();
          auto belge = kismiCoz(im.blob(), secici, tampon);
          if (!belge) return std::move(belge).error();
          if (es->eslesir(*belge)) return std::optional<NorvelMap>(std::move(*belge));
        }
      };
      return bh->calistir(kaynak);
    });
  }

  Expected<std::int64_t> deleteOne(const NorvelMap& filtre) override { return sil(filtre, false); }
  Expected<std::int64_t> deleteMany(const NorvelMap& filtre) override { return sil(filtre, true); }

  Expected<std::vector<std::string>> createIndexes(const std::vector<IndexTanim>& tanimlar) override {
    std::vector<IndexYapisi> istenen;
    for (const auto& t : tanimlar) {
      auto alanlar = indexAlanlari(t.anahtarlar);
      if (!alanlar) return std::move(alanlar).error();
      IndexYapisi i;
      i.ad = t.ad.empty() ? varsayilanAd(t.anahtarlar) : t.ad;
      i.anahtarlar = t.anahtarlar;
      i.alanlar = std::move(*alanlar);
      i.tekil = t.tekil;
      i.sayimli = t.sayimli;
      if (t.ttlSaniye) {
        if (*t.ttlSaniye < 0 || *t.ttlSaniye > std::numeric_limits<std::int32_t>::max()) {
          return DepoHata{DepoKod::gecersiz, 67,
                          "TTL index 'expireAfterSeconds' option must be within an acceptable range, try a lower "
                          "number"};
        }
        i.ttlSaniye = t.ttlSaniye;
      }
      if (t.kismiFiltre) {
        auto es = Eslestirici::Derle(*t.kismiFiltre);
        if (!es) {
          return DepoHata{DepoKod::gecersiz, 67,
                          "Error in index definition " + indexMetni(i) + " :: caused by :: " + es.error().mesaj};
        }
        i.kismiFiltre = t.kismiFiltre;
        i.kismiEslestirici = std::move(*es);
      }
      istenen.push_back(std::move(i));
    }
    auto r = c_->yaz([&](YazmaBaglami& y) -> Expected<std::vector<std::string>> {
      auto kolp = y.kolOlustur(ad_);
      if (!kolp) return std::move(kolp).error();
      std::vector<std::string> adlar;
      for (auto& i : istenen) {
        const KoleksiyonYapisi& kol = *y.kol(ad_);
        bool var = false;
        std::vector<const IndexYapisi*> mevcut{&idIndexi()};
        for (const auto& m : kol.indexler) mevcut.push_back(&m);
        for (const IndexYapisi* m : mevcut) {
          if (m->ad == i.ad) {
            if (!ayniTanim(*m, i)) {
              return DepoHata{DepoKod::gecersiz, 86,
                              "An existing index has the same name as the requested index. When index names are "
                              "not specified, they are auto generated and can cause conflicts. Please refer to our "
                              "documentation. Requested index: " +
                                  indexMetni(i) + ", existing index: " + indexMetni(*m)};
            }
            var = true;
            if (i.sayimli && !m->sayimli && m->no != 0) {
              auto s = sayimEkle(y, kol, *m);
              if (!s) return std::move(s).error();
            }
            break;
          }
          if (ayniAnahtarlar(*m, i)) {
            return DepoHata{DepoKod::gecersiz, 85, "Index already exists with a different name: " + m->ad};
          }
        }
        adlar.push_back(i.ad);
        if (var) continue;
        if (kol.indexler.size() + 1 >= kAzamiIndex) {
          return DepoHata{DepoKod::gecersiz, 67,
                          "add index fails, too many indexes for " + y.cekirdek().vtAd() + "." + ad_ +
                              " key:" + mongoMetni(NorvelDeger(i.anahtarlar))};
        }
        auto no = y.yeniNo();
        if (!no) return std::move(no).error();
        i.no = *no;
        auto o = indexOlustur(y, kol, i);
        if (!o) return std::move(o).error();
        y.degistir().koleksiyonlar.find(ad_)->second.indexler.push_back(i);
      }
      return adlar;
    });
    return r;
  }

  Expected<std::vector<IndexBilgi>> listIndexes() override {
    return c_->oku([&](Baglanti&, const Katalog& kat) -> Expected<std::vector<IndexBilgi>> {
      auto it = kat.koleksiyonlar.find(ad_);
      if (it == kat.koleksiyonlar.end()) {
        return DepoHata{DepoKod::bulunamadi, 26, "ns does not exist: " + c_->vtAd() + "." + ad_};
      }
      std::vector<IndexBilgi> sonuc;
      const auto& id = idIndexi();
      sonuc.push_back(IndexBilgi{id.ad, id.anahtarlar, false, std::nullopt, std::nullopt, false});
      for (const auto& i : it->second.indexler) {
        sonuc.push_back(IndexBilgi{i.ad, i.anahtarlar, i.tekil, i.ttlSaniye, i.kismiFiltre, i.sayimli});
      }
      return sonuc;
    });
  }

  Expected<Bos> drop() override {
    return c_->yaz([&](YazmaBaglami& y) -> Expected<Bos> { return kolSil(y, ad_); });
  }

  Expected<bool> olustur() override {
    return c_->yaz([&](YazmaBaglami& y) -> Expected<bool> {
      if (y.kol(ad_)) return false;
      auto k = y.kolOlustur(ad_);
      if (!k) return std::move(k).error();
      return true;
    });
  }

  Expected<Bos> indexSil(const std::string& idxAd) override {
    return c_->yaz([&](YazmaBaglami& y) -> Expected<Bos> {
      const KoleksiyonYapisi* kol = y.kol(ad_);
      if (!kol) return DepoHata{DepoKod::bulunamadi, 26, "ns not found " + c_->vtAd() + "." + ad_};
      if (idxAd == idIndexi().ad) return DepoHata{DepoKod::gecersiz, 72, "cannot drop _id index"};
      std::optional<std::vector<std::string>> tablolar;
      for (const auto& i : kol->indexler) {
        if (i.ad == idxAd) tablolar = indexTablolari(i);
      }
      if (!tablolar) return DepoHata{DepoKod::bulunamadi, 27, "index not found with name [" + idxAd + "]"};
      for (const auto& t : *tablolar) {
        auto r = tabloKaldir(y.b(), t);
        if (!r) return std::move(r).error();
      }
      auto kmt = y.b().hazirla("DELETE FROM depo_index WHERE koleksiyon = ?1 AND ad = ?2");
      if (!kmt) return std::move(kmt).error();
      kmt->baglaMetin(1, ad_);
      kmt->baglaMetin(2, idxAd);
      auto c = kmt->calistir();
      if (!c) return std::move(c).error();
      auto& indexler = y.degistir().koleksiyonlar.find(ad_)->second.indexler;
      std::erase_if(indexler, [&](const IndexYapisi& i) { return i.ad == idxAd; });
      return Bos{};
    });
  }

  Expected<Bos> adDegistir(const std::string& yeniAd, bool hedefiSil) override {
    const std::string& vt = c_->vtAd();
    if (!gecerliKoleksiyonAdi(vt, yeniAd)) {
      return DepoHata{DepoKod::gecersiz, 73, "Invalid target namespace: " + vt + "." + yeniAd};
    }
    return c_->yaz([&](YazmaBaglami& y) -> Expected<Bos> {
      if (!y.kol(ad_)) return DepoHata{DepoKod::bulunamadi, 26, "Source collection " + vt + "." + ad_ + " does not exist"};
      if (yeniAd == ad_) return DepoHata{DepoKod::gecersiz, 20, "Can't rename a collection to itself"};
      if (y.kol(yeniAd)) {
        if (!hedefiSil) return DepoHata{DepoKod::gecersiz, 48, "target namespace exists"};
        auto s = kolSil(y, yeniAd);
        if (!s) return s;
      }
      // Tables are named by number, so only the catalog rows change.
      for (const char* sql : {"UPDATE depo_koleksiyon SET ad = ?2 WHERE ad = ?1",
                              "UPDATE depo_index SET koleksiyon = ?2 WHERE koleksiyon = ?1"}) {
        auto kmt = y.b().hazirla(sql);
        if (!kmt) return std::move(kmt).error();
        kmt->baglaMetin(1, ad_);
        kmt->baglaMetin(2, yeniAd);
        auto r = kmt->calistir();
        if (!r) return std::move(r).error();
      }
      auto& m = y.degistir().koleksiyonlar;
      auto dugum = m.extract(ad_);
      dugum.key() = yeniAd;
      dugum.mapped().ad = yeniAd;
      m.insert(std::move(dugum));
      return Bos{};
    });
  }

 private:
  static Expected<Bos> kolSil(YazmaBaglami& y, const std::string& kolAd) {
    const KoleksiyonYapisi* kol = y.kol(kolAd);
    if (!kol) return Bos{};
    std::vector<std::string> tablolar{kTablo(*kol)};
    for (const auto& i : kol->indexler)
      for (auto& t : indexTablolari(i)) tablolar.push_back(std::move(t));
    for (const auto& t : tablolar) {
      auto r = tabloKaldir(y.b(), t);
      if (!r) return std::move(r).error();
    }
    for (const char* sql :
         {"DELETE FROM depo_index WHERE koleksiyon = ?1", "DELETE FROM depo_koleksiyon WHERE ad = ?1"}) {
      auto kmt = y.b().hazirla(sql);
      if (!kmt) return std::move(kmt).error();
      kmt->baglaMetin(1, kolAd);
      auto r = kmt->calistir();
      if (!r) return std::move(r).error();
    }
    y.degistir().koleksiyonlar.erase(kolAd);
    return Bos{};
  }

  template <class Belge>
  Expected<std::vector<Belge>> bul(const NorvelMap& filtre, const BulSecenek& secenek, Aciklama* aciklama) {
    auto es = Eslestirici::Derle(filtre);
    if (!es) return std::move(es).error();
    auto siralama = siralamaCoz(secenek.siralama);
    if (!siralama) return std::move(siralama).error();
    if (secenek.atla < 0) {
      return DepoHata{DepoKod::gecersiz, 51024,
                      "BSON field 'skip' value must be >= 0, actual value '" + std::to_string(secenek.atla) + "'"};
    }
    std::optional<Projeksiyon> proj;
    if (secenek.projeksiyon) {
      auto p = Projeksiyon::Derle(*secenek.projeksiyon);
      if (!p) return std::move(p).error();
      proj = std::move(*p);
    }
    BulIstegi ist;
    ist.es = &*es;
    ist.filtre = &filtre;
    ist.siralama = std::move(*siralama);
    ist.atla = secenek.atla;
    ist.limit = secenek.limit == std::numeric_limits<std::int64_t>::min() ? std::numeric_limits<std::int64_t>::max()
                                                                          : std::abs(secenek.limit);
    ist.projeksiyon = proj ? &*proj : nullptr;
    return c_->oku(
        [&](Baglanti& b, const Katalog& kat) { return bulCalistir<Belge>(b, kat, ad_, ist, aciklama); });
  }

  // updateOne/updateMany (guncelleme set) and replaceOne (yerine set).
  // How a matched document changes: an operator update, a pipeline or a
  // replacement document.
  struct Donusum {
    std::optional<Guncelleyici> g;
    std::optional<BoruHatti> bh;
    const NorvelMap* yerine = nullptr;
  };

  static Expected<Donusum> donusumDerle(const Guncelleme* guncelleme, const NorvelMap* yerine) {
    Donusum d;
    d.yerine = yerine;
    if (yerine) {
      if (auto dogru = yerineDogrula(*yerine); !dogru) return std::move(dogru).error();
    }
    if (!guncelleme) return d;
    if (!guncelleme->boruHatti) {
      auto g = Guncelleyici::Derle(guncelleme->islemler, guncelleme->diziFiltreleri);
      if (!g) return std::move(g).error();
      d.g = std::move(*g);
      return d;
    }
    if (!guncelleme->diziFiltreleri.empty()) {
      return DepoHata{DepoKod::gecersiz, 72, "arrayFilters may not be specified for pipeline-style updates"};
    }
    // Only the stages that reshape one document belong in an update.
    for (const auto& asama : *guncelleme->boruHatti) {
      const NorvelMap* m = asama.map();
      if (!m || m->size() != 1) {
        return DepoHata{DepoKod::gecersiz, 40323, "A pipeline stage definition object must contain exactly one field."};
      }
      const std::string& ad = m->begin()->first;
      if (ad != "$addFields" && ad != "$set" && ad != "$project" && ad != "$unset" && ad != "$replaceRoot" &&
          ad != "$replaceWith") {
        return DepoHata{DepoKod::gecersiz, 72, ad + " is not allowed to be used within an update"};
      }
    }
    auto bh = BoruHatti::Derle(*guncelleme->boruHatti);
    if (!bh) return std::move(bh).error();
    d.bh = std::move(*bh);
    return d;
  }

  // The document after the change (nothing is written here).
  static Expected<bool> donustur(const Donusum& d, const NorvelMap& eski, NorvelMap& yeni, bool ekleme,
                                 NorvelTarih simdi, std::optional<std::size_t> konum) {
    if (d.g) return d.g->uygula(yeni, ekleme, simdi, konum);
    const NorvelDeger* eskiId = eski.bul("_id");
    auto idDegisti = [&](const NorvelDeger& v) {
      return DepoHata{DepoKod::gecersiz, 66,
                      "After applying the update, the (immutable) field '_id' was found to have been altered to "
                      "_id: " +
                          mongoMetni(v)};
    };
    NorvelMap kaynak;
    if (d.bh) {
      bool verildi = false;
      BelgeKaynagi tek = [&]() -> Expected<std::optional<NorvelMap>> {
        if (verildi) return std::optional<NorvelMap>();
        verildi = true;
        return std::optional<NorvelMap>(eski);
      };
      auto r = d.bh->calistir(tek);
      if (!r) return std::move(r).error();
      if (r->size() != 1) return DepoHata{DepoKod::gecersiz, 2, "an update pipeline must produce one document"};
      kaynak = std::move(r->front());
    }
    const NorvelMap& govde = d.bh ? kaynak : *d.yerine;
    NorvelMap sonuc;
    if (eskiId) sonuc.ekleSona("_id", *eskiId);
    for (const auto& [k, v] : govde) {
      if (k == "_id" && eskiId) {
        if (anahtar(v) != anahtar(*eskiId) || v.tur() != eskiId->tur()) return idDegisti(v);
        continue;
      }
      sonuc.ayarla(k, v);
    }
    const bool degisti = !(sonuc == eski);
    yeni = std::move(sonuc);
    return degisti;
  }

  struct Secilen {
    std::int64_t rowid = 0;
    std::string blob;
    NorvelMap belge;
  };

  // The first document of the filter in `siralama` order (storage order when
  // it is empty), read inside the write.
  Expected<std::optional<Secilen>> ilkEslesen(YazmaBaglami& y, const KoleksiyonYapisi& kol, const Eslestirici& es,
                                              const NorvelMap& filtre, const std::vector<SiraAnahtari>& siralama) {
    std::optional<Secilen> en;
    std::vector<NorvelDeger> enDegerler;
    Plan plan = planla(kol, filtre, siralama);
    Imlec im(y.b(), kol, plan);
    for (;;) {
      auto s = im.sonraki();
      if (!s) return std::move(s).error();
      if (!*s) break;
      auto belge = coz(im.blob());
      if (!belge) return std::move(belge).error();
      if (!es.eslesir(*belge)) continue;
      std::vector<NorvelDeger> degerler;
      for (const auto& sa : siralama) {
        auto v = yolDegeri(*belge, sa.yol);
        degerler.push_back(v ? std::move(*v) : NorvelDeger());
      }
      bool dahaIyi = !en.has_value();
      if (en) {
        for (std::size_t i = 0; i < siralama.size(); ++i) {
          const int c = siralamaKarsilastir(degerler[i], enDegerler[i], !siralama[i].azalan);
          if (c != 0) {
            dahaIyi = c < 0;
            break;
          }
        }
      }
      if (dahaIyi) {
        en = Secilen{im.rowid(), std::string(im.blob()), std::move(*belge)};
        enDegerler = std::move(degerler);
      }
      if (siralama.empty()) break;
    }
    return en;
  }

  // The rows of the filter's documents in plan order, read inside the write
  // before anything changes (see guncelleIc); only the first when `hepsi` is
  // false, whose bytes and decoded document go to `ilk` when the caller wants
  // them, so that it need not read the row again.
  Expected<std::vector<std::int64_t>> eslesenler(YazmaBaglami& y, const KoleksiyonYapisi& kol, const Eslestirici& es,
                                                 const NorvelMap& filtre, bool hepsi,
                                                 std::optional<std::pair<std::string, NorvelMap>>* ilk) {
    std::vector<std::int64_t> eslesen;
    Plan plan = planla(kol, filtre, {});
    Imlec im(y.b(), kol, plan);
    for (;;) {
      auto s = im.sonraki();
      if (!s) return std::move(s).error();
      if (!*s) break;
      auto belge = coz(im.blob());
      if (!belge) return std::move(belge).error();
      if (!es.eslesir(*belge)) continue;
      eslesen.push_back(im.rowid());
      if (!hepsi) {
        if (ilk) ilk->emplace(std::string(im.blob()), std::move(*belge));
        break;
      }
    }
    return eslesen;
  }

  // findAndModify's view of one change: the document before and after.
  struct DegisimCiktisi {
    std::optional<NorvelMap> onceki;
    std::optional<NorvelMap> sonraki;
  };

  Expected<GuncelleSonuc> guncelleIc(const NorvelMap& filtre, const Donusum& donusum, bool hepsi, bool upsert,
                                     const std::vector<SiraAnahtari>* siralama, DegisimCiktisi* cikti) {
    auto es = Eslestirici::Derle(filtre);
    if (!es) return std::move(es).error();
    const NorvelTarih simdi = norvel::NorvelSaat::Simdi().Tarih();
    const std::optional<std::string> konumYolu = donusum.g ? donusum.g->konumYolu() : std::nullopt;

    return c_->yaz([&](YazmaBaglami& y) -> Expected<GuncelleSonuc> {
      GuncelleSonuc sonuc;
      if (const KoleksiyonYapisi* kol = y.kol(ad_)) {
        // The matches are found first and changed afterwards: rewriting rows
        // and index entries under a running cursor could show it a document
        // twice.
        std::vector<std::int64_t> eslesen;
        std::optional<std::pair<std::string, NorvelMap>> ilk;
        if (siralama && !siralama->empty()) {
          auto secim = ilkEslesen(y, *kol, *es, filtre, *siralama);
          if (!secim) return std::move(secim).error();
          if (*secim) {
            eslesen.push_back((*secim)->rowid);
            ilk.emplace(std::move((*secim)->blob), std::move((*secim)->belge));
          }
        } else {
          auto e = eslesenler(y, *kol, *es, filtre, hepsi, &ilk);
          if (!e) return std::move(e).error();
          eslesen = std::move(*e);
        }
        for (std::int64_t rowid : eslesen) {
          std::string eskiBlob;
          NorvelMap eski;
          if (ilk) {
            eskiBlob = std::move(ilk->first);
            eski = std::move(ilk->second);
          } else {
            auto b = satirGetir(y.b(), *kol, rowid);
            if (!b) return std::move(b).error();
            if (!*b) continue;
            eskiBlob = std::move(**b);
            auto d = coz(eskiBlob);
            if (!d) return std::move(d).error();
            eski = std::move(*d);
          }
          std::optional<std::size_t> konum;
          if (konumYolu) konum = es->konum(eski, *konumYolu);
          NorvelMap yeni = eski;
          auto degisti = donustur(donusum, eski, yeni, false, simdi, konum);
          if (!degisti) return std::move(degisti).error();
          ++sonuc.eslesen;
          if (cikti) {
            cikti->onceki = eski;
            cikti->sonraki = *degisti ? yeni : eski;
          }
          if (!*degisti) continue;
          const NorvelDeger* eskiId = eski.bul("_id");
          const NorvelDeger* yeniId = yeni.bul("_id");
          if (!yeniId || !eskiId || anahtar(*yeniId) != anahtar(*eskiId)) {
            return DepoHata{DepoKod::gecersiz, 66,
                            "Performing an update on the path '_id' would modify the immutable field '_id'"};
          }
          auto boyut = belgeDogrula(yeni);
          if (!boyut) return std::move(boyut).error();
          std::string blob = norvel::BsonYaz(yeni);
          if (blob == eskiBlob) continue;
          auto r = belgeDegistir(y, *y.kol(ad_), rowid, eski, yeni, blob);
          if (!r) return std::move(r).error();
          ++sonuc.degisen;
        }
      }
      if (sonuc.eslesen > 0 || !upsert) return sonuc;

      // Upsert: the filter's equality fields, then the update as an insert.
      NorvelMap yeni;
      for (const auto& [yol, deger] : es->esitlikler()) {
        if (auto h = yolaKoy(yeni, yol, deger)) return *h;
      }
      if (donusum.g) {
        auto d = donusum.g->uygula(yeni, true, simdi);
        if (!d) return std::move(d).error();
      } else {
        const NorvelMap taban = yeni;
        auto d = donustur(donusum, taban, yeni, true, simdi, std::nullopt);
        if (!d) return std::move(d).error();
      }
      yeni = idIleBasla(std::move(yeni));
      if (auto h = idKontrol(yeni.front().second)) return *h;
      auto boyut = belgeDogrula(yeni);
      if (!boyut) return std::move(boyut).error();
      std::string blob = norvel::BsonYaz(yeni);
      auto kol = y.kolOlustur(ad_);
      if (!kol) return std::move(kol).error();
      auto r = belgeEkle(y, **kol, yeni, blob);
      if (!r) return std::move(r).error();
      sonuc.eklenenId = yeni.front().second;
      if (cikti) cikti->sonraki = yeni;
      return sonuc;
    });
  }

  Expected<std::int64_t> sil(const NorvelMap& filtre, bool hepsi) {
    auto es = Eslestirici::Derle(filtre);
    if (!es) return std::move(es).error();
    return c_->yaz([&](YazmaBaglami& y) -> Expected<std::int64_t> {
      const KoleksiyonYapisi* kol = y.kol(ad_);
      if (!kol) return std::int64_t{0};
      auto eslesen = eslesenler(y, *kol, *es, filtre, hepsi, nullptr);
      if (!eslesen) return std::move(eslesen).error();
      return satirlariKaldir(y, *kol, *eslesen);
    });
  }

  std::shared_ptr<Cekirdek> c_;
  std::string ad_;
};

}  // namespace

std::shared_ptr<Koleksiyon> koleksiyonAc(std::shared_ptr<Cekirdek> c, std::string ad) {
  return std::make_shared<KoleksiyonImpl>(std::move(c), std::move(ad));
}

}  // namespace depo::ic
