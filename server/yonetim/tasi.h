#pragma once
// Moving one database between stores: the embedded store ("gomulu:<dir>")
// and MongoDB ("mongodb://..."), either way. Documents are copied as their
// BSON bytes, _id kept, with their collections' indexes; a re-run after an
// interruption finishes the copy without duplicates.

#include <cstdint>
#include <functional>
#include <string>

#include "depo/sozluk/hata.h"

namespace yonetim {

using depo::Expected;

struct TasimaSecenek {
  std::string kaynak;  // gomulu:<dir> or mongodb://...
  std::string hedef;
  std::string veritabani = "norvel_finans";
  // Without it a target collection that holds a document the source does
  // not (or holds differently) refuses the whole move before anything is
  // written; with it the target's collections are dropped and copied anew.
  bool ustuneYaz = false;
};

struct TasimaOzeti {
  std::int64_t koleksiyon = 0;
  std::int64_t belge = 0;      // documents the source holds (and now the target)
  std::int64_t yazilan = 0;    // of them, written by this run
  std::int64_t bayt = 0;       // bytes of the documents
};

// true for "gomulu:<non-empty>", "mongodb://..." and "mongodb+srv://...".
bool gecerliUc(const std::string& uri);

// Called with the documents done and in all.
using TasimaIlerleme = std::function<void(std::int64_t yapilan, std::int64_t toplam)>;

Expected<TasimaOzeti> tasi(const TasimaSecenek& secenek, const TasimaIlerleme& ilerleme = {});

}  // namespace yonetim
