#pragma once
// The embedded driver behind the collection interface: the document store of
// depo/ in this process, keeping one SQLite file per database in a directory.

#include <memory>
#include <string>

#include "sistem/norvel_mongo/koleksiyon.h"

namespace norvel_mongo::surucu_gomulu {

// `dizin` is the text after "gomulu:"; a relative path is taken against the
// working directory, and the directory is created when missing. Every
// database is opened once per process and shared by all clients over the
// same directory, so a second client (the session store's) sees the same
// data without a second writer on the file.
Expected<std::unique_ptr<Istemci>> IstemciOlustur(const std::string& dizin);

}  // namespace norvel_mongo::surucu_gomulu
