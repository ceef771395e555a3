// Date operators. Dates are UTC instants; a `timezone` argument may move
// them by a fixed offset ("+03:00", "-0530", "+05", "UTC", "GMT"). Named
// zones with daylight-saving rules need a zone database that this store does
// not carry, so they are refused like an unknown zone.

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <limits>

#include "depo/ifade/internal/ifade_ic.h"
#include "depo/ifade/internal/islemler.h"

namespace depo::toplama {

namespace {

// Day length in milliseconds. It turns instants into day numbers in isoHafta and day numbers back
// into instants in $dateTrunc. Instants here are UTC or a fixed offset from it, so a day has this
// length in both.
constexpr std::int64_t kGunMs = 86'400'000;

// Missing (no value at all) and explicit null count as the same thing. The pointer is tested first
// because bosMu can only be asked of a value that exists.
bool yokMu(const Deger& d) noexcept { return !d || d->bosMu(); }

std::string tur(const Deger& d) { return std::string(mongoTurAdi(d)); }

// Tells an options object such as {date: ..., timezone: ...} from an expression such as {$toDate:
// "$x"} by the first key alone. An empty object counts as options, so that the caller reports the
// absent 'date'.
bool nesneArgumaniMi(const NorvelDeger& d) {
  const auto* m = d.map();
  return m != nullptr && (m->empty() || m->front().first.empty() || m->front().first[0] != '$');
}

// The offset in minutes, or nullopt when the zone is null or missing (the
// operator's result is then null).
Expected<std::optional<int>> ofsetOku(const Deger& dilim) {
  if (yokMu(dilim)) return std::optional<int>();
  const auto* s = dilim->metin();
  if (s == nullptr) return gecersizHata("timezone must evaluate to a string, found " + tur(dilim), 40517);
  const std::string& z = *s;
  // These names are matched exactly, including case, so "utc" falls through to the error at the
  // end.
  if (z == "UTC" || z == "GMT" || z == "Etc/UTC" || z == "Etc/GMT" || z == "Z") return std::optional<int>(0);
  // The bounds test comes first, so the checks below may ask for any index of a short or empty
  // string.
  auto rakam = [&](std::size_t i) { return i < z.size() && z[i] >= '0' && z[i] <= '9'; };
  // A sign and two hour digits are required, so "+5" is refused.
  if (!z.empty() && (z[0] == '+' || z[0] == '-') && rakam(1) && rakam(2)) {
    const int saat = (z[1] - '0') * 10 + (z[2] - '0');
    int dakika = 0;
    bool gecerli = false;
    // The exact length decides which form is read: 3 for "+05", 5 for "-0530", 6 for "+03:00".
    // Anything after a complete offset changes the length and leaves gecerli false.
    if (z.size() == 3) {
      gecerli = true;
    } else if (z.size() == 5 && rakam(3) && rakam(4)) {
      dakika = (z[3] - '0') * 10 + (z[4] - '0');
      gecerli = true;
    } else if (z.size() == 6 && z[3] == ':' && rakam(4) && rakam(5)) {
      dakika = (z[4] - '0') * 10 + (z[5] - '0');
      gecerli = true;
    }
    // "+24:00" and "+05:60" have the right shape but fail here and end in the same error as an
    // unknown name.
    if (gecerli && saat <= 23 && dakika <= 59) {
      // The sign covers hours and minutes together: "-0530" gives -(5 * 60 + 30) = -330.
      return std::optional<int>((z[0] == '-' ? -1 : 1) * (saat * 60 + dakika));
    }
  }
  return gecersizHata("unrecognized time zone identifier: \"" + z + "\"", 40485);
}

// Evaluates `tarih` (and `dilim`, when given) to local milliseconds;
// nullopt when either is null or missing.
struct YerelZaman {
  // The UTC instant with the offset already added, so splitting it into parts yields local clock
  // values. It is no longer a true instant until the offset is taken off again.
  std::int64_t ms = 0;
  // Kept beside ms because %z and %Z print it, the default format depends on it, and $dateTrunc
  // subtracts it to get back to UTC.
  int ofsetDakika = 0;
};

// Adds the offset to a UTC instant. There are two kinds of absence: a null dilim node means no
// timezone was given and leaves the date in UTC, while a node that evaluates to null or missing
// gives nullopt, which callers turn into a null result.
Expected<std::optional<YerelZaman>> yereleCevir(std::int64_t ms, const DugumPtr& dilim, Baglam& b) {
  YerelZaman y{ms, 0};
  if (dilim) {
    auto z = dilim->hesapla(b);
    if (!z) return z.error();
    auto o = ofsetOku(*z);
    if (!o) return o.error();
    if (!*o) return std::optional<YerelZaman>();
    y.ofsetDakika = **o;
  }
  // Signed overflow is undefined in C++, so the sum is checked as it is made. With offsets below
  // 24 hours it can only fail within a day of the 64-bit limits.
  if (__builtin_add_overflow(y.ms, std::int64_t{y.ofsetDakika} * 60'000, &y.ms)) {
    return gecersizHata("date overflow applying the time zone", 2);
  }
  return std::optional<YerelZaman>(y);
}

// Callers rule out null and missing first, so a failure here means a value of a type that cannot
// be read as a date.
Expected<std::int64_t> tarihGerekli(const NorvelDeger& t) {
  const auto ms = tarihMilisaniye(t);
  if (!ms) return gecersizHata("can't convert from BSON type " + std::string(mongoTurAdi(t)) + " to Date", 16006);
  return *ms;
}

Expected<std::optional<YerelZaman>> yerelZaman(const DugumPtr& tarih, const DugumPtr& dilim, Baglam& b) {
  auto t = tarih->hesapla(b);
  if (!t) return t.error();
  // A null date ends the work before the timezone is evaluated, so a bad timezone beside a null
  // date gives null and not an error.
  if (yokMu(*t)) return std::optional<YerelZaman>();
  auto ms = tarihGerekli(**t);
  if (!ms) return ms.error();
  return yereleCevir(*ms, dilim, b);
}

// Maps haftaninGunu, which runs from 1 for Sunday to 7 for Saturday, to the ISO order of 1 for
// Monday to 7 for Sunday.
int isoHaftaninGunu(const TarihParcalari& p) noexcept { return p.haftaninGunu == 1 ? 7 : p.haftaninGunu - 1; }

// ISO 8601 week-numbering: the week belongs to the year of its Thursday.
std::pair<std::int64_t, int> isoHafta(std::int64_t yerelMs) {
  const std::int64_t gun = tabanBol(yerelMs, kGunMs);
  const TarihParcalari p = tarihParcala(yerelMs);
  // Moves to the Thursday of the same Monday-based week. For Friday 2021-01-01 the ISO day is 5,
  // so this is 2020-12-31.
  const std::int64_t persembe = gun + (4 - isoHaftaninGunu(p));
  const std::int64_t yil = gununYili(persembe);
  // Counts whole weeks from 1 January of the Thursday's own year, so the difference is not
  // negative. 2020-12-31 is 365 days after 2020-01-01, and 365 / 7 + 1 = 53, giving week 53 of
  // 2020.
  const int hafta = static_cast<int>((persembe - gunSayisi(yil, 1, 1)) / 7 + 1);
  return {yil, hafta};
}

// %U and $week: weeks start on Sunday; days before the first Sunday are week 0.
int pazarHaftasi(const TarihParcalari& p) noexcept {
  // Both fields count from 1. If 1 January is a Saturday, it gives (0 + 7 - 6) / 7 = 0, and the
  // Sunday after it gives (1 + 7 - 0) / 7 = 1. If 1 January is itself a Sunday, it is already in
  // week 1.
  return (p.yilinGunu - 1 + 7 - (p.haftaninGunu - 1)) / 7;
}

using ParcaFn = std::int64_t (*)(std::int64_t yerelMs);

// One node type serves all the single-part operators; they differ only in the function stored in
// fn_. That function receives local milliseconds, so the time zone is fully dealt with before it
// runs.
class TarihParcaDugumu final : public Ifade::Dugum {
 public:
  // dilim may be null, meaning UTC. tarih and fn must not be, because hesapla uses them without a
  // test.
  TarihParcaDugumu(ParcaFn fn, DugumPtr tarih, DugumPtr dilim)
      : fn_(fn), tarih_(std::move(tarih)), dilim_(std::move(dilim)) {}
  DegerSonuc hesapla(Baglam& b) const override {
    auto y = yerelZaman(tarih_, dilim_, b);
    if (!y) return y.error();
    // Reached when the date or the timezone is null or missing; errors were passed on just above.
    if (!*y) return bos();
    return deger(tamsayiDegeri(fn_((*y)->ms)));
  }

 private:
  ParcaFn fn_;
  DugumPtr tarih_, dilim_;
};

std::int64_t yilParcasi(std::int64_t ms) { return tarihParcala(ms).yil; }
std::int64_t ayParcasi(std::int64_t ms) { return tarihParcala(ms).ay; }
std::int64_t gunParcasi(std::int64_t ms) { return tarihParcala(ms).gun; }
std::int64_t saatParcasi(std::int64_t ms) { return tarihParcala(ms).saat; }
std::int64_t dakikaParcasi(std::int64_t ms) { return tarihParcala(ms).dakika; }
std::int64_t saniyeParcasi(std::int64_t ms) { return tarihParcala(ms).saniye; }
std::int64_t milisaniyeParcasi(std::int64_t ms) { return tarihParcala(ms).milisaniye; }
std::int64_t haftaGunuParcasi(std::int64_t ms) { return tarihParcala(ms).haftaninGunu; }
std::int64_t yilGunuParcasi(std::int64_t ms) { return tarihParcala(ms).yilinGunu; }
std::int64_t haftaParcasi(std::int64_t ms) { return pazarHaftasi(tarihParcala(ms)); }
std::int64_t isoHaftaGunuParcasi(std::int64_t ms) { return isoHaftaninGunu(tarihParcala(ms)); }
std::int64_t isoHaftaParcasi(std::int64_t ms) { return isoHafta(ms).second; }
// Pairs with $isoWeek, not with $week: for 2021-01-01 it gives 2020, while $year gives 2021.
std::int64_t isoYilParcasi(std::int64_t ms) { return isoHafta(ms).first; }

// Picks the extraction function by operator name. The result goes into the node unchecked, so each
// name that tarihIslemleriEkle registers for tarihParcasiDerle needs an entry in this table.
ParcaFn parcaFonksiyonu(std::string_view ad) {
  static const std::pair<std::string_view, ParcaFn> kParcalar[] = {
      {"$year", &yilParcasi},           {"$month", &ayParcasi},
      {"$dayOfMonth", &gunParcasi},     {"$hour", &saatParcasi},
      {"$minute", &dakikaParcasi},      {"$second", &saniyeParcasi},
      {"$millisecond", &milisaniyeParcasi}, {"$dayOfWeek", &haftaGunuParcasi},
      {"$dayOfYear", &yilGunuParcasi},  {"$week", &haftaParcasi},
      {"$isoDayOfWeek", &isoHaftaGunuParcasi}, {"$isoWeek", &isoHaftaParcasi},
      {"$isoWeekYear", &isoYilParcasi},
  };
  for (const auto& [a, fn] : kParcalar) {
    if (a == ad) return fn;
  }
  return nullptr;
}

// {$year: <date>}, {$year: [<date>]} or {$year: {date: <date>, timezone: <tz>}}.
Expected<DugumPtr> tarihParcasiDerle(std::string_view ad, const NorvelDeger& arguman, Kapsam& k, int derinlik) {
  const std::string islem(ad);
  DugumPtr tarih, dilim;
  // The options form is the only one that can carry a timezone. In the other branch dilim stays
  // null and the parts are taken in UTC.
  if (nesneArgumaniMi(arguman)) {
    for (const auto& [anahtar, v] : *arguman.map()) {
      if (anahtar != "date" && anahtar != "timezone") {
        return gecersizHata("unrecognized option to " + islem + ": \"" + anahtar + "\"", 40535);
      }
      // The nesting depth grows by one for each operand, so it follows the expression tree down.
      auto d = ifadeDerle(v, k, derinlik + 1);
      if (!d) return d.error();
      (anahtar == "date" ? tarih : dilim) = std::move(*d);
    }
    // An empty options object ends up here, as does one holding only a timezone.
    if (!tarih) return gecersizHata("missing 'date' argument to " + islem, 40539);
  } else {
    // The two ones limit the operator to a single argument, which is why taking element 0 below is
    // enough.
    auto a = argumanlariDerle(ad, arguman, k, derinlik, 1, 1);
    if (!a) return a.error();
    tarih = std::move((*a)[0]);
  }
  return DugumPtr(std::make_shared<TarihParcaDugumu>(parcaFonksiyonu(ad), std::move(tarih), std::move(dilim)));
}

// ---------------------------------------------------------------- $dateToString

Expected<Bos> bicimDogrula(std::string_view bicim) {
  // These letters must match the cases in tarihBicimle. A letter added only here would pass the
  // check and print nothing.
  static constexpr std::string_view kGecerli = "dGHjLmMSwuUVYzZ%";
  for (std::size_t i = 0; i < bicim.size(); ++i) {
    if (bicim[i] != '%') continue;
    if (i + 1 == bicim.size()) return gecersizHata("Unmatched '%' at end of format string", 18535);
    if (kGecerli.find(bicim[i + 1]) == std::string_view::npos) {
      return gecersizHata("Invalid format character '%" + std::string(1, bicim[i + 1]) + "' in format string", 18536);
    }
    // Steps over the letter just checked. Without this the second sign of "%%" would be read as
    // the start of a new specifier.
    ++i;
  }
  return Bos{};
}

// Appends v padded with zeros to at least genislik digits; longer numbers are not cut. The minus
// sign is written outside the width, so year -5 at width 4 becomes "-0005" and not "-005".
void sifirla(std::string& cikti, std::int64_t v, int genislik) {
  char tampon[32];
  if (v < 0) {
    std::snprintf(tampon, sizeof tampon, "-%0*lld", genislik, static_cast<long long>(-v));
  } else {
    std::snprintf(tampon, sizeof tampon, "%0*lld", genislik, static_cast<long long>(v));
  }
  cikti += tampon;
}

// Expects a format that bicimDogrula has accepted. Calendar fields come from the local time; the
// offset itself is used only by %z and %Z.
std::string tarihBicimle(std::string_view bicim, const YerelZaman& y) {
  const TarihParcalari p = tarihParcala(y.ms);
  std::string s;
  for (std::size_t i = 0; i < bicim.size(); ++i) {
    // Plain characters are copied through. The second test keeps the read of the next character
    // below within the text.
    if (bicim[i] != '%' || i + 1 == bicim.size()) {
      s += bicim[i];
      continue;
    }
    switch (bicim[++i]) {
      case 'd': sifirla(s, p.gun, 2); break;
      // ISO year, which belongs with %V. Mixing %Y with %V would label 2021-01-01 as week 53 of
      // 2021 when it is week 53 of 2020.
      case 'G': sifirla(s, isoHafta(y.ms).first, 4); break;
      case 'H': sifirla(s, p.saat, 2); break;
      case 'j': sifirla(s, p.yilinGunu, 3); break;
      case 'L': sifirla(s, p.milisaniye, 3); break;
      case 'm': sifirla(s, p.ay, 2); break;
      case 'M': sifirla(s, p.dakika, 2); break;
      case 'S': sifirla(s, p.saniye, 2); break;
      // Here 1 is Sunday; %u below has 1 for Monday.
      case 'w': sifirla(s, p.haftaninGunu, 1); break;
      case 'u': sifirla(s, isoHaftaninGunu(p), 1); break;
      case 'U': sifirla(s, pazarHaftasi(p), 2); break;
      case 'V': sifirla(s, isoHafta(y.ms).second, 2); break;
      case 'Y': sifirla(s, p.yil, 4); break;
      case 'z': {
        // Splitting the absolute value keeps the sign out of both halves: -330 prints as "-", "05"
        // and "30", that is "-0530".
        const int o = y.ofsetDakika < 0 ? -y.ofsetDakika : y.ofsetDakika;
        s += y.ofsetDakika < 0 ? '-' : '+';
        sifirla(s, o / 60, 2);
        sifirla(s, o % 60, 2);
        break;
      }
      // Prints the whole offset in minutes without padding, so "+03:00" appears as "+180" and
      // "-0530" as "-330".
      case 'Z':
        s += y.ofsetDakika < 0 ? '-' : '+';
        s += std::to_string(y.ofsetDakika < 0 ? -y.ofsetDakika : y.ofsetDakika);
        break;
      case '%': s += '%'; break;
      default: break;  // refused when the format was checked
    }
  }
  return s;
}

// Node for $dateToString, filled in field by field by dateToStringDerle. Only tarih is guaranteed
// to be set; a null bicim, dilim or nullIse means the option was not given.
class DateToStringDugumu final : public Ifade::Dugum {
 public:
  DugumPtr tarih, bicim, dilim, nullIse;

  DegerSonuc hesapla(Baglam& b) const override {
    auto t = tarih->hesapla(b);
    if (!t) return t;
    // onNull stands in only for a null or missing date, and is evaluated only then. A null format
    // or timezone gives null even when onNull is set.
    if (yokMu(*t)) return nullIse ? nullIse->hesapla(b) : bos();
    std::string bicimMetni;
    if (bicim) {
      auto f = bicim->hesapla(b);
      if (!f) return f;
      if (yokMu(*f)) return bos();
      if ((*f)->metin() == nullptr) {
        return gecersizHata("$dateToString requires that 'format' be a string, found: " + tur(*f) + " with value " +
                                degerYazi(*f),
                            18533);
      }
      // A format computed from the document is first known here, so it has to be checked on
      // evaluation, before tarihBicimle walks it.
      auto dogru = bicimDogrula(*(*f)->metin());
      if (!dogru) return dogru.error();
      bicimMetni = *(*f)->metin();
    }
    auto ms = tarihGerekli(**t);
    if (!ms) return ms.error();
    auto y = yereleCevir(*ms, dilim, b);
    if (!y) return y.error();
    if (!*y) return bos();
    // The default can only be chosen once the offset is known. A trailing Z claims UTC, so it is
    // left off when the printed time has been shifted; an offset of "+00:00" still gets it.
    if (!bicim) bicimMetni = (*y)->ofsetDakika == 0 ? "%Y-%m-%dT%H:%M:%S.%LZ" : "%Y-%m-%dT%H:%M:%S.%L";
    return deger(tarihBicimle(bicimMetni, **y));
  }
};

Expected<DugumPtr> dateToStringDerle(std::string_view, const NorvelDeger& arguman, Kapsam& k, int derinlik) {
  const auto* m = arguman.map();
  if (m == nullptr) return gecersizHata("$dateToString only supports an object as its argument", 18629);
  auto d = std::make_shared<DateToStringDugumu>();
  for (const auto& [anahtar, v] : *m) {
    // Points at the field of the node that this key fills, so all options share the compile step
    // below.
    DugumPtr* yer = nullptr;
    if (anahtar == "date") yer = &d->tarih;
    else if (anahtar == "format") yer = &d->bicim;
    else if (anahtar == "timezone") yer = &d->dilim;
    else if (anahtar == "onNull") yer = &d->nullIse;
    else return gecersizHata("Unrecognized parameter to $dateToString: " + anahtar, 18534);
    auto c = ifadeDerle(v, k, derinlik + 1);
    if (!c) return c.error();
    *yer = std::move(*c);
  }
  if (!d->tarih) return gecersizHata("Missing 'date' parameter to $dateToString", 18628);
  // A constant null passes this check, because hesapla answers it with a null result and not an
  // error.
  if (d->bicim) {
    // A constant format is checked once, when the pipeline is compiled.
    if (const auto* f = d->bicim->sabit(); f != nullptr && !f->bosMu()) {
      if (f->metin() == nullptr) {
        return gecersizHata("$dateToString requires that 'format' be a string, found: " + tur(*f) + " with value " +
                                degerYazi(*f),
                            18533);
      }
      auto dogru = bicimDogrula(*f->metin());
      if (!dogru) return dogru.error();
    }
  }
  return DugumPtr(std::move(d));
}

// ---------------------------------------------------------------- $dateTrunc

enum class Birim { milisaniye, saniye, dakika, saat, gun, hafta, ay, ceyrek, yil };

// Only the exact lower-case singular names match; "Day" and "days" give nullopt.
std::optional<Birim> birimOku(std::string_view s) {
  static constexpr std::pair<std::string_view, Birim> kBirimler[] = {
      {"millisecond", Birim::milisaniye}, {"second", Birim::saniye}, {"minute", Birim::dakika},
      {"hour", Birim::saat},              {"day", Birim::gun},       {"week", Birim::hafta},
      {"month", Birim::ay},               {"quarter", Birim::ceyrek}, {"year", Birim::yil},
  };
  for (const auto& [a, b] : kBirimler) {
    if (a == s) return b;
  }
  return std::nullopt;
}

// 0 = Sunday ... 6 = Saturday; full English names or three-letter forms.
std::optional<int> haftaGunuOku(std::string_view s) {
  std::string kucuk(s);
  // The cast to unsigned char is needed because tolower is undefined for negative char values,
  // which non-ASCII bytes can be.
  for (char& c : kucuk) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  static constexpr std::string_view kGunler[] = {"sunday",   "monday", "tuesday", "wednesday",
                                                  "thursday", "friday", "saturday"};
  for (int i = 0; i < 7; ++i) {
    // The table index is the result, so the order of kGunler matters. "Mon" and "MONDAY" both give
    // 1, but "tues" is refused.
    if (kucuk == kGunler[i] || kucuk == kGunler[i].substr(0, 3)) return i;
  }
  return std::nullopt;
}

// Days since 1970-01-01: 30 * 365 plus 7 leap days. Bins of fixed length are counted from this
// day, so changing it would move the bin edges.
constexpr std::int64_t kReferansGun = 10957;  // 2000-01-01, a Saturday

// Rounds a date down to the start of its bin. The work is done in local time and the offset is
// removed at the end, so that days and months begin at local midnight.
class DateTruncDugumu final : public Ifade::Dugum {
 public:
  // tarih and birim are set by dateTruncDerle before the node is used. The other three may be
  // null, which means a bin of 1, UTC and weeks starting on Sunday.
  DugumPtr tarih, birim, binBoyutu, dilim, haftaBasi;

  DegerSonuc hesapla(Baglam& b) const override {
    auto t = tarih->hesapla(b);
    if (!t) return t;
    if (yokMu(*t)) return bos();
    // Having passed this test, the date can be read again further down without checking the
    // result.
    if (!tarihMilisaniye(**t)) {
      return gecersizHata("$dateTrunc requires 'date' to be a date, but got " + tur(*t), 5439012);
    }
    auto u = birim->hesapla(b);
    if (!u) return u;
    if (yokMu(*u)) return bos();
    if ((*u)->metin() == nullptr) {
      return gecersizHata("$dateTrunc requires 'unit' to be a string, but got " + tur(*u), 5439013);
    }
    const auto br = birimOku(*(*u)->metin());
    if (!br) {
      return gecersizHata("$dateTrunc parameter 'unit' value cannot be recognized as a time unit: " +
                              *(*u)->metin(),
                          5439014);
    }
    std::int64_t bin = 1;
    if (binBoyutu) {
      auto v = binBoyutu->hesapla(b);
      if (!v) return v;
      if (yokMu(*v)) return bos();
      const auto n = (*v)->sayi();
      // The limits lie just inside the 64-bit range, about 9.223e18, so the cast below is defined.
      // The comparison is written negated so that NaN fails it too, and the last test refuses
      // fractions such as 2.5.
      if (!n || !(*n > -9.2e18 && *n < 9.2e18) || *n != std::trunc(*n)) {
        return gecersizHata("$dateTrunc requires 'binSize' to be a 64-bit integer, but got value '" + degerYazi(*v) +
                                "' of type " + tur(*v),
                            5439017);
      }
      // A 64-bit integer is read directly, because a trip through floating point would lose low
      // digits above 2^53.
      bin = (*v)->tur() == DegerTuru::int64 ? *(*v)->al<std::int64_t>() : static_cast<std::int64_t>(*n);
      if (bin <= 0) {
        return gecersizHata("$dateTrunc requires 'binSize' to be greater than 0, but got value " + degerYazi(*v),
                            5439018);
      }
    }
    int basGunu = 0;  // Sunday
    // For other units startOfWeek is not evaluated, so a null or unknown day there has no effect
    // on the result.
    if (*br == Birim::hafta && haftaBasi) {
      auto v = haftaBasi->hesapla(b);
      if (!v) return v;
      if (yokMu(*v)) return bos();
      if ((*v)->metin() == nullptr) {
        return gecersizHata("$dateTrunc requires 'startOfWeek' to be a string, but got " + tur(*v), 5439015);
      }
      const auto g = haftaGunuOku(*(*v)->metin());
      if (!g) {
        return gecersizHata("$dateTrunc parameter 'startOfWeek' value cannot be recognized as a day of a week: " +
                                *(*v)->metin(),
                            5439016);
      }
      basGunu = *g;
    }
    auto y = yereleCevir(*tarihMilisaniye(**t), dilim, b);
    if (!y) return y.error();
    if (!*y) return bos();
    // 128-bit arithmetic, because binSize times the unit length can far exceed 64 bits; the result
    // is narrowed only after the range check at the end.
    const __int128 yerel = (*y)->ms;
    __int128 sonuc = 0;
    switch (*br) {
      case Birim::milisaniye:
      case Birim::saniye:
      case Birim::dakika:
      case Birim::saat:
      case Birim::gun:
      case Birim::hafta: {
        // Indexed by the numeric value of Birim, so the first six enumerators must stay in this
        // order, from millisecond to week.
        static constexpr std::int64_t kBirimMs[] = {1, 1000, 60'000, 3'600'000, kGunMs, 7 * kGunMs};
        const __int128 aralik = static_cast<__int128>(bin) * kBirimMs[static_cast<int>(*br)];
        // For weeks the start is moved on from Saturday, day 6: Sunday adds 1 day (2000-01-02),
        // Monday adds 2, and Saturday adds none.
        std::int64_t referansGun = kReferansGun;
        // Weeks are counted from the first start-of-week day on or after 2000-01-01.
        if (*br == Birim::hafta) referansGun += ((basGunu - 6) % 7 + 7) % 7;
        const __int128 referans = static_cast<__int128>(referansGun) * kGunMs;
        __int128 fark = yerel - referans;
        __int128 adim = fark / aralik;
        // Division truncates toward zero, so dates before the reference need one step more to
        // round down. With 6-hour bins, 1999-12-31T23:00 is 1 hour before it: the quotient 0
        // becomes -1 and the result is 18:00 that day.
        if (fark % aralik != 0 && fark < 0) --adim;
        sonuc = referans + adim * aralik;
        break;
      }
      case Birim::ay:
      case Birim::ceyrek:
      case Birim::yil: {
        const TarihParcalari p = tarihParcala((*y)->ms);
        // Months since January 2000, negative before it. Months, quarters and years vary in
        // length, so they are counted in whole months and not in milliseconds.
        const std::int64_t aylar = (p.yil - 2000) * 12 + (p.ay - 1);
        const std::int64_t adimAy = *br == Birim::ay ? 1 : (*br == Birim::ceyrek ? 3 : 12);
        const __int128 aralik = static_cast<__int128>(bin) * adimAy;
        __int128 adim = aylar / aralik;
        // Rounds down as above. For quarters, November 1999 is month -2, so the step goes from 0
        // to -1 and the bin starts at month -3.
        if (aylar % aralik != 0 && aylar < 0) --adim;
        const __int128 basAy = adim * aralik;
        // Far outside the range of dates: the year would not fit.
        constexpr __int128 kAzamiAy = static_cast<__int128>(12) * 400'000'000;
        // A date before 2000 with a huge binSize lands here, since its bin starts a whole bin
        // length before 2000. The test must come before the year is narrowed for gunSayisi.
        if (basAy > kAzamiAy || basAy < -kAzamiAy) return gecersizHata("date overflow in $dateTrunc", 2);
        // The negative branch also rounds down: month -3 gives 2000 - (3 + 11) / 12 = 1999. The
        // next line then gives -3 + 12 + 1 = 10, October.
        const __int128 yil = 2000 + (basAy >= 0 ? basAy / 12 : -((-basAy + 11) / 12));
        const int ay = static_cast<int>(basAy - (yil - 2000) * 12) + 1;
        sonuc = static_cast<__int128>(gunSayisi(static_cast<std::int64_t>(yil), ay, 1)) * kGunMs;
        break;
      }
    }
    // Turns the local bin start back into UTC. With "+03:00" and unit day, 2024-05-01T22:30Z is
    // 01:30 on 2 May locally, is cut to midnight, and comes back as 2024-05-01T21:00Z.
    sonuc -= static_cast<__int128>((*y)->ofsetDakika) * 60'000;
    // Must come before the cast: a large bin can start far earlier than the date itself, outside
    // the 64-bit range.
    if (sonuc > std::numeric_limits<std::int64_t>::max() || sonuc < std::numeric_limits<std::int64_t>::min()) {
      return gecersizHata("date overflow in $dateTrunc", 2);
    }
    return deger(norvel::NorvelTarih{static_cast<std::int64_t>(sonuc)});
  }
};

// Checks only the option names and that 'date' and 'unit' are present. Their values, constants
// included, are checked by hesapla, so an unknown unit is reported on evaluation and not here.
Expected<DugumPtr> dateTruncDerle(std::string_view, const NorvelDeger& arguman, Kapsam& k, int derinlik) {
  const auto* m = arguman.map();
  if (m == nullptr) return gecersizHata("$dateTrunc only supports an object as its argument", 5439007);
  auto d = std::make_shared<DateTruncDugumu>();
  for (const auto& [anahtar, v] : *m) {
    DugumPtr* yer = nullptr;
    if (anahtar == "date") yer = &d->tarih;
    else if (anahtar == "unit") yer = &d->birim;
    else if (anahtar == "binSize") yer = &d->binBoyutu;
    else if (anahtar == "timezone") yer = &d->dilim;
    else if (anahtar == "startOfWeek") yer = &d->haftaBasi;
    else return gecersizHata("Unrecognized argument to $dateTrunc: " + anahtar, 5439007);
    auto c = ifadeDerle(v, k, derinlik + 1);
    if (!c) return c.error();
    *yer = std::move(*c);
  }
  if (!d->tarih) return gecersizHata("Missing 'date' parameter to $dateTrunc", 5439008);
  if (!d->birim) return gecersizHata("Missing 'unit' parameter to $dateTrunc", 5439009);
  return DugumPtr(std::move(d));
}

}  // namespace

void tarihIslemleriEkle(IslemTablosu& t) {
  static constexpr std::string_view kParcalar[] = {"$year",   "$month",       "$dayOfMonth", "$hour",
                                                   "$minute", "$second",      "$millisecond", "$dayOfWeek",
                                                   "$dayOfYear", "$week",     "$isoDayOfWeek", "$isoWeek",
                                                   "$isoWeekYear"};
  // These names share one compile function, which tells them apart by the operator name it
  // receives. Each name here must also be in the table of parcaFonksiyonu.
  for (auto ad : kParcalar) t[ad] = {nullptr, 0, 0, &tarihParcasiDerle};
  t["$dateToString"] = {nullptr, 0, 0, &dateToStringDerle};
  t["$dateTrunc"] = {nullptr, 0, 0, &dateTruncDerle};
}

}  // namespace depo::toplama
