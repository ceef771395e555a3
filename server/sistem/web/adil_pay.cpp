#include "sistem/web/internal/adil_pay.h"

namespace web::internal {

AdilPay::AdilPay(IsHavuzu& havuz, std::size_t pay, std::size_t azamiBekleyen, IsleyiciSayaclari& sayaclar)
    : havuz_(havuz), pay_(pay < 1 ? 1 : pay), azamiBekleyen_(azamiBekleyen), sayaclar_(sayaclar) {}

bool AdilPay::gonderIsIc(const std::string& anahtar, std::unique_ptr<Is> (*yap)(void*), void* baglam) {
  std::unique_lock k(kilit_);
  Hat& hat = hatlar_[anahtar];
  if (hat.calisan >= pay_) {
    if (hat.sira.size() >= azamiBekleyen_) return false;
    hat.sira.push_back(yap(baglam));
    sayaclar_.bekleyen.fetch_add(1, std::memory_order_relaxed);
    return true;
  }
  ++hat.calisan;
  k.unlock();
  sayaclar_.bekleyen.fetch_add(1, std::memory_order_relaxed);
  havuzaVer(anahtar, yap(baglam));
  return true;
}

void AdilPay::havuzaVer(std::string anahtar, std::unique_ptr<Is> is) {
  havuz_.gonder([this, anahtar = std::move(anahtar), is = std::move(is)]() mutable {
    sayaclar_.bekleyen.fetch_sub(1, std::memory_order_relaxed);
    sayaclar_.mesgul.fetch_add(1, std::memory_order_relaxed);
    // The share is given back on every way out of the request.
    struct Bitis {
      AdilPay& p;
      const std::string& anahtar;
      ~Bitis() {
        p.sayaclar_.mesgul.fetch_sub(1, std::memory_order_relaxed);
        p.bitti(anahtar);
      }
    } bitis{*this, anahtar};
    is->calistir();
    is.reset();
  });
}

void AdilPay::bitti(const std::string& anahtar) {
  std::unique_ptr<Is> sonraki;
  {
    std::lock_guard k(kilit_);
    auto it = hatlar_.find(anahtar);
    if (it == hatlar_.end()) return;
    Hat& hat = it->second;
    if (hat.sira.empty()) {
      if (--hat.calisan == 0) hatlar_.erase(it);
      return;
    }
    // The key keeps its thread count: the next of its line takes the place.
    sonraki = std::move(hat.sira.front());
    hat.sira.pop_front();
  }
  havuzaVer(anahtar, std::move(sonraki));
}

}  // namespace web::internal
