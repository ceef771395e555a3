#pragma once
// Test documents written as JSON. Plain JSON cannot say int32 or date, and
// the query and update languages care about those types, so this reader
// keeps the number type that a literal spells and knows a few of MongoDB's
// extended-JSON wrappers:
//   5 -> int32, 5000000000 -> int64, 5.0 / 1e3 -> double,
//   {"$numberLong": "5"} -> int64, {"$numberDouble": "NaN"} -> double,
//   {"$numberDecimal": "1.50"} -> decimal128,
//   {"$oid": "<24 hex>"}, {"$date": <ms>}, {"$bin": "bytes"} -> binary of sub-type 0,
//   {"$regularExpression": {"pattern": "...", "options": "..."}} -> regex.
// Only the tests use it; a malformed literal stops the test with a message.
// (depo/test_belge.h's depo::test::duz reads every number as a double.)

#include <boost/json.hpp>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>
#include <string_view>

#include "norvel_map/norvel_map.h"

namespace depo::test {

inline norvel::NorvelDeger jsonDegeri(const boost::json::value& v);

inline norvel::NorvelDeger genisletilmis(const boost::json::object& o, bool& oldu) {
  oldu = true;
  if (o.size() == 1) {
    const auto& [k, v] = *o.begin();
    if (k == "$numberLong") return norvel::NorvelDeger(static_cast<std::int64_t>(std::stoll(std::string(v.as_string()))));
    if (k == "$numberDouble") {
      const std::string s(v.as_string());
      if (s == "NaN") return norvel::NorvelDeger(std::numeric_limits<double>::quiet_NaN());
      if (s == "Infinity") return norvel::NorvelDeger(std::numeric_limits<double>::infinity());
      if (s == "-Infinity") return norvel::NorvelDeger(-std::numeric_limits<double>::infinity());
      return norvel::NorvelDeger(std::stod(s));
    }
    if (k == "$numberDecimal") {
      auto d = norvel::NorvelDecimal128::MetinOku(std::string(v.as_string()));
      if (!d) throw std::runtime_error("bad $numberDecimal");
      return norvel::NorvelDeger(*d);
    }
    if (k == "$oid") {
      auto oid = norvel::ObjectId::HexOku(std::string(v.as_string()));
      if (!oid) throw std::runtime_error("bad $oid");
      return norvel::NorvelDeger(*oid);
    }
    if (k == "$date") return norvel::NorvelDeger(norvel::NorvelTarih{v.to_number<std::int64_t>()});
    if (k == "$bin") return norvel::NorvelDeger(norvel::NorvelIkili{0, std::string(v.as_string())});
    if (k == "$regularExpression") {
      const auto& r = v.as_object();
      return norvel::NorvelDeger(norvel::NorvelRegex{std::string(r.at("pattern").as_string()),
                                                     std::string(r.at("options").as_string())});
    }
  }
  oldu = false;
  return {};
}

inline norvel::NorvelDeger jsonDegeri(const boost::json::value& v) {
  switch (v.kind()) {
    case boost::json::kind::null: return nullptr;
    case boost::json::kind::bool_: return v.get_bool();
    case boost::json::kind::int64: {
      const std::int64_t i = v.get_int64();
      if (i >= std::numeric_limits<std::int32_t>::min() && i <= std::numeric_limits<std::int32_t>::max())
        return static_cast<std::int32_t>(i);
      return i;
    }
    case boost::json::kind::uint64: throw std::runtime_error("number out of int64 range");
    case boost::json::kind::double_: return v.get_double();
    case boost::json::kind::string: return std::string_view(v.get_string());
    case boost::json::kind::array: {
      norvel::NorvelListe l;
      for (const auto& e : v.get_array()) l.push_back(jsonDegeri(e));
      return l;
    }
    case boost::json::kind::object: {
      bool oldu = false;
      auto g = genisletilmis(v.get_object(), oldu);
      if (oldu) return g;
      norvel::NorvelMap m;
      for (const auto& [k, e] : v.get_object()) m.ekleSona(std::string(k), jsonDegeri(e));
      return m;
    }
  }
  return nullptr;
}

inline norvel::NorvelDeger deger(std::string_view metin) {
  return jsonDegeri(boost::json::parse(metin));
}

inline norvel::NorvelMap belge(std::string_view metin) {
  auto d = deger(metin);
  if (d.map() == nullptr) throw std::runtime_error("not a JSON object: " + std::string(metin));
  return *d.map();
}

}  // namespace depo::test
