/*
 * Turns a NorvelMap into BSON bytes and back, and checks BSON that is kept as raw bytes in a
 * NorvelHamBelge. Writing goes through yaz, which appends to the caller's string, leaves a zero
 * length field for each container and fills it in when the container closes; on a fault the public
 * functions cut the partial output off. Reading goes through Okuyucu, whose one loop either builds
 * values or only checks them and measures depth. Both keep an explicit stack of open containers
 * instead of recursing, except for the scope of a code value, which gets a nested call with the
 * remaining depth. HamCoz and HamAlan rely on the checks HamBelgeOku made.
 */
#include "norvel_map/bson.h"
#include "norvel_map/bson_oge.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <limits>
#include <optional>
#include <stdexcept>
#include <type_traits>
#include <vector>

#include "norvel_map/internal/metin_yardim.h"

namespace norvel {

namespace {

// The type byte that stands before an element's key. The unsigned underlying type keeps kMinKey at
// 255, so it matches the std::uint8_t the reader switches on. kUndefined, kDbPointer and kSymbol
// are never written; the reader lists them to refuse them by name.
enum Tur : std::uint8_t {
  kDouble = 0x01,
  kString = 0x02,
  kDocument = 0x03,
  kArray = 0x04,
  kBinary = 0x05,
  kUndefined = 0x06,
  kObjectId = 0x07,
  kBool = 0x08,
  kDate = 0x09,
  kNull = 0x0A,
  kRegex = 0x0B,
  kDbPointer = 0x0C,
  kCode = 0x0D,
  kSymbol = 0x0E,
  kCodeWScope = 0x0F,
  kInt32 = 0x10,
  kTimestamp = 0x11,
  kInt64 = 0x12,
  kDecimal128 = 0x13,
  kMinKey = 0xFF,
  kMaxKey = 0x7F,
};

// The old binary sub-type carries its own length inside the data.
constexpr std::uint8_t kEskiIkili = 0x02;

// ---------------------------------------------------------------- writing

void le32(std::uint32_t v, std::string& c) {
  // Shifts instead of a memory copy, so the bytes come out little-endian on any host.
  char b[4] = {static_cast<char>(v), static_cast<char>(v >> 8), static_cast<char>(v >> 16),
               static_cast<char>(v >> 24)};
  c.append(b, 4);
}
void le64(std::uint64_t v, std::string& c) {
  le32(static_cast<std::uint32_t>(v), c);
  le32(static_cast<std::uint32_t>(v >> 32), c);
}
// Overwrites four bytes that must already be in c. It takes an offset, not a pointer, because c
// may have been reallocated since the field was reserved.
void le32Yerine(std::string& c, std::size_t konum, std::uint32_t v) {
  c[konum] = static_cast<char>(v);
  c[konum + 1] = static_cast<char>(v >> 8);
  c[konum + 2] = static_cast<char>(v >> 16);
  c[konum + 3] = static_cast<char>(v >> 24);
}

// Invalid UTF-8 is no error when writing: it goes through Utf8Temizle. The reader, in contrast,
// refuses such text.
void utf8Yaz(std::string_view s, std::string& c) {
  if (internal::Utf8GecerliMi(s)) {
    c.append(s);
  } else {
    internal::Utf8Temizle(s, c);
  }
}

// A key or a regex part: NUL-terminated, so it may not hold a NUL itself.
bool cstringYaz(std::string_view s, std::string& c) {
  // Checked before anything is appended: an inner NUL would end the key early, and the rest of it
  // would be read as the element's value.
  if (s.find('\0') != std::string_view::npos) return false;
  utf8Yaz(s, c);
  c.push_back('\0');
  return true;
}

// One container being written. Exactly one of map and liste is set, and both only borrow from the
// value tree, which must not change during the write.
struct YazKap {
  const NorvelMap* map = nullptr;
  const NorvelListe* liste = nullptr;
  // The next element to write, so that the container can resume after a nested one closes.
  std::size_t i = 0;
  std::size_t bas = 0;  // offset of the document's length field
};

// Appends belge to c and returns nothing on success. On an error c keeps what was written so far,
// so the caller has to restore its size. The outermost document counts as level 1: with a limit of
// 1, only a document without nested containers passes.
std::optional<BsonHata> yaz(const NorvelMap& belge, std::string& c, int azamiDerinlik) {
  std::vector<YazKap> yigin;
  auto ac = [&](const NorvelMap* m, const NorvelListe* l) -> std::optional<BsonHata> {
    if (yigin.size() >= static_cast<std::size_t>(azamiDerinlik)) {
      return BsonHata{"document nesting exceeds " + std::to_string(azamiDerinlik) + " levels"};
    }
    // The offset is taken before the placeholder goes in, so the length measured from it covers
    // the length field too.
    yigin.push_back(YazKap{m, l, 0, c.size()});
    le32(0, c);
    return std::nullopt;
  };
  if (auto h = ac(&belge, nullptr)) return h;
  char sira[24];
  while (!yigin.empty()) {
    YazKap& kap = yigin.back();
    const std::size_t n = kap.map ? kap.map->size() : kap.liste->size();
    // All elements are out: add the terminator and fill in the length. An empty document gives 4 +
    // 1 = 5 bytes, 05 00 00 00 00.
    if (kap.i == n) {
      c.push_back('\0');
      const std::size_t uzunluk = c.size() - kap.bas;
      // BSON lengths are signed 32-bit numbers, so a longer document could not state its own size.
      if (uzunluk > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())) {
        return BsonHata{"document is too large for BSON"};
      }
      le32Yerine(c, kap.bas, static_cast<std::uint32_t>(uzunluk));
      yigin.pop_back();
      continue;
    }
    std::string_view anahtar;
    const NorvelDeger* d = nullptr;
    if (kap.map) {
      const auto& oge = kap.map->begin()[kap.i];
      anahtar = oge.first;
      d = &oge.second;
    } else {
      // BSON arrays are documents with the keys "0", "1", "2" and so on. The 24 bytes hold the 20
      // digits of the largest 64-bit index; to_chars adds no NUL, so the length comes from its end
      // pointer.
      auto [son, ec] = std::to_chars(sira, sira + sizeof sira, kap.i);
      anahtar = std::string_view(sira, static_cast<std::size_t>(son - sira));
      d = &(*kap.liste)[kap.i];
    }
    // Advanced before the switch, because opening a nested container pushes onto yigin and may
    // move its storage; kap must not be used after that.
    ++kap.i;
    // The type byte is reserved here and set by tur() once the value's kind is known, since it
    // comes before the key in the output.
    const std::size_t turKonumu = c.size();
    c.push_back('\0');
    if (!cstringYaz(anahtar, c)) return BsonHata{"BSON element key cannot contain a NUL byte"};
    auto tur = [&](Tur t) { c[turKonumu] = static_cast<char>(t); };
    // Every kind needs a case that calls tur(): without one the type byte stays 0, which the
    // reader refuses as unknown.
    switch (d->tur()) {
      case DegerTuru::bos: tur(kNull); break;
      case DegerTuru::mantiksal:
        tur(kBool);
        c.push_back(*d->al<bool>() ? 1 : 0);
        break;
      case DegerTuru::int32:
        tur(kInt32);
        le32(static_cast<std::uint32_t>(*d->al<std::int32_t>()), c);
        break;
      case DegerTuru::int64:
        tur(kInt64);
        le64(static_cast<std::uint64_t>(*d->al<std::int64_t>()), c);
        break;
      case DegerTuru::ondalik: {
        tur(kDouble);
        std::uint64_t bit = 0;
        const double v = *d->al<double>();
        // Copies the bit pattern, so negative zero and NaN payloads are kept as they are.
        std::memcpy(&bit, &v, sizeof bit);
        le64(bit, c);
        break;
      }
      case DegerTuru::metin: {
        tur(kString);
        const std::size_t uzunlukKonumu = c.size();
        le32(0, c);
        utf8Yaz(*d->al<std::string>(), c);
        c.push_back('\0');
        // The length counts the NUL but not its own four bytes: "ab" gives 3. It is measured from
        // the output, not from the source text, because cleaning need not append the same number
        // of bytes.
        const std::size_t uzunluk = c.size() - uzunlukKonumu - 4;
        if (uzunluk > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())) {
          return BsonHata{"text is too large for BSON"};
        }
        le32Yerine(c, uzunlukKonumu, static_cast<std::uint32_t>(uzunluk));
        break;
      }
      case DegerTuru::oid: {
        tur(kObjectId);
        const auto& b = d->oid()->bayt;
        c.append(reinterpret_cast<const char*>(b.data()), b.size());
        break;
      }
      case DegerTuru::tarih:
        tur(kDate);
        le64(static_cast<std::uint64_t>(d->al<NorvelTarih>()->ms), c);
        break;
      // BSON has one date type, so a NorvelSaat is stored as its Tarih() milliseconds and reads
      // back as a NorvelTarih.
      case DegerTuru::saat:
        tur(kDate);
        le64(static_cast<std::uint64_t>(d->al<NorvelSaat>()->Tarih().ms), c);
        break;
      case DegerTuru::ikili: {
        tur(kBinary);
        const auto& b = *d->al<NorvelIkili>();
        // The old sub-type repeats the data length inside the data: 10 bytes give an outer length
        // of 14, then the sub-type, then an inner length of 10.
        const std::size_t ic = b.veri.size() + (b.altTur == kEskiIkili ? 4 : 0);
        if (ic > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())) {
          return BsonHata{"binary value is too large for BSON"};
        }
        le32(static_cast<std::uint32_t>(ic), c);
        c.push_back(static_cast<char>(b.altTur));
        if (b.altTur == kEskiIkili) le32(static_cast<std::uint32_t>(b.veri.size()), c);
        c.append(b.veri);
        break;
      }
      case DegerTuru::regex: {
        tur(kRegex);
        const auto& r = *d->al<NorvelRegex>();
        if (!cstringYaz(r.desen, c) || !cstringYaz(r.secenekler, c)) {
          return BsonHata{"BSON regex pattern and options cannot contain a NUL byte"};
        }
        break;
      }
      case DegerTuru::decimal128:
        tur(kDecimal128);
        le64(d->al<NorvelDecimal128>()->dusuk, c);
        le64(d->al<NorvelDecimal128>()->yuksek, c);
        break;
      case DegerTuru::zamanDamgasi: {
        tur(kTimestamp);
        const auto& z = *d->al<NorvelZamanDamgasi>();
        // The ordinal takes the low half and the seconds the high half of the little-endian 64-bit
        // value. The reader takes them in the same order.
        le32(z.sira, c);
        le32(z.saniye, c);
        break;
      }
      case DegerTuru::kod: {
        const auto& k = *d->al<NorvelKod>();
        auto metinYaz = [&](const std::string& s) -> bool {
          const std::size_t uzunlukKonumu = c.size();
          le32(0, c);
          utf8Yaz(s, c);
          c.push_back('\0');
          const std::size_t uzunluk = c.size() - uzunlukKonumu - 4;
          if (uzunluk > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())) return false;
          le32Yerine(c, uzunlukKonumu, static_cast<std::uint32_t>(uzunluk));
          return true;
        };
        // Without a scope the plain code type is enough, and it has no total length field.
        if (!k.kapsam) {
          tur(kCode);
          if (!metinYaz(k.kod)) return BsonHata{"code is too large for BSON"};
          break;
        }
        // Code with scope: total length, the code text, the scope document.
        tur(kCodeWScope);
        const std::size_t toplamKonumu = c.size();
        le32(0, c);
        if (!metinYaz(k.kod)) return BsonHata{"code is too large for BSON"};
        // The nested call starts with an empty stack, so it gets only the levels left: with a
        // limit of 100 and 2 containers open, the scope may use 98.
        const int kalanDerinlik = azamiDerinlik - static_cast<int>(yigin.size());
        if (kalanDerinlik < 1) {
          return BsonHata{"document nesting exceeds " + std::to_string(azamiDerinlik) + " levels"};
        }
        if (auto h = yaz(*k.kapsam, c, kalanDerinlik)) return h;
        // The total includes its own four bytes. Empty code with an empty scope gives 4 + 5 + 5 =
        // 14, the least the reader accepts.
        const std::size_t toplam = c.size() - toplamKonumu;
        if (toplam > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())) {
          return BsonHata{"code is too large for BSON"};
        }
        le32Yerine(c, toplamKonumu, static_cast<std::uint32_t>(toplam));
        break;
      }
      case DegerTuru::minKey: tur(kMinKey); break;
      case DegerTuru::maxKey: tur(kMaxKey); break;
      case DegerTuru::liste:
        tur(kArray);
        // Only opens the array; its elements are written by the next rounds of the loop, and this
        // container resumes after them.
        if (auto h = ac(nullptr, d->liste())) return h;
        break;
      case DegerTuru::map:
        tur(kDocument);
        if (auto h = ac(d->map(), nullptr)) return h;
        break;
      case DegerTuru::hamBelge: {
        // Already BSON, and well formed: its bytes are the element's value.
        const auto& h = *d->al<NorvelHamBelge>();
        // The stored depth counts the raw document itself as 1, so the limit is checked without
        // walking its bytes: depth 3 under 2 open containers needs a limit of at least 5.
        if (static_cast<std::size_t>(h.derinlik()) + yigin.size() > static_cast<std::size_t>(azamiDerinlik)) {
          return BsonHata{"document nesting exceeds " + std::to_string(azamiDerinlik) + " levels"};
        }
        tur(kDocument);
        c.append(h.bayt());
        break;
      }
    }
  }
  return std::nullopt;
}

// ---------------------------------------------------------------- reading

// With Kur, reads the document into values; without, only makes the same
// checks in the same order (so the same first fault with the same text) and
// measures the nesting, for documents that are kept as their bytes.
template <bool Kur>
class Okuyucu {
 public:
  // Keeps only a view: the bytes must outlive the reader. One object serves one call of oku(), as
  // its stacks and deepest level are not reset.
  Okuyucu(std::string_view bayt, int azamiDerinlik)
      : p_(reinterpret_cast<const unsigned char*>(bayt.data())),
        boyut_(bayt.size()),
        azami_(azamiDerinlik) {}

  using Sonuc = std::conditional_t<Kur, NorvelMap, int>;  // the map, or the depth
  Expected<Sonuc, BsonHata> oku();

 private:
  // An open document or array: its elements end at `son` (the offset of its
  // terminating NUL, already checked).
  struct AcikKap {
    bool dizi = false;
    std::size_t son = 0;
    std::size_t bas = 0;  // where its elements begin on the shared stacks
  };

  // Builds the number byte by byte, so neither alignment nor host byte order matters. It checks no
  // bounds: the caller must first know that four bytes are there.
  std::uint32_t u32(std::size_t k) const noexcept {
    return std::uint32_t{p_[k]} | (std::uint32_t{p_[k + 1]} << 8) | (std::uint32_t{p_[k + 2]} << 16) |
           (std::uint32_t{p_[k + 3]} << 24);
  }
  std::uint64_t u64(std::size_t k) const noexcept {
    return std::uint64_t{u32(k)} | (std::uint64_t{u32(k + 4)} << 32);
  }
  // Offsets count from the start of the bytes this reader was given. A fault inside a code scope
  // therefore carries two: one within the scope, then the scope's own.
  static BsonHata hata(std::string mesaj, std::size_t konum) {
    return BsonHata{std::move(mesaj) + " at offset " + std::to_string(konum)};
  }
  // Reads a NUL-terminated UTF-8 text that ends before `son`.
  std::optional<BsonHata> cstring(std::size_t& k, std::size_t son, std::string_view ne,
                                  std::string& cikti) const {
    // Keys are short: a plain loop that also notes bytes above ASCII beats
    // memchr followed by a UTF-8 pass over every key.
    std::size_t j = k;
    // Collects the bits of all bytes passed; if the top bit is still clear, the text is pure ASCII
    // and needs no UTF-8 check.
    unsigned char yuksek = 0;
    while (j < son && p_[j] != 0) yuksek |= p_[j++];
    // The search stops at the container's terminator, so that final NUL can never serve as the end
    // of a key.
    if (j == son) return hata(std::string(ne) + " is not NUL-terminated", k);
    const std::size_t n = j - k;
    std::string_view s(reinterpret_cast<const char*>(p_ + k), n);
    if ((yuksek & 0x80) != 0 && !internal::Utf8GecerliMi(s)) {
      return hata(std::string(ne) + " is not valid UTF-8", k);
    }
    if constexpr (Kur) cikti.assign(s);
    k += n + 1;
    return std::nullopt;
  }
  // Reads a length-prefixed UTF-8 string that ends before `son`.
  std::optional<BsonHata> metin(std::size_t& k, std::size_t son, std::string_view ne,
                                std::string& cikti) const {
    // Callers keep k at or below son, so the subtraction cannot wrap.
    if (son - k < 4) return hata("truncated " + std::string(ne) + " length", k);
    const std::uint32_t n = u32(k);
    // The length includes the NUL, so 0 is invalid. Comparing with the bytes left, instead of
    // adding n to k, keeps the check free of overflow.
    if (n < 1 || n > son - k - 4) return hata("invalid " + std::string(ne) + " length", k);
    if (p_[k + 4 + n - 1] != 0) return hata(std::string(ne) + " is not NUL-terminated", k + 4 + n - 1);
    std::string_view s(reinterpret_cast<const char*>(p_ + k + 4), n - 1);
    if (!internal::Utf8GecerliMi(s)) return hata(std::string(ne) + " is not valid UTF-8", k + 4);
    if constexpr (Kur) cikti.assign(s);
    k += 4 + n;
    return std::nullopt;
  }
  // Checks the length and terminator of a document starting at k inside
  // [k, sinir) and opens it.
  std::optional<BsonHata> ac(std::vector<AcikKap>& yigin, std::size_t k, std::size_t sinir,
                             bool dizi, std::size_t& sonrasi) {
    if (yigin.size() >= static_cast<std::size_t>(azami_)) {
      return hata("document nesting exceeds " + std::to_string(azami_) + " levels", k);
    }
    // The smallest document is a four-byte length and a terminator.
    if (sinir - k < 5) return hata("truncated document", k);
    const std::uint32_t uzunluk = u32(k);
    if (uzunluk < 5 || uzunluk > sinir - k) return hata("invalid document length", k);
    if (p_[k + uzunluk - 1] != 0) return hata("document is not NUL-terminated", k + uzunluk - 1);
    std::size_t bas = 0;
    // Remembers how high the shared stack is now; on closing, everything above that mark belongs
    // to this container.
    if constexpr (Kur) bas = dizi ? ogeler_.degerBasi() : ogeler_.ogeBasi();
    yigin.push_back(AcikKap{dizi, k + uzunluk - 1, bas});
    // Updated on every opening, since the stack shrinks again; this is what the checking reader
    // returns.
    enDerin_ = std::max(enDerin_, static_cast<int>(yigin.size()));
    sonrasi = k + 4;
    return std::nullopt;
  }

  const unsigned char* p_;
  std::size_t boyut_;
  int azami_;
  internal::AcikOgeler ogeler_;
  std::string diziAnahtari_;  // array keys are checked, then dropped
  int enDerin_ = 0;
};

// Each round either closes the current container or reads one element. A finished value, scalar or
// closed container, reaches the step at the bottom that adds it to its parent; opening a container
// skips that step.
template <bool Kur>
auto Okuyucu<Kur>::oku() -> Expected<Sonuc, BsonHata> {
  if (azami_ < 1) return BsonHata{"nesting limit must be at least 1"};
  if (boyut_ < 5) return hata("truncated document", 0);
  // Has to match exactly, so bytes after the document are refused as well as missing ones.
  if (u32(0) != boyut_) return hata("document length does not match the data", 0);
  std::vector<AcikKap> yigin;
  std::size_t k = 0;
  if (auto h = ac(yigin, 0, boyut_, false, k)) return *h;
  std::string bosAnahtar;  // what the keys are read into when nothing is built

  for (;;) {
    // Fetched anew each round, because opening a container may move the stack's storage.
    AcikKap* kap = &yigin.back();
    NorvelDeger deger;
    if (k == kap->son) {
      // End of this document or array.
      k = kap->son + 1;
      if constexpr (Kur) {
        if (kap->dizi) {
          deger = ogeler_.listeKapat(kap->bas);
        } else {
          NorvelMap m = ogeler_.mapKapat(kap->bas);
          // The outermost document has no parent to join, so closing it ends the read.
          if (yigin.size() == 1) return m;
          deger = std::move(m);
        }
      } else {
        if (yigin.size() == 1) return enDerin_;
      }
      // Popped only after kap->bas was used. From here kap is the parent, which receives the
      // closed value below.
      yigin.pop_back();
      kap = &yigin.back();
    } else {
      const std::size_t turKonumu = k;
      const std::uint8_t tur = p_[k++];
      std::string* anahtar = &bosAnahtar;
      // In a document the key goes straight into a new slot on the shared stack, where its value
      // joins it later, even if whole nested containers are read in between.
      if constexpr (Kur) anahtar = kap->dizi ? &diziAnahtari_ : &ogeler_.yeniAnahtar();
      if (auto h = cstring(k, kap->son, "element key", *anahtar)) return *h;
      const std::size_t kalan = kap->son - k;  // bytes left for the value
      auto yetmez = [&](std::size_t n) { return kalan < n; };
      switch (tur) {
        case kDouble: {
          if (yetmez(8)) return hata("truncated double", k);
          if constexpr (Kur) {
            const std::uint64_t bit = u64(k);
            double v = 0;
            std::memcpy(&v, &bit, sizeof v);
            deger = v;
          }
          k += 8;
          break;
        }
        case kString: {
          if (yetmez(4)) return hata("truncated string length", k);
          const std::uint32_t n = u32(k);
          // kalan is at least 4 here, so the subtraction cannot wrap. For "hi" n is 3 and the
          // value takes 7 bytes.
          if (n < 1 || n > kalan - 4) return hata("invalid string length", k);
          if (p_[k + 4 + n - 1] != 0) return hata("string is not NUL-terminated", k + 4 + n - 1);
          std::string_view s(reinterpret_cast<const char*>(p_ + k + 4), n - 1);
          if (!internal::Utf8GecerliMi(s)) return hata("string is not valid UTF-8", k + 4);
          if constexpr (Kur) deger = std::string(s);
          k += 4 + n;
          break;
        }
        case kDocument:
        case kArray: {
          std::size_t icerik = 0;
          // The parent's terminator is the limit, so a child can never claim that byte or anything
          // after it.
          if (auto h = ac(yigin, k, kap->son, tur == kArray, icerik)) return *h;
          // The parent's member stays open on the stack until the child closes.
          k = icerik;
          continue;
        }
        case kBinary: {
          // Four bytes of length and one of sub-type; n counts only the data after them.
          if (yetmez(5)) return hata("truncated binary", k);
          const std::uint32_t n = u32(k);
          if (n > kalan - 5) return hata("invalid binary length", k);
          const std::uint8_t altTur = p_[k + 4];
          const unsigned char* veri = p_ + k + 5;
          std::size_t veriUzunlugu = n;
          if (altTur == kEskiIkili) {
            // The inner length must fill the rest exactly. It is then dropped from the value, and
            // the writer adds it again.
            if (n < 4 || u32(k + 5) != n - 4) return hata("invalid length inside old binary", k);
            veri += 4;
            veriUzunlugu -= 4;
          }
          if constexpr (Kur) {
            NorvelIkili b;
            b.altTur = altTur;
            b.veri.assign(reinterpret_cast<const char*>(veri), veriUzunlugu);
            deger = std::move(b);
          }
          k += 5 + n;
          break;
        }
        case kObjectId: {
          if (yetmez(12)) return hata("truncated ObjectId", k);
          if constexpr (Kur) {
            ObjectId o;
            std::memcpy(o.bayt.data(), p_ + k, 12);
            deger = o;
          }
          k += 12;
          break;
        }
        case kBool:
          if (yetmez(1)) return hata("truncated boolean", k);
          // Only 0 and 1 are accepted, so every boolean read writes back as the same byte.
          if (p_[k] > 1) return hata("invalid boolean value", k);
          if constexpr (Kur) deger = p_[k] == 1;
          k += 1;
          break;
        case kDate:
          if (yetmez(8)) return hata("truncated date", k);
          if constexpr (Kur) deger = NorvelTarih{static_cast<std::int64_t>(u64(k))};
          k += 8;
          break;
        case kNull: break;
        case kRegex: {
          NorvelRegex r;
          // When only checking, cstring leaves r empty but still advances k past both texts.
          if (auto h = cstring(k, kap->son, "regex pattern", r.desen)) return *h;
          if (auto h = cstring(k, kap->son, "regex options", r.secenekler)) return *h;
          if constexpr (Kur) deger = std::move(r);
          break;
        }
        case kInt32:
          if (yetmez(4)) return hata("truncated int32", k);
          if constexpr (Kur) deger = static_cast<std::int32_t>(u32(k));
          k += 4;
          break;
        case kInt64:
          if (yetmez(8)) return hata("truncated int64", k);
          if constexpr (Kur) deger = static_cast<std::int64_t>(u64(k));
          k += 8;
          break;
        case kDecimal128: {
          if (yetmez(16)) return hata("truncated decimal128", k);
          if constexpr (Kur) deger = NorvelDecimal128{u64(k), u64(k + 8)};
          k += 16;
          break;
        }
        case kTimestamp:
          if (yetmez(8)) return hata("truncated timestamp", k);
          if constexpr (Kur) deger = NorvelZamanDamgasi{u32(k + 4), u32(k)};
          k += 8;
          break;
        case kCode: {
          NorvelKod kod;
          if (auto h = metin(k, kap->son, "code", kod.kod)) return *h;
          if constexpr (Kur) deger = std::move(kod);
          break;
        }
        case kCodeWScope: {
          // int32 total length, then a string and a document filling it.
          if (yetmez(4)) return hata("truncated code with scope", k);
          const std::uint32_t toplam = u32(k);
          // 14 is the total length (4), an empty string (4 + 1) and an empty document (5).
          if (toplam < 14 || toplam > kalan) return hata("invalid code with scope length", k);
          const std::size_t son = k + toplam;
          std::size_t j = k + 4;
          NorvelKod kod;
          // Bounded by the value's own end, not the container's, so the code text cannot run into
          // the next element.
          if (auto h = metin(j, son, "code", kod.kod)) return *h;
          // The scope has to fill what is left of the stated total, with no gap before the next
          // element.
          if (son - j < 5 || u32(j) != son - j) return hata("invalid code scope length", j);
          const int kalanDerinlik = azami_ - static_cast<int>(yigin.size());
          if (kalanDerinlik < 1) {
            return hata("document nesting exceeds " + std::to_string(azami_) + " levels", j);
          }
          // The class name here means the same Kur, so the scope is built or only checked like the
          // rest. The recursion is bounded, since each nested reader gets at least one level less.
          auto kapsam = Okuyucu(std::string_view(reinterpret_cast<const char*>(p_ + j), son - j),
                                kalanDerinlik)
                            .oku();
          if (!kapsam) return hata("invalid code scope: " + kapsam.error().mesaj, j);
          if constexpr (Kur) {
            kod.kapsam = std::move(*kapsam);
            deger = std::move(kod);
          } else {
            // The scope's levels lie below the open containers: a scope of depth 2 under 3 open
            // ones reaches level 5.
            enDerin_ = std::max(enDerin_, static_cast<int>(yigin.size()) + *kapsam);
          }
          k = son;
          break;
        }
        case kMinKey:
          if constexpr (Kur) deger = NorvelMinKey{};
          break;
        case kMaxKey:
          if constexpr (Kur) deger = NorvelMaxKey{};
          break;
        // Refusals of a type point at the type byte, not at k, which has already moved past the
        // key.
        case kUndefined: return hata("unsupported BSON type undefined (0x06)", turKonumu);
        case kDbPointer: return hata("unsupported BSON type DBPointer (0x0C)", turKonumu);
        case kSymbol: return hata("unsupported BSON type symbol (0x0E)", turKonumu);
        default: {
          static constexpr char kHex[] = "0123456789ABCDEF";
          std::string s = "unknown BSON type 0x";
          s += kHex[tur >> 4];
          s += kHex[tur & 0xF];
          return hata(std::move(s), turKonumu);
        }
      }
    }
    // `deger` is complete: add it to the enclosing document or array.
    if constexpr (Kur) {
      if (kap->dizi) {
        ogeler_.listeDegeri(std::move(deger));
      } else {
        ogeler_.ogeDegeri(std::move(deger));
      }
    }
  }
}

}  // namespace

// Has no practical depth limit and throws std::invalid_argument for what BSON cannot hold, such as
// a NUL in a key. Text already in cikti stays, and a failed write leaves nothing behind.
void BsonYaz(const NorvelMap& belge, std::string& cikti) {
  const std::size_t once = cikti.size();
  if (auto h = yaz(belge, cikti, std::numeric_limits<int>::max())) {
    cikti.resize(once);
    throw std::invalid_argument(h->mesaj);
  }
}

std::string BsonYaz(const NorvelMap& belge) {
  std::string s;
  BsonYaz(belge, s);
  return s;
}

// Appends like BsonYaz, but returns the error instead of throwing and applies the caller's depth
// limit.
Expected<Bos, BsonHata> BsonYazDenetimli(const NorvelMap& belge, std::string& cikti,
                                         int azamiDerinlik) {
  const std::size_t once = cikti.size();
  if (auto h = yaz(belge, cikti, azamiDerinlik)) {
    cikti.resize(once);
    return *h;
  }
  return Bos{};
}

Expected<NorvelMap, BsonHata> BsonOku(std::string_view bayt, int azamiDerinlik) {
  return Okuyucu<true>(bayt, azamiDerinlik).oku();
}

namespace internal {
// The one way to make a NorvelHamBelge: from bytes that passed the checks.
struct HamBelgeYapici {
  // Checks nothing itself: bayt must have passed Okuyucu, and derinlik must be the depth it
  // measured, because the writer trusts that number.
  static NorvelHamBelge yap(std::string bayt, int derinlik) { return NorvelHamBelge(std::move(bayt), derinlik); }
};
}  // namespace internal

Expected<NorvelHamBelge, BsonHata> HamBelgeOku(std::string bayt, int azamiDerinlik) {
  // The JSON writer walks a raw document by recursion: its depth stays
  // bounded whatever the caller allows.
  auto derinlik = Okuyucu<false>(bayt, std::min(azamiDerinlik, kHamAzamiDerinlik)).oku();
  if (!derinlik) return std::move(derinlik).error();
  // The bytes are moved only now that the reader, which merely viewed them, is done.
  return internal::HamBelgeYapici::yap(std::move(bayt), *derinlik);
}

NorvelMap HamCoz(const NorvelHamBelge& belge) {
  // Checked when it was made: reading it again cannot fail.
  auto m = Okuyucu<true>(belge.bayt(), std::numeric_limits<int>::max()).oku();
  // The fallback only covers the error branch of the result type.
  return m ? std::move(*m) : NorvelMap();
}

// Looks up a key of the outermost document without decoding the others; nested documents are not
// searched.
std::optional<NorvelDeger> HamAlan(const NorvelHamBelge& belge, std::string_view anahtar) {
  const std::string_view b = belge.bayt();
  const auto* p = reinterpret_cast<const unsigned char*>(b.data());
  auto u32 = [p](std::size_t k) {
    return std::uint32_t{p[k]} | (std::uint32_t{p[k + 1]} << 8) | (std::uint32_t{p[k + 2]} << 16) |
           (std::uint32_t{p[k + 3]} << 24);
  };
  // The last element with the key wins, as in BsonOku. The bytes passed the
  // reader's checks when the raw document was made, so the walk cannot stop
  // early.
  std::size_t bulunan = 0, bulunanSon = 0;
  BsonGezgini gezgin(b);
  for (BsonOge oge; gezgin.sonraki(oge);) {
    if (oge.ad != anahtar) continue;
    // The type byte sits directly before the key. Positions are kept as offsets into b, which the
    // walker's views point into.
    bulunan = static_cast<std::size_t>(oge.ad.data() - b.data()) - 1;
    bulunanSon = static_cast<std::size_t>(oge.deger.data() - b.data()) + oge.deger.size();
  }
  // An element ends after the four-byte length field at the earliest, so 0 can stand for "not
  // found".
  if (bulunanSon == 0) return std::nullopt;
  // Skips the type byte, the key and its NUL: for "ab" as the first key the type is at 4 and the
  // value at 4 + 1 + 2 + 1 = 8.
  const std::size_t degerBasi = bulunan + 1 + anahtar.size() + 1;
  // The scalars asked for most, read in place.
  switch (p[bulunan]) {
    case kBool: return NorvelDeger(p[degerBasi] == 1);
    case kNull: return NorvelDeger();
    case kInt32: return NorvelDeger(static_cast<std::int32_t>(u32(degerBasi)));
    case kInt64:
      return NorvelDeger(static_cast<std::int64_t>(std::uint64_t{u32(degerBasi)} |
                                                   (std::uint64_t{u32(degerBasi + 4)} << 32)));
    case kObjectId: {
      ObjectId o;
      std::memcpy(o.bayt.data(), p + degerBasi, 12);
      return NorvelDeger(o);
    }
    // The stored length counts the NUL, which is not part of the text.
    case kString: return NorvelDeger(std::string(b.data() + degerBasi + 4, u32(degerBasi) - 1));
    default: break;
  }
  // Any other element, read through a one-element document so that BsonOku
  // decides its value.
  std::string tek(4, '\0');
  tek.push_back(b[bulunan]);
  // Two characters, so the literal's own NUL ends the key. The name is arbitrary, as only the
  // value is returned.
  tek.append("v", 2);
  tek.append(b.data() + degerBasi, bulunanSon - degerBasi);
  tek.push_back('\0');
  // Filled in last, when the size is known: a double gives 4 + 1 + 2 + 8 + 1 = 16. The reader
  // refuses a length that differs from the data.
  le32Yerine(tek, 0, static_cast<std::uint32_t>(tek.size()));
  auto m = Okuyucu<true>(tek, std::numeric_limits<int>::max()).oku();
  if (!m || m->empty()) return std::nullopt;
  return std::move(m->begin()->second);
}

}  // namespace norvel
