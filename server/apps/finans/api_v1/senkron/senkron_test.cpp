#include "apps/finans/api_v1/senkron/senkron.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <functional>
#include <limits>
#include <set>

#include "apps/finans/api_v1/ortak/degisim.h"
#include "apps/finans/api_v1/senkron/imlec.h"
#include "sistem/norvel_mongo/koleksiyon.h"

namespace senkron {
namespace {

TEST(Rfc3339Oku, KabulVeRet) {
  struct Durum {
    const char* metin;
    std::optional<std::int64_t> ms;
  };
  const Durum kDurumlar[] = {
      {"1970-01-01T00:00:00Z", 0},
      {"2024-02-29T12:34:56Z", 1709210096000},
      {"2024-02-29T12:34:56.789Z", 1709210096789},
      // Finer digits are cut to the millisecond, as a stored date compares.
      {"2024-02-29T12:34:56.7899999Z", 1709210096789},
      {"2024-02-29T15:34:56.5+03:00", 1709210096500},
      {"2024-02-29T09:04:56-03:30", 1709210096000},
      {"1969-12-31T23:59:59.9995Z", -1},
      {"0001-01-01T00:00:00Z", -62135596800000},
      {"2023-02-29T00:00:00Z", std::nullopt},
      {"2024-13-01T00:00:00Z", std::nullopt},
      {"2024-01-01T24:00:00Z", std::nullopt},
      {"2024-01-01 00:00:00Z", std::nullopt},
      {"2024-01-01T00:00:00", std::nullopt},
      {"2024-01-01T00:00:00z", std::nullopt},
      {"2024-01-01T00:00:00.Z", std::nullopt},
      {"2024-01-01T00:00:00+0300", std::nullopt},
      {"2024-01-01T00:00:00Zx", std::nullopt},
      {"", std::nullopt},
      {"dun", std::nullopt},
  };
  for (const auto& d : kDurumlar) {
    SCOPED_TRACE(d.metin);
    auto t = rfc3339Oku(d.metin);
    ASSERT_EQ(t.has_value(), d.ms.has_value());
    if (t) {
      EXPECT_EQ(t->ms, *d.ms);
    }
  }
}

TEST(Imlec, YazilaniOkurBaskasiniReddeder) {
  const auto sistem = *norvel::ObjectId::HexOku("0123456789abcdef01234567");
  const auto son = *norvel::ObjectId::HexOku("fedcba9876543210fedcba98");
  const Imlec kDonenler[] = {
      {sistem, 0, std::nullopt},
      {sistem, 42, son},
      {sistem, std::numeric_limits<std::int64_t>::max(), std::nullopt},
  };
  for (const auto& i : kDonenler) {
    SCOPED_TRACE(imlecYaz(i));
    EXPECT_EQ(imlecOku(imlecYaz(i)), std::optional<Imlec>(i));
  }
  const char* kReddedilenler[] = {
      "",
      "1",
      "1.0123456789abcdef01234567",
      "1.0123456789abcdef01234567.",
      "1.0123456789ABCDEF01234567.5",
      "1.0123456789abcdef0123456.5",
      "2.0123456789abcdef01234567.5",
      "1.0123456789abcdef01234567.+5",
      "1.0123456789abcdef01234567.-5",
      "1.0123456789abcdef01234567.05",
      "1.0123456789abcdef01234567.9223372036854775808",
      "1.0123456789abcdef01234567.5.fedcba9876543210fedcba9",
      "1.0123456789abcdef01234567.5.fedcba9876543210fedcba98.1",
      "1.0123456789abcdef01234567.5 ",
      "1..0123456789abcdef01234567.5",
  };
  for (const char* metin : kReddedilenler) {
    SCOPED_TRACE(metin);
    EXPECT_FALSE(imlecOku(metin).has_value());
  }
}

// The finance collection on the embedded store, with a hook that runs
// before a chosen find: it lets a test put a writer's steps exactly between
// two reads of a cursor page.
class KancaliKoleksiyon : public norvel_mongo::Koleksiyon {
 public:
  explicit KancaliKoleksiyon(norvel_mongo::KoleksiyonPtr ic) : ic_(std::move(ic)) {}
  // Runs `kanca` once, before the first find whose filter holds `alan` with
  // an operator document containing `op`.
  void kancaKoy(std::string alan, std::string op, std::function<void()> kanca) {
    alan_ = std::move(alan);
    op_ = std::move(op);
    kanca_ = std::move(kanca);
  }

  norvel_mongo::Expected<norvel::NorvelDeger> insertOne(const norvel::NorvelMap& b) override {
    return ic_->insertOne(b);
  }
  norvel_mongo::Expected<std::vector<norvel_mongo::Expected<norvel::NorvelDeger>>> tekTekEkle(
      const std::vector<norvel::NorvelMap>& b, const depo::Sayac* s) override {
    return ic_->tekTekEkle(b, s);
  }
  bool sayacYazar() const override { return ic_->sayacYazar(); }
  norvel_mongo::Expected<std::optional<norvel::NorvelMap>> findOne(const norvel::NorvelMap& f,
                                                                   const norvel::NorvelMap& s) override {
    return ic_->findOne(f, s);
  }
  norvel_mongo::Expected<std::vector<norvel::NorvelMap>> find(const norvel::NorvelMap& f,
                                                              const norvel_mongo::BulSecenek& s) override {
    const norvel::NorvelDeger* d = f.bul(alan_);
    if (kanca_ && d && d->map() && d->map()->bul(op_)) std::exchange(kanca_, nullptr)();
    return ic_->find(f, s);
  }
  norvel_mongo::Expected<std::int64_t> countDocuments(const norvel::NorvelMap& f) override {
    return ic_->countDocuments(f);
  }
  norvel_mongo::Expected<norvel_mongo::GuncelleSonuc> updateOne(const norvel::NorvelMap& f,
                                                                const norvel::NorvelMap& g, bool u) override {
    return ic_->updateOne(f, g, u);
  }
  norvel_mongo::Expected<norvel_mongo::GuncelleSonuc> updateMany(const norvel::NorvelMap& f,
                                                                 const norvel::NorvelMap& g, bool u) override {
    return ic_->updateMany(f, g, u);
  }
  norvel_mongo::Expected<std::vector<norvel::NorvelMap>> aggregate(const norvel::NorvelListe& b) override {
    return ic_->aggregate(b);
  }
  norvel_mongo::Expected<std::int64_t> deleteMany(const norvel::NorvelMap& f) override { return ic_->deleteMany(f); }
  norvel_mongo::Expected<std::vector<std::string>> createIndexes(
      const std::vector<norvel_mongo::IndexTanim>& t) override {
    return ic_->createIndexes(t);
  }

 private:
  norvel_mongo::KoleksiyonPtr ic_;
  std::string alan_, op_;
  std::function<void()> kanca_;
};

class ImlecSirasi : public ::testing::Test {
 protected:
  void SetUp() override {
    dizin_ = (std::filesystem::temp_directory_path() / "norvel_imlec_XXXXXX").string();
    ASSERT_NE(::mkdtemp(dizin_.data()), nullptr);
    auto ist = norvel_mongo::IstemciOlustur("gomulu:" + dizin_);
    ASSERT_TRUE(ist) << ist.error().mesaj;
    istemci_ = std::move(*ist);
    kol_ = std::make_shared<KancaliKoleksiyon>(istemci_->koleksiyon("vt", "finans"));
  }
  void TearDown() override {
    kol_.reset();
    istemci_.reset();
    std::filesystem::remove_all(dizin_);
  }

  // A writer's two steps, split: the change with its token, then the number.
  struct Yazici {
    finans_degisim::Jetonlar jetonlar;
    norvel::ObjectId id = norvel::ObjectId::Yeni();
  };
  void degistir(Yazici& y) {
    ASSERT_TRUE(kol_->insertOne(finans_degisim::JetonluBelge(
        norvel::NorvelMap{{"_id", y.id}, {"sistemId", sistem_}, {"tur", "kayit"}}, y.jetonlar.sonraki())));
  }
  void numarala(Yazici& y) { finans_degisim::Numaralandir(*kol_, sistem_, y.jetonlar); }
  // A writer that read `okudugu` as the largest number before its change
  // was committed numbers its document only now, with what it computed then.
  void gecNumarala(const Yazici& y, std::int64_t okudugu) {
    ASSERT_TRUE(kol_->updateMany(norvel::NorvelMap{{"_id", y.id}},
                                 norvel::NorvelMap{{"$set", norvel::NorvelMap{{finans_degisim::kNumara, okudugu + 1}}},
                                                   {"$unset", norvel::NorvelMap{{finans_degisim::kJeton, ""}}}},
                                 false));
  }

  // The ids of `sayfa` and of every page after it, moving `imlec` past them.
  std::set<norvel::ObjectId> sayfaVeKalani(const ImlecSayfasi& sayfa, Imlec& imlec, std::int64_t limit) {
    std::set<norvel::ObjectId> gelen;
    for (const auto& b : sayfa.belgeler) gelen.insert(*norvel::HamAlan(b, "_id")->oid());
    imlec = sayfa.sonraki;
    gelen.merge(yakala(imlec, limit));
    return gelen;
  }

  // Applies pages from `imlec` until one says the client has caught up.
  std::set<norvel::ObjectId> yakala(Imlec& imlec, std::int64_t limit) {
    std::set<norvel::ObjectId> gelen;
    for (int i = 0; i < 100; ++i) {
      auto sayfa = imlecSayfasi(*kol_, imlec, norvel::NorvelDeger(), limit);
      EXPECT_TRUE(sayfa) << sayfa.error().mesaj;
      if (!sayfa) break;
      for (const auto& b : sayfa->belgeler) gelen.insert(*norvel::HamAlan(b, "_id")->oid());
      imlec = sayfa->sonraki;
      if (!sayfa->dahaFazlaVar) break;
    }
    return gelen;
  }

  std::string dizin_;
  std::unique_ptr<norvel_mongo::Istemci> istemci_;
  std::shared_ptr<KancaliKoleksiyon> kol_;
  norvel::ObjectId sistem_ = norvel::ObjectId::Yeni();
};

// A writer whose number lands after a page has read past it: the change
// was committed after the page's scan, its writer read the largest number
// before another writer's number was given, and that other document is in
// the page. The page's cursor must not pass the late number.
TEST_F(ImlecSirasi, GecKalanNumaraAtlanmaz) {
  Yazici a, gec, b;
  degistir(a);
  numarala(a);
  Imlec imlec{sistem_, 0, std::nullopt};
  ASSERT_EQ(yakala(imlec, 10).size(), 1u);

  // Between the page's scan of waiting documents and its main read: `gec`
  // writes and reads the largest number, `b` writes and is numbered.
  std::int64_t gecinOkudugu = 0;
  kol_->kancaKoy("_degisim", "$gt", [&] {
    degistir(gec);
    gecinOkudugu = *finans_degisim::EnBuyukNumara(*kol_, sistem_);
    degistir(b);
    numarala(b);
  });
  auto sayfa = imlecSayfasi(*kol_, imlec, norvel::NorvelDeger(), 10);
  ASSERT_TRUE(sayfa);
  ASSERT_FALSE(sayfa->dahaFazlaVar);
  // `gec` now gets the number its writer computed: no higher than b's.
  ASSERT_NO_FATAL_FAILURE(gecNumarala(gec, gecinOkudugu));
  std::set<norvel::ObjectId> gelen = sayfaVeKalani(*sayfa, imlec, 10);
  EXPECT_TRUE(gelen.count(gec.id)) << "the late-numbered change was skipped";
  EXPECT_TRUE(gelen.count(b.id));
}

// A page cut by the limit stops below its bound: here everything it read
// was numbered while it read, above a number still in flight, so it must
// not move past any of it.
TEST_F(ImlecSirasi, KesilenSayfaSinirinOtesineGecmez) {
  Yazici ilk, gec, c, d;
  degistir(ilk);
  numarala(ilk);
  Imlec imlec{sistem_, 0, std::nullopt};
  ASSERT_EQ(yakala(imlec, 10).size(), 1u);

  std::int64_t gecinOkudugu = 0;
  kol_->kancaKoy("_degisim", "$gt", [&] {
    degistir(gec);
    gecinOkudugu = *finans_degisim::EnBuyukNumara(*kol_, sistem_);
    for (Yazici* y : {&c, &d}) {
      degistir(*y);
      numarala(*y);
    }
  });
  auto sayfa = imlecSayfasi(*kol_, imlec, norvel::NorvelDeger(), 2);
  ASSERT_TRUE(sayfa);
  EXPECT_TRUE(sayfa->dahaFazlaVar);
  ASSERT_NO_FATAL_FAILURE(gecNumarala(gec, gecinOkudugu));
  std::set<norvel::ObjectId> gelen = sayfaVeKalani(*sayfa, imlec, 2);
  EXPECT_EQ(gelen, (std::set<norvel::ObjectId>{gec.id, c.id, d.id}));
  // Nothing written since: the next page is empty and final.
  auto bos = imlecSayfasi(*kol_, imlec, norvel::NorvelDeger(), 2);
  ASSERT_TRUE(bos);
  EXPECT_TRUE(bos->belgeler.empty());
  EXPECT_FALSE(bos->dahaFazlaVar);
}

// A new record numbered inside its own insert, beside a writer of the
// two-step kind whose number lands late: the record is written with its
// number and without a token, and the cursor still misses neither.
TEST_F(ImlecSirasi, EklemedeNumaralananKayitVeGecNumaraAtlanmaz) {
  ASSERT_TRUE(kol_->sayacYazar());
  Yazici a, gec;
  degistir(a);
  numarala(a);
  Imlec imlec{sistem_, 0, std::nullopt};
  ASSERT_EQ(yakala(imlec, 10).size(), 1u);

  std::int64_t gecinOkudugu = 0;
  const norvel::ObjectId yeni = norvel::ObjectId::Yeni();
  kol_->kancaKoy("_degisim", "$gt", [&] {
    degistir(gec);
    gecinOkudugu = *finans_degisim::EnBuyukNumara(*kol_, sistem_);
    finans_degisim::Jetonlar jetonlar;
    auto r = finans_degisim::YeniKayitlariEkle(
        *kol_, {norvel::NorvelMap{{"_id", yeni}, {"sistemId", sistem_}, {"tur", "kayit"}}}, jetonlar);
    ASSERT_EQ(r.size(), 1u);
    EXPECT_TRUE(r[0]);
    EXPECT_EQ(jetonlar.sonrakiNo(), 0);  // no token was needed
  });
  auto sayfa = imlecSayfasi(*kol_, imlec, norvel::NorvelDeger(), 10);
  ASSERT_TRUE(sayfa);
  auto kayit = kol_->findOne(norvel::NorvelMap{{"_id", yeni}}, {});
  ASSERT_TRUE(kayit && *kayit);
  EXPECT_EQ(*(*kayit)->bul(finans_degisim::kNumara), norvel::NorvelDeger(gecinOkudugu + 1));
  EXPECT_EQ((*kayit)->bul(finans_degisim::kJeton), nullptr);
  ASSERT_NO_FATAL_FAILURE(gecNumarala(gec, gecinOkudugu));
  std::set<norvel::ObjectId> gelen = sayfaVeKalani(*sayfa, imlec, 10);
  EXPECT_TRUE(gelen.count(gec.id)) << "the late-numbered change was skipped";
  EXPECT_TRUE(gelen.count(yeni)) << "the record numbered in its insert was skipped";
}

}  // namespace
}  // namespace senkron
