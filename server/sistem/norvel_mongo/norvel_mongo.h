#pragma once
// The database as the handlers see it: one client for the process, the
// database name, collection handles, the indexes and the session store.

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

}  // namespace norvel_mongo
