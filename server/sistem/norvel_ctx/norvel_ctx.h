#pragma once
// The per-request pipeline (body parser, finisher, request id, session,
// context builder) and the context every handler receives.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "sistem/norvel_ctx/norvel_cevap_cls/norvel_cevap_cls.h"
#include "sistem/norvel_ctx/norvel_istek/norvel_istek.h"
#include "sistem/norvel_mongo/koleksiyon.h"
#include "sistem/norvel_mongo/oturum.h"
#include "sistem/web/web.h"

namespace norvel_ctx {

using norvel_cevap_cls::NorvelCevap;
using norvel_istek::NorvelIstek;

// Result of the upsert helper: one update result per object, or the error.
using EkleYadaGuncelleSonuc =
    norvel::Expected<std::vector<norvel_mongo::GuncelleSonuc>, std::string>;

struct NorvelCtx {
  std::shared_ptr<NorvelIstek> Istek;
  std::shared_ptr<NorvelCevap> Cevap;               // the same object as the local "Cevap"
  std::shared_ptr<norvel_mongo::Oturum> Sezon;      // empty when the session could not be fetched
  std::function<norvel_mongo::KoleksiyonPtr(const std::string&)> Koleksiyon;
  std::function<norvel_mongo::KoleksiyonPtr()> FinansKoleksiyon;
  std::function<EkleYadaGuncelleSonuc(norvel_mongo::KoleksiyonPtr, const norvel::NorvelDeger&)>
      EkleYadaGuncelle;
  std::string AktifKullaniciId;                     // from the session, or empty
};

// Registers, in order: body parser, response finisher, request id; then
// norvel_mongo::Init (database, session middleware, indexes); then the
// context builder.
// `tamOndalik` (the setting tam_ondalik): every JSON number with a fraction
// or an exponent is read as a decimal128 of its exact text.
void Ayarla(web::App& app, bool tamOndalik = false);

// The body parser: reads the form value "req_body" (query, then URL-encoded,
// then multipart) or else the raw body, and stores the parsed JSON under the
// locals "json" (norvel::NorvelDeger: the object as a NorvelMap, or a scalar;
// absent when empty or null), "jsonArray" (norvel::NorvelListe) and "jsonTip"
// (std::string "Object", "Array" or "Diger"). Numbers are kept exactly where
// a double would change them: {"$numberDecimal": text} is a decimal128 and an
// integer outside +-2^53 an int64 or a decimal128. A body holding such a
// number that cannot be kept exactly is answered 400 naming the value, and
// nothing behind this step runs; every other body passes on (a malformed one
// as an empty body).
web::HataOpt AraIsleyici(web::Ctx& c);
// The same, with tam_ondalik: every number with a fraction or an exponent is
// also read as a decimal128 of its text.
web::Isleyici GovdeOkuyucu(bool tamOndalik);

// The context builder: stores a new envelope under "Cevap"
// (std::shared_ptr<NorvelCevap>). The context itself is built by the first
// CtxAl and kept under "NorvelCtx" (std::shared_ptr<NorvelCtx>), with the
// session of norvel_mongo::RequestSession: a route that never asks reads no
// session.
web::HataOpt araIsleyici(web::Ctx& c);

// The context and envelope of this request (always present behind the
// context builder; reaching for them elsewhere is a programming error and
// throws std::logic_error).
NorvelCtx& CtxAl(web::Ctx& c);
NorvelCevap& CevapAl(web::Ctx& c);

// Writes the envelope as the JSON body ("application/json"); the status is
// left as the handler set it. Behind the finisher (norvel_cevap), the
// request's own envelope is left to it: it writes the body after the handler.
// Returns nothing to report (handlers return it).
web::HataOpt JsonYaz(web::Ctx& c, const NorvelCevap& cevap);

// The upsert helper.
EkleYadaGuncelleSonuc EkleYadaGuncelle(norvel_mongo::KoleksiyonPtr kol, const norvel::NorvelDeger& veri);
norvel::Expected<norvel_mongo::GuncelleSonuc, std::string> updateOrInsertOne(
    norvel_mongo::KoleksiyonPtr kol, const norvel::NorvelMap& veri);

}  // namespace norvel_ctx
