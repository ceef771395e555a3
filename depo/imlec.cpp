#include "depo/internal/imlec.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <exception>
#include <filesystem>
#include <limits>
#include <map>
#include <mutex>
#include <span>
#include <thread>
#include <type_traits>
#include <unordered_set>
#include <utility>

#include "depo/internal/anahtar.h"
#include "depo/internal/bson_parca.h"
#include "depo/internal/kapsam.h"
#include "depo/internal/katalog.h"
#include "depo/internal/plan.h"
#include "depo/internal/sqlite.h"
#include "depo/karsilastir.h"
#include "depo/sorgu/eslestirici.h"
#include "depo/sorgu/guncelleyici.h"
#include "depo/sorgu/yol.h"
#include "depo/toplama/boru_hatti.h"
#include "norvel_map/bson.h"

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
