#pragma once
// The checks that protected handlers run before touching data: the session
// check (yetkilendir) and the system check (sistemIdAl, sistemErisimKontrol).

#include <utility>

#include "sistem/norvel_ctx/norvel_ctx.h"
#include "norvel_map/norvel_map.h"
#include "sistem/web/web.h"

namespace finans_yetki {

// The route families differ in one point: on a failed session check the
// user and systems handlers write the envelope at once, the record and sync
// handlers leave the writing to their caller.
enum class Paket { kullanici, fsistem, kayit, senkron };

struct YetkiSonuc {
  norvel_ctx::NorvelCtx* ctx = nullptr;
  norvel_ctx::NorvelCevap* cevap = nullptr;
  bool girisli = false;
  norvel::ObjectId kullanici;  // all zero when not signed in
};

// On failure: appends YeniHataYetkisiz, sets Hata, Kodu 401 and HTTP 401
// (and for Paket::kullanici and Paket::fsistem writes the envelope).
YetkiSonuc yetkilendir(web::Ctx& c, Paket paket);

// Applies IsleObjectId to the body, then reads "sistemId"; (false, zero id)
// unless it holds an ObjectId.
std::pair<bool, norvel::ObjectId> sistemIdAl(norvel::NorvelMap& json);

// True when the count of {_id: sistemId, tur: "sistem", sistemId: sistemId,
// uyeler: kullanici} in the finance collection succeeds and is above zero.
// Only a true system document (finans_belge::SistemFiltresi) grants access.
bool sistemErisimKontrol(const norvel::ObjectId& sistemId, const norvel::ObjectId& kullanici);

// True when `kullanici` owns the system `sistemId` (a true system document
// with that sahipId). A failed lookup counts as "not the owner".
bool sistemSahibiMi(const norvel::ObjectId& sistemId, const norvel::ObjectId& kullanici);

// The record routes reach the system document like any record of its system
// (its sistemId names itself), but only the owner may delete a system. True
// when a soft delete inside `sistemId` whose selection names `idler` would
// mark the system document itself while `kullanici` is not its owner.
bool sistemSilmeYasak(const norvel::ObjectId& sistemId, const norvel::NorvelListe& idler,
                      const norvel::ObjectId& kullanici);

// The text of a refused system deletion inside a batch (push).
inline constexpr const char* kSistemSilmeYasakMesaji = "finans sistemini yalnizca sahibi silebilir";

}  // namespace finans_yetki
