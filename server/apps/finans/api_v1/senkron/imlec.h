#pragma once
// The cursor of cursor-mode sync pulls: where a client stands in the order of
// a system's change numbers (see ortak/degisim.h), and one page of changes
// from there.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "norvel_map/norvel_map.h"
#include "sistem/norvel_mongo/koleksiyon.h"

namespace senkron {

struct Imlec {
  norvel::ObjectId sistemId;
  // Every document numbered up to `numara` has been passed, except when
  // `sonId` is set: then only those of `numara` up to that _id.
  std::int64_t numara = 0;
  std::optional<norvel::ObjectId> sonId;

  friend bool operator==(const Imlec&, const Imlec&) = default;
};

// "1.<system>.<number>" or "1.<system>.<number>.<last _id>". Plain text on
// purpose: a client can only hurt its own pulls with a made-up cursor, and
// the system in it must be the request's.
std::string imlecYaz(const Imlec& imlec);
// nullopt for anything imlecYaz cannot have written.
std::optional<Imlec> imlecOku(std::string_view metin);

struct ImlecSayfasi {
  // In cursor order, as their stored bytes: the answer writes them whole.
  std::vector<norvel::NorvelHamBelge> belgeler;
  Imlec sonraki;
  bool dahaFazlaVar = false;
};

// One page of at most `limit` documents after `baslangic`. `turKosulu` is
// the condition on `tur` ({$in: [...]}) or null for every type.
norvel_mongo::Expected<ImlecSayfasi> imlecSayfasi(norvel_mongo::Koleksiyon& finans, const Imlec& baslangic,
                                                  const norvel::NorvelDeger& turKosulu, std::int64_t limit);

}  // namespace senkron
