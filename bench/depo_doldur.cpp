// Fills a store directory with a finance-like ledger for the backup and move
// benchmark: records of a few systems with the finance collection's indexes,
// and a users collection with its unique indexes.
//
//   depo_doldur --dizin <directory> --belge <n>

#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "depo/depo.h"

int main(int argc, char** argv) {
  std::string dizin;
  long long adet = 0;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--dizin") == 0) dizin = argv[i + 1];
    if (std::strcmp(argv[i], "--belge") == 0) adet = std::atoll(argv[i + 1]);
  }
  if (dizin.empty() || adet <= 0) {
    std::cerr << "kullanim: depo_doldur --dizin <dizin> --belge <n>\n";
    return 2;
  }
  using norvel::NorvelMap;
  auto vt = depo::Veritabani::Ac(dizin, "norvel_finans", depo::AcmaSecenek{0});
  if (!vt) {
    std::cerr << vt.error().mesaj << "\n";
    return 1;
  }
  auto finans = (*vt)->koleksiyon("finans");
  std::vector<depo::IndexTanim> indexler;
  for (const auto& anahtarlar :
       std::vector<NorvelMap>{{{"tur", 1}}, {{"sistemId", 1}}, {{"sahipId", 1}}, {{"tur", 1}, {"sistemId", 1}},
                              {{"sistemId", 1}, {"sahipId", 1}}, {{"guncellemeTarihi", 1}}, {{"_silindi", 1}},
                              {{"tur", 1}, {"sistemId", 1}, {"_silindi", 1}}, {{"veri.id", 1}, {"sistemId", 1}}}) {
    indexler.push_back(depo::IndexTanim{anahtarlar, "", false, std::nullopt});
  }
  if (auto r = finans->createIndexes(indexler); !r) {
    std::cerr << r.error().mesaj << "\n";
    return 1;
  }
  const std::vector<std::string> turler{"hesap", "fatura", "odeme", "gider", "gelir", "stok"};
  std::vector<norvel::ObjectId> sistemler;
  for (int i = 0; i < 20; ++i) sistemler.push_back(norvel::ObjectId::Yeni());
  for (long long bas = 0; bas < adet; bas += 1000) {
    std::vector<NorvelMap> grup;
    for (long long i = bas; i < std::min(adet, bas + 1000); ++i) {
      grup.push_back(NorvelMap{
          {"tur", turler[static_cast<std::size_t>(i) % turler.size()]},
          {"sistemId", sistemler[static_cast<std::size_t>(i) % sistemler.size()]},
          {"sahipId", sistemler[static_cast<std::size_t>(i / 7) % sistemler.size()]},
          {"guncellemeTarihi", norvel::NorvelTarih{1700000000000LL + i * 1000}},
          {"_silindi", i % 50 == 0},
          {"_versiyon", 1.0},
          {"veri", NorvelMap{{"id", "v" + std::to_string(i)},
                             {"tutar", static_cast<double>(i % 10000) / 100},
                             {"aciklama", "Kayit " + std::to_string(i) + " " + std::string(120, static_cast<char>('a' + i % 26))},
                             {"kalemler", norvel::NorvelListe{NorvelMap{{"ad", "kalem"}, {"adet", 2}}}}}}});
    }
    if (auto r = finans->insertMany(std::move(grup)); !r) {
      std::cerr << r.error().mesaj << "\n";
      return 1;
    }
  }
  return 0;
}
