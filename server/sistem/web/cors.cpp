// Cross-origin middleware. Requests from origins that are not allowed are
// still served: only the allow headers are missing, and the browser keeps the
// answer from the page. Preflights are answered here without running the
// route.

#include <string>
#include <utility>

#include "sistem/web/internal/cekirdek.h"
#include "sistem/web/web.h"

namespace web {

Isleyici Cors(CorsAyar ayar) {
  return [ayar = std::move(ayar)](Ctx& c) -> HataOpt {
    std::string_view kaynak = c.Get("Origin");
    std::string_view istenenMetod = c.Get("Access-Control-Request-Method");
    const bool options = c.Method() == "OPTIONS";
    if (kaynak.empty() || (options && istenenMetod.empty())) {
      c.Vary("Origin");
      return c.Next();
    }

    // Origins compare in lower case and are echoed in lower case.
    const std::string kucukKaynak = internal::KucukHarf(kaynak);
    bool izinli = false;
    for (const auto& k : ayar.izinliKaynaklar) izinli = izinli || k == kucukKaynak;
    auto izinYaz = [&] {
      if (!izinli) return;
      c.Set("Access-Control-Allow-Origin", kucukKaynak);
      if (ayar.kimlikBilgisi) c.Set("Access-Control-Allow-Credentials", "true");
    };
    auto yaz = [&](std::string_view ad, const std::string& deger) {
      if (!deger.empty()) c.Set(ad, deger);
    };

    if (!options) {
      c.Vary("Origin");
      izinYaz();
      yaz("Access-Control-Expose-Headers", ayar.gosterilenBasliklar);
      return c.Next();
    }

    c.Vary("Access-Control-Request-Method");
    c.Vary("Access-Control-Request-Headers");
    c.Vary("Origin");
    izinYaz();
    yaz("Access-Control-Expose-Headers", ayar.gosterilenBasliklar);
    yaz("Access-Control-Allow-Methods", ayar.izinliMetodlar);
    yaz("Access-Control-Allow-Headers", ayar.izinliBasliklar);
    c.Status(204);
    c.SendString(std::string());
    return std::nullopt;
  };
}

}  // namespace web
