#include "depo/deger/ondalik.h"

#include <limits>
#include <optional>

namespace depo {

namespace {

// The BID library of GCC's runtime (libgcc), built with the global rounding
// mode (round-half-even, never changed here) and global status flags. The
// 128-bit arguments are structs of two 64-bit words, low word first, passed
// as plain integers by any compiler; the words are the BSON bytes' halves.
// The flags are written by every operation and never read: concurrent
// writers may lose a flag bit, which nothing here looks at.
extern "C" {
struct BidSayi {
  std::uint64_t w[2];
};
BidSayi __bid128_add(BidSayi, BidSayi);
BidSayi __bid128_sub(BidSayi, BidSayi);
BidSayi __bid128_mul(BidSayi, BidSayi);
BidSayi __bid128_div(BidSayi, BidSayi);
}

BidSayi bid(const Ondalik& d) noexcept { return BidSayi{{d.dusuk, d.yuksek}}; }
Ondalik ondalik(BidSayi b) noexcept { return Ondalik{b.w[0], b.w[1]}; }

using U128 = unsigned __int128;

U128 onUssu(int n) noexcept {
  U128 v = 1;
  for (int i = 0; i < n; ++i) v *= 10;
  return v;
}

int basamak(U128 v) noexcept {
  int n = 1;
  while (v >= 10) {
    v /= 10;
    ++n;
  }
  return n;
}

}  // namespace

Ondalik ondalikTopla(const Ondalik& a, const Ondalik& b) noexcept { return ondalik(__bid128_add(bid(a), bid(b))); }
Ondalik ondalikCikar(const Ondalik& a, const Ondalik& b) noexcept { return ondalik(__bid128_sub(bid(a), bid(b))); }
Ondalik ondalikCarp(const Ondalik& a, const Ondalik& b) noexcept { return ondalik(__bid128_mul(bid(a), bid(b))); }
Ondalik ondalikBol(const Ondalik& a, const Ondalik& b) noexcept { return ondalik(__bid128_div(bid(a), bid(b))); }

Ondalik ondalikMutlak(const Ondalik& a) noexcept {
  Ondalik m = a;
  m.yuksek &= ~(std::uint64_t{1} << 63);
  return m;
}

bool ondalikSifirMi(const Ondalik& a) noexcept {
  const auto p = a.Ayristir();
  return p && p->katsayi == 0;
}

Ondalik ondalikSayidan(const norvel::NorvelDeger& sayi) noexcept {
  switch (sayi.tur()) {
    case norvel::DegerTuru::decimal128: return *sayi.al<Ondalik>();
    case norvel::DegerTuru::int32: return Ondalik::IntDen(*sayi.al<std::int32_t>());
    case norvel::DegerTuru::int64: return Ondalik::IntDen(*sayi.al<std::int64_t>());
    case norvel::DegerTuru::ondalik: return Ondalik::DoubleDan(*sayi.al<double>());
    default: return Ondalik::NaN();
  }
}

Ondalik ondalikYuvarla(const Ondalik& a, int yer, Yuvarlama kip) noexcept {
  const auto p = a.Ayristir();
  if (!p) return a;
  int hedef = -yer;
  if (hedef < Ondalik::kEnKucukUs) hedef = Ondalik::kEnKucukUs;
  if (hedef > Ondalik::kEnBuyukUs) hedef = Ondalik::kEnBuyukUs;
  if (p->us >= hedef) {
    // Trailing zeros down to the target exponent, while 34 digits hold them.
    const int ek = p->us - hedef;
    if (p->katsayi == 0) return Ondalik::Kur(p->negatif, hedef, 0);
    if (basamak(p->katsayi) + ek > Ondalik::kBasamak) return Ondalik::NaN();
    return Ondalik::Kur(p->negatif, hedef, p->katsayi * onUssu(ek));
  }
  const int atilan = hedef - p->us;
  U128 bolum = 0;
  U128 kalan = p->katsayi;
  U128 bolen = 0;  // 0: beyond every digit, the whole coefficient is dropped
  if (atilan <= 38) {
    bolen = onUssu(atilan);
    bolum = p->katsayi / bolen;
    kalan = p->katsayi % bolen;
  }
  bool artir = false;
  if (kalan != 0) {
    switch (kip) {
      case Yuvarlama::yarimCift: {
        // Compared with half of the divisor; a divisor beyond 10^38 makes
        // any coefficient (< 10^34) less than half.
        if (bolen != 0) {
          const U128 yarim = bolen / 2;
          artir = kalan > yarim || (kalan == yarim && (bolum & 1) != 0);
        }
        break;
      }
      case Yuvarlama::sifiraDogru: break;
      case Yuvarlama::asagi: artir = p->negatif; break;
      case Yuvarlama::yukari: artir = !p->negatif; break;
    }
  }
  if (artir) ++bolum;
  return Ondalik::Kur(p->negatif, hedef, bolum);
}

std::optional<std::int64_t> ondaliktanTamsayi(const Ondalik& a) noexcept {
  const auto p = a.Ayristir();
  if (!p) return std::nullopt;
  U128 mutlak = p->katsayi;
  if (p->us < 0) {
    mutlak = -p->us > 38 ? 0 : mutlak / onUssu(-p->us);
  } else if (mutlak != 0) {
    if (basamak(mutlak) + p->us > 19) return std::nullopt;
    mutlak *= onUssu(p->us);
  }
  constexpr U128 kSinir = U128{1} << 63;
  if (mutlak > kSinir || (mutlak == kSinir && !p->negatif)) return std::nullopt;
  if (mutlak == kSinir) return std::numeric_limits<std::int64_t>::min();
  const auto v = static_cast<std::int64_t>(mutlak);
  return p->negatif ? -v : v;
}

}  // namespace depo
