// The session store over the embedded driver, with a request double that
// records the cookies a save sends.

#include "sistem/norvel_mongo/oturum.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "norvel_map/bson.h"
#include "sistem/norvel_mongo/hata_koleksiyon.h"
#include "sistem/norvel_mongo/test_destek/arizali_koleksiyon.h"

namespace norvel_mongo {
namespace {

using norvel::NorvelIkili;
using norvel::NorvelTarih;

// Only what the session store touches: request cookies in, Set-Cookie out.
class CerezCtx final : public web::Ctx {
 public:
  explicit CerezCtx(std::map<std::string, std::string> cerezler = {}) : cerezler_(std::move(cerezler)) {}

  std::vector<std::string> gonderilen;  // Set-Cookie values, in order

  std::string_view Method() const noexcept override { return "POST"; }
  std::string_view Path() const noexcept override { return "/"; }
  std::string_view Get(std::string_view) const noexcept override { return ""; }
  std::string_view Body() const noexcept override { return ""; }
  std::string Query(std::string_view) const override { return ""; }
  std::string FormValue(std::string_view) const override { return ""; }
  std::string Cookies(std::string_view ad) const override {
    auto it = cerezler_.find(std::string(ad));
    return it == cerezler_.end() ? std::string() : it->second;
  }
  std::string PeerIp() const override { return "127.0.0.1"; }
  std::any* Local(std::string_view anahtar) noexcept override {
    auto it = yereller_.find(std::string(anahtar));
    return it == yereller_.end() ? nullptr : &it->second;
  }
  void SetLocal(std::string_view anahtar, std::any deger) override {
    yereller_[std::string(anahtar)] = std::move(deger);
  }
  int StatusCode() const noexcept override { return 200; }
  void Status(int) override {}
  void Set(std::string_view, std::string_view) override {}
  void Vary(std::string_view) override {}
  void SetCookie(std::string deger) override { gonderilen.push_back(std::move(deger)); }
  std::string_view ResponseHeader(std::string_view) const noexcept override { return ""; }
  void SendString(std::string) override {}
  void Send(std::string, std::string_view) override {}
  const std::string& ResponseBody() const noexcept override { return govde_; }
  web::HataOpt Next() override { return std::nullopt; }

 private:
  std::map<std::string, std::string> cerezler_;
  std::map<std::string, std::any> yereller_;
  std::string govde_;
};

std::map<std::string, std::string> nfsid(std::string deger) { return {{"nfsid", std::move(deger)}}; }

std::int64_t simdiMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

bool uuidBicimli(const std::string& s) {
  if (s.size() != 36) return false;
  for (std::size_t i = 0; i < s.size(); ++i) {
    bool tire = i == 8 || i == 13 || i == 18 || i == 23;
    if (tire != (s[i] == '-')) return false;
    if (!tire && !std::isxdigit(static_cast<unsigned char>(s[i]))) return false;
  }
  return s[14] == '4';
}

class OturumTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dizin_ = (std::filesystem::temp_directory_path() / "norvel_oturum_XXXXXX").string();
    ASSERT_NE(::mkdtemp(dizin_.data()), nullptr);
    ac();
  }
  void TearDown() override {
    kapat();
    std::filesystem::remove_all(dizin_);
  }

  // Opens the store as a start-up does: a client, the collection, indexes.
  void ac() {
    auto ist = IstemciOlustur("gomulu:" + dizin_);
    ASSERT_TRUE(ist) << ist.error().mesaj;
    istemci_ = std::move(*ist);
    kol_ = istemci_->koleksiyon("norvel_finans", std::string(kOturumKoleksiyonu));
    depo_ = std::make_unique<OturumDeposu>(kol_);
    auto ix = depo_->IndexleriOlustur();
    ASSERT_TRUE(ix) << ix.error().mesaj;
  }
  void kapat() {
    depo_.reset();
    kol_.reset();
    istemci_.reset();
  }

  std::shared_ptr<Oturum> getir(CerezCtx& c) {
    auto o = depo_->Getir(c);
    if (!o) {
      ADD_FAILURE() << o.error().mesaj;
      return nullptr;
    }
    EXPECT_NE(*o, nullptr);
    return *o;
  }

  // A session saved in one request; returns its id.
  std::string kaydet(const NorvelMap& veri) {
    CerezCtx c;
    auto o = getir(c);
    for (const auto& [k, v] : veri) o->Set(k, v);
    auto s = o->Save();
    EXPECT_TRUE(s) << (s ? "" : s.error().mesaj);
    return o->ID();
  }

  std::int64_t sayi(const NorvelMap& filtre) {
    auto n = kol_->countDocuments(filtre);
    EXPECT_TRUE(n);
    return n ? *n : -1;
  }

  std::string dizin_;
  std::unique_ptr<Istemci> istemci_;
  KoleksiyonPtr kol_;
  std::unique_ptr<OturumDeposu> depo_;
};

TEST_F(OturumTest, CerezsizIstekKaydedilmeyenYeniOturumAlir) {
  CerezCtx c;
  auto o = getir(c);
  ASSERT_NE(o, nullptr);
  EXPECT_TRUE(o->YeniMi());
  EXPECT_TRUE(uuidBicimli(o->ID())) << o->ID();
  EXPECT_EQ(o->Get("aktifKullaniciID"), nullptr);
  EXPECT_TRUE(c.gonderilen.empty()) << "nothing is sent before a save";
  EXPECT_EQ(sayi(NorvelMap{}), 0) << "nothing is stored before a save";

  CerezCtx ikinci;
  EXPECT_NE(getir(ikinci)->ID(), o->ID());
}

TEST_F(OturumTest, SaveCereziYazarVeBelgeyiSaklar) {
  CerezCtx c;
  auto o = getir(c);
  o->Set("aktifKullaniciID", "65a1b2c3d4e5f60718293a4b");
  const std::int64_t once = simdiMs();
  ASSERT_TRUE(o->Save());
  const std::int64_t sonra = simdiMs();
  ASSERT_TRUE(o->Save()) << "a second save is harmless";

  ASSERT_EQ(c.gonderilen.size(), 1u);
  EXPECT_EQ(c.gonderilen[0], "nfsid=" + o->ID() + "; max-age=86400; path=/; HttpOnly; Secure; SameSite=Lax");
  EXPECT_FALSE(o->YeniMi());

  auto belge = kol_->findOne(NorvelMap{{"key", OturumAnahtari(o->ID())}}, NorvelMap{});
  ASSERT_TRUE(belge && belge->has_value());
  const NorvelMap& b = **belge;
  const auto* exp = b.bul("exp")->al<NorvelTarih>();
  ASSERT_NE(exp, nullptr) << "exp is a date, so the time-to-live index can act on it";
  EXPECT_GE(exp->ms, once + 86'400'000);
  EXPECT_LE(exp->ms, simdiMs() + 86'400'000);
  EXPECT_GE(sonra, once);
  const auto* deger = b.bul("value")->al<NorvelIkili>();
  ASSERT_NE(deger, nullptr) << "value is a byte string";
  auto veri = norvel::BsonOku(deger->veri);
  ASSERT_TRUE(veri);
  EXPECT_EQ(*veri, (NorvelMap{{"aktifKullaniciID", "65a1b2c3d4e5f60718293a4b"}}));
  EXPECT_EQ(sayi(NorvelMap{}), 1);
}

TEST_F(OturumTest, KayitliOturumCerezleYuklenir) {
  const std::string id = kaydet(NorvelMap{{"aktifKullaniciID", "65a1b2c3d4e5f60718293a4b"}});

  CerezCtx c(nfsid(id));
  auto o = getir(c);
  EXPECT_FALSE(o->YeniMi());
  EXPECT_EQ(o->ID(), id);
  ASSERT_NE(o->Get("aktifKullaniciID"), nullptr);
  EXPECT_EQ(*o->Get("aktifKullaniciID"), NorvelDeger("65a1b2c3d4e5f60718293a4b"));
  EXPECT_TRUE(c.gonderilen.empty()) << "loading does not renew the cookie";

  // Logout stores null and keeps the session.
  o->Set("aktifKullaniciID", nullptr);
  ASSERT_TRUE(o->Save());
  CerezCtx sonra(nfsid(id));
  auto o2 = getir(sonra);
  EXPECT_EQ(o2->ID(), id);
  ASSERT_NE(o2->Get("aktifKullaniciID"), nullptr);
  EXPECT_TRUE(o2->Get("aktifKullaniciID")->bosMu());
}

TEST_F(OturumTest, KullanilamayanCerezYokSayilir) {
  const std::string gecerli = kaydet(NorvelMap{{"a", "b"}});
  const std::string suresiDolmus = "0f0e0d0c-0b0a-4908-8706-050403020100";
  ASSERT_TRUE(kol_->insertOne(NorvelMap{{"key", OturumAnahtari(suresiDolmus)},
                                        {"value", NorvelIkili{0, norvel::BsonYaz(NorvelMap{{"a", "b"}})}},
                                        {"exp", NorvelTarih{simdiMs() - 1000}}}));
  struct Durum {
    const char* ad;
    std::string cerez;
  };
  const Durum durumlar[] = {
      {"suresi gecmis", suresiDolmus},
      {"hic saklanmamis", "11111111-2222-4333-8444-555555555555"},
      {"bicimsiz", "yok-boyle-bir-oturum"},
      {"buyuk harfli", [&] {
         std::string s = gecerli;
         for (char& ch : s) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
         return s;
       }()},
      {"bos", ""},
  };
  for (const auto& d : durumlar) {
    SCOPED_TRACE(d.ad);
    CerezCtx c(nfsid(d.cerez));
    auto o = getir(c);
    ASSERT_NE(o, nullptr);
    EXPECT_TRUE(o->YeniMi());
    EXPECT_NE(o->ID(), d.cerez);
    EXPECT_TRUE(uuidBicimli(o->ID()));
    EXPECT_EQ(o->Get("a"), nullptr);
  }
}

TEST_F(OturumTest, BozukVeriYuklemeHatasidir) {
  struct Durum {
    const char* ad;
    const char* id;
    NorvelDeger value;
  };
  const std::vector<Durum> durumlar{
      {"ikili degil", "aaaaaaaa-aaaa-4aaa-8aaa-aaaaaaaaaaaa", "metin"},
      {"BSON degil", "bbbbbbbb-bbbb-4bbb-8bbb-bbbbbbbbbbbb", NorvelIkili{0, std::string("\x05\0\0\0", 4)}},
      {"value yok", "cccccccc-cccc-4ccc-8ccc-cccccccccccc", NorvelDeger()},
  };
  for (const auto& d : durumlar) {
    SCOPED_TRACE(d.ad);
    NorvelMap belge{{"key", OturumAnahtari(d.id)}, {"exp", NorvelTarih{simdiMs() + 60'000}}};
    if (!d.value.bosMu()) belge.ekleSona("value", d.value);
    ASSERT_TRUE(kol_->insertOne(belge));
    CerezCtx c(nfsid(d.id));
    auto o = depo_->Getir(c);
    EXPECT_FALSE(o) << "undecodable data is a load failure, not a silent new session";
  }
}

TEST_F(OturumTest, DepolamaOkunamazsaHataDoner) {
  OturumDeposu kopuk(std::make_shared<HataKoleksiyon>(DepoHata{DepoKod::baglanti, 6, "baglanti koptu"}));
  CerezCtx cerezli(nfsid("11111111-2222-4333-8444-555555555555"));
  auto o = kopuk.Getir(cerezli);
  ASSERT_FALSE(o);
  EXPECT_EQ(o.error().mesaj, "baglanti koptu");

  // Without a cookie there is nothing to read: a new session all the same.
  CerezCtx cerezsiz;
  auto yeni = kopuk.Getir(cerezsiz);
  ASSERT_TRUE(yeni);
  auto kayit = (*yeni)->Save();
  EXPECT_FALSE(kayit) << "a failed store is reported to the caller";
}

TEST_F(OturumTest, RegenerateEskiKimligiSilerYenisiniVerir) {
  const std::string eski = kaydet(NorvelMap{{"aktifKullaniciID", nullptr}});
  CerezCtx c(nfsid(eski));
  auto o = getir(c);
  ASSERT_FALSE(o->YeniMi());
  ASSERT_TRUE(o->Regenerate());
  EXPECT_NE(o->ID(), eski);
  EXPECT_TRUE(uuidBicimli(o->ID()));
  EXPECT_EQ(sayi(NorvelMap{{"key", OturumAnahtari(eski)}}), 1) << "the old session stays until the new one is stored";
  EXPECT_TRUE(c.gonderilen.empty());

  o->Set("aktifKullaniciID", "65a1b2c3d4e5f60718293a4b");
  ASSERT_TRUE(o->Save());
  ASSERT_EQ(c.gonderilen.size(), 1u);
  EXPECT_EQ(c.gonderilen[0].substr(0, 6 + 36), "nfsid=" + o->ID());
  EXPECT_EQ(sayi(NorvelMap{{"key", OturumAnahtari(o->ID())}}), 1);
  EXPECT_EQ(sayi(NorvelMap{{"key", OturumAnahtari(eski)}}), 0) << "the old identifier no longer names a session";

  CerezCtx eskiCerez(nfsid(eski));
  auto o2 = getir(eskiCerez);
  EXPECT_TRUE(o2->YeniMi()) << "the known old identifier gives no signed-in session";
  EXPECT_EQ(o2->Get("aktifKullaniciID"), nullptr);

  // On a session that was never stored it only changes the identifier.
  CerezCtx bos;
  auto yeni = getir(bos);
  const std::string ilk = yeni->ID();
  ASSERT_TRUE(yeni->Regenerate());
  EXPECT_NE(yeni->ID(), ilk);
  EXPECT_EQ(sayi(NorvelMap{}), 1);
}

// A save the store refuses after a renewal: the caller keeps the session
// it had (stored, still named by its cookie) and gets no cookie for a
// session that does not exist. The next save that succeeds finishes the
// renewal.
TEST_F(OturumTest, YenilemedenSonraKayitBasarisizsaEskiOturumKalir) {
  auto ariza = std::make_shared<test_destek::ArizaliKoleksiyon>(kol_);
  OturumDeposu arizali(ariza);
  const std::string eski = kaydet(NorvelMap{{"aktifKullaniciID", "65a1b2c3d4e5f60718293a4b"}});
  CerezCtx c(nfsid(eski));
  auto o = arizali.Getir(c);
  ASSERT_TRUE(o);
  ASSERT_TRUE((*o)->Regenerate());
  (*o)->Set("aktifKullaniciID", "75a1b2c3d4e5f60718293a4b");
  ariza->guncellemeHatasi = DepoHata{DepoKod::baglanti, 6, "depo yazilamiyor"};
  EXPECT_FALSE((*o)->Save());
  EXPECT_TRUE(c.gonderilen.empty());
  EXPECT_EQ(ariza->silmeSayisi, 0);
  CerezCtx eskiCerez(nfsid(eski));
  auto kalan = getir(eskiCerez);
  ASSERT_NE(kalan->Get("aktifKullaniciID"), nullptr);
  EXPECT_EQ(*kalan->Get("aktifKullaniciID"), NorvelDeger("65a1b2c3d4e5f60718293a4b"));

  ariza->guncellemeHatasi.reset();
  ASSERT_TRUE((*o)->Save());
  EXPECT_EQ(c.gonderilen.size(), 1u);
  EXPECT_EQ(sayi(NorvelMap{{"key", OturumAnahtari(eski)}}), 0);
  EXPECT_EQ(sayi(NorvelMap{{"key", OturumAnahtari((*o)->ID())}}), 1);
}

// A fresh session for a request whose stored one could not be loaded: a new
// identifier, and the undecodable one is deleted by the first save.
TEST_F(OturumTest, YeniOturumYuklenemeyeninYerineGecer) {
  const std::string bozuk = "eeeeeeee-eeee-4eee-8eee-eeeeeeeeeeee";
  ASSERT_TRUE(kol_->insertOne(NorvelMap{{"key", OturumAnahtari(bozuk)}, {"value", "ikili degil"}}));
  CerezCtx c(nfsid(bozuk));
  ASSERT_FALSE(depo_->Getir(c));
  auto o = depo_->Yeni(c);
  ASSERT_NE(o, nullptr);
  EXPECT_TRUE(o->YeniMi());
  EXPECT_NE(o->ID(), bozuk);
  EXPECT_EQ(sayi(NorvelMap{{"key", OturumAnahtari(bozuk)}}), 1) << "nothing is touched before a save";
  o->Set("aktifKullaniciID", "65a1b2c3d4e5f60718293a4b");
  ASSERT_TRUE(o->Save());
  EXPECT_EQ(sayi(NorvelMap{{"key", OturumAnahtari(bozuk)}}), 0);
  CerezCtx yeniCerez(nfsid(o->ID()));
  auto okunan = getir(yeniCerez);
  ASSERT_NE(okunan->Get("aktifKullaniciID"), nullptr);
}

TEST_F(OturumTest, OturumYenidenBaslatmadanSonraKalir) {
  const std::string id = kaydet(NorvelMap{{"aktifKullaniciID", "65a1b2c3d4e5f60718293a4b"}});
  kapat();
  ac();
  CerezCtx c(nfsid(id));
  auto o = getir(c);
  EXPECT_FALSE(o->YeniMi());
  ASSERT_NE(o->Get("aktifKullaniciID"), nullptr);
  EXPECT_EQ(*o->Get("aktifKullaniciID"), NorvelDeger("65a1b2c3d4e5f60718293a4b"));
}

TEST_F(OturumTest, IndexlerTekilAnahtariKorurVeTekrarKurulabilir) {
  ASSERT_TRUE(depo_->IndexleriOlustur()) << "a restart creates them again without harm";
  const std::string id = kaydet(NorvelMap{});
  auto ikinci = kol_->insertOne(NorvelMap{{"key", OturumAnahtari(id)}});
  ASSERT_FALSE(ikinci);
  EXPECT_EQ(ikinci.error().kod, DepoKod::cakisma);
}

TEST_F(OturumTest, SuresizKayitGecerlidir) {
  const std::string id = "dddddddd-dddd-4ddd-8ddd-dddddddddddd";
  ASSERT_TRUE(kol_->insertOne(
      NorvelMap{{"key", OturumAnahtari(id)}, {"value", NorvelIkili{0, norvel::BsonYaz(NorvelMap{{"a", std::int32_t{1}}})}}}));
  CerezCtx c(nfsid(id));
  auto o = getir(c);
  EXPECT_FALSE(o->YeniMi());
  ASSERT_NE(o->Get("a"), nullptr);
  EXPECT_EQ(*o->Get("a"), NorvelDeger(std::int32_t{1}));
}

TEST_F(OturumTest, KimlikDepodaAcikDurmaz) {
  const std::string kullanici = "65a1b2c3d4e5f60718293a4b";
  const std::string id = kaydet(NorvelMap{{"aktifKullaniciID", kullanici}});
  EXPECT_EQ(sayi(NorvelMap{{"key", id}}), 0) << "the id itself is never stored";
  auto belgeler = kol_->find(NorvelMap{}, BulSecenek{});
  ASSERT_TRUE(belgeler);
  ASSERT_EQ(belgeler->size(), 1u);
  const NorvelMap& b = belgeler->front();
  const std::string* anahtar = b.bul("key")->metin();
  ASSERT_NE(anahtar, nullptr);
  EXPECT_EQ(anahtar->size(), 64u);
  EXPECT_EQ(anahtar->find(id), std::string::npos);
  // SHA-256 of the text "abc", a published test vector.
  EXPECT_EQ(OturumAnahtari("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  ASSERT_NE(b.bul("kullanici"), nullptr);
  EXPECT_EQ(*b.bul("kullanici"), NorvelDeger(kullanici));

  // Signed out, the document no longer names the user.
  CerezCtx c(nfsid(id));
  auto o = getir(c);
  o->Set("aktifKullaniciID", nullptr);
  ASSERT_TRUE(o->Save());
  EXPECT_EQ(sayi(NorvelMap{{"kullanici", kullanici}}), 0);
  EXPECT_EQ(sayi(NorvelMap{}), 1);
}

TEST_F(OturumTest, EskiBicimliOturumlarBaslangictaSilinir) {
  // A session stored under its id in clear, as an older server kept it.
  const std::string eski = "eeeeeeee-eeee-4eee-8eee-eeeeeeeeeeee";
  ASSERT_TRUE(kol_->insertOne(NorvelMap{{"key", eski},
                                        {"value", NorvelIkili{0, norvel::BsonYaz(NorvelMap{{"aktifKullaniciID", "x"}})}},
                                        {"exp", NorvelTarih{simdiMs() + 60'000}}}));
  const std::string yeni = kaydet(NorvelMap{{"a", std::int32_t{1}}});
  CerezCtx eskiCerez(nfsid(eski));
  EXPECT_TRUE(getir(eskiCerez)->YeniMi()) << "an id stored in clear signs nobody in";
  kapat();
  ac();
  EXPECT_EQ(sayi(NorvelMap{{"key", eski}}), 0);
  EXPECT_EQ(sayi(NorvelMap{{"key", OturumAnahtari(yeni)}}), 1);
}

TEST_F(OturumTest, KullanicininOturumlariBiter) {
  const std::string ali = "65a1b2c3d4e5f60718293a4b";
  const std::string veli = "75a1b2c3d4e5f60718293a4c";
  const std::string aliBir = kaydet(NorvelMap{{"aktifKullaniciID", ali}});
  const std::string aliIki = kaydet(NorvelMap{{"aktifKullaniciID", ali}});
  const std::string aliUc = kaydet(NorvelMap{{"aktifKullaniciID", ali}});
  const std::string veliBir = kaydet(NorvelMap{{"aktifKullaniciID", veli}});

  auto biten = depo_->KullaniciOturumlariniBitir(ali, aliBir);
  ASSERT_TRUE(biten) << biten.error().mesaj;
  EXPECT_EQ(*biten, 2);
  struct Durum {
    const std::string* id;
    bool yasiyor;
  };
  const Durum kDurumlar[] = {{&aliBir, true}, {&aliIki, false}, {&aliUc, false}, {&veliBir, true}};
  for (const auto& d : kDurumlar) {
    SCOPED_TRACE(*d.id);
    CerezCtx c(nfsid(*d.id));
    EXPECT_EQ(!getir(c)->YeniMi(), d.yasiyor);
  }
  auto hepsi = depo_->KullaniciOturumlariniBitir(ali, "");
  ASSERT_TRUE(hepsi);
  EXPECT_EQ(*hepsi, 1);
  EXPECT_EQ(sayi(NorvelMap{}), 1) << "only the other user's session is left";
}

}  // namespace
}  // namespace norvel_mongo
