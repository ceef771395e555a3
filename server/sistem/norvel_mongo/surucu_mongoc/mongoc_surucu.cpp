#include "sistem/norvel_mongo/surucu_mongoc/mongoc_surucu.h"

#include <mongoc/mongoc.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <mutex>
#include <string_view>
#include <utility>

#include "sistem/gunluk/gunluk.h"
#include "sistem/norvel_mongo/surucu_mongoc/imlec_okuma.h"
#include "sistem/norvel_mongo/surucu_mongoc/c_tutamak.h"
#include "sistem/norvel_mongo/zaman_siniri.h"
#include "norvel_map/bson.h"

namespace norvel_mongo::surucu_mongoc {
namespace {

using norvel::ObjectId;

// mongoc_client_t is not thread-safe; the pool is. A client is borrowed for
// the calls of one operation and given back on every path out.
class OduncIstemci {
 public:
  explicit OduncIstemci(mongoc_client_pool_t* havuz) : havuz_(havuz), istemci_(mongoc_client_pool_pop(havuz)) {}
  ~OduncIstemci() { mongoc_client_pool_push(havuz_, istemci_); }
  OduncIstemci(const OduncIstemci&) = delete;
  OduncIstemci& operator=(const OduncIstemci&) = delete;
  mongoc_client_t* get() const noexcept { return istemci_; }

 private:
  mongoc_client_pool_t* havuz_;  // declared first: initialised first
  mongoc_client_t* istemci_;
};

// Our own BSON bytes seen by libmongoc without a copy. Not movable: the
// bson_t points into bayt_. What BSON cannot carry (a NUL inside a key, a
// document of 2 GiB) is kept as the reason instead of throwing.
class BsonGorunum {
 public:
  explicit BsonGorunum(const NorvelMap& belge) {
    auto yazilan = norvel::BsonYazDenetimli(belge, bayt_);
    if (!yazilan) {
      hata_ = "belge BSON olarak yazilamadi: " + yazilan.error().mesaj;
    } else if (!bson_init_static(&b_, reinterpret_cast<const std::uint8_t*>(bayt_.data()), bayt_.size())) {
      hata_ = "belge BSON olarak yazilamadi";
    } else {
      return;
    }
    bson_init(&b_);
  }
  ~BsonGorunum() { bson_destroy(&b_); }
  BsonGorunum(const BsonGorunum&) = delete;
  BsonGorunum& operator=(const BsonGorunum&) = delete;
  bool gecerli() const noexcept { return hata_.empty(); }
  DepoHata hata() const { return DepoHata{DepoKod::gecersiz, 2, hata_}; }
  const bson_t* get() const noexcept { return &b_; }

 private:
  std::string bayt_;
  std::string hata_;
  bson_t b_;
};

// Storage for a reply that libmongoc (re)initialises; destroyed once.
class BsonCikti {
 public:
  BsonCikti() { bson_init(&b_); }
  ~BsonCikti() { bson_destroy(&b_); }
  BsonCikti(const BsonCikti&) = delete;
  BsonCikti& operator=(const BsonCikti&) = delete;
  bson_t* get() noexcept { return &b_; }

 private:
  bson_t b_;
};

// --- errors ----------------------------------------------------------------

bool kodIcinde(std::uint32_t kod, std::initializer_list<std::uint32_t> liste) {
  return std::find(liste.begin(), liste.end(), kod) != liste.end();
}

// The one place where a libmongoc error becomes a DepoHata. The text stays the
// driver's (or the server's) own, so callers see MongoDB's wording.
DepoHata hataCevir(const bson_error_t& e) {
  DepoHata h;
  h.mesaj = e.message;
  switch (e.domain) {
    case MONGOC_ERROR_SERVER:
    case MONGOC_ERROR_WRITE_CONCERN:
    case MONGOC_ERROR_QUERY:  // server failures under the legacy error API
      h.mongoKodu = static_cast<int>(e.code);
      if (kodIcinde(e.code, {11000, 11001, 12582})) {
        h.kod = DepoKod::cakisma;
      } else if (e.code == depo::kZamanAsimiKodu) {
        h.kod = DepoKod::zamanAsimi;
      } else if (kodIcinde(e.code, {10334, 17419, 292, 146, 16819, 15, 16389})) {
        h.kod = DepoKod::sinir;
      } else if (kodIcinde(e.code, {6, 7, 89, 91, 189, 10107, 11600, 11602, 13435, 13436, 13, 18})) {
        h.kod = DepoKod::baglanti;
      } else if (kodIcinde(e.code, {1, 8, 64})) {
        h.kod = DepoKod::ic;
      } else {
        h.kod = DepoKod::gecersiz;
      }
      return h;
    case MONGOC_ERROR_STREAM:
    case MONGOC_ERROR_SERVER_SELECTION:
    case MONGOC_ERROR_PROTOCOL:
    case MONGOC_ERROR_SASL:
    case MONGOC_ERROR_SCRAM:
      h.kod = DepoKod::baglanti;
      h.mongoKodu = 6;  // HostUnreachable
      return h;
    case MONGOC_ERROR_CLIENT:
      if (e.code == MONGOC_ERROR_CLIENT_TOO_BIG) {
        h.kod = DepoKod::sinir;
        h.mongoKodu = 10334;  // BSONObjectTooLarge
      } else if (e.code == MONGOC_ERROR_CLIENT_AUTHENTICATE) {
        h.kod = DepoKod::baglanti;
        h.mongoKodu = 18;  // AuthenticationFailed
      } else {
        h.kod = DepoKod::ic;
        h.mongoKodu = 1;
      }
      return h;
    case MONGOC_ERROR_BSON:
    case MONGOC_ERROR_COMMAND:
    case MONGOC_ERROR_NAMESPACE:
    case MONGOC_ERROR_COLLECTION:
    case MONGOC_ERROR_INSERT:
    case MONGOC_ERROR_MATCHER:
      h.kod = DepoKod::gecersiz;
      h.mongoKodu = 2;  // BadValue
      return h;
    default:
      h.kod = DepoKod::ic;
      h.mongoKodu = 1;
      return h;
  }
}

DepoHata icHata(std::string mesaj) { return DepoHata{DepoKod::ic, 1, std::move(mesaj)}; }

// --- BSON in and out ---------------------------------------------------------

Expected<NorvelMap> belgeOku(const bson_t* b) {
  auto okunan = norvel::BsonOku(
      std::string_view(reinterpret_cast<const char*>(bson_get_data(b)), b->len));
  if (!okunan) return icHata("sunucunun belgesi okunamadi: " + okunan.error().mesaj);
  return std::move(*okunan);
}

// One element of a reply, converted through a one-key document so that the
// value model's own BSON reader decides its type.
std::optional<NorvelDeger> ogeOku(const bson_t* b, const char* ad) {
  bson_iter_t it;
  if (!bson_iter_init_find(&it, b, ad)) return std::nullopt;
  BsonCikti tek;
  if (!bson_append_iter(tek.get(), "v", 1, &it)) return std::nullopt;
  auto belge = belgeOku(tek.get());
  if (!belge) return std::nullopt;
  if (auto* v = belge->bul("v")) return std::move(*v);
  return std::nullopt;
}

std::int64_t sayiOku(const bson_t* b, const char* ad) {
  bson_iter_t it;
  if (bson_iter_init_find(&it, b, ad) && BSON_ITER_HOLDS_NUMBER(&it)) return bson_iter_as_int64(&it);
  return 0;
}

}  // namespace

Expected<KismiOkuma> ImlecOkuKismi(mongoc_cursor_t* imlec, std::size_t azamiBayt) {
  KismiOkuma sonuc;
  const bson_t* belge = nullptr;
  bool yanitGeldi = false;
  std::size_t toplam = 0;
  while (mongoc_cursor_next(imlec, &belge)) {
    yanitGeldi = true;
    auto okunan = belgeOku(belge);
    if (!okunan) {
      sonuc.yarida = std::move(okunan).error();
      return sonuc;
    }
    toplam += norvel::YaklasikBellek(*okunan);
    if (toplam > azamiBayt) {
      // The embedded store's error for a result above its bound; destroying
      // the cursor ends the query on the server.
      sonuc.yarida = DepoHata{DepoKod::sinir, 16389,
                              "aggregation result exceeds maximum size (" + std::to_string(azamiBayt) + " bytes)"};
      return sonuc;
    }
    sonuc.belgeler.push_back(std::move(*okunan));
  }
  bson_error_t e;
  if (mongoc_cursor_error(imlec, &e)) {
    // libmongoc sends the query on the first next(): the query itself failed
    // unless its first batch came back, that is a document was handed out or
    // the server left a cursor open for more.
    if (!yanitGeldi && mongoc_cursor_get_id(imlec) == 0) return hataCevir(e);
    sonuc.yarida = hataCevir(e);
  }
  return sonuc;
}

Expected<HamOkuma> ImlecOkuHam(mongoc_cursor_t* imlec) {
  HamOkuma sonuc;
  const bson_t* belge = nullptr;
  bool yanitGeldi = false;
  while (mongoc_cursor_next(imlec, &belge)) {
    yanitGeldi = true;
    // Checked as belgeOku decodes, with the same text for a document that
    // does not read; then kept as it came.
    auto ham = norvel::HamBelgeOku(std::string(reinterpret_cast<const char*>(bson_get_data(belge)), belge->len));
    if (!ham) {
      sonuc.yarida = icHata("sunucunun belgesi okunamadi: " + ham.error().mesaj);
      return sonuc;
    }
    sonuc.belgeler.push_back(std::move(*ham));
  }
  bson_error_t e;
  if (mongoc_cursor_error(imlec, &e)) {
    if (!yanitGeldi && mongoc_cursor_get_id(imlec) == 0) return hataCevir(e);
    sonuc.yarida = hataCevir(e);
  }
  return sonuc;
}

namespace {

Expected<std::vector<NorvelMap>> imlecOku(mongoc_cursor_t* imlec, std::size_t azamiBayt = SIZE_MAX) {
  auto okunan = ImlecOkuKismi(imlec, azamiBayt);
  if (!okunan) return std::move(okunan).error();
  if (okunan->yarida) return std::move(*okunan->yarida);
  return std::move(okunan->belgeler);
}

// --- log routing -------------------------------------------------------------

// libmongoc writes to standard output by default, where it would mix with the
// banner; warnings and worse go to the server's log, chatter is dropped.
void gunlugeYonlendir(mongoc_log_level_t seviye, const char* alan, const char* mesaj, void*) {
  if (seviye > MONGOC_LOG_LEVEL_WARNING) return;
  std::string satir = "mongoc ";
  satir += mongoc_log_level_str(seviye);
  satir += " ";
  satir += alan ? alan : "";
  satir += ": ";
  satir += mesaj ? mesaj : "";
  gunluk::Yaz(satir);
}

void mongocBaslat() {
  static std::once_flag bayrak;
  std::call_once(bayrak, [] {
    mongoc_log_set_handler(gunlugeYonlendir, nullptr);
    mongoc_init();
  });
}

// --- the driver --------------------------------------------------------------

// What an aggregation may return, as the embedded store's limit.
constexpr std::size_t kAzamiToplamaSonucu = 100 * 1024 * 1024;

struct Havuz {
  MongoUriPtr uri;
  MongoHavuzPtr havuz;
};

class MongocKoleksiyon final : public Koleksiyon {
 public:
  MongocKoleksiyon(std::shared_ptr<Havuz> havuz, std::string vt, std::string ad)
      : havuz_(std::move(havuz)), vt_(std::move(vt)), ad_(std::move(ad)) {}

  Expected<NorvelDeger> insertOne(const NorvelMap& belge) override {
    NorvelDeger id;
    NorvelMap idli;
    const NorvelMap* yazilacak = &belge;
    if (const NorvelDeger* var = belge.bul("_id")) {
      id = *var;
    } else {
      // The _id is made here, first key, so that it can be returned and both
      // drivers store the same shape.
      id = ObjectId::Yeni();
      idli.reserve(belge.size() + 1);
      idli.ekleSona("_id", id);
      for (const auto& [k, v] : belge) idli.ekleSona(k, v);
      yazilacak = &idli;
    }
    BsonGorunum b(*yazilacak);
    if (!b.gecerli()) return b.hata();
    // The server, not the client library, judges field names (as the other
    // drivers of MongoDB do): dotted keys are legal on current servers.
    BsonGorunum secenek(NorvelMap{{"validate", false}});
    OduncIstemci ist(havuz_->havuz.get());
    MongoKolPtr kol(kolAl(ist));
    bson_error_t e;
    if (!mongoc_collection_insert_one(kol.get(), b.get(), secenek.get(), nullptr, &e)) return hataCevir(e);
    return id;
  }

  Expected<std::optional<NorvelMap>> findOne(const NorvelMap& filtre, const NorvelMap& siralama) override {
    BulSecenek s;
    s.siralama = siralama;
    s.limit = 1;
    auto bulunan = find(filtre, s);
    if (!bulunan) return bulunan.error();
    if (bulunan->empty()) return std::optional<NorvelMap>();
    return std::optional<NorvelMap>(std::move(bulunan->front()));
  }

  Expected<std::vector<NorvelMap>> find(const NorvelMap& filtre, const BulSecenek& secenek) override {
    return imlecle(filtre, secenek, [](mongoc_cursor_t* i) { return imlecOku(i); });
  }

  Expected<KismiOkuma> findKismi(const NorvelMap& filtre, const BulSecenek& secenek) override {
    return imlecle(filtre, secenek, [](mongoc_cursor_t* i) { return ImlecOkuKismi(i); });
  }

  Expected<HamOkuma> findHamKismi(const NorvelMap& filtre, const BulSecenek& secenek) override {
    return imlecle(filtre, secenek, [](mongoc_cursor_t* i) { return ImlecOkuHam(i); });
  }

  // Runs a find and hands its cursor to `oku`, on the borrowed client.
  template <class Okuyucu>
  auto imlecle(const NorvelMap& filtre, const BulSecenek& secenek, Okuyucu oku) -> decltype(oku(nullptr)) {
    NorvelMap opts;
    if (!secenek.siralama.empty()) opts.ekleSona("sort", secenek.siralama);
    if (secenek.atla != 0) opts.ekleSona("skip", secenek.atla);
    if (secenek.limit != 0) opts.ekleSona("limit", secenek.limit);
    opts.ekleSona("maxTimeMS", sinirMs());
    BsonGorunum f(filtre);
    BsonGorunum o(opts);
    if (!f.gecerli()) return f.hata();
    if (!o.gecerli()) return o.hata();
    OduncIstemci ist(havuz_->havuz.get());
    MongoKolPtr kol(kolAl(ist));
    MongoImlecPtr imlec(mongoc_collection_find_with_opts(kol.get(), f.get(), o.get(), nullptr));
    return oku(imlec.get());
  }

  Expected<std::int64_t> countDocuments(const NorvelMap& filtre) override {
    BsonGorunum f(filtre);
    if (!f.gecerli()) return f.hata();
    BsonGorunum o(NorvelMap{{"maxTimeMS", sinirMs()}});
    OduncIstemci ist(havuz_->havuz.get());
    MongoKolPtr kol(kolAl(ist));
    bson_error_t e;
    std::int64_t n = mongoc_collection_count_documents(kol.get(), f.get(), o.get(), nullptr, nullptr, &e);
    if (n < 0) return hataCevir(e);
    return n;
  }

  Expected<GuncelleSonuc> updateOne(const NorvelMap& filtre, const NorvelMap& guncelleme, bool upsert) override {
    return guncelle(filtre, guncelleme, upsert, mongoc_collection_update_one);
  }

  Expected<GuncelleSonuc> updateMany(const NorvelMap& filtre, const NorvelMap& guncelleme, bool upsert) override {
    return guncelle(filtre, guncelleme, upsert, mongoc_collection_update_many);
  }

  // The result is handed back whole, so it is bounded as the embedded store
  // bounds it: past kAzamiToplamaSonucu bytes (as the documents take in
  // memory here) the read stops with the same error, and destroying the
  // cursor ends it on the server too. A pipeline that multiplies documents
  // thus costs bounded memory and ends as soon as the bound is reached.
  Expected<std::vector<NorvelMap>> aggregate(const NorvelListe& boruHatti) override {
    return toplamla(boruHatti, [](mongoc_cursor_t* i) { return imlecOku(i, kAzamiToplamaSonucu); });
  }

  Expected<KismiOkuma> aggregateKismi(const NorvelListe& boruHatti) override {
    return toplamla(boruHatti, [](mongoc_cursor_t* i) { return ImlecOkuKismi(i, kAzamiToplamaSonucu); });
  }

  template <class Okuyucu>
  auto toplamla(const NorvelListe& boruHatti, Okuyucu oku) -> decltype(oku(nullptr)) {
    BsonGorunum p(NorvelMap{{"pipeline", boruHatti}});
    if (!p.gecerli()) return p.hata();
    BsonGorunum o(NorvelMap{{"maxTimeMS", sinirMs()}});
    OduncIstemci ist(havuz_->havuz.get());
    MongoKolPtr kol(kolAl(ist));
    MongoImlecPtr imlec(mongoc_collection_aggregate(kol.get(), MONGOC_QUERY_NONE, p.get(), o.get(), nullptr));
    return oku(imlec.get());
  }

  Expected<std::int64_t> deleteMany(const NorvelMap& filtre) override {
    BsonGorunum f(filtre);
    if (!f.gecerli()) return f.hata();
    BsonGorunum o(NorvelMap{{"maxTimeMS", sinirMs()}});
    OduncIstemci ist(havuz_->havuz.get());
    MongoKolPtr kol(kolAl(ist));
    BsonCikti yanit;
    bson_error_t e;
    if (!mongoc_collection_delete_many(kol.get(), f.get(), o.get(), yanit.get(), &e)) return hataCevir(e);
    return sayiOku(yanit.get(), "deletedCount");
  }

  Expected<std::vector<std::string>> createIndexes(const std::vector<IndexTanim>& tanimlar) override {
    std::vector<std::string> adlar;
    NorvelListe indexler;
    for (const IndexTanim& t : tanimlar) {
      std::string ad = t.ad.empty() ? VarsayilanIndexAdi(t.anahtarlar) : t.ad;
      NorvelMap idx{{"key", t.anahtarlar}, {"name", ad}};
      if (t.tekil) idx.ekleSona("unique", true);
      if (t.ttlSaniye) {
        std::int64_t s = *t.ttlSaniye;
        if (s >= std::numeric_limits<std::int32_t>::min() && s <= std::numeric_limits<std::int32_t>::max()) {
          idx.ekleSona("expireAfterSeconds", static_cast<std::int32_t>(s));
        } else {
          idx.ekleSona("expireAfterSeconds", s);
        }
      }
      if (t.kismiFiltre) idx.ekleSona("partialFilterExpression", *t.kismiFiltre);
      indexler.emplace_back(std::move(idx));
      adlar.push_back(std::move(ad));
    }
    // One createIndexes command: the server builds them together, in order.
    BsonGorunum komut(NorvelMap{{"createIndexes", ad_}, {"indexes", std::move(indexler)}});
    if (!komut.gecerli()) return komut.hata();
    OduncIstemci ist(havuz_->havuz.get());
    MongoKolPtr kol(kolAl(ist));
    BsonCikti yanit;
    bson_error_t e;
    if (!mongoc_collection_write_command_with_opts(kol.get(), komut.get(), nullptr, yanit.get(), &e)) {
      return hataCevir(e);
    }
    return adlar;
  }

 private:
  using GuncelleFn = bool (*)(mongoc_collection_t*, const bson_t*, const bson_t*, const bson_t*, bson_t*,
                              bson_error_t*);

  Expected<GuncelleSonuc> guncelle(const NorvelMap& filtre, const NorvelMap& guncelleme, bool upsert,
                                   GuncelleFn fn) {
    // libmongoc's own check of update documents is off, as for inserts: it
    // refuses keys that MongoDB stores (an empty key inside veri, for
    // instance), so a record could be added but never updated. What it
    // checked beyond key names is kept here, in the embedded store's words:
    // an update names operators only, never a replacement document.
    if (guncelleme.empty() || std::any_of(guncelleme.begin(), guncelleme.end(),
                                          [](const auto& e) { return e.first.empty() || e.first[0] != '$'; })) {
      return DepoHata{DepoKod::gecersiz, 9, "Update document requires atomic operators"};
    }
    BsonGorunum f(filtre);
    BsonGorunum g(guncelleme);
    // No maxTimeMS here: libmongoc would put it inside the update statement,
    // where a MongoDB server refuses fields it does not know.
    BsonGorunum o(upsert ? NorvelMap{{"upsert", true}, {"validate", false}} : NorvelMap{{"validate", false}});
    if (!f.gecerli()) return f.hata();
    if (!g.gecerli()) return g.hata();
    if (!o.gecerli()) return o.hata();
    OduncIstemci ist(havuz_->havuz.get());
    MongoKolPtr kol(kolAl(ist));
    BsonCikti yanit;
    bson_error_t e;
    if (!fn(kol.get(), f.get(), g.get(), o.get(), yanit.get(), &e)) return hataCevir(e);
    GuncelleSonuc s;
    s.eslesen = sayiOku(yanit.get(), "matchedCount");
    s.degisen = sayiOku(yanit.get(), "modifiedCount");
    s.eklenen = sayiOku(yanit.get(), "upsertedCount");
    if (s.eklenen > 0) s.eklenenId = ogeOku(yanit.get(), "upsertedId");
    return s;
  }

  // The time limit, sent with finds, counts, aggregates and deletes (at the
  // command's level); the server ends the operation past it (code 50).
  static std::int64_t sinirMs() { return SorguZamanAsimi().count(); }

  mongoc_collection_t* kolAl(const OduncIstemci& ist) const {
    return mongoc_client_get_collection(ist.get(), vt_.c_str(), ad_.c_str());
  }

  std::shared_ptr<Havuz> havuz_;
  std::string vt_;
  std::string ad_;
};

// Lowers a time-out option to the remaining deadline (an unset option counts
// at the driver's default).
void sinirla(mongoc_uri_t* uri, const char* secenek, std::int32_t varsayilan, std::int32_t kalanMs) {
  std::int32_t simdiki = mongoc_uri_get_option_as_int32(uri, secenek, varsayilan);
  if (simdiki <= 0 || simdiki > kalanMs) mongoc_uri_set_option_as_int32(uri, secenek, kalanMs);
}

class MongocIstemci final : public Istemci {
 public:
  explicit MongocIstemci(std::shared_ptr<Havuz> havuz) : havuz_(std::move(havuz)) {}

  // The check runs on a client of its own whose time-outs are cut to the
  // deadline; the pool keeps the connection string's settings for the
  // calls of the handlers, which run without a deadline.
  Expected<depo::Bos> ping(int zamanAsimiMs) override {
    std::int32_t kalan = std::max(zamanAsimiMs, 1);
    MongoUriPtr uri(mongoc_uri_copy(havuz_->uri.get()));
    sinirla(uri.get(), MONGOC_URI_SERVERSELECTIONTIMEOUTMS, 30000, kalan);
    sinirla(uri.get(), MONGOC_URI_CONNECTTIMEOUTMS, 10000, kalan);
    sinirla(uri.get(), MONGOC_URI_SOCKETTIMEOUTMS, 300000, kalan);
    // Keep trying until the deadline, so a server that is still starting
    // gets the whole time to answer.
    mongoc_uri_set_option_as_bool(uri.get(), MONGOC_URI_SERVERSELECTIONTRYONCE, false);
    bson_error_t e;
    MongoIstemciPtr istemci(mongoc_client_new_from_uri_with_error(uri.get(), &e));
    if (!istemci) return hataCevir(e);
    mongoc_client_set_error_api(istemci.get(), MONGOC_ERROR_API_VERSION_2);
    BsonGorunum komut(NorvelMap{{"ping", std::int32_t{1}}});
    BsonCikti yanit;
    if (!mongoc_client_command_simple(istemci.get(), "admin", komut.get(), nullptr, yanit.get(), &e)) {
      return hataCevir(e);
    }
    return depo::Bos{};
  }

  KoleksiyonPtr koleksiyon(const std::string& veritabani, const std::string& ad) override {
    return std::make_shared<MongocKoleksiyon>(havuz_, veritabani, ad);
  }

  Expected<depo::Bos> veritabaniniSil(const std::string& veritabani) override {
    OduncIstemci ist(havuz_->havuz.get());
    MongoVtPtr vt(mongoc_client_get_database(ist.get(), veritabani.c_str()));
    bson_error_t e;
    if (!mongoc_database_drop_with_opts(vt.get(), nullptr, &e)) return hataCevir(e);
    return depo::Bos{};
  }

 private:
  std::shared_ptr<Havuz> havuz_;
};

std::string sayiMetni(double d) {
  if (std::isfinite(d) && d == std::trunc(d) && std::fabs(d) < 1e15) {
    return std::to_string(static_cast<long long>(d));
  }
  char tampon[32];
  auto [son, hata] = std::to_chars(tampon, tampon + sizeof tampon, d);
  return std::string(tampon, hata == std::errc() ? son : tampon);
}

}  // namespace

std::string VarsayilanIndexAdi(const NorvelMap& anahtarlar) {
  std::string ad;
  for (const auto& [yol, yon] : anahtarlar) {
    if (!ad.empty()) ad += '_';
    ad += yol;
    ad += '_';
    switch (yon.tur()) {
      case norvel::DegerTuru::int32: ad += std::to_string(*yon.al<std::int32_t>()); break;
      case norvel::DegerTuru::int64: ad += std::to_string(*yon.al<std::int64_t>()); break;
      case norvel::DegerTuru::ondalik: ad += sayiMetni(*yon.al<double>()); break;
      case norvel::DegerTuru::metin: ad += *yon.metin(); break;
      default: ad += norvel::TurAdi(yon); break;
    }
  }
  return ad;
}

Expected<std::unique_ptr<Istemci>> IstemciOlustur(const std::string& uri) {
  mongocBaslat();
  bson_error_t e;
  auto havuz = std::make_shared<Havuz>();
  havuz->uri.reset(mongoc_uri_new_with_error(uri.c_str(), &e));
  if (!havuz->uri) return DepoHata{DepoKod::baglanti, 6, e.message};
  havuz->havuz.reset(mongoc_client_pool_new_with_error(havuz->uri.get(), &e));
  if (!havuz->havuz) return DepoHata{DepoKod::baglanti, 6, e.message};
  // Version 2: server failures carry the server's own codes (11000 ...).
  mongoc_client_pool_set_error_api(havuz->havuz.get(), MONGOC_ERROR_API_VERSION_2);
  return std::unique_ptr<Istemci>(std::make_unique<MongocIstemci>(std::move(havuz)));
}

}  // namespace norvel_mongo::surucu_mongoc
