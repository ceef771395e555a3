// Chooses the driver for a connection string.

#include "sistem/norvel_mongo/koleksiyon.h"
#include "sistem/norvel_mongo/surucu_gomulu/gomulu_surucu.h"
#include "sistem/norvel_mongo/surucu_mongoc/mongoc_surucu.h"

namespace norvel_mongo {

Expected<std::unique_ptr<Istemci>> IstemciOlustur(const std::string& uri) {
  constexpr std::string_view kGomulu = "gomulu:";
  if (uri.starts_with("mongodb://") || uri.starts_with("mongodb+srv://")) {
    return surucu_mongoc::IstemciOlustur(uri);
  }
  if (uri.starts_with(kGomulu)) return surucu_gomulu::IstemciOlustur(uri.substr(kGomulu.size()));
  return DepoHata{DepoKod::baglanti, 6,
                  "error parsing uri: scheme must be \"mongodb\", \"mongodb+srv\" or \"gomulu\""};
}

}  // namespace norvel_mongo
