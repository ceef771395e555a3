#pragma once
// Server-side sessions named by the cookie "nfsid" and kept in the database.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "norvel_map/norvel_map.h"
#include "sistem/norvel_mongo/koleksiyon.h"
#include "sistem/web/web.h"

namespace norvel_mongo {

// One request's copy of a session. A new session is neither stored nor sent
// until it is saved.
class Oturum {
 public:
  virtual ~Oturum() = default;
  virtual const std::string& ID() const noexcept = 0;
  virtual bool YeniMi() const noexcept = 0;
  // nullptr when the key is absent.
  virtual const norvel::NorvelDeger* Get(std::string_view anahtar) const noexcept = 0;
  virtual void Set(std::string_view anahtar, norvel::NorvelDeger deger) = 0;
  // Gives the session a new identifier, so an identifier known before
  // sign-in never names a signed-in session. The session stored under the
  // old one is deleted by the next successful Save, once the new one is
  // stored: a save that fails leaves the caller the session it had.
  virtual Expected<depo::Bos> Regenerate() = 0;
  // Stores the data with a fresh 24-hour lifetime, then sets the cookie
  // "nfsid=<id>; max-age=86400; path=/; HttpOnly; SameSite=Lax" (no cookie
  // when the store refused the save).
  virtual Expected<depo::Bos> Save() = 0;
};

// The session cookie, the sessions collection and the lifetime of a save.
inline constexpr std::string_view kOturumCerezi = "nfsid";
inline constexpr std::string_view kOturumKoleksiyonu = "oturumlar";
inline constexpr std::int64_t kOturumOmruSaniye = 86400;

// The session storage over one collection: documents {key: the session id,
// value: the BSON of the session data as binary, exp: the expiry date}.
// Shared by all requests; safe for concurrent use. Two requests holding the
// same session work on their own copies; the later save wins.
class OturumDeposu {
 public:
  explicit OturumDeposu(KoleksiyonPtr koleksiyon);

  // The unique index on `key` and the time-to-live index on `exp`
  // (expire after 0 seconds), so the store drops a session once it expires.
  Expected<depo::Bos> IndexleriOlustur();

  // The request's session: the stored one named by the cookie "nfsid",
  // else a new empty one with a fresh id that is neither stored nor sent
  // until saved. A stored session whose `exp` has passed counts as absent.
  // Fails when the storage cannot be read or the stored data cannot be
  // decoded. The session keeps `c` to set the cookie on save: use it only
  // within that request.
  Expected<std::shared_ptr<Oturum>> Getir(web::Ctx& c);

  // A new empty session for the request, for when Getir failed: neither
  // stored nor sent until saved. Its first successful save also deletes
  // whatever is stored under the request's cookie (a session that could not
  // be loaded), so a broken one does not linger until it expires.
  std::shared_ptr<Oturum> Yeni(web::Ctx& c);

 private:
  KoleksiyonPtr kol_;
};

// The store set up by Init (nullptr before).
OturumDeposu* GetSession();

}  // namespace norvel_mongo
