// The request-side parsers of the HTTP layer on arbitrary bytes: the
// URL-encoded form (also the query string), multipart/form-data with the
// boundary taken from a Content-Type value, header parameters and cookies.
// The first line of the input is the header value, the rest the body.
#include <cstdint>
#include <string_view>

#include "sistem/web/internal/cekirdek.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* veri, std::size_t boyut) {
  std::string_view girdi(reinterpret_cast<const char*>(veri), boyut);
  const std::size_t satir = girdi.find('\n');
  std::string_view baslik = girdi.substr(0, satir);
  std::string_view govde = satir == std::string_view::npos ? std::string_view() : girdi.substr(satir + 1);

  (void)web::internal::FormAlaniBul(govde, "req_body");
  (void)web::internal::UrlCoz(govde, true);
  (void)web::internal::CerezBul(baslik, "nfsid");
  (void)web::internal::MedyaTuru(baslik);
  if (auto sinir = web::internal::BaslikParametresi(baslik, "boundary")) {
    if (auto parcalar = web::internal::CokParcaliAyristir(*sinir, govde)) {
      // Every value is a view inside the body.
      for (const auto& p : *parcalar) {
        if (!p.deger.empty() && (p.deger.data() < govde.data() || p.deger.data() + p.deger.size() > govde.data() + govde.size())) {
          __builtin_trap();
        }
      }
    }
  }
  return 0;
}
