#pragma once
// The API reference (docs/openapi.json), built into the program and served
// as GET /openapi.json: the bytes of the file as it stood at build time.

#include <string_view>

#include "sistem/web/web.h"

namespace finans {

// The document's bytes and its strong ETag (quoted).
extern const std::string_view kApiBelgesi;
extern const std::string_view kApiBelgesiEtiketi;

// True when an If-None-Match value names `etiket`: "*", or a comma-separated
// list of entity tags one of which equals it (a weak "W/" tag counts, as the
// comparison for If-None-Match is the weak one).
bool EtiketEslesir(std::string_view ifNoneMatch, std::string_view etiket);

// GET /openapi.json: the document with its ETag, or 304 without a body when
// the client already holds it. No session needed.
web::HataOpt ApiBelgesiGonder(web::Ctx& c);

}  // namespace finans
