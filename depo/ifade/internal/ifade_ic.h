#pragma once
// Pieces shared by the expression compiler (depo_ifade) and the pipeline
// stages of depo_toplama. Not part of either module's public header.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "depo/deger/sinirlar.h"
#include "depo/sozluk/hata.h"
#include "depo/deger/sure.h"
#include "depo/ifade/ifade.h"
#include "norvel_map/norvel_map.h"

namespace depo::toplama {

using norvel::DegerTuru;
using norvel::NorvelDeger;
using norvel::NorvelListe;
using norvel::NorvelMap;

// A value as expressions see it: nullopt is MongoDB's "missing", which
// differs from null (a missing field is left out of a built document).
using Deger = std::optional<NorvelDeger>;
using DegerSonuc = Expected<Deger>;

inline DegerSonuc eksik() { return Deger(); }
inline DegerSonuc deger(NorvelDeger d) { return Deger(std::move(d)); }
inline DegerSonuc bos() { return Deger(NorvelDeger(nullptr)); }

// Nesting allowed in a pipeline's expressions. The compiler and evaluator
// recurse, and a client sends the pipeline: without a bound a deep enough
// expression would end the process with a stack overflow. MongoDB refuses
// commands nested deeper than this as well.
inline constexpr int kAzamiIfadeDerinligi = 200;

// One evaluation (one stage applied to one document) may build at most this
// many bytes of values, counting every loop iteration of $map/$filter as the
// cost of a small value. Client expressions such as nested $map over large
// arrays or $let chains of $concat grow exponentially with their length; this
// keeps their memory and time bounded.
inline constexpr std::int64_t kIfadeIsButcesi = kBloklayanAsamaSiniri;
inline constexpr std::int64_t kDonguAdimMaliyeti = 32;

struct Baglam {
  const NorvelMap* kok = nullptr;  // $$ROOT and $$CURRENT
  std::vector<Deger> degiskenler;  // user variables ($$this, `as`, $let) by slot
  std::int64_t harcanan = 0;

  explicit Baglam(const NorvelMap& belge) : kok(&belge) {}
  // False once the evaluation has gone past kIfadeIsButcesi, or past the
  // operation's deadline (butceHatasi then says which).
  [[nodiscard]] bool harca(std::int64_t birim) noexcept {
    harcanan += birim;
    if (harcanan > kIfadeIsButcesi) return false;
    return birim >= kBuyukIs ? !ic::sureDolduSimdi() : !ic::sureDoldu();
  }
  // A value this large took long enough to build that the clock is read at
  // once.
  static constexpr std::int64_t kBuyukIs = 64 * 1024;
};

// The failure after harca said no: the memory limit (code 146), or the
// deadline.
DepoHata butceHatasi();

}  // namespace depo::toplama

namespace depo {

struct Ifade::Dugum {
  virtual ~Dugum() = default;
  virtual toplama::DegerSonuc hesapla(toplama::Baglam& b) const = 0;
  // The value of a literal node, so that stages can tell constants apart.
  virtual const norvel::NorvelDeger* sabit() const noexcept { return nullptr; }
};

}  // namespace depo

namespace depo::toplama {

using DugumPtr = std::shared_ptr<const Ifade::Dugum>;

// The user variables visible while an expression is compiled. Each binding
// gets its own slot in Baglam::degiskenler, so an inner `as` that shadows an
// outer one does not disturb it.
class Kapsam {
 public:
  std::optional<int> bul(std::string_view ad) const noexcept;
  int ekle(std::string ad);
  void cikar(std::size_t adet) noexcept;
  std::size_t boyut() const noexcept { return adlar_.size(); }

 private:
  std::vector<std::pair<std::string, int>> adlar_;
  int sonrakiSlot_ = 0;
};

// Compiles an aggregation expression: "$a.b" paths, "$$var" variables,
// {$op: args} operators, documents and arrays of expressions, literals.
Expected<DugumPtr> ifadeDerle(const NorvelDeger& ifade, Kapsam& kapsam, int derinlik);
// The parts of a field path written without its "$" ("a.b" -> a, b), with
// MongoDB's checks: no empty part, no part starting with '$'; at most
// kAzamiIfadeDerinligi parts, as no document is nested deeper.
Expected<std::vector<std::string>> alanYoluParcala(std::string_view yol);
// The "FieldPath field names may not ..." error for one bad part.
DepoHata alanAdiHatasi(std::string_view parca);

// True when a constant is nested deeper than `kalan` levels.
bool derinlikAsildi(const NorvelDeger& d, int kalan) noexcept;
DepoHata derinlikHatasi();

// A constant node, for stages that build expressions themselves.
DugumPtr sabitDugum(NorvelDeger d);

// MongoDB's truthiness: false, null, missing and numeric zero are false.
bool dogruMu(const Deger& d) noexcept;

// The type names of $type ("missing", "double", "string", ...).
std::string_view mongoTurAdi(const Deger& d) noexcept;

// The comparison of the expression operators ($eq, $lt, $cmp, ...): a missing
// value is below null and above MinKey, as aggregation compares.
int degerKarsilastir(const Deger& a, const Deger& b) noexcept;
const NorvelDeger& nullVarsay(const Deger& d) noexcept;

// The approximate memory a value holds, for the limits of blocking stages.
std::int64_t yaklasikBoyut(const NorvelDeger& d) noexcept;
std::int64_t yaklasikBoyut(const NorvelMap& m) noexcept;

// A value's text for error messages (JSON-like).
std::string degerYazi(const Deger& d);

// A double as text: the shortest form that reads back to the same value.
std::string ondalikYazi(double d);

// Milliseconds since the epoch of a date-like value (date, clock reading,
// ObjectId); nullopt for other types.
std::optional<std::int64_t> tarihMilisaniye(const NorvelDeger& d) noexcept;

// int32 when the value fits, else int64.
NorvelDeger tamsayiDegeri(std::int64_t v);

// The numeric sum of $sum and $avg: int32 while every term is int32 and the
// total fits, int64 while every term is an integer and the total fits, double
// otherwise (compensated, so long columns do not drift); a decimal128 as soon
// as one term is, the other terms' total joining the decimals by its 34
// leading digits.
class SayiToplayici {
 public:
  void ekle(const NorvelDeger& sayi) noexcept;
  NorvelDeger sonuc() const;
  double ondalik() const noexcept;
  // The mean of $avg (adet() > 0): a decimal128 when a term was one (the
  // exact total divided in decimal, as MongoDB does), else a double.
  NorvelDeger ortalama() const;
  std::int64_t adet() const noexcept { return adet_; }

 private:
  enum class Tur { int32, int64, ondalik };
  Tur tur_ = Tur::int32;
  __int128 tam_ = 0;
  bool tamTasti_ = false;  // the exact integer total left int64
  // decimal128 terms add up apart, exactly as decimals; the total of the
  // other terms joins them at the end and the result is a decimal128.
  bool decimalVar_ = false;
  norvel::NorvelDecimal128 decimal_ = norvel::NorvelDecimal128::IntDen(0);
  double toplam_ = 0;
  double duzeltme_ = 0;
  std::int64_t adet_ = 0;
};

// Conversions of $convert and its short forms ($toInt, $toString, ...).
// `hedef` is one of "double", "string", "objectId", "bool", "date", "int",
// "long", "decimal". Null and missing input give null.
DegerSonuc donustur(const Deger& girdi, std::string_view hedef);

// Date parts in a fixed offset from UTC.
struct TarihParcalari {
  std::int64_t yil = 0;
  int ay = 1, gun = 1, saat = 0, dakika = 0, saniye = 0, milisaniye = 0;
  int haftaninGunu = 1;  // 1 = Sunday ... 7 = Saturday
  int yilinGunu = 1;     // 1 ... 366
};
TarihParcalari tarihParcala(std::int64_t ms) noexcept;
// The year of a day counted from 1970-01-01.
std::int64_t gununYili(std::int64_t gunler) noexcept;
// Days since 1970-01-01 of a civil date (proleptic Gregorian).
std::int64_t gunSayisi(std::int64_t yil, int ay, int gun) noexcept;
std::int64_t tabanBol(std::int64_t a, std::int64_t b) noexcept;

// "%Y-%m-%dT%H:%M:%S.%LZ" of a UTC instant (the $toString form of dates).
std::string isoTarihYazi(std::int64_t ms);

}  // namespace depo::toplama
