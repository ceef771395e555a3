#pragma once
// Test documents written as JSON for the store's tests. JSON numbers read as
// doubles; a few wrappers give the other types:
//   {"$int": 5} int32, {"$long": 5} int64, {"$date": ms} date,
//   {"$oid": "<24 hex>"} ObjectId, {"$bin": "bytes"} binary (sub-type 0),
//   {"$numberDecimal": "1.50"} decimal128.
// A malformed literal stops the test with an exception naming it.
// The readers live in depo::test::duz ("plain" JSON): sorgu/test_json.h has
// depo::test::deger/belge, which keep the number type a literal spells
// (5 is an int32 there, a double here).

#include <stdexcept>
#include <string>
#include <string_view>

#include "norvel_map/json.h"
#include "norvel_map/norvel_map.h"

namespace depo::test::duz {

inline norvel::NorvelDeger sarmalAc(norvel::NorvelDeger d) {
  if (auto* l = d.liste()) {
    for (auto& e : *l) e = sarmalAc(std::move(e));
    return d;
  }
  auto* m = d.map();
  if (!m) return d;
  if (m->size() == 1) {
    const auto& [k, v] = m->front();
    auto sayi = v.sayi();
    if (k == "$int" && sayi) return norvel::NorvelDeger(static_cast<std::int32_t>(*sayi));
    if (k == "$long" && sayi) return norvel::NorvelDeger(static_cast<std::int64_t>(*sayi));
    if (k == "$date" && sayi) return norvel::NorvelDeger(norvel::NorvelTarih{static_cast<std::int64_t>(*sayi)});
    if (k == "$oid" && v.metin()) {
      auto o = norvel::ObjectId::HexOku(*v.metin());
      if (!o) throw std::runtime_error("bad $oid: " + *v.metin());
      return norvel::NorvelDeger(*o);
    }
    if (k == "$bin" && v.metin()) return norvel::NorvelDeger(norvel::NorvelIkili{0, *v.metin()});
    if (k == "$numberDecimal" && v.metin()) {
      auto ondalik = norvel::NorvelDecimal128::MetinOku(*v.metin());
      if (!ondalik) throw std::runtime_error("bad $numberDecimal: " + *v.metin());
      return norvel::NorvelDeger(*ondalik);
    }
  }
  for (auto& [k, v] : *m) v = sarmalAc(std::move(v));
  return d;
}

inline norvel::NorvelDeger deger(std::string_view json) {
  auto d = norvel::JsonOku(json);
  if (!d) throw std::runtime_error("bad test JSON: " + std::string(json) + ": " + d.error().mesaj);
  return sarmalAc(std::move(*d));
}

inline norvel::NorvelMap belge(std::string_view json) {
  auto d = deger(json);
  if (!d.map()) throw std::runtime_error("test JSON is not an object: " + std::string(json));
  return std::move(*d.map());
}

inline std::string json(const norvel::NorvelDeger& d) { return norvel::JsonYaz(d); }

}  // namespace depo::test::duz
