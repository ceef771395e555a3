#pragma once
// The collection interface of depo.h over a database file's core.

#include <memory>
#include <string>

#include "depo/depo.h"
#include "depo/internal/cekirdek.h"

namespace depo::ic {

std::shared_ptr<Koleksiyon> koleksiyonAc(std::shared_ptr<Cekirdek> c, std::string ad);

}  // namespace depo::ic
