#include "sistem/norvel_ctx/norvel_ctx.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <memory>

#include "sistem/norvel_ctx/norvel_cevap/norvel_cevap.h"
#include "sistem/norvel_ctx/test_destek/sahte_ctx.h"
#include "sistem/norvel_mongo/norvel_mongo.h"

namespace {

namespace fs = std::filesystem;
using norvel::NorvelDeger;
using norvel::NorvelListe;
using norvel::NorvelMap;
using norvel_test_destek::SahteCtx;

// ---------------------------------------------------------------- body parser

struct GovdeDurumu {
  const char* ad;
  const char* sorgu;  // the query's req_body ("" : absent)
  const char* form;   // the form's req_body
  const char* govde;
  const char* tip;
  std::optional<NorvelDeger> json;        // nullopt: "json" absent
  std::optional<NorvelListe> jsonArray;   // nullopt: "jsonArray" absent
};

TEST(GovdeAyristirici, Kurallar) {
  const NorvelMap bir{{"a", NorvelDeger(1.0)}};
  const GovdeDurumu durumlar[] = {
      {"nesne", "", "", R"({"a":1})", "Object", NorvelDeger(bir), std::nullopt},
      {"bos nesne", "", "", "{}", "Object", NorvelDeger(NorvelMap{}), std::nullopt},
      {"ayni anahtar: sonuncusu", "", "", R"({"a":2,"a":1})", "Object", NorvelDeger(bir), std::nullopt},
      {"dizi", "", "", R"([{"a":1},2])", "Array", std::nullopt, NorvelListe{NorvelDeger(bir), NorvelDeger(2.0)}},
      {"bos dizi", "", "", "[]", "Array", std::nullopt, NorvelListe{}},
      {"metin", "", "", R"("merhaba")", "Diger", NorvelDeger("merhaba"), std::nullopt},
      {"sayi", "", "", "2.5", "Diger", NorvelDeger(2.5), std::nullopt},
      {"mantiksal", "", "", "false", "Diger", NorvelDeger(false), std::nullopt},
      {"null", "", "", "null", "Diger", std::nullopt, std::nullopt},
      {"nesneden sonra metin", "", "", R"({"a":1} x)", "Diger", std::nullopt, std::nullopt},
      {"bozuk", "", "", R"({"a":)", "Diger", std::nullopt, std::nullopt},
      {"bos govde", "", "", "", "Diger", std::nullopt, std::nullopt},
      {"yalniz bosluk", "", "", "  \n", "Diger", std::nullopt, std::nullopt},
      {"sorgu govdeye ustun", R"({"a":1})", "", R"({"b":2})", "Object", NorvelDeger(bir), std::nullopt},
      {"sorgu forma ustun", R"({"a":1})", R"([1])", "", "Object", NorvelDeger(bir), std::nullopt},
      {"form govdeye ustun", "", R"({"a":1})", R"([1])", "Object", NorvelDeger(bir), std::nullopt},
      // A broken req_body is still the chosen text: the raw body is not read.
      {"bozuk sorgu govdeyi gizler", "{", "", R"({"b":2})", "Diger", std::nullopt, std::nullopt},
  };
  for (const auto& d : durumlar) {
    SCOPED_TRACE(d.ad);
    SahteCtx c;
    if (*d.sorgu) c.sorgu["req_body"] = d.sorgu;
    if (*d.form) c.form["req_body"] = d.form;
    c.govde = d.govde;
    bool sonrakiCalisti = false;
    c.zincir = {norvel_ctx::AraIsleyici, [&](web::Ctx&) -> web::HataOpt {
                  sonrakiCalisti = true;
                  return std::nullopt;
                }};
    EXPECT_EQ(c.calistir(), std::nullopt);
    EXPECT_TRUE(sonrakiCalisti);

    const auto* tip = c.LocalAs<std::string>("jsonTip");
    ASSERT_NE(tip, nullptr);
    EXPECT_EQ(*tip, d.tip);
    const auto* json = c.LocalAs<NorvelDeger>("json");
    if (d.json) {
      ASSERT_NE(json, nullptr);
      EXPECT_EQ(*json, *d.json);
    } else {
      EXPECT_EQ(c.Local("json"), nullptr);
    }
    const auto* dizi = c.LocalAs<NorvelListe>("jsonArray");
    if (d.jsonArray) {
      ASSERT_NE(dizi, nullptr);
      EXPECT_EQ(*dizi, *d.jsonArray);
    } else {
      EXPECT_EQ(c.Local("jsonArray"), nullptr);
    }
  }
}

// A body that does not fit into the memory budget ends the chain here: in
// the envelope where the finisher would wrap the answer, as the framework's
// error elsewhere. The parsed form is reserved before it is built.
TEST(GovdeAyristirici, BellekButcesi) {
  using web::BellekDurumu;
  struct Durum {
    const char* ad;
    const char* method;
    const char* path;
    web::HataOpt govdeHatasi;
    std::optional<BellekDurumu> bellekCevabi;
    int durum;        // the answer's status
    bool zarf;        // written as the envelope (else returned as an error)
  };
  const web::Hata k503{503, "Service Unavailable"};
  const web::Hata k413{413, "Request Entity Too Large"};
  const Durum durumlar[] = {
      {"okunmamis govde 503 zarfli", "POST", "/finans/kayit/ekle", k503, std::nullopt, 503, true},
      {"okunmamis govde 413 napi", "POST", "/napi/x", k413, std::nullopt, 413, true},
      {"okunmamis govde 503 zarfsiz", "POST", "/baska", k503, std::nullopt, 503, false},
      {"okunmamis govde GET finans zarfsiz", "GET", "/finans/x", k413, std::nullopt, 413, false},
      {"ayristirilmis hali yer yok", "POST", "/finans/kayit/listele", std::nullopt, BellekDurumu::yetersiz, 503, true},
      {"ayristirilmis hali butceden buyuk", "POST", "/baska", std::nullopt, BellekDurumu::asiri, 413, false},
  };
  for (const auto& d : durumlar) {
    SCOPED_TRACE(d.ad);
    SahteCtx c;
    c.method = d.method;
    c.path = d.path;
    c.govde = R"({"a":[1,2,3]})";
    c.govdeHatasi = d.govdeHatasi;
    c.bellekCevabi = d.bellekCevabi;
    bool sonrakiCalisti = false;
    c.zincir = {norvel_ctx::AraIsleyici, [&](web::Ctx&) -> web::HataOpt {
                  sonrakiCalisti = true;
                  return std::nullopt;
                }};
    const web::HataOpt h = c.calistir();
    EXPECT_FALSE(sonrakiCalisti);
    EXPECT_EQ(c.Local("json"), nullptr);
    EXPECT_EQ(c.ResponseHeader("Retry-After"), d.durum == 503 ? "1" : "");
    if (!d.zarf) {
      ASSERT_TRUE(h);
      EXPECT_EQ(h->durum, d.durum);
      EXPECT_EQ(h->mesaj, d.durum == 503 ? "Service Unavailable" : "Request Entity Too Large");
      continue;
    }
    EXPECT_EQ(h, std::nullopt);
    EXPECT_EQ(c.durum, d.durum);
    EXPECT_EQ(c.ResponseHeader("Content-Type"), "application/json");
    const std::string kayit = d.durum == 503 ? norvel_hata::YeniHataSunucuMesgul().ToJson()
                                             : norvel_hata::YeniHataIstekCokBuyuk().ToJson();
    EXPECT_EQ(c.yanitGovdesi, R"({"durum":{"kodu":)" + std::to_string(d.durum) +
                                  R"(,"tamamlandi":false,"mesaj":")" +
                                  (d.durum == 503 ? "Service Unavailable" : "Request Entity Too Large") +
                                  R"(","hata":true,"hatalar":[)" + kayit + R"(]},"sonuc":null})");
  }

  // Granted: the estimate covers at least the elements, and the chain goes on.
  SahteCtx c;
  std::string dizi = "[0";
  for (int i = 1; i < 1000; ++i) dizi += ",0";
  c.govde = dizi + "]";
  c.zincir = {norvel_ctx::AraIsleyici};
  c.rotaVar = true;
  EXPECT_EQ(c.calistir(), std::nullopt);
  EXPECT_GE(c.ayrilanBellek, 1000 * sizeof(NorvelDeger));
  ASSERT_NE(c.LocalAs<NorvelListe>("jsonArray"), nullptr);
  EXPECT_EQ(c.LocalAs<NorvelListe>("jsonArray")->size(), 1000u);
}

// ------------------------------------------------------------ context builder

class SahteOturum : public norvel_mongo::Oturum {
 public:
  const std::string& ID() const noexcept override { return id_; }
  bool YeniMi() const noexcept override { return true; }
  const NorvelDeger* Get(std::string_view anahtar) const noexcept override { return veri_.bul(anahtar); }
  void Set(std::string_view anahtar, NorvelDeger deger) override { veri_.ayarla(anahtar, std::move(deger)); }
  norvel_mongo::Expected<depo::Bos> Regenerate() override { return depo::Bos{}; }
  norvel_mongo::Expected<depo::Bos> Save() override { return depo::Bos{}; }

 private:
  std::string id_ = "sahte";
  NorvelMap veri_;
};

TEST(BaglamKurucu, OturumVeKullanici) {
  struct Durum {
    const char* ad;
    bool sessionYereli;   // anything stored under "session"
    bool oturumVar;       // a non-empty pointer stored
    std::optional<NorvelDeger> kimlik;
    const char* beklenenKimlik;
  };
  const Durum durumlar[] = {
      {"oturum yereli yok", false, false, std::nullopt, ""},
      {"bos oturum isaretcisi", true, false, std::nullopt, ""},
      {"anahtarsiz oturum", true, true, std::nullopt, ""},
      {"metin kimlik", true, true, NorvelDeger("65a1b2c3d4e5f60718293a4b"), "65a1b2c3d4e5f60718293a4b"},
      {"cikistan sonra null", true, true, NorvelDeger(), ""},
      {"metin olmayan kimlik", true, true, NorvelDeger(5.0), ""},
  };
  for (const auto& d : durumlar) {
    SCOPED_TRACE(d.ad);
    SahteCtx c;
    std::shared_ptr<norvel_mongo::Oturum> oturum;
    if (d.oturumVar) {
      oturum = std::make_shared<SahteOturum>();
      if (d.kimlik) oturum->Set("aktifKullaniciID", *d.kimlik);
    }
    if (d.sessionYereli) c.SetLocal("session", oturum);
    c.zincir = {norvel_ctx::araIsleyici};
    c.rotaVar = true;
    EXPECT_EQ(c.calistir(), std::nullopt);

    norvel_ctx::NorvelCtx& ctx = norvel_ctx::CtxAl(c);
    EXPECT_EQ(ctx.AktifKullaniciId, d.beklenenKimlik);
    EXPECT_EQ(ctx.Sezon, oturum);
    // The context's envelope is the very object under "Cevap".
    EXPECT_EQ(ctx.Cevap.get(), &norvel_ctx::CevapAl(c));
    EXPECT_EQ(ctx.Cevap->Json(),
              R"({"durum":{"kodu":null,"tamamlandi":false,"mesaj":"","hata":false,"hatalar":null},"sonuc":null})");
    EXPECT_TRUE(ctx.Koleksiyon && ctx.FinansKoleksiyon && ctx.EkleYadaGuncelle);
  }
}

TEST(BaglamKurucu, IstekKaydiGovdeAyristiricidanGelir) {
  SahteCtx c;
  c.path = "/napi/komut";
  c.govde = R"({"sistemId":"65A1B2C3D4E5F60718293A4B"})";
  c.basliklar["X-Forwarded-For"] = "203.0.113.7, 10.0.0.1";
  c.zincir = {norvel_ctx::AraIsleyici, norvel_ctx::araIsleyici};
  c.rotaVar = true;
  EXPECT_EQ(c.calistir(), std::nullopt);

  const norvel_ctx::NorvelIstek& istek = *norvel_ctx::CtxAl(c).Istek;
  ASSERT_TRUE(istek.Json.has_value());
  // No identifier is converted before the handler asks for it.
  EXPECT_EQ(*istek.Json, (NorvelMap{{"sistemId", NorvelDeger("65A1B2C3D4E5F60718293A4B")}}));
  EXPECT_EQ(istek.JsonTip, "Object");
  EXPECT_EQ(istek.Ip, "203.0.113.7");
  EXPECT_EQ(istek.NapiKomut, "/komut");
  ASSERT_NE(c.LocalAs<std::string>("ip_adresi"), nullptr);
  EXPECT_EQ(*c.LocalAs<std::string>("ip_adresi"), "203.0.113.7");
}

// The session is read when a handler first asks for the context, once, and
// never for a route that does not ask (GET /health).
TEST(BaglamKurucu, OturumIlkCtxAlIleBirKezOkunur) {
  const fs::path dizin = fs::temp_directory_path() / ("norvel_ctx_oturum_" + std::to_string(::getpid()));
  fs::remove_all(dizin);
  {
    auto istemci = norvel_mongo::IstemciOlustur("gomulu:" + dizin.string());
    ASSERT_TRUE(istemci.has_value()) << istemci.error().mesaj;
    auto kol = (*istemci)->koleksiyon("test", "oturumlar");
    auto deposu = std::make_unique<norvel_mongo::OturumDeposu>(kol);
    ASSERT_TRUE(deposu->IndexleriOlustur().has_value());
    SahteCtx kayit;
    auto oturum = deposu->Yeni(kayit);
    oturum->Set("aktifKullaniciID", NorvelDeger("65a1b2c3d4e5f60718293a4b"));
    ASSERT_TRUE(oturum->Save().has_value());
    const std::string id = oturum->ID();
    norvel_mongo::OturumDeposuAyarla(std::move(deposu));

    SahteCtx c;
    c.cerezler["nfsid"] = id;
    c.SetLocal("sessionPending", true);  // what the session middleware leaves
    c.zincir = {norvel_ctx::araIsleyici};
    c.rotaVar = true;
    EXPECT_EQ(c.calistir(), std::nullopt);
    EXPECT_EQ(c.Local("session"), nullptr) << "the builder alone must not read the session";
    EXPECT_EQ(c.Local("NorvelCtx"), nullptr);

    norvel_ctx::NorvelCtx& ctx = norvel_ctx::CtxAl(c);
    EXPECT_EQ(ctx.AktifKullaniciId, "65a1b2c3d4e5f60718293a4b");
    ASSERT_NE(c.LocalAs<std::shared_ptr<norvel_mongo::Oturum>>("session"), nullptr);
    // Deleting the stored session now changes nothing for this request: the
    // second CtxAl gives the same context without reading again.
    ASSERT_TRUE(kol->deleteMany(NorvelMap{}).has_value());
    EXPECT_EQ(&norvel_ctx::CtxAl(c), &ctx);
    EXPECT_EQ(ctx.Sezon->ID(), id);

    // Without the middleware no session is looked up at all.
    SahteCtx yalin;
    yalin.cerezler["nfsid"] = id;
    yalin.zincir = {norvel_ctx::araIsleyici};
    yalin.rotaVar = true;
    EXPECT_EQ(yalin.calistir(), std::nullopt);
    EXPECT_EQ(norvel_ctx::CtxAl(yalin).Sezon, nullptr);
    norvel_mongo::OturumDeposuAyarla(nullptr);
  }
  fs::remove_all(dizin);
}

TEST(BaglamKurucu, KurucuOlmadanErisimIstisnadir) {
  SahteCtx c;
  EXPECT_THROW(norvel_ctx::CtxAl(c), std::logic_error);
  EXPECT_THROW(norvel_ctx::CevapAl(c), std::logic_error);
}

TEST(JsonYaz, ZarfiGovdeYapar) {
  SahteCtx c;
  c.durum = 404;
  norvel_ctx::NorvelCevap cevap;
  cevap.AyarlaDurumKodu(404);
  EXPECT_EQ(norvel_ctx::JsonYaz(c, cevap), std::nullopt);
  EXPECT_EQ(c.yanitGovdesi, cevap.Json());
  EXPECT_EQ(c.ResponseHeader("Content-Type"), "application/json");
  EXPECT_EQ(c.durum, 404);
}

// Behind the finisher the handler's JsonYaz of the request's envelope writes
// nothing: the finisher writes the body once, from the settled envelope.
// Another envelope is still written at once.
TEST(JsonYaz, SarmalayiciArkasindaZarfBirKezYazilir) {
  for (bool kendiZarfi : {true, false}) {
    SCOPED_TRACE(kendiZarfi ? "istegin zarfi" : "baska zarf");
    SahteCtx c;
    c.path = "/finans/x";
    norvel_ctx::NorvelCevap baska;
    int isleyicidekiGonderim = -1;
    c.zincir = {norvel_cevap::KureselAraIsleyici, norvel_ctx::araIsleyici, [&](web::Ctx& ic) -> web::HataOpt {
                  ic.Status(201);
                  norvel_ctx::NorvelCevap& cevap = kendiZarfi ? norvel_ctx::CevapAl(ic) : baska;
                  cevap.Sonuc = NorvelDeger("tamam");
                  norvel_ctx::JsonYaz(ic, cevap);
                  isleyicidekiGonderim = c.gonderimSayisi;
                  return std::nullopt;
                }};
    c.rotaVar = true;
    EXPECT_EQ(c.calistir(), std::nullopt);
    EXPECT_EQ(isleyicidekiGonderim, kendiZarfi ? 0 : 1);
    EXPECT_EQ(c.gonderimSayisi, kendiZarfi ? 1 : 2);
    // Either way the client gets the request's envelope, settled.
    EXPECT_EQ(c.yanitGovdesi, norvel_ctx::CevapAl(c).Json());
    EXPECT_TRUE(norvel_ctx::CevapAl(c).Durum.Tamamlandi);
  }
}

// -------------------------------------------------------------- upsert helper

// Runs against the embedded store, the same engine the server uses.
class EkleYadaGuncelleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dizin_ = fs::temp_directory_path() / ("norvel_ctx_test_" + std::to_string(::getpid()) + "_" +
                                          ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dizin_);
    auto istemci = norvel_mongo::IstemciOlustur("gomulu:" + dizin_.string());
    ASSERT_TRUE(istemci.has_value()) << istemci.error().mesaj;
    istemci_ = std::move(*istemci);
    kol_ = istemci_->koleksiyon("test", "belgeler");
    ASSERT_NE(kol_, nullptr);
  }
  void TearDown() override {
    kol_.reset();
    istemci_.reset();
    fs::remove_all(dizin_);
  }
  std::vector<NorvelMap> hepsi() {
    auto belgeler = kol_->find(NorvelMap{}, norvel_mongo::BulSecenek{NorvelMap{{"_id", NorvelDeger(1.0)}}});
    EXPECT_TRUE(belgeler.has_value());
    return belgeler ? *belgeler : std::vector<NorvelMap>{};
  }

  fs::path dizin_;
  std::unique_ptr<norvel_mongo::Istemci> istemci_;
  norvel_mongo::KoleksiyonPtr kol_;
};

TEST_F(EkleYadaGuncelleTest, DesteklenmeyenDegerler) {
  struct Durum {
    NorvelDeger veri;
    const char* hata;
  };
  const Durum durumlar[] = {
      {NorvelDeger("metin"), "desteklenmeyen veri tipi: text"},
      {NorvelDeger(5.0), "desteklenmeyen veri tipi: number"},
      {NorvelDeger(true), "desteklenmeyen veri tipi: boolean"},
      {NorvelDeger(), "desteklenmeyen veri tipi: null"},
      {NorvelDeger(NorvelListe{NorvelDeger(NorvelListe{})}), "liste icindeki 0. eleman map degil: list"},
  };
  for (const auto& d : durumlar) {
    SCOPED_TRACE(d.hata);
    auto sonuc = norvel_ctx::EkleYadaGuncelle(kol_, d.veri);
    ASSERT_FALSE(sonuc.has_value());
    EXPECT_EQ(sonuc.error(), d.hata);
  }
  EXPECT_TRUE(hepsi().empty());
}

TEST_F(EkleYadaGuncelleTest, ListedeMapOlmayanElemandaDurur) {
  NorvelListe liste{NorvelDeger(NorvelMap{{"_id", NorvelDeger("a")}, {"x", NorvelDeger(1.0)}}), NorvelDeger(5.0),
                    NorvelDeger(NorvelMap{{"_id", NorvelDeger("c")}})};
  auto sonuc = norvel_ctx::EkleYadaGuncelle(kol_, NorvelDeger(liste));
  ASSERT_FALSE(sonuc.has_value());
  EXPECT_EQ(sonuc.error(), "liste icindeki 1. eleman map degil: number");
  // The element before the failure stays written, the one after is not.
  auto belgeler = hepsi();
  ASSERT_EQ(belgeler.size(), 1u);
  EXPECT_EQ(belgeler[0], (NorvelMap{{"_id", NorvelDeger("a")}, {"x", NorvelDeger(1.0)}}));
}

TEST_F(EkleYadaGuncelleTest, IdsizNesneHerSeferindeYeniBelge) {
  NorvelDeger nesne(NorvelMap{{"ad", NorvelDeger("kasa")}});
  for (int i = 0; i < 2; ++i) {
    auto sonuc = norvel_ctx::EkleYadaGuncelle(kol_, nesne);
    ASSERT_TRUE(sonuc.has_value()) << sonuc.error();
    ASSERT_EQ(sonuc->size(), 1u);
    EXPECT_EQ((*sonuc)[0].eslesen, 0);
    EXPECT_EQ((*sonuc)[0].eklenen, 1);
    ASSERT_TRUE((*sonuc)[0].eklenenId.has_value());
    EXPECT_NE((*sonuc)[0].eklenenId->oid(), nullptr);
  }
  auto belgeler = hepsi();
  ASSERT_EQ(belgeler.size(), 2u);
  EXPECT_NE(*belgeler[0].bul("_id"), *belgeler[1].bul("_id"));
  EXPECT_EQ(*belgeler[1].bul("ad"), NorvelDeger("kasa"));
}

TEST_F(EkleYadaGuncelleTest, VarOlanIdAlanlariEzerDigerleriKalir) {
  ASSERT_TRUE(kol_->insertOne(NorvelMap{{"_id", NorvelDeger("k1")}, {"a", NorvelDeger(1.0)}, {"b", NorvelDeger(2.0)}})
                  .has_value());
  NorvelListe liste{NorvelDeger(NorvelMap{{"_id", NorvelDeger("k1")}, {"a", NorvelDeger(9.0)}}),
                    NorvelDeger(NorvelMap{{"_id", NorvelDeger("k2")}, {"c", NorvelDeger("yeni")}})};
  auto sonuc = norvel_ctx::EkleYadaGuncelle(kol_, NorvelDeger(liste));
  ASSERT_TRUE(sonuc.has_value()) << sonuc.error();
  ASSERT_EQ(sonuc->size(), 2u);
  EXPECT_EQ((*sonuc)[0].eslesen, 1);
  EXPECT_EQ((*sonuc)[0].degisen, 1);
  EXPECT_EQ((*sonuc)[0].eklenen, 0);
  EXPECT_EQ((*sonuc)[1].eslesen, 0);
  EXPECT_EQ((*sonuc)[1].eklenen, 1);
  EXPECT_EQ((*sonuc)[1].eklenenId, NorvelDeger("k2"));

  auto belgeler = hepsi();
  ASSERT_EQ(belgeler.size(), 2u);
  EXPECT_EQ(*belgeler[0].bul("a"), NorvelDeger(9.0));
  EXPECT_EQ(*belgeler[0].bul("b"), NorvelDeger(2.0));
  EXPECT_EQ(*belgeler[1].bul("c"), NorvelDeger("yeni"));
}

TEST_F(EkleYadaGuncelleTest, OnaltilikMetinIdDonusturulmez) {
  const std::string hex = "65a1b2c3d4e5f60718293a4b";
  auto oid = norvel::ObjectId::HexOku(hex);
  ASSERT_TRUE(oid.has_value());
  ASSERT_TRUE(kol_->insertOne(NorvelMap{{"_id", NorvelDeger(*oid)}}).has_value());
  auto sonuc = norvel_ctx::updateOrInsertOne(kol_, NorvelMap{{"_id", NorvelDeger(hex)}, {"a", NorvelDeger(1.0)}});
  ASSERT_TRUE(sonuc.has_value()) << sonuc.error();
  EXPECT_EQ(sonuc->eslesen, 0);
  EXPECT_EQ(sonuc->eklenen, 1);
  EXPECT_EQ(hepsi().size(), 2u);
}

TEST_F(EkleYadaGuncelleTest, BosListeBosSonuc) {
  auto sonuc = norvel_ctx::EkleYadaGuncelle(kol_, NorvelDeger(NorvelListe{}));
  ASSERT_TRUE(sonuc.has_value()) << sonuc.error();
  EXPECT_TRUE(sonuc->empty());
}

TEST_F(EkleYadaGuncelleTest, VeritabaniHatasiSirayla) {
  // "$set" refuses a field name that begins with "$".
  NorvelListe liste{NorvelDeger(NorvelMap{{"_id", NorvelDeger("a")}}),
                    NorvelDeger(NorvelMap{{"_id", NorvelDeger("b")}, {"$bozuk", NorvelDeger(1.0)}})};
  auto sonuc = norvel_ctx::EkleYadaGuncelle(kol_, NorvelDeger(liste));
  ASSERT_FALSE(sonuc.has_value());
  const std::string onek = "1. kayit islenirken hata: ";
  EXPECT_EQ(sonuc.error().substr(0, onek.size()), onek);
  EXPECT_GT(sonuc.error().size(), onek.size());
  EXPECT_EQ(hepsi().size(), 1u);

  auto tek = norvel_ctx::EkleYadaGuncelle(kol_, NorvelDeger(NorvelMap{{"$bozuk", NorvelDeger(1.0)}}));
  ASSERT_FALSE(tek.has_value());
  // A single object's error comes back unchanged, without a position.
  EXPECT_EQ(onek + tek.error(), sonuc.error());
}

TEST(EkleYadaGuncelle, KoleksiyonYoksaHata) {
  auto sonuc = norvel_ctx::EkleYadaGuncelle(nullptr, NorvelDeger(NorvelMap{}));
  EXPECT_FALSE(sonuc.has_value());
}

}  // namespace
