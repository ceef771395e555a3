#pragma once
// The frame every finance handler runs in: it takes the request's context
// and envelope, runs the session check of the handler's package, and hands
// the handler what it works with. Handlers are written against Baglam and
// mounted through Rotalar, which says for each route which package it
// belongs to and whether it needs a signed-in user.

#include <string_view>
#include <vector>

#include "apps/finans/api_v1/ortak/yetki.h"
#include "sistem/norvel_ctx/norvel_ctx.h"
#include "sistem/norvel_ctx/norvel_hata/norvel_hata.h"
#include "norvel_map/expected.h"
#include "norvel_map/norvel_map.h"
#include "sistem/web/web.h"

namespace finans_cerceve {

using finans_yetki::Paket;

// What a handler works with: the request, its context and envelope, and the
// signed-in user.
class Baglam {
 public:
  Baglam(web::Ctx& istek, norvel_ctx::NorvelCtx& baglam, norvel_ctx::NorvelCevap& zarf, norvel::ObjectId oturumSahibi)
      : c(istek), ctx(baglam), cevap(zarf), kullanici(oturumSahibi) {}
  Baglam(const Baglam&) = delete;
  Baglam& operator=(const Baglam&) = delete;

  web::Ctx& c;
  norvel_ctx::NorvelCtx& ctx;
  norvel_ctx::NorvelCevap& cevap;
  // The user the session names; all zero on an open route.
  const norvel::ObjectId kullanici;

  // The request body after IsleObjectId (24 hexadecimal digits become
  // ObjectIds), converted in place on the first call; a body that is not an
  // object behaves as an empty one. Handlers that must see the body as it
  // came read ctx.Istek and never call this.
  norvel::NorvelMap& govde();

  // The two endings (see finans_yanit): error records with status `kod`, or
  // a success with `sonuc` and `mesaj` (empty: the finisher's standard text).
  web::HataOpt hata(int kod, norvel_hata::NorvelHata hata);
  web::HataOpt hata(int kod, std::vector<norvel_hata::NorvelHata> hatalar);
  web::HataOpt basari(int kod, std::string_view mesaj, norvel::NorvelDeger sonuc);

 private:
  norvel::NorvelMap* govde_ = nullptr;
};

using FinansIsleyici = web::HataOpt (*)(Baglam&);

// `isleyici` as a route handler that anyone may call.
web::Isleyici Acik(FinansIsleyici isleyici);

// `isleyici` as a route handler behind the session check of `paket`: a
// request without a signed-in user is answered 401 the way the package
// answers it (finans_yetki::yetkilendir) and never reaches the handler.
web::Isleyici Korumali(Paket paket, FinansIsleyici isleyici);

// The POST routes of one package on the /finans group.
class Rotalar {
 public:
  Rotalar(web::Grup& grup, Paket paket) : grup_(grup), paket_(paket) {}
  Rotalar& Acik(std::string_view yol, FinansIsleyici isleyici);
  Rotalar& Korumali(std::string_view yol, FinansIsleyici isleyici);

 private:
  web::Grup& grup_;
  Paket paket_;
};

// "sistemId" of the converted body when it holds an ObjectId; else the
// request is answered 400 with the field named, and the result is what the
// handler returns.
norvel::Expected<norvel::ObjectId, web::HataOpt> SistemId(Baglam& b);

// The system step of the record and sync handlers: SistemId, then the user
// must be a member of that system (else 403). The system's id, or what the
// handler returns: the answer is written by then.
norvel::Expected<norvel::ObjectId, web::HataOpt> SistemErisimi(Baglam& b);

}  // namespace finans_cerceve
