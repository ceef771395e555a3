#include "sistem/norvel_ctx/norvel_ctx.h"
#include "sistem/norvel_ctx/pay_anahtari.h"

#include "sistem/norvel_ctx/norvel_cevap/norvel_cevap.h"
#include "sistem/norvel_mongo/norvel_mongo.h"

namespace norvel_ctx {

// The order is the contract of the whole pipeline: the finisher must sit
// outside everything that can fail a request, and the context builder needs
// the session that Init's middleware fetches before it.
void Ayarla(web::App& app, bool tamOndalik) {
  app.Use(GovdeOkuyucu(tamOndalik));
  norvel_cevap::Ayarla(app);
  app.Use(web::IstekKimligi());
  norvel_mongo::Init(app);
  app.Use(araIsleyici);
  app.PayAnahtari(PayAnahtari);
}

}  // namespace norvel_ctx
