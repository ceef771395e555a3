#pragma once
// The public API: the /finans route group with its cross-origin policy and
// the resource routes, and GET /health and GET /openapi.json outside it.

#include <string>
#include <string_view>
#include <vector>

#include "sistem/web/web.h"

namespace finans {

// `alanAdi` is the product's public web domain; three of the nine allowed
// cross-origin origins are on it. Called once at start, after the request
// pipeline is in place.
void Ayarla(web::App& app, const std::string& alanAdi);

// The settings of the /finans group's cross-origin middleware.
web::CorsAyar CorsAyari(const std::string& alanAdi);

// The origin ("scheme://host[:port]", lower case) of a URL such as a Referer;
// empty when the text has no scheme and host.
std::string KaynakAl(std::string_view url);

// The middleware that refuses cross-site POSTs under /finans: one whose
// Origin (or, without one, whose Referer's origin) is neither the server's
// own ("https://" and the request's Host) nor one of `izinliKaynaklar`, or
// whose Sec-Fetch-Site is "cross-site", is answered 403 in the envelope and
// runs nothing. Requests without any of these headers (native clients) pass.
web::Isleyici CaprazSiteKorumasi(std::vector<std::string> izinliKaynaklar);

}  // namespace finans
