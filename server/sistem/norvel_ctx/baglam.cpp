// The context builder and the accessors handlers use.
#include <memory>
#include <stdexcept>

#include "sistem/norvel_ctx/norvel_ctx.h"
#include "sistem/norvel_mongo/norvel_mongo.h"

namespace norvel_ctx {

web::HataOpt araIsleyici(web::Ctx& c) {
  // An empty pointer when the session could not be fetched: the request goes
  // on without a signed-in user and handlers answer that.
  std::shared_ptr<norvel_mongo::Oturum> sezon;
  if (auto* yerel = c.LocalAs<std::shared_ptr<norvel_mongo::Oturum>>("session")) sezon = *yerel;

  c.SetLocal("Cevap", std::make_shared<NorvelCevap>());
  std::shared_ptr<NorvelCevap> cevap = *c.LocalAs<std::shared_ptr<NorvelCevap>>("Cevap");

  auto ctx = std::make_shared<NorvelCtx>();
  if (sezon) {
    // After logout the value is null: no user, not an error.
    if (const norvel::NorvelDeger* kimlik = sezon->Get("aktifKullaniciID")) {
      if (const std::string* metin = kimlik->metin()) ctx->AktifKullaniciId = *metin;
    }
  }
  ctx->Istek = std::make_shared<NorvelIstek>(norvel_istek::Yeni(c));
  ctx->Cevap = std::move(cevap);
  ctx->Sezon = std::move(sezon);
  ctx->Koleksiyon = norvel_mongo::NorvelCollection;
  ctx->FinansKoleksiyon = norvel_mongo::GetFinansCollection;
  ctx->EkleYadaGuncelle = EkleYadaGuncelle;
  c.SetLocal("NorvelCtx", std::move(ctx));
  return c.Next();
}

NorvelCtx& CtxAl(web::Ctx& c) {
  auto* ctx = c.LocalAs<std::shared_ptr<NorvelCtx>>("NorvelCtx");
  if (!ctx || !*ctx) throw std::logic_error("NorvelCtx yok: istek baglam kurucusundan gecmedi");
  return **ctx;
}

NorvelCevap& CevapAl(web::Ctx& c) {
  auto* cevap = c.LocalAs<std::shared_ptr<NorvelCevap>>("Cevap");
  if (!cevap || !*cevap) throw std::logic_error("Cevap yok: istek baglam kurucusundan gecmedi");
  return **cevap;
}

web::HataOpt JsonYaz(web::Ctx& c, const NorvelCevap& cevap) {
  c.Send(cevap.Json(), "application/json");
  return std::nullopt;
}

}  // namespace norvel_ctx
