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
  // "nfsid=<id>; max-age=86400; path=/; HttpOnly; Secure; SameSite=Lax" (no
  // cookie when the store refused the save). The stored document also names
  // the signed-in user (the session value "aktifKullaniciID" when it is a
  // text), so that all sessions of one user can be ended.
  virtual Expected<depo::Bos> Save() = 0;
};

// The session cookie, the sessions collection and the lifetime of a save.
inline constexpr std::string_view kOturumCerezi = "nfsid";
inline constexpr std::string_view kOturumKoleksiyonu = "oturumlar";
inline constexpr std::int64_t kOturumOmruSaniye = 86400;

// The key under which a session id is stored: the SHA-256 of the id as 64
// lower-case hexadecimal digits. The id itself is never stored, so whoever
// reads the database learns no cookie that would sign anybody in.
std::string OturumAnahtari(std::string_view id);

// The session storage over one collection: documents {key: OturumAnahtari of
// the session id, value: the BSON of the session data as binary, exp: the
// expiry date, kullanici: the signed-in user's id, absent when signed out}.
// Shared by all requests; safe for concurrent use. Two requests holding the
// same session work on their own copies; the later save wins.
class OturumDeposu {
 public:
  explicit OturumDeposu(KoleksiyonPtr koleksiyon);

  // The unique index on `key`, the time-to-live index on `exp` (expire
  // after 0 seconds), so the store drops a session once it expires, and an
  // index on `kullanici`. Also deletes sessions stored under their id in
  // clear (a form older than the hashed key): they cannot be found any more,
  // and their ids must not stay readable until they expire.
  Expected<depo::Bos> IndexleriOlustur();

  // Ends every stored session of the user `kullaniciId` (24 hexadecimal
  // digits) except the one with the id `haric` (none when empty); the number
  // ended.
  Expected<std::int64_t> KullaniciOturumlariniBitir(std::string_view kullaniciId, std::string_view haric);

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
