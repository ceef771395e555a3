// One stored row read by its number; the cursor over a plan is in
// internal/imlec.h.

#include "depo/internal/imlec.h"

#include <utility>

#include "depo/internal/katalog.h"
#include "depo/internal/sqlite.h"

namespace depo::ic {

using norvel::DegerTuru;
using norvel::NorvelTarih;

Expected<std::optional<std::string>> satirGetir(Baglanti& b, const KoleksiyonYapisi& kol, std::int64_t rowid) {
  auto kmt = b.hazirla("SELECT belge FROM " + kTablo(kol) + " WHERE no = ?1");
  if (!kmt) return std::move(kmt).error();
  kmt->bagla(1, rowid);
  auto s = kmt->adim();
  if (!s) return std::move(s).error();
  if (!*s) return std::optional<std::string>();
  return std::optional<std::string>(std::string(kmt->blob(0)));
}

}  // namespace depo::ic
