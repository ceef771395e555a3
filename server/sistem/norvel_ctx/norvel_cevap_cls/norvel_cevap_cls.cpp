#include "sistem/norvel_ctx/norvel_cevap_cls/norvel_cevap_cls.h"

#include <array>
#include <utility>

#include "norvel_map/json.h"

namespace norvel_cevap_cls {
namespace {

// Built at compile time and never changed: safe to read from every request.
constexpr std::array<std::pair<std::int64_t, std::string_view>, 12> kDurumMesajlari{{
    {200, "OK"},
    {201, "Created"},
    {204, "No Content"},
    {400, "Bad Request"},
    {401, "Unauthorized"},
    {403, "Forbidden"},
    {404, "Not Found"},
    {409, "Conflict"},
    {422, "Unprocessable Entity"},
    {429, "Too Many Requests"},
    {500, "Internal Server Error"},
    {503, "Service Unavailable"},
}};

constexpr std::string_view kBilinmeyenDurum = "Durum Bilinmiyor";

}  // namespace

std::string_view DurumMesajiAl(std::int64_t kod) noexcept {
  for (const auto& [k, metin] : kDurumMesajlari) {
    if (k == kod) return metin;
  }
  return kBilinmeyenDurum;
}

std::string NorvelCevap::Json() const {
  // The envelope is a record, not a map: its keys keep this declaration
  // order instead of the writer's sorted order.
  std::string cikti;
  cikti.append(R"({"durum":{"kodu":)");
  cikti.append(Durum.Kodu ? std::to_string(*Durum.Kodu) : std::string("null"));
  cikti.append(R"(,"tamamlandi":)");
  cikti.append(Durum.Tamamlandi ? "true" : "false");
  cikti.append(R"(,"mesaj":)");
  norvel::JsonMetinYaz(Durum.Mesaj, cikti);
  cikti.append(R"(,"hata":)");
  cikti.append(Durum.Hata ? "true" : "false");
  cikti.append(R"(,"hatalar":)");
  Durum.Hatalar.jsonYaz(cikti);
  cikti.append(R"(},"sonuc":)");
  if (Sonuc) {
    norvel::JsonYaz(*Sonuc, cikti);
  } else {
    cikti.append("null");
  }
  cikti.push_back('}');
  return cikti;
}

}  // namespace norvel_cevap_cls
