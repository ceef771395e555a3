#pragma once
// The public API: the /finans route group with its cross-origin policy and
// the resource routes, and GET /health and GET /openapi.json outside it.

#include <string>

#include "sistem/web/web.h"

namespace finans {

// `alanAdi` is the product's public web domain; three of the nine allowed
// cross-origin origins are on it. Called once at start, after the request
// pipeline is in place.
void Ayarla(web::App& app, const std::string& alanAdi);

// The settings of the /finans group's cross-origin middleware.
web::CorsAyar CorsAyari(const std::string& alanAdi);

}  // namespace finans
