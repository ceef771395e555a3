// The commands of the server itself: the handshake, monitoring, sessions
// and the transactions a standalone server refuses.

#include "depo/tel/internal/komut.h"

#include <unistd.h>

#include <limits>

namespace depo::tel::ic {

namespace {

constexpr const char* kSurum = "6.0.0";

NorvelTarih simdiTarih() {
  return NorvelTarih{std::chrono::duration_cast<std::chrono::milliseconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count()};
}

NorvelMap merhaba(bool eskiAd, std::int32_t baglanti) {
  NorvelMap m;
  if (eskiAd) {
    m.ayarla("ismaster", true);
  } else {
    m.ayarla("isWritablePrimary", true);
  }
  m.ayarla("helloOk", true);
  m.ayarla("maxBsonObjectSize", std::int32_t{16 * 1024 * 1024});
  m.ayarla("maxMessageSizeBytes", std::int32_t{kAzamiMesaj});
  m.ayarla("maxWriteBatchSize", std::int32_t{100'000});
  m.ayarla("localTime", simdiTarih());
  m.ayarla("logicalSessionTimeoutMinutes", std::int32_t{30});
  m.ayarla("connectionId", baglanti);
  m.ayarla("minWireVersion", std::int32_t{0});
  m.ayarla("maxWireVersion", std::int32_t{17});
  m.ayarla("readOnly", false);
  m.ayarla("ok", 1.0);
  return m;
}

}  // namespace

NorvelMap helloKomutu(Komut& komut) {
  const std::int32_t baglanti = komut.baglanti;
  const std::string& ad = komut.ad;
  return merhaba(ad != "hello", baglanti);
}

NorvelMap endSessionsKomutu(Komut& komut) {
  NorvelMap& govde = komut.govde;
  KomutIsleyici::Ic& ic = komut.ic;
  if (const NorvelListe* l = listeAl(govde, "endSessions")) ic.oturumlariBitir(*l);
  return NorvelMap{{"ok", 1.0}};
}

// ping, and killAllSessions: the store keeps no session to kill.
NorvelMap pingKomutu(Komut&) { return NorvelMap{{"ok", 1.0}}; }

NorvelMap buildInfoKomutu(Komut& komut) {
  return NorvelMap{{"version", kSurum},
                   {"versionArray", NorvelListe{std::int32_t{6}, std::int32_t{0}, std::int32_t{0}, std::int32_t{0}}},
                   {"gitVersion", "norvel-depo"},
                   {"maxBsonObjectSize", std::int32_t{16 * 1024 * 1024}},
                   {"ok", 1.0}};
}

NorvelMap serverStatusKomutu(Komut& komut) {
  KomutIsleyici::Ic& ic = komut.ic;
  const auto simdi = std::chrono::steady_clock::now();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(simdi - ic.baslangic).count();
  return NorvelMap{{"host", "localhost"},
                   {"version", kSurum},
                   {"process", "norvel-depo"},
                   {"pid", static_cast<std::int64_t>(::getpid())},
                   {"uptime", static_cast<double>(ms / 1000)},
                   {"uptimeMillis", static_cast<std::int64_t>(ms)},
                   {"localTime", simdiTarih()},
                   {"storageEngine", NorvelMap{{"name", "norvel-depo (SQLite)"}}},
                   {"ok", 1.0}};
}

NorvelMap currentOpKomutu(Komut& komut) {
  // Every command runs to completion on its connection's thread; nothing
  // is left to report or kill.
  return NorvelMap{{"inprog", NorvelListe{}}, {"ok", 1.0}};
}

// abortTransaction and commitTransaction.
NorvelMap islemKomutu(Komut&) { return islemHatasi(); }

}  // namespace depo::tel::ic
