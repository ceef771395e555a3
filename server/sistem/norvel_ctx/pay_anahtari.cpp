#include "sistem/norvel_ctx/pay_anahtari.h"

#include <mutex>
#include <optional>
#include <unordered_map>
#include <utility>

#include "sistem/norvel_mongo/oturum.h"

namespace norvel_ctx {
namespace {

// Cookie -> user, in two generations: a lookup or a lesson goes to the
// current one, and when it is full the current one becomes the old one and
// the old one is dropped. Memory stays bounded (two generations of
// kNesilBoyu) without an order kept per entry, and a cookie in use stays
// known.
constexpr std::size_t kNesilBoyu = 65536;

class OturumHaritasi {
 public:
  std::optional<std::string> bul(const std::string& oturum) {
    std::lock_guard k(kilit_);
    if (auto it = yeni_.find(oturum); it != yeni_.end()) return it->second;
    auto it = eski_.find(oturum);
    if (it == eski_.end()) return std::nullopt;
    std::string kullanici = it->second;
    eski_.erase(it);
    ekle(oturum, kullanici);
    return kullanici;
  }

  void ogren(std::string_view oturum, std::string_view kullanici) {
    std::lock_guard k(kilit_);
    const std::string anahtar(oturum);
    if (kullanici.empty()) {
      yeni_.erase(anahtar);
      eski_.erase(anahtar);
      return;
    }
    eski_.erase(anahtar);
    if (auto it = yeni_.find(anahtar); it != yeni_.end()) {
      it->second = std::string(kullanici);
      return;
    }
    ekle(anahtar, std::string(kullanici));
  }

 private:
  void ekle(const std::string& oturum, std::string kullanici) {
    if (yeni_.size() >= kNesilBoyu) {
      eski_ = std::move(yeni_);
      yeni_.clear();
    }
    yeni_.emplace(oturum, std::move(kullanici));
  }

  std::mutex kilit_;
  std::unordered_map<std::string, std::string> yeni_;
  std::unordered_map<std::string, std::string> eski_;
};

OturumHaritasi& harita() {
  static OturumHaritasi h;
  return h;
}

}  // namespace

std::string IstemciAdresi(const web::Ctx& c) { return c.ClientIp(); }

std::string PayAnahtari(const web::Ctx& c) {
  const std::string oturum = c.Cookies(norvel_mongo::kOturumCerezi);
  if (!oturum.empty()) {
    if (auto kullanici = harita().bul(oturum)) return "k:" + *kullanici;
  }
  return "a:" + IstemciAdresi(c);
}

void OturumKullanicisi(std::string_view oturum, std::string_view kullanici) {
  if (oturum.empty()) return;
  harita().ogren(oturum, kullanici);
}

}  // namespace norvel_ctx
