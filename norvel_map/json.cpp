#include "norvel_map/json.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>
#include <system_error>
#include <vector>

#include "norvel_map/internal/metin_yardim.h"

namespace norvel {

namespace {

// ---------------------------------------------------------------- reading


class Okuyucu {
 public:
  explicit Okuyucu(std::string_view metin, const JsonSecenekleri& secenekler = {})
      : bas_(metin.data()), p_(metin.data()), son_(metin.data() + metin.size()), secenek_(secenekler) {}

  Expected<NorvelDeger, JsonHata> oku(const JsonBellekIzni* izin);

 private:
  JsonHata hata(std::string mesaj) const {
    JsonHata h;
    h.mesaj = std::move(mesaj);
    h.konum = static_cast<std::size_t>(p_ - bas_);
    return h;
  }
  JsonHata beklenmeyen(std::string_view nerede) const {
    if (p_ >= son_) return hata("unexpected end of JSON input");
    return hata(std::string("invalid character ") + karakterAdi(*p_) + " " + std::string(nerede));
  }
  static std::string karakterAdi(char c) {
    const auto b = static_cast<unsigned char>(c);
    if (b >= 0x20 && b < 0x7F) {
      if (c == '\'') return "'\\''";
      return std::string("'") + c + "'";
    }
    static constexpr char kHex[] = "0123456789abcdef";
    return std::string("byte 0x") + kHex[b >> 4] + kHex[b & 0xF];
  }

  void bosluk() noexcept {
    while (p_ < son_ && (*p_ == ' ' || *p_ == '\n' || *p_ == '\r' || *p_ == '\t')) ++p_;
  }

  bool metinOku(std::string& cikti, std::optional<JsonHata>& h);
  bool sayiOku(NorvelDeger& sayi, std::optional<JsonHata>& h);
  // The exact forms of a number whose text is [bas, son): false when the
  // options ask for one that cannot hold it; `sayi` is left alone when the
  // double stays.
  bool tamSayiBicimi(const char* bas, const char* son, bool tamsayi, NorvelDeger& sayi) const;
  bool kelime(std::string_view k) noexcept {
    if (static_cast<std::size_t>(son_ - p_) < k.size() || std::memcmp(p_, k.data(), k.size()) != 0) {
      return false;
    }
    p_ += k.size();
    return true;
  }

  const char* bas_;
  const char* p_;
  const char* son_;
  JsonSecenekleri secenek_;
};

int hexRakam(char c) noexcept {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Reads the string whose opening quote is at p_. On return p_ is past the
// closing quote.
bool Okuyucu::metinOku(std::string& cikti, std::optional<JsonHata>& h) {
  ++p_;
  cikti.clear();
  auto u4 = [this](const char* q) -> int {
    if (son_ - q < 4) return -1;
    int v = 0;
    for (int i = 0; i < 4; ++i) {
      const int r = hexRakam(q[i]);
      if (r < 0) return -1;
      v = v * 16 + r;
    }
    return v;
  };
  for (;;) {
    const char* bas = p_;
    while (p_ < son_) {
      const auto b = static_cast<unsigned char>(*p_);
      if (b == '"' || b == '\\' || b < 0x20 || b >= 0x80) break;
      ++p_;
    }
    cikti.append(bas, static_cast<std::size_t>(p_ - bas));
    if (p_ >= son_) {
      h = hata("unexpected end of JSON input in string");
      return false;
    }
    const auto b = static_cast<unsigned char>(*p_);
    if (b == '"') {
      ++p_;
      return true;
    }
    if (b < 0x20) {
      h = hata("invalid control character in string");
      return false;
    }
    if (b >= 0x80) {
      std::size_t atla = 0;
      const auto* u = reinterpret_cast<const unsigned char*>(p_);
      const std::size_t n =
          internal::Utf8Dizisi(u, reinterpret_cast<const unsigned char*>(son_), atla);
      if (n > 0) {
        cikti.append(p_, n);
        p_ += n;
      } else {
        cikti.append(internal::kYerineKarakter);
        p_ += atla;
      }
      continue;
    }
    // Backslash.
    if (son_ - p_ < 2) {
      ++p_;
      h = hata("unexpected end of JSON input in string");
      return false;
    }
    const char e = p_[1];
    switch (e) {
      case '"': cikti.push_back('"'); break;
      case '\\': cikti.push_back('\\'); break;
      case '/': cikti.push_back('/'); break;
      case 'b': cikti.push_back('\b'); break;
      case 'f': cikti.push_back('\f'); break;
      case 'n': cikti.push_back('\n'); break;
      case 'r': cikti.push_back('\r'); break;
      case 't': cikti.push_back('\t'); break;
      case 'u': {
        const int v = u4(p_ + 2);
        if (v < 0) {
          ++p_;
          h = hata("invalid \\u escape in string");
          return false;
        }
        p_ += 6;
        std::uint32_t kod = static_cast<std::uint32_t>(v);
        if (kod >= 0xD800 && kod <= 0xDBFF) {
          // A high surrogate pairs only with an escaped low surrogate right
          // after it; otherwise it stands alone and becomes U+FFFD, and the
          // following escape is read on its own.
          if (son_ - p_ >= 6 && p_[0] == '\\' && p_[1] == 'u') {
            const int w = u4(p_ + 2);
            if (w >= 0xDC00 && w <= 0xDFFF) {
              kod = 0x10000 + ((kod - 0xD800) << 10) + (static_cast<std::uint32_t>(w) - 0xDC00);
              p_ += 6;
              internal::Utf8Ekle(kod, cikti);
              continue;
            }
          }
          cikti.append(internal::kYerineKarakter);
          continue;
        }
        if (kod >= 0xDC00 && kod <= 0xDFFF) {
          cikti.append(internal::kYerineKarakter);
          continue;
        }
        internal::Utf8Ekle(kod, cikti);
        continue;
      }
      default:
        ++p_;
        h = hata("invalid escape character " + karakterAdi(e) + " in string");
        return false;
    }
    p_ += 2;
  }
}

bool Okuyucu::tamSayiBicimi(const char* bas, const char* son, bool tamsayi, NorvelDeger& sayi) const {
  const std::string_view metin(bas, static_cast<std::size_t>(son - bas));
  if (!tamsayi) {
    if (!secenek_.tamOndalik) return true;
    const auto d = NorvelDecimal128::KesinOku(metin);
    if (!d) return false;
    sayi = *d;
    return true;
  }
  if (!secenek_.tamTamsayi) return true;
  // Up to 15 digits every integer is inside +-2^53.
  if (metin.size() - (metin[0] == '-' ? 1 : 0) <= 15) return true;
  constexpr std::int64_t kIki53 = std::int64_t{1} << 53;
  std::int64_t i = 0;
  const auto [ptr, ec] = std::from_chars(bas, son, i);
  if (ec == std::errc() && ptr == son) {
    if (i > kIki53 || i < -kIki53) sayi = i;
    return true;
  }
  const auto d = NorvelDecimal128::KesinOku(metin);
  if (!d) return false;
  sayi = *d;
  return true;
}

// Reads a number in the strict JSON grammar starting at p_ ('-' or a digit).
bool Okuyucu::sayiOku(NorvelDeger& deger, std::optional<JsonHata>& h) {
  double sayi = 0;
  const char* bas = p_;
  const char* q = p_;
  auto rakam = [](char c) { return c >= '0' && c <= '9'; };
  if (q < son_ && *q == '-') ++q;
  if (q >= son_) {
    p_ = q;
    h = hata("unexpected end of JSON input in number");
    return false;
  }
  if (*q == '0') {
    ++q;
  } else if (rakam(*q)) {
    while (q < son_ && rakam(*q)) ++q;
  } else {
    p_ = q;
    h = hata("invalid character " + karakterAdi(*q) + " in numeric literal");
    return false;
  }
  if (q < son_ && *q == '.') {
    ++q;
    if (q >= son_ || !rakam(*q)) {
      p_ = q;
      h = q >= son_ ? hata("unexpected end of JSON input in number")
                    : hata("invalid character " + karakterAdi(*q) + " after decimal point in numeric literal");
      return false;
    }
    while (q < son_ && rakam(*q)) ++q;
  }
  if (q < son_ && (*q == 'e' || *q == 'E')) {
    ++q;
    if (q < son_ && (*q == '+' || *q == '-')) ++q;
    if (q >= son_ || !rakam(*q)) {
      p_ = q;
      h = q >= son_ ? hata("unexpected end of JSON input in number")
                    : hata("invalid character " + karakterAdi(*q) + " in exponent of numeric literal");
      return false;
    }
    while (q < son_ && rakam(*q)) ++q;
  }
  const bool tamsayi = std::find_if(bas, q, [](char c) { return c == '.' || c == 'e' || c == 'E'; }) == q;
  if ((secenek_.tamOndalik && !tamsayi) || (secenek_.tamTamsayi && tamsayi)) {
    NorvelDeger tam;
    if (!tamSayiBicimi(bas, q, tamsayi, tam)) {
      p_ = bas;
      std::string sayiMetni(bas, std::min<std::size_t>(static_cast<std::size_t>(q - bas), 40));
      if (bas + sayiMetni.size() < q) sayiMetni += "...";
      h = hata("number " + sayiMetni + " cannot be kept exactly (more than 34 significant digits or an "
               "exponent out of range)");
      h->sayiHatasi = true;
      return false;
    }
    if (!tam.bosMu()) {
      deger = std::move(tam);
      p_ = q;
      return true;
    }
  }
  const auto [ptr, ec] = std::from_chars(bas, q, sayi, std::chars_format::general);
  if (ec == std::errc::result_out_of_range) {
    // Too small a magnitude reads as zero, as for any float64 reader; too
    // large a one is an error. The decimal exponent of the first significant
    // digit tells the two apart.
    const char* r = bas;
    const bool eksi = *r == '-';
    if (eksi) ++r;
    std::int64_t buyukluk = 0;
    bool bulundu = false;
    std::int64_t tamHane = 0;
    bool noktadaSonra = false;
    std::int64_t kesirSifir = 0;
    for (; r < q && *r != 'e' && *r != 'E'; ++r) {
      if (*r == '.') {
        noktadaSonra = true;
        continue;
      }
      if (!noktadaSonra) {
        if (bulundu || *r != '0') {
          bulundu = true;
          ++tamHane;
        }
      } else if (!bulundu) {
        if (*r == '0') {
          ++kesirSifir;
        } else {
          bulundu = true;
        }
      }
    }
    buyukluk = tamHane > 0 ? tamHane - 1 : -(kesirSifir + 1);
    std::int64_t us = 0;
    if (r < q) {
      ++r;
      bool usEksi = false;
      if (*r == '+' || *r == '-') usEksi = *r++ == '-';
      for (; r < q; ++r) {
        if (us < 1'000'000'000) us = us * 10 + (*r - '0');
      }
      if (usEksi) us = -us;
    }
    if (bulundu && buyukluk + us > 0) {
      p_ = bas;
      // Quote a long number only in part: error texts stay short.
      std::string sayiMetni(bas, std::min<std::size_t>(static_cast<std::size_t>(q - bas), 40));
      if (bas + sayiMetni.size() < q) sayiMetni += "...";
      h = hata("number " + sayiMetni + " is out of the range of a 64-bit float");
      return false;
    }
    sayi = eksi ? -0.0 : 0.0;
  } else if (ec != std::errc() || ptr != q) {
    p_ = bas;
    h = hata("invalid number");
    return false;
  }
  deger = sayi;
  p_ = q;
  return true;
}

// What a quick scan of the text tells before anything is built: the number
// of elements of every container, in the order the containers open, and an
// estimate of the bytes the parsed value will take. The scan does not check
// the grammar; on malformed text its figures are hints only (the reader
// checks everything and never relies on them for safety).
struct Sayim {
  std::vector<std::uint32_t> kaplar;
  std::size_t bellek = sizeof(NorvelDeger);
};

// Bytes a text of `n` bytes takes beyond the object that holds it: short texts
// live inside the std::string, longer ones in a heap block of their own.
constexpr std::size_t metinEk(std::size_t n) noexcept { return n > 15 ? n + 1 + 16 : 0; }
// The heap block a value of type T keeps beside its 16 bytes, with the
// allocator's overhead.
template <class T>
constexpr std::size_t kutuEk() noexcept {
  return NorvelDeger::kYiginBoyu<T> == 0 ? 0 : NorvelDeger::kYiginBoyu<T> + 16;
}
// A text value; a key is a std::string inside its member.
constexpr std::size_t kMetinDegerEk = kutuEk<std::string>();
// A container: its own block, its elements' block (allocation overhead) and
// its count in the scan.
constexpr std::size_t kKapEk =
    std::max(kutuEk<NorvelMap>(), kutuEk<NorvelListe>()) + 16 + sizeof(std::uint32_t);
// A member of an object also passes through the duplicate-key index.
constexpr std::size_t kUyeEk = 2 * sizeof(std::uint32_t);

// `ondalikSayi`: every number may become a decimal128 (a heap block of its
// own); `uzunSayi`: those of 16 characters or more may.
Sayim sayimYap(const char* p, const char* son, bool ondalikSayi, bool uzunSayi) {
  struct Acik {
    std::uint32_t no;
    bool nesne;
    bool dolu;
  };
  Sayim s;
  std::vector<Acik> yigin;
  bool anahtarBekleniyor = false;
  auto doldur = [&] {
    if (!yigin.empty()) yigin.back().dolu = true;
  };
  while (p < son) {
    switch (*p) {
      case '"': {
        const char* bas = ++p;
        while (p < son && *p != '"') p += (*p == '\\' && son - p > 1) ? 2 : 1;
        s.bellek += metinEk(static_cast<std::size_t>(p - bas)) + (anahtarBekleniyor ? 0 : kMetinDegerEk);
        if (!anahtarBekleniyor) doldur();
        anahtarBekleniyor = false;
        if (p >= son) continue;
        break;
      }
      case '[':
      case '{':
        doldur();
        // Deeper than the reader accepts: it stops there, so does the count.
        if (yigin.size() >= static_cast<std::size_t>(kJsonAzamiDerinlik)) return s;
        yigin.push_back(Acik{static_cast<std::uint32_t>(s.kaplar.size()), *p == '{', false});
        s.kaplar.push_back(0);
        s.bellek += kKapEk;
        anahtarBekleniyor = *p == '{';
        break;
      case ']':
      case '}':
        if (!yigin.empty()) {
          const Acik a = yigin.back();
          yigin.pop_back();
          std::uint32_t& n = s.kaplar[a.no];
          if (a.dolu) ++n;
          s.bellek += n * (a.nesne ? sizeof(NorvelMap::Oge) + kUyeEk : sizeof(NorvelDeger));
        }
        anahtarBekleniyor = false;
        break;
      case ',':
        if (!yigin.empty()) {
          ++s.kaplar[yigin.back().no];
          anahtarBekleniyor = yigin.back().nesne;
        }
        break;
      case ' ':
      case '\t':
      case '\n':
      case '\r':
      case ':':
        break;
      default:
        doldur();
        if ((ondalikSayi || uzunSayi) && (*p == '-' || (*p >= '0' && *p <= '9'))) {
          const char* q = p;
          while (q < son && (*q == '-' || *q == '+' || *q == '.' || *q == 'e' || *q == 'E' ||
                             (*q >= '0' && *q <= '9'))) {
            ++q;
          }
          if (ondalikSayi || q - p >= 16) s.bellek += kutuEk<NorvelDecimal128>();
          p = q;
          continue;
        }
    }
    ++p;
  }
  // Containers left open by a truncated text.
  for (const Acik& a : yigin) {
    s.bellek += (s.kaplar[a.no] + 1) * (a.nesne ? sizeof(NorvelMap::Oge) + kUyeEk : sizeof(NorvelDeger));
  }
  return s;
}

// A key that appears twice in one object keeps its first position and takes
// the last value. Small objects compare keys pairwise, larger ones sort an
// index, so no input costs more than O(n log n) comparisons; an object
// without repeated keys (the normal case) is left as it is.
void tekillestir(NorvelMap& m) {
  const std::size_t n = m.size();
  if (n < 2) return;
  const auto ilk = m.begin();
  bool tekrar = false;
  std::vector<std::uint32_t> sira;
  if (n <= 16) {
    for (std::size_t i = 1; i < n && !tekrar; ++i) {
      for (std::size_t j = 0; j < i && !tekrar; ++j) tekrar = ilk[i].first == ilk[j].first;
    }
  } else {
    sira.resize(n);
    for (std::size_t i = 0; i < n; ++i) sira[i] = static_cast<std::uint32_t>(i);
    std::stable_sort(sira.begin(), sira.end(),
                     [ilk](std::uint32_t a, std::uint32_t b) { return ilk[a].first < ilk[b].first; });
    for (std::size_t i = 1; i < n && !tekrar; ++i) tekrar = ilk[sira[i]].first == ilk[sira[i - 1]].first;
  }
  if (!tekrar) return;
  // kaynak[i]: for the first occurrence i of a key, the index of its last
  // occurrence; n for every later occurrence.
  std::vector<std::uint32_t> kaynak(n, static_cast<std::uint32_t>(n));
  if (sira.empty()) {
    for (std::size_t i = 0; i < n; ++i) {
      std::size_t onceki = i;
      for (std::size_t j = 0; j < i; ++j) {
        if (ilk[j].first == ilk[i].first) {
          onceki = j;
          break;
        }
      }
      kaynak[onceki] = static_cast<std::uint32_t>(i);
    }
  } else {
    for (std::size_t g = 0; g < n;) {
      std::size_t h = g + 1;
      while (h < n && ilk[sira[h]].first == ilk[sira[g]].first) ++h;
      kaynak[sira[g]] = sira[h - 1];  // stable: first and last occurrence
      g = h;
    }
  }
  NorvelMap tekil;
  std::size_t adet = 0;
  for (std::size_t i = 0; i < n; ++i) adet += kaynak[i] != n;
  tekil.reserve(adet);
  for (std::size_t i = 0; i < n; ++i) {
    if (kaynak[i] == n) continue;
    tekil.ekleSona(std::move(ilk[i].first), std::move(ilk[kaynak[i]].second));
  }
  m = std::move(tekil);
}

// An open container of the reader: the value being filled in place. It
// stays at its address while it is open, because its parent only grows
// once it has closed. The reader keeps these on a stack of its own instead of
// recursing, so the deepest input it accepts (kJsonAzamiDerinlik levels)
// costs heap memory proportional to the depth and nothing on the calling
// thread's stack.
struct AcikKap {
  NorvelDeger* deger;
  bool nesne;
};

Expected<NorvelDeger, JsonHata> Okuyucu::oku(const JsonBellekIzni* izin) {
  // Every container is allocated once, at its final size, before it is
  // filled: the parsed value is the only large allocation, with no growth
  // or staging copies on the way.
  const Sayim sayim = sayimYap(p_, son_, secenek_.tamOndalik, secenek_.tamTamsayi);
  if (izin && *izin && !(*izin)(sayim.bellek)) return hata("memory budget exceeded");
  std::size_t kapNo = 0;
  std::vector<AcikKap> yigin;
  std::optional<JsonHata> h;
  NorvelDeger kok;

  // Where the next value goes: the root, a new element of the open list, or
  // the member whose key was just read.
  auto yuva = [&]() -> NorvelDeger& {
    if (yigin.empty()) return kok;
    NorvelDeger* kap = yigin.back().deger;
    if (yigin.back().nesne) return (kap->map()->end() - 1)->second;
    NorvelListe* l = kap->liste();
    l->emplace_back();
    return l->back();
  };
  // Opens a container at p_; false when the depth limit is passed.
  auto ac = [&](bool nesne) -> bool {
    if (yigin.size() >= static_cast<std::size_t>(kJsonAzamiDerinlik)) {
      h = hata("exceeded max depth");
      return false;
    }
    const std::size_t n = kapNo < sayim.kaplar.size() ? sayim.kaplar[kapNo] : 0;
    ++kapNo;
    NorvelDeger& d = yuva();
    if (nesne) {
      NorvelMap m;
      m.reserve(n);
      d = std::move(m);
    } else {
      NorvelListe l;
      l.reserve(n);
      d = std::move(l);
    }
    yigin.push_back(AcikKap{&d, nesne});
    ++p_;
    return true;
  };
  // After '{' or ',' inside an object: reads `"key" :` into a new member.
  auto anahtarOku = [&]() -> bool {
    bosluk();
    if (p_ >= son_ || *p_ != '"') {
      h = beklenmeyen("looking for beginning of object key string");
      return false;
    }
    NorvelMap* m = yigin.back().deger->map();
    m->ekleSona(std::string(), NorvelDeger());
    if (!metinOku((m->end() - 1)->first, h)) return false;
    bosluk();
    if (p_ >= son_ || *p_ != ':') {
      h = beklenmeyen("after object key");
      return false;
    }
    ++p_;
    return true;
  };

  // The path of the value being read, for an error about it.
  auto alanli = [&](JsonHata hata) -> JsonHata {
    if (!hata.sayiHatasi) return hata;
    for (std::size_t i = 0; i < yigin.size(); ++i) {
      if (!hata.alan.empty()) hata.alan.push_back('.');
      if (yigin[i].nesne) {
        hata.alan += (yigin[i].deger->map()->end() - 1)->first;
      } else {
        hata.alan += std::to_string(yigin[i].deger->liste()->size() - 1);
      }
    }
    return hata;
  };
  // {"$numberDecimal": text} just closed: it becomes the decimal. The error
  // names the object's own path, so its frame stays open until then.
  auto ondalikNesnesiOku = [&](NorvelDeger& kap) -> bool {
    const NorvelMap& m = *kap.map();
    if (m.size() != 1 || m.begin()->first != "$numberDecimal") return true;
    const NorvelDeger& v = m.begin()->second;
    const std::string* metin = v.metin();
    std::optional<NorvelDecimal128> d;
    if (metin) d = NorvelDecimal128::KesinOku(*metin);
    if (d) {
      kap = *d;
      return true;
    }
    h = hata(metin ? "$numberDecimal \"" + metin->substr(0, 40) + (metin->size() > 40 ? "..." : "") +
                         "\" is not a decimal number a Decimal128 holds exactly"
                   : std::string("$numberDecimal must be a string"));
    h->sayiHatasi = true;
    yigin.pop_back();  // the path ends at the object, not inside it
    return false;
  };

  for (;;) {
    // Read one value start; containers open here and are filled below.
    bosluk();
    if (p_ >= son_) return hata("unexpected end of JSON input");
    bool tamam = false;  // a complete value was stored
    switch (*p_) {
      case '{':
        if (!ac(true)) return *h;
        bosluk();
        if (p_ < son_ && *p_ == '}') {
          ++p_;
          yigin.pop_back();
          tamam = true;
        } else if (!anahtarOku()) {
          return *h;
        }
        break;
      case '[':
        if (!ac(false)) return *h;
        bosluk();
        if (p_ < son_ && *p_ == ']') {
          ++p_;
          yigin.pop_back();
          tamam = true;
        }
        break;
      case '"': {
        std::string s;
        if (!metinOku(s, h)) return *h;
        yuva() = std::move(s);
        tamam = true;
        break;
      }
      case 't':
        if (!kelime("true")) return hata("invalid literal, expected true");
        yuva() = true;
        tamam = true;
        break;
      case 'f':
        if (!kelime("false")) return hata("invalid literal, expected false");
        yuva() = false;
        tamam = true;
        break;
      case 'n':
        if (!kelime("null")) return hata("invalid literal, expected null");
        yuva() = nullptr;
        tamam = true;
        break;
      default:
        if (*p_ == '-' || (*p_ >= '0' && *p_ <= '9')) {
          if (!sayiOku(yuva(), h)) return alanli(std::move(*h));
          tamam = true;
        } else {
          return beklenmeyen("looking for beginning of value");
        }
    }
    if (!tamam) continue;

    // A value is complete: go on in its container, closing every container
    // that ends right after it.
    for (;;) {
      if (yigin.empty()) {
        bosluk();
        if (p_ != son_) return beklenmeyen("after top-level value");
        return kok;
      }
      const AcikKap kap = yigin.back();
      bosluk();
      if (kap.nesne) {
        if (p_ < son_ && *p_ == ',') {
          ++p_;
          if (!anahtarOku()) return *h;
          break;
        }
        if (p_ < son_ && *p_ == '}') {
          ++p_;
          tekillestir(*kap.deger->map());
          if (secenek_.ondalikNesnesi && !ondalikNesnesiOku(*kap.deger)) return alanli(std::move(*h));
          yigin.pop_back();
          continue;
        }
        return beklenmeyen("after object key:value pair");
      }
      if (p_ < son_ && *p_ == ',') {
        ++p_;
        break;
      }
      if (p_ < son_ && *p_ == ']') {
        ++p_;
        yigin.pop_back();
        continue;
      }
      return beklenmeyen("after array element");
    }
  }
}

// ---------------------------------------------------------------- writing

constexpr char kHexKucuk[] = "0123456789abcdef";

// Bytes below 0x80 that are written as they are.
constexpr auto kDuzAscii = [] {
  std::array<bool, 128> t{};
  for (int c = 0x20; c < 0x80; ++c) t[c] = true;
  t['"'] = t['\\'] = t['<'] = t['>'] = t['&'] = false;
  return t;
}();

void ikiHane(unsigned v, std::string& cikti) {
  cikti.push_back(static_cast<char>('0' + v / 10));
  cikti.push_back(static_cast<char>('0' + v % 10));
}

// Floor division with a remainder in [0, b), without overflow at the ends of
// the int64 range.
void tabanBol(std::int64_t a, std::int64_t b, std::int64_t& bolum, std::int64_t& kalan) noexcept {
  bolum = a / b;
  kalan = a % b;
  if (kalan < 0) {
    --bolum;
    kalan += b;
  }
}

// Civil date of a day count since 1970-01-01 (proleptic Gregorian), valid
// for every day count that seconds in an int64 can produce.
void gunTarih(std::int64_t gun, std::int64_t& yil, unsigned& ay, unsigned& gunNo) noexcept {
  gun += 719468;
  std::int64_t devir = 0, kalan = 0;
  tabanBol(gun, 146097, devir, kalan);
  const auto gd = static_cast<unsigned>(kalan);
  const unsigned yd = (gd - gd / 1460 + gd / 36524 - gd / 146096) / 365;
  const std::int64_t y = static_cast<std::int64_t>(yd) + devir * 400;
  const unsigned yg = gd - (365 * yd + yd / 4 - yd / 100);
  const unsigned mp = (5 * yg + 2) / 153;
  gunNo = yg - (153 * mp + 2) / 5 + 1;
  ay = mp < 10 ? mp + 3 : mp - 9;
  yil = y + (ay <= 2);
}

// Two decimal digits of v (< 100) at d.
void ikiHaneYaz(unsigned v, char* d) noexcept {
  d[0] = static_cast<char>('0' + v / 10);
  d[1] = static_cast<char>('0' + v % 10);
}

// "YYYY-MM-DDTHH:MM:SS" of seconds since the epoch, then a fraction of
// `hane` digits (nanoseconds or milliseconds) with trailing zeros dropped.
// Built in a local buffer and appended once: answers hold many dates.
void tarihSaatYaz(std::int64_t saniye, std::uint32_t kesir, int hane, std::string& cikti) {
  std::int64_t gun = 0, kalan = 0;
  tabanBol(saniye, 86400, gun, kalan);
  const auto gunSaniye = static_cast<unsigned>(kalan);
  std::int64_t yil = 0;
  unsigned ay = 0, gunNo = 0;
  gunTarih(gun, yil, ay, gunNo);
  char buf[64];
  char* d = buf;
  // RFC 3339 covers years 0..9999; outside it the year gets as many digits
  // as it needs and a minus sign before year 0, so no date is ever refused.
  if (yil < 0) *d++ = '-';
  const std::uint64_t mutlakYil =
      yil < 0 ? static_cast<std::uint64_t>(-(yil + 1)) + 1 : static_cast<std::uint64_t>(yil);
  char yb[24];
  auto [son, ec] = std::to_chars(yb, yb + sizeof yb, mutlakYil);
  for (auto n = son - yb; n < 4; ++n) *d++ = '0';
  for (const char* q = yb; q < son; ++q) *d++ = *q;
  *d++ = '-';
  ikiHaneYaz(ay, d);
  d[2] = '-';
  ikiHaneYaz(gunNo, d + 3);
  d[5] = 'T';
  ikiHaneYaz(gunSaniye / 3600, d + 6);
  d[8] = ':';
  ikiHaneYaz(gunSaniye / 60 % 60, d + 9);
  d[11] = ':';
  ikiHaneYaz(gunSaniye % 60, d + 12);
  d += 14;
  if (kesir != 0) {
    char k[9];
    for (int i = hane - 1; i >= 0; --i) {
      k[i] = static_cast<char>('0' + kesir % 10);
      kesir /= 10;
    }
    int n = hane;
    while (k[n - 1] == '0') --n;
    *d++ = '.';
    for (int i = 0; i < n; ++i) *d++ = k[i];
  }
  cikti.append(buf, static_cast<std::size_t>(d - buf));
}

// An ObjectId as 24 lower-case hexadecimal digits in quotes.
void oidYaz(const std::uint8_t* bayt, std::string& cikti) {
  char buf[26];
  buf[0] = '"';
  for (int i = 0; i < 12; ++i) {
    buf[1 + 2 * i] = kHexKucuk[bayt[i] >> 4];
    buf[2 + 2 * i] = kHexKucuk[bayt[i] & 0xF];
  }
  buf[25] = '"';
  cikti.append(buf, sizeof buf);
}

void base64Yaz(std::string_view veri, std::string& cikti) {
  static constexpr char kAlfabe[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  const auto* p = reinterpret_cast<const unsigned char*>(veri.data());
  std::size_t n = veri.size();
  cikti.reserve(cikti.size() + (n + 2) / 3 * 4 + 2);
  cikti.push_back('"');
  for (; n >= 3; n -= 3, p += 3) {
    const std::uint32_t v = (std::uint32_t{p[0]} << 16) | (std::uint32_t{p[1]} << 8) | p[2];
    cikti.push_back(kAlfabe[v >> 18]);
    cikti.push_back(kAlfabe[(v >> 12) & 63]);
    cikti.push_back(kAlfabe[(v >> 6) & 63]);
    cikti.push_back(kAlfabe[v & 63]);
  }
  if (n == 1) {
    const std::uint32_t v = std::uint32_t{p[0]} << 16;
    cikti.push_back(kAlfabe[v >> 18]);
    cikti.push_back(kAlfabe[(v >> 12) & 63]);
    cikti.append("==");
  } else if (n == 2) {
    const std::uint32_t v = (std::uint32_t{p[0]} << 16) | (std::uint32_t{p[1]} << 8);
    cikti.push_back(kAlfabe[v >> 18]);
    cikti.push_back(kAlfabe[(v >> 12) & 63]);
    cikti.push_back(kAlfabe[(v >> 6) & 63]);
    cikti.push_back('=');
  }
  cikti.push_back('"');
}

template <class T>
void tamsayiYaz(T v, std::string& cikti) {
  char buf[24];
  auto [son, ec] = std::to_chars(buf, buf + sizeof buf, v);
  cikti.append(buf, son);
}

void tarihYaz(NorvelTarih tarih, std::string& s) {
  std::int64_t saniye = 0, ms = 0;
  tabanBol(tarih.ms, 1000, saniye, ms);
  tarihSaatYaz(saniye, static_cast<std::uint32_t>(ms), 3, s);
  s.push_back('Z');
}

void saatYaz(NorvelSaat saat, std::string& s) {
  std::int64_t saniye = 0, ns = 0;
  tabanBol(saat.ns, 1'000'000'000, saniye, ns);
  const auto kesir = static_cast<std::uint32_t>(ns);
  // The clock is written in its own zone: local wall time and the offset.
  tarihSaatYaz(saniye + saat.ofsetSaniye, kesir, 9, s);
  if (saat.ofsetSaniye == 0) {
    s.push_back('Z');
    return;
  }
  // The offset is written in whole minutes (seconds of a historical offset
  // are dropped), as RFC 3339 has no place for them.
  std::int64_t dakika = saat.ofsetSaniye / 60;
  s.push_back(dakika < 0 ? '-' : '+');
  if (dakika < 0) dakika = -dakika;
  const auto saatKismi = static_cast<unsigned>(dakika / 60);
  if (saatKismi >= 100) {
    tamsayiYaz(saatKismi, s);
  } else {
    ikiHane(saatKismi, s);
  }
  s.push_back(':');
  ikiHane(static_cast<unsigned>(dakika % 60), s);
}

// Writes a document straight from BSON bytes that BsonOku accepts, as
// JsonYaz writes the map BsonOku reads from them: keys sorted by byte value
// (of a key that appears twice, the last value), arrays in stored order,
// every value in the form its NorvelDeger would take. The bytes were checked
// when the NorvelHamBelge was made, so lengths are trusted; nesting is
// bounded by that check too (the recursion is at most its depth).
class HamYazici {
 public:
  explicit HamYazici(std::string& cikti) : c_(cikti) {}

  // One writer serves every raw document of a JsonYaz call, so that its
  // stack of keys is allocated once, not once per document.
  void belgeYaz(std::string_view bayt) {
    p_ = reinterpret_cast<const unsigned char*>(bayt.data());
    c_.reserve(c_.size() + bayt.size() + bayt.size() / 2);
    ustBelgeYaz();
  }

 private:
  struct Oge {
    std::string_view anahtar;
    std::uint8_t tur;
    std::uint32_t sira;   // stored position: the last of equal keys wins
    std::size_t deger;    // offset of the value
  };

  std::uint32_t u32(std::size_t k) const noexcept {
    return std::uint32_t{p_[k]} | (std::uint32_t{p_[k + 1]} << 8) | (std::uint32_t{p_[k + 2]} << 16) |
           (std::uint32_t{p_[k + 3]} << 24);
  }
  std::uint64_t u64(std::size_t k) const noexcept {
    return std::uint64_t{u32(k)} | (std::uint64_t{u32(k + 4)} << 32);
  }
  std::string_view cstr(std::size_t k) const noexcept {
    return std::string_view(reinterpret_cast<const char*>(p_ + k));
  }
  std::string_view metin(std::size_t k) const noexcept {  // int32 length (with the NUL), bytes, NUL
    return std::string_view(reinterpret_cast<const char*>(p_ + k + 4), u32(k) - 1);
  }

  // Bytes the value of type `tur` at k takes.
  std::size_t degerBoyu(std::uint8_t tur, std::size_t k) const noexcept {
    switch (tur) {
      case 0x01: case 0x09: case 0x11: case 0x12: return 8;
      case 0x02: case 0x0D: return 4 + u32(k);
      case 0x03: case 0x04: case 0x0F: return u32(k);
      case 0x05: return 5 + u32(k);
      case 0x07: return 12;
      case 0x08: return 1;
      case 0x10: return 4;
      case 0x13: return 16;
      case 0x0B: {
        const std::size_t desen = cstr(k).size() + 1;
        return desen + cstr(k + desen).size() + 1;
      }
      default: return 0;  // null, min key, max key
    }
  }

  // The top document. The documents of one answer mostly share their keys
  // in one stored order (records written by one code path): the order to
  // write them in and their written texts are kept from the previous top
  // document and used again when its keys are the same, in the same order.
  // (Nested documents sort their own keys: they never touch what is kept.)
  void ustBelgeYaz() {
    const std::size_t son = u32(0) - 1;
    const std::size_t taban = ogeler_.size();
    std::uint32_t sira = 0;
    bool ayni = sekilVar_;
    std::size_t konum = 0;
    for (std::size_t k = 4; k < son;) {
      const std::uint8_t tur = p_[k];
      const std::string_view anahtar = cstr(k + 1);
      const std::size_t deger = k + 1 + anahtar.size() + 1;
      ogeler_.push_back(Oge{anahtar, tur, sira++, deger});
      k = deger + degerBoyu(tur, deger);
      if (ayni) {
        ayni = konum + anahtar.size() < sekilAnahtar_.size() &&
               sekilAnahtar_.compare(konum, anahtar.size(), anahtar) == 0 &&
               sekilAnahtar_[konum + anahtar.size()] == '\0';
        konum += anahtar.size() + 1;
      }
    }
    const std::size_t n = ogeler_.size() - taban;
    if (!ayni || konum != sekilAnahtar_.size()) {
      sekilAnahtar_.clear();
      for (std::size_t i = taban; i < ogeler_.size(); ++i) {
        sekilAnahtar_.append(ogeler_[i].anahtar);
        sekilAnahtar_.push_back('\0');
      }
      std::vector<std::uint32_t> sirali(n);
      for (std::size_t i = 0; i < n; ++i) sirali[i] = static_cast<std::uint32_t>(i);
      const Oge* o = ogeler_.data() + taban;
      // string_view compares as unsigned bytes, as std::string keys do.
      std::sort(sirali.begin(), sirali.end(), [o](std::uint32_t a, std::uint32_t b) {
        const int c = o[a].anahtar.compare(o[b].anahtar);
        return c != 0 ? c < 0 : a < b;
      });
      sekilSira_.clear();
      sekilMetin_.clear();
      sekilMetinBas_.assign(1, 0);
      for (std::size_t i = 0; i < n; ++i) {
        // Of a key that appears twice, the last value.
        if (i + 1 < n && o[sirali[i + 1]].anahtar == o[sirali[i]].anahtar) continue;
        sekilSira_.push_back(sirali[i]);
        JsonMetinYaz(o[sirali[i]].anahtar, sekilMetin_);
        sekilMetin_.push_back(':');
        sekilMetinBas_.push_back(static_cast<std::uint32_t>(sekilMetin_.size()));
      }
      sekilVar_ = true;
    }
    c_.push_back('{');
    for (std::size_t j = 0; j < sekilSira_.size(); ++j) {
      if (j > 0) c_.push_back(',');
      c_.append(sekilMetin_, sekilMetinBas_[j], sekilMetinBas_[j + 1] - sekilMetinBas_[j]);
      // By index: the values written here push their own keys.
      const Oge oge = ogeler_[taban + sekilSira_[j]];
      degerYaz(oge.tur, oge.deger);
    }
    c_.push_back('}');
    ogeler_.resize(taban);
  }

  // A document inside, whose length field is at `bas`.
  void nesneYaz(std::size_t bas) {
    const std::size_t son = bas + u32(bas) - 1;
    const std::size_t taban = ogeler_.size();
    std::uint32_t sira = 0;
    for (std::size_t k = bas + 4; k < son;) {
      const std::uint8_t tur = p_[k];
      const std::string_view anahtar = cstr(k + 1);
      const std::size_t deger = k + 1 + anahtar.size() + 1;
      ogeler_.push_back(Oge{anahtar, tur, sira++, deger});
      k = deger + degerBoyu(tur, deger);
    }
    const auto ilk = ogeler_.begin() + static_cast<std::ptrdiff_t>(taban);
    // string_view compares as unsigned bytes, as std::string keys do.
    std::sort(ilk, ogeler_.end(), [](const Oge& a, const Oge& b) {
      const int c = a.anahtar.compare(b.anahtar);
      return c != 0 ? c < 0 : a.sira < b.sira;
    });
    c_.push_back('{');
    bool ilkMi = true;
    // Indices, not iterators: the values written below push their own keys.
    const std::size_t n = ogeler_.size();
    for (std::size_t i = taban; i < n; ++i) {
      if (i + 1 < n && ogeler_[i + 1].anahtar == ogeler_[i].anahtar) continue;
      if (!ilkMi) c_.push_back(',');
      ilkMi = false;
      const Oge o = ogeler_[i];
      JsonMetinYaz(o.anahtar, c_);
      c_.push_back(':');
      degerYaz(o.tur, o.deger);
    }
    c_.push_back('}');
    ogeler_.resize(taban);
  }

  void diziYaz(std::size_t bas) {
    const std::size_t son = bas + u32(bas) - 1;
    c_.push_back('[');
    bool ilkMi = true;
    for (std::size_t k = bas + 4; k < son;) {
      const std::uint8_t tur = p_[k];
      const std::size_t deger = k + 1 + cstr(k + 1).size() + 1;
      if (!ilkMi) c_.push_back(',');
      ilkMi = false;
      degerYaz(tur, deger);
      k = deger + degerBoyu(tur, deger);
    }
    c_.push_back(']');
  }

  void degerYaz(std::uint8_t tur, std::size_t k) {
    switch (tur) {
      case 0x01: {
        const std::uint64_t bit = u64(k);
        double v = 0;
        std::memcpy(&v, &bit, sizeof v);
        JsonSayiYaz(v, c_);
        return;
      }
      case 0x02: JsonMetinYaz(metin(k), c_); return;
      case 0x03: nesneYaz(k); return;
      case 0x04: diziYaz(k); return;
      case 0x05: {
        std::size_t n = u32(k);
        std::size_t veri = k + 5;
        if (p_[k + 4] == 0x02) {  // the old binary sub-type: its own length first
          veri += 4;
          n -= 4;
        }
        base64Yaz(std::string_view(reinterpret_cast<const char*>(p_ + veri), n), c_);
        return;
      }
      case 0x07: oidYaz(p_ + k, c_); return;
      case 0x08: c_.append(p_[k] ? "true" : "false"); return;
      case 0x09:
        c_.push_back('"');
        tarihYaz(NorvelTarih{static_cast<std::int64_t>(u64(k))}, c_);
        c_.push_back('"');
        return;
      case 0x0B: {
        const std::string_view desen = cstr(k);
        c_.append("{\"$options\":");
        JsonMetinYaz(cstr(k + desen.size() + 1), c_);
        c_.append(",\"$regex\":");
        JsonMetinYaz(desen, c_);
        c_.push_back('}');
        return;
      }
      case 0x0D:
        c_.append("{\"$code\":");
        JsonMetinYaz(metin(k), c_);
        c_.push_back('}');
        return;
      case 0x0F:
        c_.append("{\"$code\":");
        JsonMetinYaz(metin(k + 4), c_);
        c_.append(",\"$scope\":");
        nesneYaz(k + 4 + 4 + u32(k + 4));
        c_.push_back('}');
        return;
      case 0x10: tamsayiYaz(static_cast<std::int32_t>(u32(k)), c_); return;
      case 0x11:
        c_.append("{\"$timestamp\":{\"i\":");
        tamsayiYaz(u32(k), c_);
        c_.append(",\"t\":");
        tamsayiYaz(u32(k + 4), c_);
        c_.append("}}");
        return;
      case 0x12: tamsayiYaz(static_cast<std::int64_t>(u64(k)), c_); return;
      case 0x13: {
        const NorvelDecimal128 d{u64(k), u64(k + 8)};
        if (d.NaNMi() || d.SonsuzMu()) {
          c_.append("null");
        } else {
          c_.append(d.Metin());
        }
        return;
      }
      case 0xFF: c_.append("{\"$minKey\":1}"); return;
      case 0x7F: c_.append("{\"$maxKey\":1}"); return;
      default: c_.append("null"); return;  // 0x0A
    }
  }

  std::string& c_;
  const unsigned char* p_ = nullptr;
  std::vector<Oge> ogeler_;  // the keys of the open documents, a stack
  // What ustBelgeYaz keeps of the previous top document: its keys in stored
  // order (each ended by a NUL, which no key holds), the stored positions in
  // written order, and the written "key": texts.
  bool sekilVar_ = false;
  std::string sekilAnahtar_;
  std::vector<std::uint32_t> sekilSira_;
  std::string sekilMetin_;
  std::vector<std::uint32_t> sekilMetinBas_;
};

// Writes a value that holds no other values; false for a list or a map.
bool basitYaz(const NorvelDeger& d, std::string& cikti, HamYazici* ham = nullptr) {
  switch (d.tur()) {
    case DegerTuru::bos: cikti.append("null"); return true;
    case DegerTuru::mantiksal: cikti.append(*d.al<bool>() ? "true" : "false"); return true;
    case DegerTuru::int32: tamsayiYaz(*d.al<std::int32_t>(), cikti); return true;
    case DegerTuru::int64: tamsayiYaz(*d.al<std::int64_t>(), cikti); return true;
    case DegerTuru::ondalik: JsonSayiYaz(*d.al<double>(), cikti); return true;
    case DegerTuru::metin: JsonMetinYaz(*d.al<std::string>(), cikti); return true;
    case DegerTuru::oid: oidYaz(d.al<ObjectId>()->bayt.data(), cikti); return true;
    case DegerTuru::tarih:
      cikti.push_back('"');
      tarihYaz(*d.al<NorvelTarih>(), cikti);
      cikti.push_back('"');
      return true;
    case DegerTuru::saat:
      cikti.push_back('"');
      saatYaz(*d.al<NorvelSaat>(), cikti);
      cikti.push_back('"');
      return true;
    case DegerTuru::ikili: base64Yaz(d.al<NorvelIkili>()->veri, cikti); return true;
    case DegerTuru::regex: {
      const auto& r = *d.al<NorvelRegex>();
      cikti.append("{\"$options\":");
      JsonMetinYaz(r.secenekler, cikti);
      cikti.append(",\"$regex\":");
      JsonMetinYaz(r.desen, cikti);
      cikti.push_back('}');
      return true;
    }
    case DegerTuru::decimal128: {
      // As a number with its exact decimal digits ("12.50", "1.2E+7"), so
      // that clients reading amounts see a number; NaN and the infinities,
      // which JSON cannot carry, as null like those of a double.
      const auto& d128 = *d.al<NorvelDecimal128>();
      if (d128.NaNMi() || d128.SonsuzMu()) {
        cikti.append("null");
      } else {
        cikti.append(d128.Metin());
      }
      return true;
    }
    case DegerTuru::zamanDamgasi: {
      const auto& z = *d.al<NorvelZamanDamgasi>();
      cikti.append("{\"$timestamp\":{\"i\":");
      tamsayiYaz(z.sira, cikti);
      cikti.append(",\"t\":");
      tamsayiYaz(z.saniye, cikti);
      cikti.append("}}");
      return true;
    }
    case DegerTuru::kod: {
      const auto& k = *d.al<NorvelKod>();
      if (k.kapsam) return false;  // the scope is a map: written by JsonYaz
      cikti.append("{\"$code\":");
      JsonMetinYaz(k.kod, cikti);
      cikti.push_back('}');
      return true;
    }
    case DegerTuru::minKey: cikti.append("{\"$minKey\":1}"); return true;
    case DegerTuru::maxKey: cikti.append("{\"$maxKey\":1}"); return true;
    case DegerTuru::hamBelge:
      if (ham) {
        ham->belgeYaz(d.al<NorvelHamBelge>()->bayt());
      } else {
        HamYazici(cikti).belgeYaz(d.al<NorvelHamBelge>()->bayt());
      }
      return true;
    case DegerTuru::liste:
    case DegerTuru::map: return false;
  }
  return false;
}

// An open list or map of the writer. Map keys are visited through a sorted
// index kept in one buffer shared by all open maps (a stack, like the frames).
struct YazKap {
  const NorvelListe* liste = nullptr;
  const NorvelMap* map = nullptr;
  std::size_t i = 0;
  std::size_t n = 0;
  std::size_t sira = 0;  // where this map's sorted index begins in the buffer
  bool kodKapsami = false;  // the scope of code: one more '}' closes the code
};

}  // namespace

Expected<NorvelDeger, JsonHata> JsonOku(std::string_view metin) { return Okuyucu(metin).oku(nullptr); }

Expected<NorvelDeger, JsonHata> JsonOku(std::string_view metin, const JsonBellekIzni& bellekIzni) {
  return Okuyucu(metin).oku(&bellekIzni);
}

Expected<NorvelDeger, JsonHata> JsonOku(std::string_view metin, const JsonBellekIzni& bellekIzni,
                                        const JsonSecenekleri& secenekler) {
  return Okuyucu(metin, secenekler).oku(&bellekIzni);
}

void JsonMetinYaz(std::string_view metin, std::string& cikti) {
  const auto* p = reinterpret_cast<const unsigned char*>(metin.data());
  const auto* son = p + metin.size();
  {
    // Most texts (keys above all) need no escape: one copy, quotes included.
    const auto* q = p;
    while (q < son && *q < 0x80 && kDuzAscii[*q]) ++q;
    if (q == son) {
      const std::size_t eski = cikti.size();
      cikti.resize(eski + metin.size() + 2);
      char* d = cikti.data() + eski;
      d[0] = '"';
      if (!metin.empty()) std::memcpy(d + 1, metin.data(), metin.size());
      d[metin.size() + 1] = '"';
      return;
    }
  }
  cikti.reserve(cikti.size() + metin.size() + 2);
  cikti.push_back('"');
  while (p < son) {
    const auto* bas = p;
    while (p < son && *p < 0x80 && kDuzAscii[*p]) ++p;
    cikti.append(reinterpret_cast<const char*>(bas), static_cast<std::size_t>(p - bas));
    if (p >= son) break;
    const unsigned char b = *p;
    if (b < 0x80) {
      switch (b) {
        case '"': cikti.append("\\\""); break;
        case '\\': cikti.append("\\\\"); break;
        case '\n': cikti.append("\\n"); break;
        case '\r': cikti.append("\\r"); break;
        case '\t': cikti.append("\\t"); break;
        default:
          // Other control characters, and <, >, & so that the text is safe
          // to embed in HTML.
          cikti.append("\\u00");
          cikti.push_back(kHexKucuk[b >> 4]);
          cikti.push_back(kHexKucuk[b & 0xF]);
      }
      ++p;
      continue;
    }
    std::size_t atla = 0;
    const std::size_t n = internal::Utf8Dizisi(p, son, atla);
    if (n == 0) {
      cikti.append("\\ufffd");
      p += atla;
      continue;
    }
    // U+2028 and U+2029 end a line in JavaScript source.
    if (n == 3 && p[0] == 0xE2 && p[1] == 0x80 && (p[2] == 0xA8 || p[2] == 0xA9)) {
      cikti.append(p[2] == 0xA8 ? "\\u2028" : "\\u2029");
    } else {
      cikti.append(reinterpret_cast<const char*>(p), n);
    }
    p += n;
  }
  cikti.push_back('"');
}

void JsonSayiYaz(double sayi, std::string& cikti) {
  if (!std::isfinite(sayi)) {
    cikti.append("null");
    return;
  }
  if (sayi == 0) {
    cikti.push_back('0');  // -0 included, as ECMAScript writes it
    return;
  }
  // The shortest round-trip digits, then the ECMAScript layout of
  // Number::toString: k digits, decimal exponent n (value = 0.d1..dk * 10^n).
  char buf[40];
  auto [son, ec] = std::to_chars(buf, buf + sizeof buf, sayi, std::chars_format::scientific);
  const char* p = buf;
  if (*p == '-') {
    cikti.push_back('-');
    ++p;
  }
  char rakam[24];
  int k = 0;
  while (p < son && *p != 'e') {
    if (*p != '.') rakam[k++] = *p;
    ++p;
  }
  int us = 0;
  std::from_chars(*(p + 1) == '+' ? p + 2 : p + 1, son, us);
  const int n = us + 1;
  if (k <= n && n <= 21) {
    cikti.append(rakam, static_cast<std::size_t>(k));
    cikti.append(static_cast<std::size_t>(n - k), '0');
  } else if (0 < n && n <= 21) {
    cikti.append(rakam, static_cast<std::size_t>(n));
    cikti.push_back('.');
    cikti.append(rakam + n, static_cast<std::size_t>(k - n));
  } else if (-6 < n && n <= 0) {
    cikti.append("0.");
    cikti.append(static_cast<std::size_t>(-n), '0');
    cikti.append(rakam, static_cast<std::size_t>(k));
  } else {
    cikti.push_back(rakam[0]);
    if (k > 1) {
      cikti.push_back('.');
      cikti.append(rakam + 1, static_cast<std::size_t>(k - 1));
    }
    cikti.push_back('e');
    cikti.push_back(n - 1 < 0 ? '-' : '+');
    tamsayiYaz(n - 1 < 0 ? 1 - n : n - 1, cikti);
  }
}

std::string TarihMetni(NorvelTarih tarih) {
  std::string s;
  tarihYaz(tarih, s);
  return s;
}

std::string SaatMetni(NorvelSaat saat) {
  std::string s;
  saatYaz(saat, s);
  return s;
}

void JsonYaz(const NorvelDeger& deger, std::string& cikti) {
  if (basitYaz(deger, cikti)) return;
  HamYazici hamYazici(cikti);
  // Values may be as deep as the reader allows; an explicit stack keeps the
  // writer off the thread's stack.
  std::vector<YazKap> yigin;
  std::vector<std::uint32_t> sirali;

  auto ac = [&](const NorvelDeger& d) {
    if (const auto* l = d.liste()) {
      cikti.push_back('[');
      yigin.push_back(YazKap{l, nullptr, 0, l->size(), 0});
      return;
    }
    const NorvelMap* m = d.map();
    bool kodKapsami = false;
    if (const auto* k = d.al<NorvelKod>()) {
      cikti.append("{\"$code\":");
      JsonMetinYaz(k->kod, cikti);
      cikti.append(",\"$scope\":");
      m = &*k->kapsam;
      kodKapsami = true;
    }
    cikti.push_back('{');
    const std::size_t sira = sirali.size();
    for (std::size_t i = 0; i < m->size(); ++i) sirali.push_back(static_cast<std::uint32_t>(i));
    const auto b = m->begin();
    // std::string compares through char_traits<char>, i.e. as unsigned bytes.
    std::sort(sirali.begin() + static_cast<std::ptrdiff_t>(sira), sirali.end(),
              [b](std::uint32_t x, std::uint32_t y) { return b[x].first < b[y].first; });
    yigin.push_back(YazKap{nullptr, m, 0, m->size(), sira, kodKapsami});
  };

  ac(deger);
  while (!yigin.empty()) {
    YazKap& kap = yigin.back();
    if (kap.i == kap.n) {
      cikti.push_back(kap.liste ? ']' : '}');
      if (kap.kodKapsami) cikti.push_back('}');
      if (kap.map) sirali.resize(kap.sira);
      yigin.pop_back();
      continue;
    }
    if (kap.i > 0) cikti.push_back(',');
    const NorvelDeger* d = nullptr;
    if (kap.liste) {
      d = &(*kap.liste)[kap.i];
    } else {
      const auto& oge = kap.map->begin()[sirali[kap.sira + kap.i]];
      JsonMetinYaz(oge.first, cikti);
      cikti.push_back(':');
      d = &oge.second;
    }
    ++kap.i;
    if (!basitYaz(*d, cikti, &hamYazici)) ac(*d);  // may reallocate: `kap` is not used after
  }
}

std::string JsonYaz(const NorvelDeger& deger) {
  std::string s;
  JsonYaz(deger, s);
  return s;
}

}  // namespace norvel
