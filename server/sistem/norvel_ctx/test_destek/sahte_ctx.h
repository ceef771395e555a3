#pragma once
// A request context for unit tests of the pipeline: the request is plain
// fields, the response is recorded, and Next runs a given list of steps. When
// the list is exhausted it answers like the framework for a path without a
// route (404 "Cannot METHOD path"), unless `rotaVar` says otherwise.

#include <algorithm>
#include <any>
#include <cstdint>
#include <cctype>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "sistem/web/web.h"

namespace norvel_test_destek {

inline std::string kucukHarf(std::string_view metin) {
  std::string s(metin);
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

class SahteCtx : public web::Ctx {
 public:
  // --- request, filled by the test ---
  std::string method = "POST";
  std::string path = "/";
  std::string govde;
  std::map<std::string, std::string> basliklar;  // any case; compared in lower case
  std::map<std::string, std::string> sorgu;
  std::map<std::string, std::string> form;
  std::map<std::string, std::string> cerezler;
  std::string esIp = "127.0.0.1";
  web::HataOpt govdeHatasi;          // the framework refused the body
  std::size_t bellekButcesi = SIZE_MAX;  // what ReserveMemory may grant in all
  std::size_t ayrilanBellek = 0;     // what it granted

  // --- chain ---
  std::vector<web::Isleyici> zincir;
  bool rotaVar = false;                  // exhausted chain: nullopt instead of 404
  std::size_t sira = 0;

  // --- recorded response ---
  int durum = 200;
  std::map<std::string, std::string> yanitBasliklari;  // lower-case names
  std::vector<std::string> setCookie;
  std::string yanitGovdesi;
  int gonderimSayisi = 0;

  std::string_view Method() const noexcept override { return method; }
  std::string_view Path() const noexcept override { return path; }
  std::string_view Get(std::string_view baslik) const noexcept override {
    for (const auto& [ad, deger] : basliklar) {
      if (kucukHarf(ad) == kucukHarf(baslik)) return deger;
    }
    return {};
  }
  std::string_view Body() const noexcept override { return govde; }
  std::string Query(std::string_view anahtar) const override { return bul(sorgu, anahtar); }
  std::string FormValue(std::string_view anahtar) const override { return bul(form, anahtar); }
  std::string Cookies(std::string_view ad) const override { return bul(cerezler, ad); }
  std::string PeerIp() const override { return esIp; }
  const web::HataOpt& BodyError() const noexcept override { return govdeHatasi; }
  // A request alone over the budget is "asiri"; the budget here belongs to
  // this one request, so there is no "yetersiz" unless the test sets one.
  std::optional<web::BellekDurumu> bellekCevabi;
  web::BellekDurumu ReserveMemory(std::size_t bayt) noexcept override {
    if (bellekCevabi) return *bellekCevabi;
    if (bayt > bellekButcesi - ayrilanBellek) return web::BellekDurumu::asiri;
    ayrilanBellek += bayt;
    return web::BellekDurumu::tamam;
  }

  std::any* Local(std::string_view anahtar) noexcept override {
    auto it = yereller_.find(std::string(anahtar));
    return it == yereller_.end() ? nullptr : &it->second;
  }
  void SetLocal(std::string_view anahtar, std::any deger) override {
    yereller_[std::string(anahtar)] = std::move(deger);
  }

  int StatusCode() const noexcept override { return durum; }
  void Status(int d) override { durum = d; }
  void Set(std::string_view baslik, std::string_view deger) override {
    yanitBasliklari[kucukHarf(baslik)] = std::string(deger);
  }
  void Vary(std::string_view deger) override {
    std::string& v = yanitBasliklari["vary"];
    if (v.find(deger) != std::string::npos) return;
    if (!v.empty()) v.append(", ");
    v.append(deger);
  }
  void SetCookie(std::string deger) override { setCookie.push_back(std::move(deger)); }
  std::string_view ResponseHeader(std::string_view baslik) const noexcept override {
    auto it = yanitBasliklari.find(kucukHarf(baslik));
    return it == yanitBasliklari.end() ? std::string_view() : std::string_view(it->second);
  }
  void SendString(std::string g) override {
    yanitGovdesi = std::move(g);
    ++gonderimSayisi;
  }
  void Send(std::string g, std::string_view icerikTuru) override {
    Set("Content-Type", icerikTuru);
    SendString(std::move(g));
  }
  const std::string& ResponseBody() const noexcept override { return yanitGovdesi; }

  web::HataOpt Next() override {
    if (sira < zincir.size()) return zincir[sira++](*this);
    if (rotaVar) return std::nullopt;
    return web::Hata{404, "Cannot " + method + " " + path};
  }

  // Runs the whole chain from its first step.
  web::HataOpt calistir() {
    sira = 0;
    return Next();
  }

 private:
  static std::string bul(const std::map<std::string, std::string>& m, std::string_view anahtar) {
    auto it = m.find(std::string(anahtar));
    return it == m.end() ? std::string() : it->second;
  }
  std::map<std::string, std::any> yereller_;
};

}  // namespace norvel_test_destek
