#pragma once
// Running a handler in a unit test: a store of its own (the embedded driver in
// a temporary directory, published as the process's client), a recording
// session, and the real body parser and context builder in front of the
// handler. What the handler stored is read back straight from the store.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <map>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "sistem/parola/parola.h"
#include "sistem/norvel_ctx/norvel_ctx.h"
#include "sistem/norvel_ctx/test_destek/sahte_ctx.h"
#include "norvel_map/json.h"
#include "sistem/norvel_mongo/norvel_mongo.h"
#include "sistem/norvel_mongo/test_destek/arizali_koleksiyon.h"

namespace finans_test_destek {

// A session that records what handlers do to it, in order: "Regenerate",
// "Set <key>=<value as JSON>", "Save".
class KayitliOturum : public norvel_mongo::Oturum {
 public:
  explicit KayitliOturum(std::string id = "oturum-1") : id_(std::move(id)) {}

  bool yenilemeBasarisiz = false;  // Regenerate fails (and keeps the id)
  bool kaydetmeBasarisiz = false;  // Save fails
  std::vector<std::string> olaylar;

  const std::string& ID() const noexcept override { return id_; }
  bool YeniMi() const noexcept override { return false; }
  const norvel::NorvelDeger* Get(std::string_view anahtar) const noexcept override { return veri_.bul(anahtar); }
  void Set(std::string_view anahtar, norvel::NorvelDeger deger) override {
    olaylar.push_back("Set " + std::string(anahtar) + "=" + norvel::JsonYaz(deger));
    veri_.ayarla(anahtar, std::move(deger));
  }
  norvel_mongo::Expected<depo::Bos> Regenerate() override {
    olaylar.push_back("Regenerate");
    if (yenilemeBasarisiz) return depo::DepoHata{depo::DepoKod::baglanti, 6, "oturum silinemedi"};
    id_ += "-yeni";
    return depo::Bos{};
  }
  norvel_mongo::Expected<depo::Bos> Save() override {
    olaylar.push_back("Save");
    if (kaydetmeBasarisiz) return depo::DepoHata{depo::DepoKod::baglanti, 6, "oturum kaydedilemedi"};
    return depo::Bos{};
  }

 private:
  std::string id_;
  norvel::NorvelMap veri_;
};

// The embedded store in a fresh directory, published through IstemciAyarla
// with the indexes of start-up; removed again at the end of the test. Every
// collection handle goes through a fault-injecting wrapper (ariza) that
// passes everything on until a test sets a fault. With `oturumDeposu` the
// session store over the same store is published too (GetSession).
class GeciciDepo {
 public:
  explicit GeciciDepo(bool oturumDeposu = false) {
    dizin_ = (std::filesystem::temp_directory_path() / "norvel_isleyici_XXXXXX").string();
    if (::mkdtemp(dizin_.data()) == nullptr) throw std::runtime_error("gecici dizin olusturulamadi");
    auto istemci = norvel_mongo::IstemciOlustur("gomulu:" + dizin_);
    if (!istemci) throw std::runtime_error("depo acilamadi: " + istemci.error().mesaj);
    auto arizali = std::make_unique<norvel_mongo::test_destek::ArizaliIstemci>(std::move(*istemci));
    arizali_ = arizali.get();
    norvel_mongo::IstemciAyarla(std::move(arizali), "norvel_test");
    ::unsetenv("finans_koleksiyon");
    norvel_mongo::ensureIndexes();
    // Small hashing costs: the cost is not what handler tests look at.
    parola::Ayar p;
    const char* anahtar = std::getenv("sifreleme_kiliti");
    p.anahtar = anahtar && *anahtar ? anahtar : "isleyici-testi";
    p.maliyet = parola::Maliyet{64, 1, 1};
    p.esZamanli = 4;
    p.bekleyebilen = 64;
    if (auto hata = parola::Kur(std::move(p))) throw std::runtime_error(*hata);
    if (oturumDeposu) {
      auto d = std::make_unique<norvel_mongo::OturumDeposu>(
          norvel_mongo::GetCollection(std::string(norvel_mongo::kOturumKoleksiyonu)));
      if (!d->IndexleriOlustur()) throw std::runtime_error("oturum indexleri kurulamadi");
      norvel_mongo::OturumDeposuAyarla(std::move(d));
    }
  }
  ~GeciciDepo() {
    norvel_mongo::OturumDeposuAyarla(nullptr);
    norvel_mongo::IstemciAyarla(nullptr, "");
    std::error_code hata;
    std::filesystem::remove_all(dizin_, hata);
  }
  GeciciDepo(const GeciciDepo&) = delete;
  GeciciDepo& operator=(const GeciciDepo&) = delete;

  // The wrapper of collection `ad` in the test's database.
  norvel_mongo::test_destek::ArizaliKoleksiyon& ariza(const std::string& ad) {
    return *arizali_->ariza("norvel_test", ad);
  }

 private:
  std::string dizin_;
  norvel_mongo::test_destek::ArizaliIstemci* arizali_ = nullptr;  // owned by the published client
};

struct IsleyiciSonucu {
  int durum = 0;           // HTTP status the handler set
  norvel::NorvelMap zarf;  // the envelope the handler wrote
  int gonderimSayisi = 0;  // how often a body was written
  std::vector<std::string> setCookie;  // Set-Cookie values, in order
};

// Runs body parser, context builder and `isleyici` for one POST with `govde`
// as the raw body, under `sezon` (may be empty) and with the request cookies
// `cerezler`.
inline IsleyiciSonucu calistir(const web::Isleyici& isleyici, const std::string& govde,
                               std::shared_ptr<norvel_mongo::Oturum> sezon,
                               std::map<std::string, std::string> cerezler = {}) {
  norvel_test_destek::SahteCtx c;
  c.cerezler = std::move(cerezler);
  c.method = "POST";
  c.path = "/finans/test";
  c.govde = govde;
  c.basliklar["Content-Type"] = "application/json";
  c.SetLocal("session", std::move(sezon));
  c.zincir = {norvel_ctx::AraIsleyici, norvel_ctx::araIsleyici, isleyici};
  c.rotaVar = true;
  if (auto hata = c.calistir()) throw std::runtime_error("isleyici hata dondurdu: " + hata->mesaj);

  IsleyiciSonucu sonuc;
  sonuc.durum = c.durum;
  sonuc.gonderimSayisi = c.gonderimSayisi;
  sonuc.setCookie = c.setCookie;
  if (!c.yanitGovdesi.empty()) {
    auto zarf = norvel::JsonOku(c.yanitGovdesi);
    if (!zarf || zarf->map() == nullptr) throw std::runtime_error("zarf okunamadi: " + c.yanitGovdesi);
    sonuc.zarf = std::move(*zarf->map());
  }
  return sonuc;
}

// The fields of a document and the type each must have.
struct AlanTuru {
  const char* ad;
  norvel::DegerTuru tur;
};

// `belge` holds exactly `alanlar` (in any order), each of its type. False
// when a field is missing, so that the caller can stop before reading it.
inline bool alanTurleriDenetle(const norvel::NorvelMap& belge, std::span<const AlanTuru> alanlar) {
  EXPECT_EQ(belge.size(), alanlar.size()) << norvel::JsonYaz(belge);
  bool hepsiVar = true;
  for (const AlanTuru& a : alanlar) {
    const norvel::NorvelDeger* deger = belge.bul(a.ad);
    EXPECT_NE(deger, nullptr) << a.ad;
    if (deger == nullptr) {
      hepsiVar = false;
      continue;
    }
    EXPECT_EQ(deger->tur(), a.tur) << a.ad;
  }
  return hepsiVar;
}

// One stored document, or an empty map when there is none.
inline norvel::NorvelMap belgeOku(const norvel_mongo::KoleksiyonPtr& kol, const norvel::NorvelMap& filtre) {
  auto bulunan = kol->findOne(filtre, norvel::NorvelMap{});
  if (!bulunan) throw std::runtime_error("okuma hatasi: " + bulunan.error().mesaj);
  return bulunan->value_or(norvel::NorvelMap{});
}

}  // namespace finans_test_destek
