#pragma once
// The parsed request as handlers see it.

#include <optional>
#include <string>

#include "norvel_map/norvel_map.h"
#include "sistem/web/web.h"

namespace norvel_istek {

struct NorvelIstek {
  std::optional<norvel::NorvelMap> Json;         // the body when it is a JSON object
  std::optional<norvel::NorvelListe> JsonArray;  // the body when it is a JSON array
  std::string JsonTip;                           // "Object", "Array" or "Diger"
  std::string Ip;                                // the client IP
  std::string NapiKomut;                         // the path after "/napi", or empty
};

// Builds the request record from the body parser's request-local values
// ("json": norvel::NorvelDeger, "jsonArray": norvel::NorvelListe, "jsonTip":
// std::string), the headers and the path; stores the IP under "ip_adresi".
NorvelIstek Yeni(web::Ctx& c);

}  // namespace norvel_istek
