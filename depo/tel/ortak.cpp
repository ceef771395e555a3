// The helpers every command uses: reading a command's fields, error
// answers, the namespace, collation and `let` rules.

#include "depo/tel/internal/komut.h"

#include <algorithm>

namespace depo::tel::ic {

namespace {

std::string_view kodAdi(int kod) {
  switch (kod) {
    case 2: return "BadValue";
    case 9: return "FailedToParse";
    case 11000: return "DuplicateKey";
    case 14: return "TypeMismatch";
    case 20: return "IllegalOperation";
    case 22: return "InvalidBSON";
    case 26: return "NamespaceNotFound";
    case 27: return "IndexNotFound";
    case 40: return "ConflictingUpdateOperators";
    case 43: return "CursorNotFound";
    case 50: return "MaxTimeMSExpired";
    case 48: return "NamespaceExists";
    case 59: return "CommandNotFound";
    case 66: return "ImmutableField";
    case 72: return "InvalidOptions";
    case 73: return "InvalidNamespace";
    case 85: return "IndexOptionsConflict";
    case 86: return "IndexKeySpecsConflict";
    case 115: return "CommandNotSupported";
    case 292: return "QueryExceededMemoryLimitNoDiskUseAllowed";
    default: return "";
  }
}

}  // namespace

NorvelMap hataBelgesi(const DepoHata& h) {
  NorvelMap m{{"ok", 0.0}, {"errmsg", h.mesaj}, {"code", std::int32_t{h.mongoKodu}}};
  if (auto ad = kodAdi(h.mongoKodu); !ad.empty()) m.ayarla("codeName", std::string(ad));
  for (const auto& [k, v] : h.ayrinti) m.ayarla(k, v);
  return m;
}

NorvelMap hataBelgesi(int kod, std::string mesaj) {
  return hataBelgesi(DepoHata{DepoKod::gecersiz, kod, std::move(mesaj)});
}

const NorvelMap* mapAl(const NorvelMap& m, std::string_view k) {
  const NorvelDeger* d = m.bul(k);
  return d ? d->map() : nullptr;
}

const NorvelListe* listeAl(const NorvelMap& m, std::string_view k) {
  const NorvelDeger* d = m.bul(k);
  return d ? d->liste() : nullptr;
}

std::optional<std::int64_t> sayiAl(const NorvelMap& m, std::string_view k) {
  const NorvelDeger* d = m.bul(k);
  if (!d) return std::nullopt;
  auto s = d->sayi();
  if (!s) return std::nullopt;
  return static_cast<std::int64_t>(*s);
}

bool dogruMu(const NorvelMap& m, std::string_view k, bool varsayilan) {
  const NorvelDeger* d = m.bul(k);
  if (!d || d->bosMu()) return varsayilan;
  if (const bool* b = d->mantiksal()) return *b;
  if (auto s = d->sayi()) return *s != 0;
  return varsayilan;
}

// One entry of a write command's writeErrors: the statement's position and
// the store's code and text.
NorvelMap yazmaHatasi(std::size_t sira, const DepoHata& h) {
  NorvelMap m{{"index", static_cast<std::int32_t>(sira)}, {"code", std::int32_t{h.mongoKodu}}};
  for (const auto& [k, v] : h.ayrinti) m.ayarla(k, v);
  m.ayarla("errmsg", h.mesaj);
  return m;
}

std::string metinAl(const NorvelMap& m, std::string_view k) {
  const NorvelDeger* d = m.bul(k);
  const std::string* s = d ? d->metin() : nullptr;
  return s ? *s : std::string();
}

// The namespace rules of a server: a collection name that is empty, holds
// '$' or NUL, or makes the namespace longer than 255 bytes is refused;
// "system." names are the server's own, which the store has none of.
std::optional<NorvelMap> adHatasi(const std::string& vt, const std::string& kol) {
  const std::string ns = vt + "." + kol;
  if (kol.empty() || kol.find('$') != std::string::npos || kol.find('\0') != std::string::npos) {
    return hataBelgesi(73, "Invalid namespace specified '" + ns + "'");
  }
  if (ns.size() > 255) {
    return hataBelgesi(73, "Fully qualified namespace is too long. Namespace: " + ns + " Max: 255");
  }
  if (kol.rfind("system.", 0) == 0) return hataBelgesi(73, "Invalid system namespace: " + ns);
  return std::nullopt;
}

bool sistemAdi(const std::string& kol) { return kol.rfind("system.", 0) == 0; }

// Only the simple (binary) collation is built; any other would silently
// compare strings differently than asked.
std::optional<NorvelMap> harmanlamaHatasi(const NorvelMap& m) {
  const NorvelDeger* d = m.bul("collation");
  if (!d) return std::nullopt;
  if (const NorvelMap* c = d->map()) {
    const NorvelDeger* yer = c->bul("locale");
    if (c->size() == 1 && yer && yer->metin() && *yer->metin() == "simple") return std::nullopt;
  }
  return hataBelgesi(115, "collation other than {locale: \"simple\"} is not supported by the embedded store");
}

// The `let` option of a command: each "$$name" (or "$$name.path") of its
// filters, pipeline and updates becomes {$let: {vars: {name: value}, in:
// "$$name..."}}, which the expression language evaluates. Refuses a `let`
// that is not a document and names a server would not accept.
namespace {

void degiskenYerlestir(NorvelDeger& d, const NorvelMap& degiskenler, int derinlik) {
  if (derinlik > 2 * kAzamiDerinlik) return;  // the parsers refuse such depth anyway
  if (const std::string* s = d.metin()) {
    if (s->size() < 3 || s->compare(0, 2, "$$") != 0) return;
    const std::string ad = s->substr(2, s->find('.') == std::string::npos ? std::string::npos : s->find('.') - 2);
    const NorvelDeger* deger = degiskenler.bul(ad);
    if (!deger) return;
    d = NorvelMap{{"$let", NorvelMap{{"vars", NorvelMap{{ad, *deger}}}, {"in", *s}}}};
    return;
  }
  if (NorvelListe* l = d.liste()) {
    for (auto& e : *l) degiskenYerlestir(e, degiskenler, derinlik + 1);
  } else if (NorvelMap* m = d.map()) {
    for (auto& [k, v] : *m) degiskenYerlestir(v, degiskenler, derinlik + 1);
  }
}

}  // namespace

std::optional<NorvelMap> letUygula(NorvelMap& govde) {
  const NorvelDeger* let = govde.bul("let");
  if (!let) return std::nullopt;
  const NorvelMap* degiskenler = let->map();
  if (!degiskenler) {
    return hataBelgesi(14, "BSON field 'let' is the wrong type '" + std::string(norvel::TurAdi(*let)) +
                               "', expected type 'object'");
  }
  for (const auto& [ad, deger] : *degiskenler) {
    const bool gecerli = !ad.empty() && ((ad[0] >= 'a' && ad[0] <= 'z') || static_cast<unsigned char>(ad[0]) >= 0x80) &&
                         std::all_of(ad.begin(), ad.end(), [](char c) {
                           return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                                  c == '_' || static_cast<unsigned char>(c) >= 0x80;
                         });
    if (!gecerli) return hataBelgesi(16870, "'" + ad + "' starts with an invalid character for a user variable name");
  }
  const NorvelMap kopya = *degiskenler;
  govde.sil("let");
  bool ilk = true;
  for (auto& [k, v] : govde) {
    if (ilk) {
      ilk = false;
      continue;
    }
    degiskenYerlestir(v, kopya, 0);
  }
  return std::nullopt;
}

NorvelMap imlecsizBos(const std::string& ns, const char* partiAdi) {
  return NorvelMap{{"cursor", NorvelMap{{"id", std::int64_t{0}}, {"ns", ns}, {partiAdi, NorvelListe{}}}},
                   {"ok", 1.0}};
}

// A standalone server has no transactions; MongoDB's own answer.
NorvelMap islemHatasi() {
  return hataBelgesi(20, "Transaction numbers are only allowed on a replica set member or mongos");
}

}  // namespace depo::tel::ic
