// The context builder and the accessors handlers use.
#include <memory>
#include <stdexcept>

#include "sistem/norvel_ctx/norvel_cevap/norvel_cevap.h"
#include "sistem/norvel_ctx/norvel_ctx.h"
#include "sistem/norvel_ctx/pay_anahtari.h"
#include "sistem/norvel_mongo/norvel_mongo.h"

namespace norvel_ctx {

web::HataOpt araIsleyici(web::Ctx& c) {
  // The envelope now, for the finisher; the context (and with it the
  // session read) only when a handler first asks for it.
  c.SetLocal("Cevap", std::make_shared<NorvelCevap>());
  return c.Next();
}

NorvelCtx& CtxAl(web::Ctx& c) {
  if (auto* ctx = c.LocalAs<std::shared_ptr<NorvelCtx>>("NorvelCtx"); ctx && *ctx) return **ctx;
  auto* cevap = c.LocalAs<std::shared_ptr<NorvelCevap>>("Cevap");
  if (!cevap || !*cevap) throw std::logic_error("NorvelCtx yok: istek baglam kurucusundan gecmedi");

  // An empty pointer when the session could not be fetched: the request goes
  // on without a signed-in user and handlers answer that.
  std::shared_ptr<norvel_mongo::Oturum> sezon = norvel_mongo::RequestSession(c);
  auto ctx = std::make_shared<NorvelCtx>();
  if (sezon) {
    // After logout the value is null: no user, not an error.
    if (const norvel::NorvelDeger* kimlik = sezon->Get("aktifKullaniciID")) {
      if (const std::string* metin = kimlik->metin()) ctx->AktifKullaniciId = *metin;
    }
    // The cookie's next requests count against this user's share (or, with
    // no user, against the client address).
    if (!sezon->YeniMi()) OturumKullanicisi(c.Cookies(norvel_mongo::kOturumCerezi), ctx->AktifKullaniciId);
  }
  ctx->Istek = std::make_shared<NorvelIstek>(norvel_istek::Yeni(c));
  ctx->Cevap = *cevap;
  ctx->Sezon = std::move(sezon);
  ctx->Koleksiyon = norvel_mongo::NorvelCollection;
  ctx->FinansKoleksiyon = norvel_mongo::GetFinansCollection;
  ctx->EkleYadaGuncelle = EkleYadaGuncelle;
  NorvelCtx& sonuc = *ctx;
  c.SetLocal("NorvelCtx", std::move(ctx));
  return sonuc;
}

NorvelCevap& CevapAl(web::Ctx& c) {
  auto* cevap = c.LocalAs<std::shared_ptr<NorvelCevap>>("Cevap");
  if (!cevap || !*cevap) throw std::logic_error("Cevap yok: istek baglam kurucusundan gecmedi");
  return **cevap;
}

web::HataOpt JsonYaz(web::Ctx& c, const NorvelCevap& cevap) {
  // Behind the finisher the body is written from the request's own envelope
  // once the handler is done: writing that envelope here as well would
  // serialise every answer twice, the first time for nothing.
  if (c.Local(norvel_cevap::kZarfSonraYazilir) != nullptr) {
    auto* yerel = c.LocalAs<std::shared_ptr<NorvelCevap>>("Cevap");
    if (yerel && yerel->get() == &cevap) return std::nullopt;
  }
  // Envelopes hold account and finance data: no cache may keep them.
  c.Set("Cache-Control", "no-store");
  c.Send(cevap.Json(), "application/json");
  return std::nullopt;
}

}  // namespace norvel_ctx
