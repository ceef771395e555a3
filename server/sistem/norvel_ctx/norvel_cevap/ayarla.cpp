// Kept apart from the middleware so that its tests link without the
// framework's server side.
#include "sistem/norvel_ctx/norvel_cevap/norvel_cevap.h"

namespace norvel_cevap {

void Ayarla(web::App& app) { app.Use(KureselAraIsleyici); }

}  // namespace norvel_cevap
