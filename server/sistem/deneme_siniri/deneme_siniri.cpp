/*
 * Counts attempts per key and turns them into waits. The list sira_ owns the entries, and dizin_
 * finds them by key. say records an attempt and sets the time until which the key must wait,
 * bekleme only reads that time, and temizle drops the entry. All of them work under one mutex, and
 * callers pass in the current time.
 */
#include "sistem/deneme_siniri/deneme_siniri.h"

#include <algorithm>

namespace deneme_siniri {
namespace {

// Whole seconds, rounded up: a client told 0 would try again at once.
std::chrono::seconds yukariSaniye(Saat::duration d) {
  if (d <= Saat::duration::zero()) return std::chrono::seconds(0);
  auto s = std::chrono::ceil<std::chrono::seconds>(d);
  return std::max(s, std::chrono::seconds(1));
}

}  // namespace

std::chrono::seconds DenemeSiniri::bekleme(std::string_view anahtar, Saat::time_point simdi) {
  std::lock_guard<std::mutex> k(kilit_);
  auto it = dizin_.find(anahtar);
  if (it == dizin_.end()) return std::chrono::seconds(0);
  return yukariSaniye(it->second->kilit - simdi);
}

std::chrono::seconds DenemeSiniri::say(std::string_view anahtar, const Politika& p, Saat::time_point simdi) {
  std::lock_guard<std::mutex> k(kilit_);
  auto it = dizin_.find(anahtar);
  if (it != dizin_.end() && simdi >= it->second->unut) {
    // Quiet for its whole window: counting starts afresh.
    dizin_.erase(it);
    it = dizin_.end();
  }
  std::list<Kayit>::iterator kayit;
  if (it == dizin_.end()) {
    sira_.push_back(Kayit{std::string(anahtar), simdi, simdi, simdi, simdi, 0});
    kayit = std::prev(sira_.end());
    // The map key views the string inside the list node, since the caller's `anahtar` may not
    // outlive the call.
    dizin_.emplace(kayit->anahtar, kayit);
    while (sira_.size() > enCokAnahtar_) {
      dizin_.erase(sira_.front().anahtar);
      sira_.pop_front();
    }
  } else {
    kayit = it->second;
    // splice moves the node without invalidating iterators, so the index needs no update.
    sira_.splice(sira_.end(), sira_, kayit);
  }
  kayit->son = simdi;
  ++kayit->sayi;
  if (p.tur == Politika::Tur::sabit) {
    // With a limit of 3 and a 3600 s window, a third attempt 600 s after the first waits 3000 s.
    kayit->unut = kayit->ilk + p.pencere;
    if (kayit->sayi >= p.sinir) kayit->kilit = kayit->unut;
  } else {
    if (kayit->sayi >= p.sinir) {
      // With a limit of 5, the fifth failure waits 1 s and the eighth 8 s; capping the exponent at
      // 30 keeps the shift in range.
      const int fazla = std::min(kayit->sayi - p.sinir, 30);
      const auto bekleme = std::min<std::chrono::seconds>(std::chrono::seconds(std::int64_t{1} << fazla),
                                                          p.enCokBekleme);
      kayit->kilit = simdi + bekleme;
    }
    // Forgotten only once its wait is over and its window has passed.
    kayit->unut = std::max(kayit->kilit, simdi) + p.pencere;
  }
  return yukariSaniye(kayit->kilit - simdi);
}

void DenemeSiniri::temizle(std::string_view anahtar) {
  std::lock_guard<std::mutex> k(kilit_);
  auto it = dizin_.find(anahtar);
  if (it == dizin_.end()) return;
  auto kayit = it->second;
  // The index entry goes first, because its key views the string that the list node owns.
  dizin_.erase(it);
  sira_.erase(kayit);
}

std::size_t DenemeSiniri::anahtarSayisi() {
  std::lock_guard<std::mutex> k(kilit_);
  return sira_.size();
}

}  // namespace deneme_siniri
