#pragma once
// The document reshaping stages: $project, $addFields / $set and $unset.

#include <memory>
#include <string>
#include <string_view>

#include "depo/ifade/internal/ifade_ic.h"

namespace depo::toplama {

struct ProjDugumu;

class Donusturucu {
 public:
  // $project: inclusion ({a: 1}), exclusion ({a: 0}) or computed fields
  // ({a: "$b"}); _id is kept unless excluded. Errors are prefixed with
  // "Invalid $project :: caused by :: " and keep MongoDB's codes.
  static Expected<Donusturucu> Project(const NorvelMap& tanim);
  // $addFields / $set: every value is an expression; nested documents name
  // nested fields.
  static Expected<Donusturucu> AlanEkle(const NorvelMap& tanim, std::string_view asamaAdi);
  // $unset: a path or an array of paths to remove.
  static Expected<Donusturucu> Unset(const NorvelDeger& tanim);

  Expected<NorvelMap> uygula(const NorvelMap& belge) const;

  enum class Tur { dahil, haric, ekle };

 private:
  Tur tur_ = Tur::dahil;
  std::string asamaAdi_;
  std::shared_ptr<const ProjDugumu> kok_;
};

}  // namespace depo::toplama
