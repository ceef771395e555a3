#pragma once
// Server-side sessions named by the cookie "nfsid" and kept in the database.

#include <memory>
#include <string>
#include <string_view>

#include "sistem/norvel_map/norvel_map.h"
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
  // Gives the session a new identifier and deletes the stored old one, so an
  // identifier known before sign-in never names a signed-in session.
  virtual Expected<depo::Bos> Regenerate() = 0;
  // Stores the data with a fresh 24-hour lifetime and sets the cookie
  // "nfsid=<id>; max-age=86400; path=/; HttpOnly; SameSite=Lax".
  virtual Expected<depo::Bos> Save() = 0;
};

}  // namespace norvel_mongo
