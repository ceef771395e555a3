#pragma once
// A number kept in the documents themselves, one sequence per value of a
// top-level field (see Koleksiyon::tekTekEkle in depo.h).

#include <string>

namespace depo {

struct Sayac {
  std::string alan;  // the number's field
  std::string grup;  // the top-level field whose value names the sequence
};

}  // namespace depo
