#include "apps/finans/api_v1/ortak/govde.h"

namespace finans_govde {

std::string metinAl(const std::optional<norvel::NorvelMap>& govde, std::string_view anahtar) {
  return govde ? metinAl(*govde, anahtar) : std::string();
}

std::string metinAl(const norvel::NorvelMap& govde, std::string_view anahtar) {
  const norvel::NorvelDeger* deger = govde.bul(anahtar);
  if (deger == nullptr) return {};
  const std::string* metin = deger->metin();
  return metin ? *metin : std::string();
}

std::optional<norvel::ObjectId> oidAl(const norvel::NorvelMap& govde, std::string_view anahtar) {
  const norvel::NorvelDeger* deger = govde.bul(anahtar);
  if (deger == nullptr || deger->oid() == nullptr) return std::nullopt;
  return *deger->oid();
}

norvel::NorvelMap& islenmisGovde(norvel_ctx::NorvelCtx& ctx) {
  if (!ctx.Istek->Json) ctx.Istek->Json.emplace();
  return ctx.Istek->Json->IsleObjectId();
}

}  // namespace finans_govde
