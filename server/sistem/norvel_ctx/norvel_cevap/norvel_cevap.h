#pragma once
// The response finisher: wraps every POST under /finans or /napi, completes
// the envelope's status block once the handler has returned, and writes the
// envelope as the whole body, so the client always receives the envelope.

#include <string_view>

#include "sistem/web/web.h"

namespace norvel_cevap {

// Registers KureselAraIsleyici for every path and method.
void Ayarla(web::App& app);

// The middleware. Reads the envelope from the local "Cevap"
// (std::shared_ptr<norvel_cevap_cls::NorvelCevap>); an error of the rest of
// the chain becomes part of the envelope and is not returned. Exceptions pass
// through untouched, to the panic recovery before it.
web::HataOpt KureselAraIsleyici(web::Ctx& c);

// The local (bool) the middleware sets before the rest of the chain runs on
// a request it wraps: the body will be written from "Cevap" afterwards, so a
// handler's own writing of that envelope can be left out.
inline constexpr std::string_view kZarfSonraYazilir = "zarfSonraYazilir";

// True for the requests that get the envelope: POST with a raw path that
// begins with "/finans" or "/napi" (byte-exact, case-sensitive).
bool Sarili(web::Ctx& c);

}  // namespace norvel_cevap
