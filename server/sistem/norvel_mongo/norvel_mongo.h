#pragma once
// The database as the handlers see it: one client for the process, the
// database name, collection handles, the indexes and the session store.

#include <memory>
#include <string>

#include "sistem/norvel_mongo/koleksiyon.h"
#include "sistem/norvel_mongo/oturum.h"
#include "sistem/web/web.h"

namespace norvel_mongo {

// Connects (10-second deadline over connect and ping), registers the session
// middleware on the app, creates the session store and the indexes. Logs and
// ends the process on a failure (exit status 1; 2 for the session storage).
void Init(web::App& app);

const std::string& DBName();
// The collection of that name in DBName; obtained anew for each use.
KoleksiyonPtr GetCollection(const std::string& ad);
KoleksiyonPtr NorvelCollection(const std::string& ad);
// Reads finans_koleksiyon on every call ("finans" when empty).
KoleksiyonPtr GetFinansCollection();

// The steps of Init, callable on their own.
// Registers the session middleware at the current end of the chain. It
// reads nothing: the session is fetched when the request first asks for it
// (RequestSession), so routes that never do (GET /health, unknown paths) cost
// no storage read.
void setMiddleWare(web::App& app);
// The request's session: the local "session" (std::shared_ptr<Oturum>) if
// set, else fetched once from the session store and stored there; an empty
// pointer when it could not be loaded or no store is set up.
std::shared_ptr<Oturum> RequestSession(web::Ctx& c);
// Creates the session store with a client of its own (connected, pinged and
// indexed within 20 seconds); on failure logs and exits with status 2.
void setSessionMotor(web::App& app);
// The finance indexes (one call, logged) and the unique user indexes.
void ensureIndexes();

// Publishes a client and database name without the start-up checks, for
// tests and tools that run handlers over a store of their own. Not for use
// while requests are being served.
void IstemciAyarla(std::unique_ptr<Istemci> istemci, std::string dbAdi);
// The same for the session store (GetSession); nullptr removes it.
void OturumDeposuAyarla(std::unique_ptr<OturumDeposu> depo);

}  // namespace norvel_mongo
