#pragma once
// What the files of the wire server share: the handler's state (open
// databases, cursors, sessions), the command being run, the helpers that
// read a command's fields and build its answers, and the functions of the
// commands, one a command, which tel.cpp dispatches through its table.
//   cerceve.cpp       message framing (OP_MSG, the legacy OP_QUERY)
//   isleyici.cpp      open databases and logical sessions
//   imlec.cpp         cursors: first batches, getMore, killCursors
//   okuma.cpp         find, count, distinct, explain
//   toplama.cpp       aggregate, with $out and $merge
//   yazma.cpp         insert, update, delete, findAndModify
//   katalog.cpp       databases, collections and indexes
//   sunucu_komut.cpp  handshake, monitoring and the refused transactions
//   ortak.cpp         the helpers below

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "depo/depo.h"
#include "depo/tel/tel.h"

namespace depo::tel {

// A result kept for getMore.
struct Imlec {
  std::string ns;
  std::deque<NorvelMap> kalan;
  std::chrono::steady_clock::time_point sonKullanim;
};

struct KomutIsleyici::Ic {
  std::string dizin;
  AcmaSecenek secenek;

  // Open databases. Each holds SQLite connections with their caches and a
  // time-to-live thread, and clients name databases freely: past
  // kAzamiAcikVt the least recently used one that no command is using is
  // closed. It opens again, as it was, when named.
  static constexpr std::size_t kAzamiAcikVt = 64;
  struct AcikVt {
    std::shared_ptr<Veritabani> vt;
    std::uint64_t sonKullanim = 0;
  };
  std::mutex vtKilit;
  std::map<std::string, AcikVt> vtler;  // under vtKilit
  std::uint64_t vtKullanimSayaci = 0;   // under vtKilit

  std::mutex imlecKilit;
  std::unordered_map<std::int64_t, Imlec> imlecler;  // under imlecKilit
  std::atomic<std::int64_t> sonrakiImlec{1};
  std::atomic<std::int32_t> sonrakiIstek{1};
  std::atomic<std::int32_t> baglantiSayac{1};  // the next connection's number
  std::atomic<std::int64_t> sonrakiGecici{1};  // names $out's temporary collections

  // The logical sessions clients named (lsid) and when each was last used,
  // for $listLocalSessions. Commands do not run inside them: the store runs
  // each command on its own. A session unused for
  // logicalSessionTimeoutMinutes is forgotten, as on a server; past
  // kAzamiOturum sessions the least recently used go first.
  static constexpr std::size_t kAzamiOturum = 10'000;
  static constexpr auto kOturumOmru = std::chrono::minutes(30);
  std::mutex oturumKilit;
  std::unordered_map<std::string, std::chrono::system_clock::time_point> oturumlar;  // under oturumKilit

  const std::chrono::steady_clock::time_point baslangic = std::chrono::steady_clock::now();

  void oturumKullanildi(const NorvelMap& govde);
  void oturumlariBitir(const NorvelListe& idler);
  // $listLocalSessions' documents.
  std::vector<NorvelMap> yerelOturumlar();
  // Caller holds oturumKilit.
  void oturumlariBuda(std::chrono::system_clock::time_point simdi);

  // The databases of the directory that hold at least one collection (a
  // server lists no empty database), with their size on disk.
  Expected<std::vector<std::pair<std::string, std::int64_t>>> vtAdlari();
  std::int64_t dosyaBoyutu(const std::string& vtAd) const;
  // The database named `ad`, open for as long as the caller holds it.
  Expected<std::shared_ptr<Veritabani>> vt(const std::string& ad);
  // Caller holds vtKilit.
  std::shared_ptr<Veritabani> enEskiBostakiniCikar(std::map<std::string, AcikVt>::iterator yeni);

  // The first batch of a result; the rest waits in a cursor for getMore.
  NorvelMap imlecCevabi(const std::string& ns, std::vector<NorvelMap> belgeler, std::int64_t partiBoyutu,
                        bool tekParti, const char* partiAdi = "firstBatch");
  static NorvelListe partiAl(std::deque<NorvelMap>& kuyruk, std::int64_t partiBoyutu);
  // Caller holds imlecKilit.
  void eskiImlecleriTemizle();
};

namespace ic {

using norvel::NorvelDeger;
using norvel::NorvelTarih;
using Ic = KomutIsleyici::Ic;

inline constexpr std::int64_t kIlkParti = 101;  // a server's default first batch

// One command being run. The dispatcher fills vt for the commands of a
// database, and kol, koleksiyonAdi and ns for those of a collection.
struct Komut {
  KomutIsleyici::Ic& ic;
  const std::string& veritabani;
  NorvelMap& govde;  // without the fields every driver adds
  const std::string& ad;
  const NorvelDeger& arguman;  // the value of the command's first field
  std::int32_t baglanti;
  Veritabani* vt = nullptr;
  Koleksiyon* kol = nullptr;
  const std::string* koleksiyonAdi = nullptr;
  std::string ns;
};

using KomutFn = NorvelMap (*)(Komut&);

// ---------------------------------------------------------------- helpers

NorvelMap hataBelgesi(const DepoHata& h);
NorvelMap hataBelgesi(int kod, std::string mesaj);
const NorvelMap* mapAl(const NorvelMap& m, std::string_view k);
const NorvelListe* listeAl(const NorvelMap& m, std::string_view k);
std::optional<std::int64_t> sayiAl(const NorvelMap& m, std::string_view k);
bool dogruMu(const NorvelMap& m, std::string_view k, bool varsayilan);
std::string metinAl(const NorvelMap& m, std::string_view k);
// One entry of a write command's writeErrors.
NorvelMap yazmaHatasi(std::size_t sira, const DepoHata& h);
// A namespace a server refuses, with its answer.
std::optional<NorvelMap> adHatasi(const std::string& vt, const std::string& kol);
bool sistemAdi(const std::string& kol);
// A collation other than the simple one, with its answer.
std::optional<NorvelMap> harmanlamaHatasi(const NorvelMap& m);
// Applies the command's `let`; an answer when it is refused.
std::optional<NorvelMap> letUygula(NorvelMap& govde);
NorvelMap imlecsizBos(const std::string& ns, const char* partiAdi = "firstBatch");
// A standalone server has no transactions; MongoDB's own answer.
NorvelMap islemHatasi();
// {aggregate: 1}: a pipeline over the documents of its first stage.
NorvelMap veritabaniToplamasi(KomutIsleyici::Ic& ic, const std::string& veritabani, NorvelMap govde);

// ---------------------------------------------------------------- commands

// sunucu_komut.cpp
NorvelMap helloKomutu(Komut& komut);
NorvelMap endSessionsKomutu(Komut& komut);
NorvelMap pingKomutu(Komut& komut);
NorvelMap buildInfoKomutu(Komut& komut);
NorvelMap serverStatusKomutu(Komut& komut);
NorvelMap currentOpKomutu(Komut& komut);
NorvelMap islemKomutu(Komut& komut);
// imlec.cpp
NorvelMap getMoreKomutu(Komut& komut);
NorvelMap killCursorsKomutu(Komut& komut);
// katalog.cpp
NorvelMap listDatabasesKomutu(Komut& komut);
NorvelMap listCollectionsKomutu(Komut& komut);
NorvelMap dropDatabaseKomutu(Komut& komut);
NorvelMap dbStatsKomutu(Komut& komut);
NorvelMap createKomutu(Komut& komut);
NorvelMap createIndexesKomutu(Komut& komut);
NorvelMap dropIndexesKomutu(Komut& komut);
NorvelMap renameCollectionKomutu(Komut& komut);
NorvelMap collModKomutu(Komut& komut);
NorvelMap collStatsKomutu(Komut& komut);
NorvelMap listIndexesKomutu(Komut& komut);
NorvelMap dropKomutu(Komut& komut);
// okuma.cpp
NorvelMap explainKomutu(Komut& komut);
NorvelMap findKomutu(Komut& komut);
NorvelMap distinctKomutu(Komut& komut);
NorvelMap countKomutu(Komut& komut);
// toplama.cpp
NorvelMap aggregateKomutu(Komut& komut);
// yazma.cpp
NorvelMap insertKomutu(Komut& komut);
NorvelMap updateKomutu(Komut& komut);
NorvelMap deleteKomutu(Komut& komut);
NorvelMap findAndModifyKomutu(Komut& komut);

}  // namespace ic
}  // namespace depo::tel
