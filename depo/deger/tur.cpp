/*
 * Turns a value's type tag into MongoDB's name for it and into a truth value, with a null pointer
 * standing for no value at all, which is named apart from a stored null but is just as false.
 */
#include "depo/deger/tur.h"

namespace depo::deger {

using norvel::DegerTuru;
using norvel::NorvelDeger;

std::string_view mongoTurAdi(const NorvelDeger* d) noexcept {
  if (d == nullptr) return "missing";
  switch (d->tur()) {
    case DegerTuru::bos: return "null";
    case DegerTuru::mantiksal: return "bool";
    case DegerTuru::int32: return "int";
    case DegerTuru::int64: return "long";
    case DegerTuru::ondalik: return "double";
    case DegerTuru::metin: return "string";
    case DegerTuru::oid: return "objectId";
    case DegerTuru::tarih:
    case DegerTuru::saat: return "date";
    case DegerTuru::ikili: return "binData";
    case DegerTuru::regex: return "regex";
    case DegerTuru::liste: return "array";
    // A raw document (only answers carry one) is a document all the same.
    case DegerTuru::map:
    case DegerTuru::hamBelge: return "object";
    case DegerTuru::decimal128: return "decimal";
    case DegerTuru::zamanDamgasi: return "timestamp";
    case DegerTuru::kod: return d->al<norvel::NorvelKod>()->kapsam ? "javascriptWithScope" : "javascript";
    case DegerTuru::minKey: return "minKey";
    case DegerTuru::maxKey: return "maxKey";
  }
  // Reached only by a tag that has no case above, since the switch has no default.
  return "unknown";
}

bool dogruMu(const NorvelDeger* d) noexcept {
  if (d == nullptr) return false;
  switch (d->tur()) {
    case DegerTuru::bos: return false;
    case DegerTuru::mantiksal: return *d->mantiksal();
    case DegerTuru::int32: return *d->al<std::int32_t>() != 0;
    case DegerTuru::int64: return *d->al<std::int64_t>() != 0;
    case DegerTuru::ondalik: return *d->al<double>() != 0;  // NaN is true, as in MongoDB
    case DegerTuru::decimal128: {
      // A decimal that Ayristir does not split into parts is true; otherwise the coefficient alone
      // decides, so 0.00 is false whatever its exponent.
      const auto p = d->al<norvel::NorvelDecimal128>()->Ayristir();
      return !p || p->katsayi != 0;
    }
    default: return true;
  }
}

}  // namespace depo::deger
