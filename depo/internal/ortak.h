#pragma once
// What the parts of the store share: its limits, decoding stored documents,
// the names of its tables, and the checks of names and key patterns.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "depo/depo.h"
#include "depo/internal/anahtar.h"
#include "depo/internal/bson_parca.h"
#include "depo/internal/katalog.h"
#include "depo/internal/plan.h"

namespace depo::ic {

// The layout of the file; a file of another layout is refused rather than
// misread. Version 2 added counted indexes; version 1 files are upgraded when
// opened.
constexpr std::int64_t kDosyaSurumu = 2;
constexpr std::int64_t kEnEskiSurum = 1;
// Reader connections per database file. Requests beyond it wait for a free
// reader (never for the writer).
constexpr std::size_t kAzamiOkuyucu = 16;
// MongoDB's limits on indexes.
constexpr std::size_t kAzamiIndex = 64;
constexpr std::size_t kAzamiIndexAlani = 32;
// Documents deleted per transaction by the time-to-live pass, so that a large
// expiry does not hold the write lock for long.
constexpr std::size_t kTtlParti = 1000;

DepoHata bozukBelge(const std::string& neden);
Expected<NorvelMap> coz(std::string_view blob);
// The document cut down to what `secici` keeps, decoded (all of it without
// one, or when the bytes are malformed: the decoder then reports them).
Expected<NorvelMap> kismiCoz(std::string_view blob, const std::optional<YolSecici>& secici, std::string& tampon);
std::optional<YolSecici> seciciKur(const std::optional<std::vector<std::string>>& alanlar);
std::optional<std::vector<std::string>> filtreAlanlari(const NorvelMap& filtre);
// Appends the fields not listed yet, in linear time.
void alanlariEkle(std::vector<std::string>& alanlar, const std::vector<std::string>& eklenecek);
std::optional<DepoHata> yolKontrol(const std::string& yol, int bosKod, const char* bosMesaj);
Expected<std::vector<SiraAnahtari>> siralamaCoz(const NorvelMap& s);

std::string kTablo(const KoleksiyonYapisi& k);
std::string iTablo(const IndexYapisi& i);
std::string sTablo(const IndexYapisi& i);
std::vector<std::string> indexTablolari(const IndexYapisi& i);

Expected<std::vector<IndexAlani>> indexAlanlari(const NorvelMap& anahtarlar);
bool gecerliKoleksiyonAdi(std::string_view vt, std::string_view ad);

}  // namespace depo::ic
