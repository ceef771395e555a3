#pragma once
// The embedded store over the MongoDB wire protocol, so that the real
// MongoDB driver and the standard tools can talk to a depo directory.
// Speaks OP_MSG (with document-sequence sections) and the legacy OP_QUERY
// handshake drivers still send first; answers the commands a driver issues
// for CRUD, cursors, indexes and its own monitoring. Every database name of
// a request is one SQLite file in the directory.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "depo/depo.h"

namespace depo::tel {

// The largest message accepted (MongoDB's maxMessageSizeBytes).
inline constexpr std::int32_t kAzamiMesaj = 48'000'000;

// Runs commands against the databases of one directory. Safe to call from
// several threads (one per connection).
class KomutIsleyici {
 public:
  explicit KomutIsleyici(std::string dizin, AcmaSecenek secenek = {});
  ~KomutIsleyici();
  KomutIsleyici(const KomutIsleyici&) = delete;
  KomutIsleyici& operator=(const KomutIsleyici&) = delete;

  // A new connection's number, unique for the life of the handler; hello
  // reports it as connectionId.
  std::int32_t baglantiAc();

  // One whole wire message (header included) in, from connection
  // `baglanti`. The reply message out; nullopt when the request asked for
  // no reply (moreToCome). A message that cannot be parsed yields an error:
  // the connection is then closed.
  Expected<std::optional<std::string>> mesajIsle(std::string_view mesaj, std::int32_t baglanti = 0);

  // Runs one command document on a database; always answers a document with
  // "ok" (1 or 0 with errmsg, code and codeName), as a server does.
  NorvelMap komut(const std::string& veritabani, NorvelMap govde, std::int32_t baglanti = 0);

  struct Ic;

 private:
  std::unique_ptr<Ic> ic_;
};

struct SunucuAyar {
  std::string dizin;
  int port = 0;             // loopback TCP port; 0 with `soket` set: unix socket only
  std::string soket;        // unix socket path (optional)
  AcmaSecenek depoSecenek;
};

// Serves until the process ends; returns an error text when it cannot
// listen. Listens on 127.0.0.1 only: the store has no authentication.
std::string sun(const SunucuAyar& ayar, const std::function<void(int port)>& hazir = {});

}  // namespace depo::tel
