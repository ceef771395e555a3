#include "depo/internal/anahtar.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>
#include <system_error>

namespace depo::ic {

using norvel::DegerTuru;
using norvel::NorvelDeger;
using norvel::NorvelMap;

namespace {

// Number classes inside the number bracket, in order.
enum : std::uint8_t {
  kSayiNaN = 0x01,  // below every other number, as MongoDB sorts it
  kSayiEksiSonsuz = 0x02,
  kSayiNegatif = 0x03,
  kSayiSifir = 0x04,
  kSayiPozitif = 0x05,
  kSayiArtiSonsuz = 0x06,
};

// A document may index at most this many keys into one index when the keys
// multiply: only a compound index over two paths through one shared array
// does that.
constexpr std::size_t kAzamiAnahtar = 100'000;

void u64Yaz(std::uint64_t v, std::string& c) {
  for (int i = 7; i >= 0; --i) c.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}

// Escapes 0x00 as 00 ff and ends with 00 00: the bytes then compare as the
// text does, and no encoded text is a prefix of another.
void metinYaz(std::string_view s, std::string& c) {
  for (char ch : s) {
    c.push_back(ch);
    if (ch == '\0') c.push_back(static_cast<char>(0xff));
  }
  c.push_back('\0');
  c.push_back('\0');
}

// |x| = m * 2^q with m > 0 is written as the exponent of its leading bit and
// the bits below it, left-aligned: equal values give equal bytes whatever
// their type (int64 keeps all 63 bits that a double would round away), and
// bytes compare as the magnitudes do. Negative numbers store the complement,
// so larger magnitudes sort lower.
void sonluYaz(bool negatif, std::uint64_t m, int q, std::string& c) {
  int p = 63 - std::countl_zero(m);
  int e = p + q;
  std::uint64_t kesir = (m << (63 - p)) << 1;
  std::string govde;
  govde.push_back(static_cast<char>(((e + 0x4000) >> 8) & 0xff));
  govde.push_back(static_cast<char>((e + 0x4000) & 0xff));
  u64Yaz(kesir, govde);
  if (negatif) {
    c.push_back(static_cast<char>(kSayiNegatif));
    for (char& ch : govde) ch = static_cast<char>(~static_cast<unsigned char>(ch));
  } else {
    c.push_back(static_cast<char>(kSayiPozitif));
  }
  c += govde;
}

void tamsayiYaz(std::int64_t v, std::string& c) {
  if (v == 0) {
    c.push_back(static_cast<char>(kSayiSifir));
    return;
  }
  bool negatif = v < 0;
  std::uint64_t m = negatif ? static_cast<std::uint64_t>(-(v + 1)) + 1 : static_cast<std::uint64_t>(v);
  sonluYaz(negatif, m, 0, c);
}

void ondalikYaz(double d, std::string& c) {
  if (std::isnan(d)) {
    c.push_back(static_cast<char>(kSayiNaN));
  } else if (std::isinf(d)) {
    c.push_back(static_cast<char>(d < 0 ? kSayiEksiSonsuz : kSayiArtiSonsuz));
  } else if (d == 0) {
    c.push_back(static_cast<char>(kSayiSifir));  // -0.0 == 0
  } else {
    int us = 0;
    double kesir = std::frexp(std::fabs(d), &us);  // |d| = kesir * 2^us, kesir in [0.5, 1)
    auto m = static_cast<std::uint64_t>(std::ldexp(kesir, 53));
    sonluYaz(d < 0, m, us - 53, c);
  }
}

// A decimal128 sits among the other numbers by its value: an integer or a
// binary fraction that fits 64 significant bits gets exactly the bytes of an
// int64 or double of that value; any other value the bytes of its nearest
// 64-bit-mantissa neighbour. The mapping keeps the order (it never swaps two
// values), so an index finds every decimal equal to a key; near-equal values
// may share a key, which the matcher then tells apart (the planner keeps
// number bounds inclusive for this).
void decimal128Yaz(const norvel::NorvelDecimal128& d, std::string& c) {
  if (d.NaNMi()) {
    c.push_back(static_cast<char>(kSayiNaN));
    return;
  }
  if (d.SonsuzMu()) {
    c.push_back(static_cast<char>(d.NegatifMi() ? kSayiEksiSonsuz : kSayiArtiSonsuz));
    return;
  }
  const auto p = *d.Ayristir();
  if (p.katsayi == 0) {
    c.push_back(static_cast<char>(kSayiSifir));
    return;
  }
  if (p.us == 0 && p.katsayi <= std::numeric_limits<std::int64_t>::max()) {
    const auto v = static_cast<std::int64_t>(p.katsayi);
    tamsayiYaz(p.negatif ? -v : v, c);
    return;
  }
  const std::string metin = d.Metin();
  long double v = 0;
  const char* bas = metin.data() + (p.negatif ? 1 : 0);
  auto [son, ec] = std::from_chars(bas, metin.data() + metin.size(), v);
  if (ec == std::errc::result_out_of_range) {
    // Beyond long double: an infinity or, for tiny values, the zero side.
    const bool buyuk = metin.find("E+") != std::string::npos;
    if (buyuk) {
      c.push_back(static_cast<char>(p.negatif ? kSayiEksiSonsuz : kSayiArtiSonsuz));
    } else {
      c.push_back(static_cast<char>(kSayiSifir));
    }
    return;
  }
  if (v == 0) {
    c.push_back(static_cast<char>(kSayiSifir));
    return;
  }
  if (std::isinf(v)) {
    c.push_back(static_cast<char>(p.negatif ? kSayiEksiSonsuz : kSayiArtiSonsuz));
    return;
  }
  int us = 0;
  const long double kesir = std::frexp(v, &us);  // v = kesir * 2^us, kesir in [0.5, 1)
  auto m = static_cast<std::uint64_t>(std::ldexp(kesir, 64));
  sonluYaz(p.negatif, m, us - 64, c);
}

void tarihYaz(std::int64_t ms, std::string& c) {
  u64Yaz(static_cast<std::uint64_t>(ms) ^ (std::uint64_t{1} << 63), c);
}

}  // namespace

std::uint8_t braket(const NorvelDeger& d) noexcept {
  switch (d.tur()) {
    case DegerTuru::bos: return kBraketBos;
    case DegerTuru::mantiksal: return kBraketMantiksal;
    case DegerTuru::int32:
    case DegerTuru::int64:
    case DegerTuru::ondalik: return kBraketSayi;
    case DegerTuru::metin: return kBraketMetin;
    case DegerTuru::oid: return kBraketOid;
    case DegerTuru::tarih:
    case DegerTuru::saat: return kBraketTarih;
    case DegerTuru::ikili: return kBraketIkili;
    case DegerTuru::regex: return kBraketRegex;
    case DegerTuru::liste: return kBraketListe;
    case DegerTuru::map: return kBraketMap;
    case DegerTuru::decimal128: return kBraketSayi;
    case DegerTuru::zamanDamgasi: return kBraketZamanDamgasi;
    case DegerTuru::kod: return d.al<norvel::NorvelKod>()->kapsam ? kBraketKodKapsam : kBraketKod;
    case DegerTuru::minKey: return kBraketMinKey;
    case DegerTuru::maxKey: return kBraketMaxKey;
    case DegerTuru::hamBelge: break;  // only answers carry one; the store is never given it
  }
  return kBraketBos;
}

void anahtarYaz(const NorvelDeger& d, std::string& c) {
  c.push_back(static_cast<char>(braket(d)));
  switch (d.tur()) {
    case DegerTuru::bos: return;
    case DegerTuru::mantiksal: c.push_back(*d.al<bool>() ? 1 : 0); return;
    case DegerTuru::int32: tamsayiYaz(*d.al<std::int32_t>(), c); return;
    case DegerTuru::int64: tamsayiYaz(*d.al<std::int64_t>(), c); return;
    case DegerTuru::ondalik: ondalikYaz(*d.al<double>(), c); return;
    case DegerTuru::metin: metinYaz(*d.metin(), c); return;
    case DegerTuru::oid: c.append(reinterpret_cast<const char*>(d.oid()->bayt.data()), 12); return;
    case DegerTuru::tarih: tarihYaz(d.al<norvel::NorvelTarih>()->ms, c); return;
    // Stored documents hold dates only; a clock reading in a query compares
    // as the date it is stored as.
    case DegerTuru::saat: tarihYaz(d.al<norvel::NorvelSaat>()->Tarih().ms, c); return;
    case DegerTuru::ikili: {
      // MongoDB orders binary data by length, then subtype, then bytes.
      const auto& b = *d.al<norvel::NorvelIkili>();
      std::uint64_t n = b.veri.size();
      for (int i = 3; i >= 0; --i) c.push_back(static_cast<char>((n >> (8 * i)) & 0xff));
      c.push_back(static_cast<char>(b.altTur));
      c += b.veri;
      return;
    }
    case DegerTuru::regex: {
      const auto& r = *d.al<norvel::NorvelRegex>();
      metinYaz(r.desen, c);
      metinYaz(r.secenekler, c);
      return;
    }
    case DegerTuru::decimal128: decimal128Yaz(*d.al<norvel::NorvelDecimal128>(), c); return;
    case DegerTuru::zamanDamgasi: {
      const auto& z = *d.al<norvel::NorvelZamanDamgasi>();
      u64Yaz((std::uint64_t{z.saniye} << 32) | z.sira, c);
      return;
    }
    case DegerTuru::kod: {
      const auto& k = *d.al<norvel::NorvelKod>();
      metinYaz(k.kod, c);
      if (k.kapsam) anahtarYaz(NorvelDeger(*k.kapsam), c);
      return;
    }
    case DegerTuru::minKey:
    case DegerTuru::maxKey: return;
    case DegerTuru::hamBelge: break;  // only answers carry one; the store is never given it
    case DegerTuru::liste:
      for (const auto& e : *d.liste()) anahtarYaz(e, c);
      c.push_back('\0');  // below every bracket byte: a prefix sorts first
      return;
    case DegerTuru::map:
      // Field by field: the bracket of the value, then the name, then the value.
      for (const auto& [k, v] : *d.map()) {
        c.push_back(static_cast<char>(braket(v)));
        metinYaz(k, c);
        anahtarYaz(v, c);
      }
      c.push_back('\0');
      return;
  }
}

std::string anahtar(const NorvelDeger& d) {
  std::string s;
  anahtarYaz(d, s);
  return s;
}

void tersCevir(std::string& s, std::size_t bas) noexcept {
  for (std::size_t i = bas; i < s.size(); ++i) s[i] = static_cast<char>(~static_cast<unsigned char>(s[i]));
}

std::optional<std::string> ardil(std::string_view s) {
  std::string t(s);
  while (!t.empty() && static_cast<unsigned char>(t.back()) == 0xff) t.pop_back();
  if (t.empty()) return std::nullopt;
  t.back() = static_cast<char>(static_cast<unsigned char>(t.back()) + 1);
  return t;
}

// ---------------------------------------------------------------- keys of a document

namespace {

const NorvelDeger kBos;

struct AlanToplayici {
  std::vector<const NorvelDeger*> degerler;
  std::string diziYolu;  // the first array the path crossed or ended in
  bool dizi = false;
  bool bosVar = false;   // null is among degerler
};

// Null (a missing field, or a branch that ends early) is one key however
// often a path meets it: a path through an array of 200,000 numbers gives
// one null key, as in MongoDB, not one per element.
void bosEkle(AlanToplayici& t) {
  if (t.bosVar) return;
  t.bosVar = true;
  t.degerler.push_back(&kBos);
}

void diziGordu(AlanToplayici& t, const std::vector<std::string>& p, std::size_t i) {
  if (t.dizi) return;
  t.dizi = true;
  for (std::size_t j = 0; j < i; ++j) {
    if (j) t.diziYolu.push_back('.');
    t.diziYolu += p[j];
  }
}

bool sayiParcasi(std::string_view s, std::size_t& indis) {
  if (s.empty() || s.size() > 9) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  indis = std::stoul(std::string(s));
  return true;
}

// Collects the values at parcalar[i..] below `d`, expanding arrays the way a
// multikey index does. The result is a superset of what any query on the path
// can match: a branch that ends early gives null, elements that are arrays
// themselves are searched too, and a numeric part also indexes into arrays.
void topla(const NorvelDeger& d, const std::vector<std::string>& p, std::size_t i, AlanToplayici& t) {
  if (i == p.size()) {
    if (const auto* l = d.liste()) {
      diziGordu(t, p, i);
      if (l->empty()) bosEkle(t);
      for (const auto& e : *l) {
        if (e.bosMu()) {
          bosEkle(t);
        } else {
          t.degerler.push_back(&e);
        }
      }
    } else {
      t.degerler.push_back(&d);
    }
    return;
  }
  if (const auto* m = d.map()) {
    const NorvelDeger* v = m->bul(p[i]);
    if (v) {
      topla(*v, p, i + 1, t);
    } else {
      bosEkle(t);
    }
    return;
  }
  if (const auto* l = d.liste()) {
    diziGordu(t, p, i);
    if (l->empty()) bosEkle(t);
    for (const auto& e : *l) {
      if (e.map() || e.liste()) {
        topla(e, p, i, t);
      } else {
        bosEkle(t);
      }
    }
    std::size_t indis = 0;
    if (sayiParcasi(p[i], indis) && indis < l->size()) topla((*l)[indis], p, i + 1, t);
    return;
  }
  bosEkle(t);
}

}  // namespace

Expected<AnahtarKumesi> indexAnahtarlari(const NorvelMap& belge, const std::vector<IndexAlani>& alanlar) {
  std::vector<AlanToplayici> alan(alanlar.size());
  const std::string* ortakDizi = nullptr;
  std::size_t toplam = 1;
  std::size_t enBuyuk = 0;
  for (std::size_t f = 0; f < alanlar.size(); ++f) {
    const auto& p = alanlar[f].parcalar;
    const NorvelDeger* ilk = belge.bul(p[0]);
    if (ilk) {
      topla(*ilk, p, 1, alan[f]);
    } else {
      bosEkle(alan[f]);
    }
    if (alan[f].dizi) {
      if (ortakDizi && *ortakDizi != alan[f].diziYolu) {
        return DepoHata{DepoKod::gecersiz, 171,
                        "cannot index parallel arrays [" + alan[f].diziYolu + "] [" + *ortakDizi + "]"};
      }
      ortakDizi = &alan[f].diziYolu;
    }
    toplam *= alan[f].degerler.size();
    enBuyuk = std::max(enBuyuk, alan[f].degerler.size());
    // One path alone gives at most one key per array element, which the
    // document's size bounds; the limit is for fields that multiply.
    if (toplam > kAzamiAnahtar && toplam > enBuyuk) {
      return DepoHata{DepoKod::sinir, 10334,
                      "too many index keys for one document in index on " + alanlar[f].yol};
    }
  }

  AnahtarKumesi k;
  k.dizi = ortakDizi != nullptr;
  k.anahtarlar.reserve(toplam);
  std::vector<std::size_t> sec(alanlar.size(), 0);
  for (;;) {
    IndexAnahtari a;
    a.degerler.reserve(alanlar.size());
    for (std::size_t f = 0; f < alanlar.size(); ++f) {
      const NorvelDeger* v = alan[f].degerler[sec[f]];
      std::size_t bas = a.bayt.size();
      anahtarYaz(*v, a.bayt);
      if (alanlar[f].azalan) tersCevir(a.bayt, bas);
      a.degerler.push_back(v);
    }
    k.anahtarlar.push_back(std::move(a));
    // Next combination, the last field turning fastest.
    bool bitti = true;
    for (std::size_t f = alanlar.size(); f-- > 0;) {
      if (++sec[f] < alan[f].degerler.size()) {
        bitti = false;
        break;
      }
      sec[f] = 0;
    }
    if (bitti) break;
  }
  std::sort(k.anahtarlar.begin(), k.anahtarlar.end(),
            [](const IndexAnahtari& a, const IndexAnahtari& b) { return a.bayt < b.bayt; });
  k.anahtarlar.erase(std::unique(k.anahtarlar.begin(), k.anahtarlar.end(),
                                 [](const IndexAnahtari& a, const IndexAnahtari& b) { return a.bayt == b.bayt; }),
                     k.anahtarlar.end());
  return k;
}

// ---------------------------------------------------------------- error texts

namespace {

void mongoMetniYaz(const NorvelDeger& d, std::string& c);

void tirnakli(std::string_view s, std::string& c) {
  c.push_back('"');
  for (char ch : s) {
    if (ch == '"' || ch == '\\') c.push_back('\\');
    c.push_back(ch);
  }
  c.push_back('"');
}

void mongoMetniYaz(const NorvelDeger& d, std::string& c) {
  char tampon[64];
  switch (d.tur()) {
    case DegerTuru::bos: c += "null"; return;
    case DegerTuru::mantiksal: c += *d.al<bool>() ? "true" : "false"; return;
    case DegerTuru::int32: c += std::to_string(*d.al<std::int32_t>()); return;
    case DegerTuru::int64: c += std::to_string(*d.al<std::int64_t>()); return;
    case DegerTuru::ondalik: {
      double v = *d.al<double>();
      if (std::isnan(v)) {
        c += "nan.0";
      } else if (std::isinf(v)) {
        c += v < 0 ? "-inf.0" : "inf.0";
      } else {
        auto r = std::to_chars(tampon, tampon + sizeof tampon, v);
        std::string_view s(tampon, static_cast<std::size_t>(r.ptr - tampon));
        c += s;
        if (s.find_first_of(".e") == std::string_view::npos) c += ".0";
      }
      return;
    }
    case DegerTuru::metin: tirnakli(*d.metin(), c); return;
    case DegerTuru::oid: c += "ObjectId('" + d.oid()->Hex() + "')"; return;
    case DegerTuru::tarih: c += "new Date(" + std::to_string(d.al<norvel::NorvelTarih>()->ms) + ")"; return;
    case DegerTuru::saat:
      c += "new Date(" + std::to_string(d.al<norvel::NorvelSaat>()->Tarih().ms) + ")";
      return;
    case DegerTuru::ikili: {
      const auto& b = *d.al<norvel::NorvelIkili>();
      c += "BinData(" + std::to_string(b.altTur) + ", ";
      for (unsigned char ch : b.veri) {
        std::snprintf(tampon, sizeof tampon, "%02X", ch);
        c += tampon;
      }
      c += ")";
      return;
    }
    case DegerTuru::regex: {
      const auto& r = *d.al<norvel::NorvelRegex>();
      c += "/" + r.desen + "/" + r.secenekler;
      return;
    }
    case DegerTuru::decimal128: c += "NumberDecimal(\"" + d.al<norvel::NorvelDecimal128>()->Metin() + "\")"; return;
    case DegerTuru::zamanDamgasi: {
      const auto& z = *d.al<norvel::NorvelZamanDamgasi>();
      c += "Timestamp(" + std::to_string(z.saniye) + ", " + std::to_string(z.sira) + ")";
      return;
    }
    case DegerTuru::kod: c += "function() {...}"; return;
    case DegerTuru::minKey: c += "MinKey"; return;
    case DegerTuru::maxKey: c += "MaxKey"; return;
    case DegerTuru::hamBelge: break;  // only answers carry one; the store is never given it
    case DegerTuru::liste: {
      const auto& l = *d.liste();
      if (l.empty()) {
        c += "[]";
        return;
      }
      c += "[ ";
      for (std::size_t i = 0; i < l.size(); ++i) {
        if (i) c += ", ";
        mongoMetniYaz(l[i], c);
      }
      c += " ]";
      return;
    }
    case DegerTuru::map: {
      const auto& m = *d.map();
      if (m.empty()) {
        c += "{}";
        return;
      }
      c += "{ ";
      bool ilk = true;
      for (const auto& [k, v] : m) {
        if (!ilk) c += ", ";
        ilk = false;
        c += k;
        c += ": ";
        mongoMetniYaz(v, c);
      }
      c += " }";
      return;
    }
  }
}

}  // namespace

std::string mongoMetni(const NorvelDeger& d) {
  std::string c;
  mongoMetniYaz(d, c);
  return c;
}

}  // namespace depo::ic
