#pragma once
// Whose share of the handler threads a request counts against
// (web::App::PayAnahtari). The key is decided on a network thread before
// the request runs, without reading storage, so the signed-in user is known
// only for sessions this process has already read: the context builder
// tells, each time it reads a session, which user the session's cookie
// names (or that it names none). A request whose cookie is not known so
// (the first after a sign-in, or after a restart; a forged cookie) counts
// against its client address.

#include <string>
#include <string_view>

#include "sistem/web/web.h"

namespace norvel_ctx {

// "k:<user id>" for a cookie known to name a signed-in user; else
// "a:<client address>".
std::string PayAnahtari(const web::Ctx& c);

// The session named by the cookie `oturum` holds the user `kullanici`
// (empty: no user, which forgets the cookie). Remembers a bounded number of
// cookies, the most recently learnt ones.
void OturumKullanicisi(std::string_view oturum, std::string_view kullanici);

// The address a request without a signed-in user counts against: the
// client's, as the trusted reverse proxies name it (web::Ctx::ClientIp).
std::string IstemciAdresi(const web::Ctx& c);

}  // namespace norvel_ctx
