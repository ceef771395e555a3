#pragma once
// The JSON reader and writer of the system.
//
// Reading: standard JSON; every number becomes a double (1e400 is a decoding
// error, as for a float64 reader) unless JsonSecenekleri asks for exact ones; for a key that appears twice the last
// value wins; text after the value other than white space is an error;
// invalid UTF-8 inside strings is replaced by U+FFFD; nesting deeper than
// 10,000 levels is an error. Objects become NorvelMap, arrays NorvelListe.
//
// Writing: map keys sorted by byte value; "<", ">", "&" as \u003c \u003e
// \u0026 and U+2028/U+2029 as \u2028/\u2029; invalid UTF-8 replaced by
// U+FFFD; numbers in the ECMAScript number-to-string form (shortest
// round-trip, integral values without a fraction, exponent below 1e-6 and
// from 1e21; NaN and infinities, which JSON cannot carry, as null);
// int32/int64 as integers; ObjectIds as 24 lower-case hex digits; NorvelTarih
// in UTC with "Z" and up to three fractional digits; NorvelSaat with up to
// nine fractional digits and its UTC offset ("Z" for offset 0); binary as
// padded Base64; regex as {"$regex":..., "$options":...}. Values only BSON
// carries: a decimal128 as a JSON number with its exact decimal digits
// ("12.50", "1.2E+7"; NaN and infinities as null, like a double's), so that
// an amount a tool stored as decimal128 still reads as a number; the others
// in MongoDB's Extended JSON form: timestamp {"$timestamp":{"i":..,"t":..}},
// JavaScript code {"$code":...} with "$scope" when it has one, and
// {"$minKey":1} / {"$maxKey":1}.

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "norvel_map/expected.h"
#include "norvel_map/norvel_map.h"

namespace norvel {

inline constexpr int kJsonAzamiDerinlik = 10'000;

struct JsonHata {
  std::string mesaj;
  std::size_t konum = 0;  // byte offset of the fault
  // Set for a well-formed text holding a number the options below cannot keep
  // exactly: the path of that value, keys and array positions joined by dots
  // ("veri.tutar", "degisiklikler.0.veri.tutar"; empty for the top value).
  bool sayiHatasi = false;
  std::string alan;
};

// Exact numbers, for request bodies (all off: every number is a double).
struct JsonSecenekleri {
  // An object with exactly the one key "$numberDecimal" is the decimal128 of
  // its text (MongoDB's Extended JSON); a text it cannot hold without
  // rounding, or a value that is not a text, is an error (sayiHatasi).
  bool ondalikNesnesi = false;
  // Every number with a fraction or an exponent is the decimal128 of its
  // exact text (10.10 stays 10.10); error when that needs rounding.
  bool tamOndalik = false;
  // An integer outside +-2^53, where a double would change it, is an int64
  // when it fits, else a decimal128 of at most 34 significant digits, else an
  // error. Integers inside stay doubles.
  bool tamTamsayi = false;
};

Expected<NorvelDeger, JsonHata> JsonOku(std::string_view metin);

// Asked once, before anything is built, for the bytes the parsed value will
// take (an estimate from a quick scan of the text); false refuses, and the
// read then fails with "memory budget exceeded" having built nothing.
using JsonBellekIzni = std::function<bool(std::size_t bayt)>;
Expected<NorvelDeger, JsonHata> JsonOku(std::string_view metin, const JsonBellekIzni& bellekIzni);
Expected<NorvelDeger, JsonHata> JsonOku(std::string_view metin, const JsonBellekIzni& bellekIzni,
                                        const JsonSecenekleri& secenekler);

void JsonYaz(const NorvelDeger& deger, std::string& cikti);
std::string JsonYaz(const NorvelDeger& deger);

// Pieces the writer uses, for callers that write JSON by hand (the envelope
// writes its record fields in declaration order).
void JsonMetinYaz(std::string_view metin, std::string& cikti);  // quoted, escaped
void JsonSayiYaz(double sayi, std::string& cikti);              // ECMAScript form
// RFC 3339 texts of the two date kinds, without quotes.
std::string TarihMetni(NorvelTarih tarih);
std::string SaatMetni(NorvelSaat saat);

}  // namespace norvel
