// The move between two stores. Each side is an end (Uc) that lists its
// collections and indexes, streams its documents as bytes, finds documents
// by _id and writes batches. The move checks everything it could refuse
// before it writes anything, so a refused move leaves the target unchanged.

#include "yonetim/tasi.h"

#include <mongoc/mongoc.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include "depo/depo.h"
#include "depo/yedek.h"
#include "norvel_map/bson.h"
#include "norvel_map/json.h"
#include "sistem/norvel_mongo/surucu_mongoc/c_tutamak.h"

namespace yonetim {

namespace {

using depo::Bos;
using depo::DepoHata;
using depo::DepoKod;
using depo::IndexBilgi;
using norvel::NorvelDeger;
using norvel::NorvelListe;
using norvel::NorvelMap;

// Documents per batch, and their bytes at most (a batch of large documents
// stays far below the memory of the machine).
constexpr std::size_t kParti = 1000;
constexpr std::size_t kPartiBayt = 16 * 1024 * 1024;

// For refusals found by this code. The second field is what tasi() reads as `mongoKodu`, so an
// error made here is never taken for a duplicate key (11000) and retried.
DepoHata hata(std::string m) { return DepoHata{DepoKod::gecersiz, 2, std::move(m)}; }

std::string idMetni(const NorvelDeger& id) { return norvel::JsonYaz(id); }

// Returns a copy of the _id, as the decoded map ends with the call. A document without one is an
// error, because the look-ups match documents of both sides by _id.
Expected<NorvelDeger> idOku(const std::string& belge) {
  auto m = norvel::BsonOku(belge);
  if (!m) return hata("a document does not decode: " + m.error().mesaj);
  const NorvelDeger* id = m->bul("_id");
  if (!id) return hata("a document has no _id");
  return *id;
}

// One side of the move.
class Uc {
 public:
  virtual ~Uc() = default;
  virtual Expected<std::vector<std::string>> koleksiyonlar() = 0;
  // Secondary indexes (not _id_).
  virtual Expected<std::vector<IndexBilgi>> indexler(const std::string& kol) = 0;
  virtual Expected<std::int64_t> say(const std::string& kol) = 0;
  // Hands the documents to `f` in batches. `f` may change its batch: eksikler erases from it and
  // MongoUc::bul moves the strings out. An error returned by `f` is to end the scan and become its
  // result.
  virtual Expected<Bos> tara(const std::string& kol,
                             const std::function<Expected<Bos>(std::vector<std::string>&)>& f) = 0;
  // An _id that is not found is simply missing from the result, and the order need not be that of
  // `idler`; callers compare by content.
  virtual Expected<std::vector<std::string>> bul(const std::string& kol, const std::vector<NorvelDeger>& idler) = 0;
  // Called once before the first write.
  virtual Expected<Bos> yazmayaBasla() = 0;
  // Must also succeed when the collection is already there, since tasi() calls it for existing
  // target collections too.
  virtual Expected<Bos> olustur(const std::string& kol) = 0;
  virtual Expected<Bos> sil(const std::string& kol) = 0;
  virtual Expected<Bos> indexOlustur(const std::string& kol, const std::vector<IndexBilgi>& indexler) = 0;
  // A failed insert must leave `belgeler` as it was and carry 11000 as its code for a duplicate
  // _id: tasi() looks the same batch up again and retries on that code alone.
  virtual Expected<Bos> ekle(const std::string& kol, std::vector<std::string>& belgeler) = 0;
};

// ------------------------------------------------------------------ embedded

class GomuluUc final : public Uc {
 public:
  GomuluUc(std::string dizin, std::string vt) : dizin_(std::move(dizin)), vt_(std::move(vt)) {}

  // The source, or a target's state before the move: one snapshot, opened
  // once. A missing file is an empty store.
  Expected<Bos> ac(bool kaynak) {
    std::error_code ec;
    // With the directory /veri and the name norvel_finans this is /veri/norvel_finans.sqlite. When
    // it does not exist, both pointers stay null: a target then reads as empty, and ucAc refuses a
    // source.
    const auto dosya = std::filesystem::path(dizin_) / (vt_ + ".sqlite");
    if (!std::filesystem::exists(dosya, ec)) return Bos{};
    // Writes beside a server's would leave its view of the store (its
    // catalog, kept in memory) wrong; reading beside it is safe.
    if (!kaynak && depo::baskaSurecteAcik(dosya.string())) {
      return hata("the store " + dosya.string() +
                  " is open in another process (stop the server or norvel-depo that serves it first)");
    }
    // A source keeps this snapshot for the whole move, so the count in the plan and the count
    // after the copy come from the same state, even while a server writes to the store.
    auto a = depo::AnlikGoruntu::Ac(dizin_, vt_);
    if (!a) return std::move(a).error();
    anlik_ = std::move(*a);
    return Bos{};
  }
  bool var() const { return anlik_ != nullptr || yazici_ != nullptr; }

  // koleksiyonlar, indexler, say and bul share one rule: after yazmayaBasla they ask the open
  // database, before it the snapshot, and without either they answer as an empty store.
  Expected<std::vector<std::string>> koleksiyonlar() override {
    if (yazici_) return yazici_->koleksiyonlar();
    return anlik_ ? anlik_->koleksiyonlar() : std::vector<std::string>{};
  }
  Expected<std::vector<IndexBilgi>> indexler(const std::string& kol) override {
    if (yazici_) {
      auto k = koleksiyon(kol);
      if (!k) return std::move(k).error();
      auto l = (*k)->listIndexes();
      if (!l) return std::move(l).error();
      std::erase_if(*l, [](const IndexBilgi& i) { return i.ad == "_id_"; });
      return std::move(*l);
    }
    return anlik_ ? anlik_->indexler(kol) : std::vector<IndexBilgi>{};
  }
  Expected<std::int64_t> say(const std::string& kol) override {
    if (yazici_) {
      auto k = koleksiyon(kol);
      if (!k) return std::move(k).error();
      return (*k)->countDocuments({});
    }
    return anlik_ ? anlik_->say(kol) : Expected<std::int64_t>(std::int64_t{0});
  }
  Expected<Bos> tara(const std::string& kol,
                     const std::function<Expected<Bos>(std::vector<std::string>&)>& f) override {
    // Reads the snapshot alone. A target is therefore scanned before yazmayaBasla, which drops it;
    // tasi() does that scan while planning.
    if (!anlik_) return Bos{};
    return anlik_->tara(kol, kParti, f);
  }
  Expected<std::vector<std::string>> bul(const std::string& kol, const std::vector<NorvelDeger>& idler) override {
    if (yazici_) {
      auto k = koleksiyon(kol);
      if (!k) return std::move(k).error();
      // Raw bytes rather than decoded documents, because the callers compare them byte for byte
      // with the other side.
      auto r = (*k)->findHam(NorvelMap{{"_id", NorvelMap{{"$in", NorvelListe(idler.begin(), idler.end())}}}}, {});
      if (!r) return std::move(r).error();
      std::vector<std::string> s;
      for (auto& h : *r) s.emplace_back(h.bayt());
      return s;
    }
    return anlik_ ? anlik_->bul(kol, idler) : Expected<std::vector<std::string>>(std::vector<std::string>{});
  }
  Expected<Bos> yazmayaBasla() override {
    // The snapshot would keep the store's log from being checkpointed
    // while the writes below fill it.
    anlik_.reset();
    // Directories made here are the owner's alone, as the data in them.
    std::filesystem::path yol;
    // Walks the path from its root, for /veri/yeni/depo first /, then /veri, /veri/yeni and the
    // full path, and makes what is missing. EEXIST is accepted: another process may have made the
    // directory after the test.
    for (const auto& parca : std::filesystem::path(dizin_)) {
      yol /= parca;
      std::error_code ec;
      if (!std::filesystem::exists(yol, ec) && ::mkdir(yol.c_str(), 0700) != 0 && errno != EEXIST) {
        return hata("cannot create the store directory " + yol.string() + ": " + std::strerror(errno));
      }
    }
    // No time-to-live pass meanwhile: it would delete documents the count
    // check then misses.
    auto v = depo::Veritabani::Ac(dizin_, vt_, depo::AcmaSecenek{0});
    if (!v) return std::move(v).error();
    yazici_ = std::move(*v);
    return Bos{};
  }
  Expected<Bos> olustur(const std::string& kol) override {
    auto k = koleksiyon(kol);
    if (!k) return std::move(k).error();
    auto r = (*k)->olustur();
    if (!r) return std::move(r).error();
    return Bos{};
  }
  Expected<Bos> sil(const std::string& kol) override {
    auto k = koleksiyon(kol);
    if (!k) return std::move(k).error();
    return (*k)->drop();
  }
  Expected<Bos> indexOlustur(const std::string& kol, const std::vector<IndexBilgi>& indexler) override {
    if (indexler.empty()) return Bos{};
    auto k = koleksiyon(kol);
    if (!k) return std::move(k).error();
    std::vector<depo::IndexTanim> tanimlar;
    for (const auto& i : indexler) {
      tanimlar.push_back(depo::IndexTanim{i.anahtarlar, i.ad, i.tekil, i.ttlSaniye, i.kismiFiltre, i.sayimli});
    }
    auto r = (*k)->createIndexes(tanimlar);
    if (!r) return std::move(r).error();
    return Bos{};
  }
  Expected<Bos> ekle(const std::string& kol, std::vector<std::string>& belgeler) override {
    auto k = koleksiyon(kol);
    if (!k) return std::move(k).error();
    // The whole batch is decoded and checked before insertMany, so a refused document leaves
    // nothing of its batch in the store.
    std::vector<NorvelMap> haritalar;
    haritalar.reserve(belgeler.size());
    std::string tekrar;
    for (const auto& b : belgeler) {
      auto m = norvel::BsonOku(b);
      if (!m) return hata("collection " + kol + ": a document the embedded store cannot keep: " + m.error().mesaj);
      // Stored as it came or not at all: a document the store would write
      // back differently (a key repeated, a value of another form) stops
      // the move instead of changing on the way.
      tekrar.clear();
      // Encodes the decoded map again and compares it with the bytes received. `tekrar` is one
      // buffer reused across the batch, hence the clear above.
      auto y = norvel::BsonYazDenetimli(*m, tekrar);
      if (!y || tekrar != b) {
        const NorvelDeger* id = m->bul("_id");
        return hata("collection " + kol + ": the document " + (id ? idMetni(*id) : std::string("without _id")) +
                    " would not be stored byte for byte by the embedded store");
      }
      haritalar.push_back(std::move(*m));
    }
    auto r = (*k)->insertMany(std::move(haritalar));
    // Passed on unwrapped: hata() would replace the code, and tasi() could no longer recognise a
    // duplicate key.
    if (!r) return std::move(r).error();
    return Bos{};
  }

 private:
  // Needs `yazici_`, so it is called when that is set or after yazmayaBasla. A null collection is
  // turned into an error here, and callers can dereference the result.
  Expected<std::shared_ptr<depo::Koleksiyon>> koleksiyon(const std::string& kol) {
    auto k = yazici_->koleksiyon(kol);
    if (!k) return hata("'" + kol + "' is not a valid collection name for the embedded store");
    return k;
  }

  std::string dizin_, vt_;
  // ac() fills this one and yazmayaBasla clears it before filling `yazici_`, so the two are not
  // held at the same time. A source stays with the snapshot.
  std::unique_ptr<depo::AnlikGoruntu> anlik_;
  std::unique_ptr<depo::Veritabani> yazici_;
};

// ------------------------------------------------------------------ MongoDB

using norvel_mongo::surucu_mongoc::MongoImlecPtr;
using norvel_mongo::surucu_mongoc::MongoIstemciPtr;
using norvel_mongo::surucu_mongoc::MongoKolPtr;
using norvel_mongo::surucu_mongoc::MongoUriPtr;
using norvel_mongo::surucu_mongoc::MongoVtPtr;

// Our bytes seen by libmongoc without a copy; the bytes must outlive it.
class BsonGorunum {
 public:
  explicit BsonGorunum(const std::string& bayt) {
    // Fails when the length stored in the bytes does not fit them. An empty document then takes
    // their place, so the destructor and get() still have a valid bson_t; gecerli() tells the two
    // cases apart.
    gecerli_ = bson_init_static(&b_, reinterpret_cast<const std::uint8_t*>(bayt.data()), bayt.size());
    if (!gecerli_) bson_init(&b_);
  }
  ~BsonGorunum() { bson_destroy(&b_); }
  BsonGorunum(const BsonGorunum&) = delete;
  BsonGorunum& operator=(const BsonGorunum&) = delete;
  bool gecerli() const { return gecerli_; }
  const bson_t* get() const { return &b_; }

 private:
  bson_t b_;
  bool gecerli_ = false;
};

// A reply that libmongoc initialises; destroyed once.
class BsonCikti {
 public:
  BsonCikti() { bson_init(&b_); }
  ~BsonCikti() { bson_destroy(&b_); }
  BsonCikti(const BsonCikti&) = delete;
  BsonCikti& operator=(const BsonCikti&) = delete;
  bson_t* get() { return &b_; }

 private:
  bson_t b_;
};

// Keeps the server's code, unlike hata(): tasi() recognises a duplicate key by it.
DepoHata mongoHatasi(const std::string& ne, const bson_error_t& e) {
  return DepoHata{DepoKod::baglanti, static_cast<int>(e.code), ne + ": " + e.message};
}

// Copies, because a document from a cursor is valid only until the next mongoc_cursor_next.
std::string bayt(const bson_t* b) { return std::string(reinterpret_cast<const char*>(bson_get_data(b)), b->len); }

class MongoUc final : public Uc {
 public:
  MongoUc(std::string uri, std::string vt) : uriMetni_(std::move(uri)), vtAd_(std::move(vt)) {}

  Expected<Bos> ac() {
    bson_error_t e;
    uri_.reset(mongoc_uri_new_with_error(uriMetni_.c_str(), &e));
    if (!uri_) return hata(std::string("invalid MongoDB URI: ") + e.message);
    // An unreachable server fails in ten seconds, not in the driver's thirty.
    if (!mongoc_uri_has_option(uri_.get(), MONGOC_URI_SERVERSELECTIONTIMEOUTMS)) {
      mongoc_uri_set_option_as_int32(uri_.get(), MONGOC_URI_SERVERSELECTIONTIMEOUTMS, 10'000);
    }
    istemci_.reset(mongoc_client_new_from_uri_with_error(uri_.get(), &e));
    if (!istemci_) return hata(std::string("cannot create the MongoDB client: ") + e.message);
    mongoc_client_set_appname(istemci_.get(), "norvel-yonetim");
    vt_.reset(mongoc_client_get_database(istemci_.get(), vtAd_.c_str()));
    BsonCikti yanit;
    // The client connects when it is first needed, so the ping brings an unreachable server or a
    // refused login to light here, before any planning.
    bson_t* ping = BCON_NEW("ping", BCON_INT32(1));
    const bool ok = mongoc_client_command_simple(istemci_.get(), "admin", ping, nullptr, yanit.get(), &e);
    bson_destroy(ping);
    if (!ok) return mongoHatasi("MongoDB does not answer", e);
    return Bos{};
  }

  Expected<std::vector<std::string>> koleksiyonlar() override {
    MongoImlecPtr im(mongoc_database_find_collections_with_opts(vt_.get(), nullptr));
    std::vector<std::string> adlar;
    const bson_t* b = nullptr;
    while (mongoc_cursor_next(im.get(), &b)) {
      bson_iter_t it;
      if (!bson_iter_init_find(&it, b, "name") || !BSON_ITER_HOLDS_UTF8(&it)) continue;
      std::string ad = bson_iter_utf8(&it, nullptr);
      // Collections such as system.views belong to the server and are not copied.
      if (ad.rfind("system.", 0) == 0) continue;
      std::string tur = "collection";
      if (bson_iter_init_find(&it, b, "type") && BSON_ITER_HOLDS_UTF8(&it)) tur = bson_iter_utf8(&it, nullptr);
      // A view holds no documents of its own; any other kind (time series)
      // would be left behind, so it stops the move instead.
      if (tur == "view") continue;
      if (tur != "collection") {
        return hata("collection " + ad + " is of the kind '" + tur + "', which this tool does not move");
      }
      adlar.push_back(std::move(ad));
    }
    bson_error_t e;
    // mongoc_cursor_next returns false at the end and on an error alike. Without this test a list
    // cut off by a lost connection would pass as complete, and collections would stay behind
    // unnoticed.
    if (mongoc_cursor_error(im.get(), &e)) return mongoHatasi("listCollections", e);
    std::sort(adlar.begin(), adlar.end());
    return adlar;
  }

  Expected<std::vector<IndexBilgi>> indexler(const std::string& kol) override {
    MongoKolPtr k = koleksiyon(kol);
    MongoImlecPtr im(mongoc_collection_find_indexes_with_opts(k.get(), nullptr));
    std::vector<IndexBilgi> sonuc;
    const bson_t* b = nullptr;
    while (mongoc_cursor_next(im.get(), &b)) {
      auto m = norvel::BsonOku(bayt(b));
      if (!m) return hata("listIndexes gave a document that does not decode");
      IndexBilgi i;
      // Goes through the options one by one, so one this code does not know, such as sparse or
      // collation, stops the move instead of being lost. The three names skipped at the end do not
      // change what the index means.
      for (const auto& [ad, deger] : *m) {
        if (ad == "key" && deger.map()) {
          i.anahtarlar = *deger.map();
        } else if (ad == "name" && deger.metin()) {
          i.ad = *deger.metin();
        } else if (ad == "unique") {
          // The option may be stored as a boolean or as a number; 1 and true both count as unique.
          i.tekil = (deger.mantiksal() && *deger.mantiksal()) || (deger.sayi() && *deger.sayi() != 0);
        } else if (ad == "expireAfterSeconds" && deger.sayi()) {
          i.ttlSaniye = static_cast<std::int64_t>(*deger.sayi());
        } else if (ad == "partialFilterExpression" && deger.map()) {
          i.kismiFiltre = *deger.map();
        } else if (ad != "v" && ad != "ns" && ad != "background") {
          return hata("collection " + kol + ": index " + i.ad + " has the option '" + ad +
                      "', which this tool does not move");
        }
      }
      if (i.ad != "_id_") sonuc.push_back(std::move(i));
    }
    bson_error_t e;
    if (mongoc_cursor_error(im.get(), &e)) {
      if (e.code == 26) return sonuc;  // NamespaceNotFound: no such collection yet
      return mongoHatasi("listIndexes " + kol, e);
    }
    return sonuc;
  }

  Expected<std::int64_t> say(const std::string& kol) override {
    MongoKolPtr k = koleksiyon(kol);
    bson_t bos = BSON_INITIALIZER;
    bson_error_t e;
    // The empty filter counts the documents themselves, not the estimate in the metadata, and the
    // checks in tasi() need the exact number. A negative result means failure.
    const std::int64_t n = mongoc_collection_count_documents(k.get(), &bos, nullptr, nullptr, nullptr, &e);
    bson_destroy(&bos);
    if (n < 0) return mongoHatasi("count " + kol, e);
    return n;
  }

  Expected<Bos> tara(const std::string& kol,
                     const std::function<Expected<Bos>(std::vector<std::string>&)>& f) override {
    bson_t bos = BSON_INITIALIZER;
    return bulVeVer(kol, &bos, f);
  }

  Expected<std::vector<std::string>> bul(const std::string& kol, const std::vector<NorvelDeger>& idler) override {
    // Must outlive `f`, which points into these bytes.
    const std::string filtre =
        norvel::BsonYaz(NorvelMap{{"_id", NorvelMap{{"$in", NorvelListe(idler.begin(), idler.end())}}}});
    BsonGorunum f(filtre);
    if (!f.gecerli()) return hata("cannot build the _id query");
    std::vector<std::string> sonuc;
    auto r = bulVeVer(kol, f.get(), [&](std::vector<std::string>& g) -> Expected<Bos> {
      // Moving the strings out is allowed: bulVeVer does not read the batch again after the call.
      for (auto& b : g) sonuc.push_back(std::move(b));
      return Bos{};
    });
    if (!r) return std::move(r).error();
    return sonuc;
  }

  Expected<Bos> yazmayaBasla() override { return Bos{}; }

  Expected<Bos> olustur(const std::string& kol) override {
    bson_t* komut = BCON_NEW("create", BCON_UTF8(kol.c_str()));
    auto r = komutCalistir(komut, "create " + kol, 48);  // NamespaceExists: already there
    bson_destroy(komut);
    return r;
  }

  Expected<Bos> sil(const std::string& kol) override {
    bson_t* komut = BCON_NEW("drop", BCON_UTF8(kol.c_str()));
    auto r = komutCalistir(komut, "drop " + kol, 26);  // NamespaceNotFound: nothing to drop
    bson_destroy(komut);
    return r;
  }

  Expected<Bos> indexOlustur(const std::string& kol, const std::vector<IndexBilgi>& indexler) override {
    if (indexler.empty()) return Bos{};
    NorvelListe tanimlar;
    for (const auto& i : indexler) {
      // An option is sent when it is set. `sayimli` belongs to the embedded store and is not sent.
      NorvelMap t{{"key", i.anahtarlar}, {"name", i.ad}};
      if (i.tekil) t.ekleSona("unique", true);
      if (i.ttlSaniye) t.ekleSona("expireAfterSeconds", *i.ttlSaniye);
      if (i.kismiFiltre) t.ekleSona("partialFilterExpression", *i.kismiFiltre);
      tanimlar.push_back(std::move(t));
    }
    // The command's name must be the first key of the document, so the order here matters.
    const std::string komut = norvel::BsonYaz(NorvelMap{{"createIndexes", kol}, {"indexes", std::move(tanimlar)}});
    BsonGorunum k(komut);
    return komutCalistir(k.get(), "createIndexes " + kol, 0);
  }

  Expected<Bos> ekle(const std::string& kol, std::vector<std::string>& belgeler) override {
    // libmongoc wants an array of pointers. The views are held through unique_ptr so that the
    // growing vector does not move a bson_t whose address is already in `isaretler`. Both must
    // live until the insert returns, as must the strings in `belgeler`.
    std::vector<std::unique_ptr<BsonGorunum>> gorunumler;
    auto isaretler = std::make_unique<const bson_t*[]>(belgeler.size());
    for (std::size_t i = 0; i < belgeler.size(); ++i) {
      gorunumler.push_back(std::make_unique<BsonGorunum>(belgeler[i]));
      if (!gorunumler.back()->gecerli()) return hata("collection " + kol + ": a document is not valid BSON");
      isaretler[i] = gorunumler.back()->get();
    }
    MongoKolPtr k = koleksiyon(kol);
    BsonCikti yanit;
    bson_error_t e;
    // The insert is ordered by default: it stops at the first failure, and the documents before it
    // are already stored. A retry of the same batch would then meet them as duplicates, which is
    // why tasi() looks it up again first.
    if (!mongoc_collection_insert_many(k.get(), isaretler.get(), belgeler.size(), nullptr, yanit.get(), &e)) {
      return mongoHatasi("insert into " + kol, e);
    }
    return Bos{};
  }

 private:
  MongoKolPtr koleksiyon(const std::string& kol) {
    return MongoKolPtr(mongoc_client_get_collection(istemci_.get(), vtAd_.c_str(), kol.c_str()));
  }

  // `zararsizKod` is the one server code that counts as success: 48 for create, 26 for drop. With
  // 0, every failure is reported.
  Expected<Bos> komutCalistir(const bson_t* komut, const std::string& ne, int zararsizKod) {
    BsonCikti yanit;
    bson_error_t e;
    if (!mongoc_database_write_command_with_opts(vt_.get(), komut, nullptr, yanit.get(), &e)) {
      if (zararsizKod != 0 && static_cast<int>(e.code) == zararsizKod) return Bos{};
      return mongoHatasi(ne, e);
    }
    return Bos{};
  }

  // tara and bul both read through here; the first passes an empty filter, the second an _id list.
  // An error from `f` ends the read at once.
  Expected<Bos> bulVeVer(const std::string& kol, const bson_t* filtre,
                         const std::function<Expected<Bos>(std::vector<std::string>&)>& f) {
    MongoKolPtr k = koleksiyon(kol);
    bson_t* secenek = BCON_NEW("batchSize", BCON_INT32(static_cast<std::int32_t>(kParti)));
    MongoImlecPtr im(mongoc_collection_find_with_opts(k.get(), filtre, secenek, nullptr));
    bson_destroy(secenek);
    std::vector<std::string> grup;
    std::size_t grupBayt = 0;
    const bson_t* b = nullptr;
    while (mongoc_cursor_next(im.get(), &b)) {
      grup.push_back(bayt(b));
      grupBayt += b->len;
      // Either limit closes the batch. Documents of 5,000,000 bytes reach 15,000,000 after three
      // and 20,000,000 after four, so the fourth passes 16,777,216 and the four go out together.
      if (grup.size() >= kParti || grupBayt >= kPartiBayt) {
        auto r = f(grup);
        if (!r) return r;
        grup.clear();
        grupBayt = 0;
      }
    }
    bson_error_t e;
    // Tested before the last batch is given out, so a broken read ends in an error and its
    // remainder is not processed.
    if (mongoc_cursor_error(im.get(), &e)) return mongoHatasi("find " + kol, e);
    if (!grup.empty()) return f(grup);
    return Bos{};
  }

  std::string uriMetni_, vtAd_;
  // The handles are destroyed in reverse order, the database first and then the client it came
  // from.
  MongoUriPtr uri_;
  MongoIstemciPtr istemci_;
  MongoVtPtr vt_;
};

// ------------------------------------------------------------------ the move

// A source must hold the database: a mistyped name or directory would
// otherwise "move" nothing and succeed.
Expected<std::unique_ptr<Uc>> ucAc(const std::string& uri, const std::string& vt, bool kaynak) {
  if (uri.rfind("gomulu:", 0) == 0) {
    auto u = std::make_unique<GomuluUc>(uri.substr(7), vt);
    auto r = u->ac(kaynak);
    if (!r) return std::move(r).error();
    if (kaynak && !u->var()) return hata("there is no database " + vt + " (" + vt + ".sqlite) in " + uri.substr(7));
    return std::unique_ptr<Uc>(std::move(u));
  }
  // tasi() has run gecerliUc on the text, so what is not embedded is a MongoDB URI. A database
  // that does not exist there lists no collections, and tasi() refuses that itself.
  auto u = std::make_unique<MongoUc>(uri, vt);
  auto r = u->ac();
  if (!r) return std::move(r).error();
  return std::unique_ptr<Uc>(std::move(u));
}

// The same index for both stores: keys in order with the same directions,
// and the same options. The embedded store's counted flag is its own and
// does not make another index.
bool ayniIndex(const IndexBilgi& a, const IndexBilgi& b) {
  if (a.anahtarlar.size() != b.anahtarlar.size()) return false;
  auto ia = a.anahtarlar.begin();
  auto ib = b.anahtarlar.begin();
  for (; ia != a.anahtarlar.end(); ++ia, ++ib) {
    if (ia->first != ib->first) return false;
    auto na = ia->second.sayi(), nb = ib->second.sayi();
    if (na && nb) {
      // Just the sign matters: 1 as an integer and 1.0 as a double are the same direction, 1 and
      // -1 are not. Kinds such as "text" or "hashed" are not numbers and must be equal.
      if ((*na < 0) != (*nb < 0)) return false;
    } else if (!(ia->second == ib->second)) {
      return false;
    }
  }
  return a.tekil == b.tekil && a.ttlSaniye == b.ttlSaniye && a.kismiFiltre == b.kismiFiltre;
}

struct Plan {
  std::string ad;
  std::vector<IndexBilgi> indexler;
  std::int64_t kaynakSayisi = 0;
  std::int64_t hedefSayisi = 0;  // before the move
  bool hedefteVar = false;
};

}  // namespace

bool gecerliUc(const std::string& uri) {
  if (uri.rfind("gomulu:", 0) == 0) return uri.size() > 7;
  return uri.rfind("mongodb://", 0) == 0 || uri.rfind("mongodb+srv://", 0) == 0;
}

// Runs in two parts: planning reads both ends and fills `planlar`, then each plan is written,
// counted and given its last indexes. A run that stopped half-way can be repeated without
// `ustuneYaz`: what already arrived matches an unchanged source and the rest is added.
Expected<TasimaOzeti> tasi(const TasimaSecenek& s, const TasimaIlerleme& ilerleme) {
  if (!gecerliUc(s.kaynak)) return hata("the source is neither gomulu:<directory> nor mongodb://...: " + s.kaynak);
  if (!gecerliUc(s.hedef)) return hata("the target is neither gomulu:<directory> nor mongodb://...: " + s.hedef);
  if (s.kaynak.rfind("gomulu:", 0) == 0 && s.hedef.rfind("gomulu:", 0) == 0) {
    std::error_code e1, e2;
    // weakly_canonical resolves links and "..", and accepts a path that does not exist yet, as a
    // new target's may not: with a plain directory a, /veri/a/../b equals /veri/b. If either path
    // cannot be resolved, the comparison is skipped.
    auto a = std::filesystem::weakly_canonical(s.kaynak.substr(7), e1);
    auto b = std::filesystem::weakly_canonical(s.hedef.substr(7), e2);
    if (!e1 && !e2 && a == b) return hata("the source and the target are the same store");
  } else if (s.kaynak == s.hedef) {
    return hata("the source and the target are the same store");
  }
  auto kaynak = ucAc(s.kaynak, s.veritabani, true);
  if (!kaynak) return hata("source: " + kaynak.error().mesaj);
  auto hedef = ucAc(s.hedef, s.veritabani, false);
  if (!hedef) return hata("target: " + hedef.error().mesaj);
  Uc& k = **kaynak;
  Uc& h = **hedef;

  // Everything that could refuse the move, before the first write.
  auto adlar = k.koleksiyonlar();
  if (!adlar) return hata("source: " + adlar.error().mesaj);
  if (adlar->empty()) return hata("source: the database " + s.veritabani + " holds no collections");
  auto hedefAdlari = h.koleksiyonlar();
  if (!hedefAdlari) return hata("target: " + hedefAdlari.error().mesaj);
  std::vector<Plan> planlar;
  std::int64_t toplam = 0;
  for (const auto& ad : *adlar) {
    Plan p;
    p.ad = ad;
    auto ix = k.indexler(ad);
    if (!ix) return hata("source: " + ix.error().mesaj);
    p.indexler = std::move(*ix);
    auto n = k.say(ad);
    if (!n) return hata("source: " + n.error().mesaj);
    p.kaynakSayisi = *n;
    toplam += *n;
    p.hedefteVar = std::find(hedefAdlari->begin(), hedefAdlari->end(), ad) != hedefAdlari->end();
    // With `ustuneYaz` the target's collection is dropped later, so its indexes and documents are
    // not compared.
    if (p.hedefteVar && !s.ustuneYaz) {
      auto hix = h.indexler(ad);
      if (!hix) return hata("target: " + hix.error().mesaj);
      for (const auto& i : p.indexler) {
        for (const auto& t : *hix) {
          // An index is in the way when it shares the name or the keys but differs otherwise:
          // tarih_1 unique on one side and not on the other stops the move. A target index that
          // shares neither is left alone.
          const bool ayniAd = t.ad == i.ad;
          const bool ayniAnahtar = t.anahtarlar == i.anahtarlar;
          if ((ayniAd || ayniAnahtar) && !ayniIndex(i, t)) {
            return hata("the target's collection " + ad + " has an index " + t.ad +
                        " that differs from the source's index " + i.ad + " (use --ustune-yaz to replace it)");
          }
        }
      }
      auto hn = h.say(ad);
      if (!hn) return hata("target: " + hn.error().mesaj);
      p.hedefSayisi = *hn;
      // More documents than the source means that at least one is foreign, and the counts show it
      // without a scan.
      if (p.hedefSayisi > p.kaynakSayisi) {
        return hata("the target's collection " + ad + " holds documents the source does not (" +
                    std::to_string(p.hedefSayisi) + " documents against the source's " +
                    std::to_string(p.kaynakSayisi) + "; use --ustune-yaz to replace the target's collections)");
      }
      // Every document of the target must be one of the source's, byte for
      // byte: then the copy below only adds what is missing.
      auto r = h.tara(ad, [&](std::vector<std::string>& grup) -> Expected<Bos> {
        std::vector<NorvelDeger> idler;
        for (const auto& b : grup) {
          auto id = idOku(b);
          if (!id) return std::move(id).error();
          idler.push_back(std::move(*id));
        }
        auto eslesen = k.bul(ad, idler);
        if (!eslesen) return std::move(eslesen).error();
        // Whole documents are compared, so one with a known _id and a changed field is refused as
        // well.
        std::set<std::string> kume(eslesen->begin(), eslesen->end());
        for (std::size_t i = 0; i < grup.size(); ++i) {
          if (!kume.count(grup[i])) {
            return hata("the target's collection " + ad + " holds a document the source does not: _id " +
                        idMetni(idler[i]) + " (use --ustune-yaz to replace the target's collections)");
          }
        }
        return Bos{};
      });
      if (!r) return std::move(r).error();
    }
    planlar.push_back(std::move(p));
  }

  // The first step that may change the target; the refusals of the planning have all returned by
  // now.
  auto b = h.yazmayaBasla();
  if (!b) return hata("target: " + b.error().mesaj);
  TasimaOzeti ozet;
  std::int64_t yapilan = 0;
  if (ilerleme) ilerleme(0, toplam);
  for (const auto& p : planlar) {
    // True when the target has nothing to compare with: to be replaced, absent, or empty at
    // planning. Batches then go straight to the insert without a look-up.
    const bool bastan = s.ustuneYaz || !p.hedefteVar || p.hedefSayisi == 0;
    if (s.ustuneYaz && p.hedefteVar) {
      auto r = h.sil(p.ad);
      if (!r) return hata("target: " + r.error().mesaj);
    }
    // Done even when the source's collection has no documents, so empty collections arrive too.
    auto o = h.olustur(p.ad);
    if (!o) return hata("target: " + o.error().mesaj);
    // Time-to-live indexes come last: the target's monitor would otherwise
    // delete expired documents before they are counted.
    std::vector<IndexBilgi> once, sonra;
    for (const auto& i : p.indexler) (i.ttlSaniye ? sonra : once).push_back(i);
    auto ix = h.indexOlustur(p.ad, once);
    if (!ix) return hata("target: collection " + p.ad + ": " + ix.error().mesaj);
    // Leaves in `grup` the documents the target does not hold yet; one it
    // holds otherwise stops the move.
    auto eksikler = [&](std::vector<std::string>& grup) -> Expected<Bos> {
      std::vector<NorvelDeger> idler;
      for (const auto& d : grup) {
        auto id = idOku(d);
        if (!id) return std::move(id).error();
        idler.push_back(std::move(*id));
      }
      auto var = h.bul(p.ad, idler);
      if (!var) return hata("target: " + var.error().mesaj);
      std::set<std::string> kume(var->begin(), var->end());
      if (kume.size() != var->size()) return hata("target: collection " + p.ad + " holds an _id twice");
      std::size_t ayni = 0;
      // `++ayni` runs just for a document found in the target and is never 0 there, so it counts
      // the erased documents without changing the condition.
      std::erase_if(grup, [&](const std::string& d) { return kume.count(d) > 0 && ++ayni; });
      // Each document found must have matched one of the batch. With five in the batch and three
      // found, three matches leave two to insert; two matches mean that one has the same _id with
      // other bytes.
      if (ayni != var->size()) {
        return hata("the target's collection " + p.ad + " holds a document the source holds otherwise");
      }
      return Bos{};
    };
    auto r = k.tara(p.ad, [&](std::vector<std::string>& grup) -> Expected<Bos> {
      // Taken before eksikler shrinks the batch, so the progress counts documents already in the
      // target as done.
      const std::size_t n = grup.size();
      for (const auto& d : grup) ozet.bayt += static_cast<std::int64_t>(d.size());
      if (!bastan) {
        auto e = eksikler(grup);
        if (!e) return e;
      }
      // A duplicate _id here is a write that landed after the look-up (the
      // server may still be finishing the batch of a killed earlier run):
      // the batch is looked up again, waiting longer each time (about ten
      // seconds in all).
      for (int deneme = 0; !grup.empty(); ++deneme) {
        auto e = h.ekle(p.ad, grup);
        if (e) {
          ozet.yazilan += static_cast<std::int64_t>(grup.size());
          break;
        }
        if (e.error().mongoKodu != 11000 || deneme == 8) return hata("target: " + e.error().mesaj);
        // The shift stops at 4: 100, 200, 400 and 800 ms, then 1600 ms four times, 7.9 seconds of
        // sleep over eight retries.
        std::this_thread::sleep_for(std::chrono::milliseconds(100 << std::min(deneme, 4)));
        // Needed even when `bastan` skipped the first look-up: it drops what has arrived
        // meanwhile, and an empty batch ends the loop.
        auto yeniden = eksikler(grup);
        if (!yeniden) return yeniden;
      }
      yapilan += static_cast<std::int64_t>(n);
      if (ilerleme) ilerleme(yapilan, toplam);
      return Bos{};
    });
    if (!r) return std::move(r).error();
    auto hn = h.say(p.ad);
    if (!hn) return hata("target: " + hn.error().mesaj);
    // Counted again instead of using the plan's number, because a MongoDB source can change during
    // the copy.
    auto kn = k.say(p.ad);
    if (!kn) return hata("source: " + kn.error().mesaj);
    if (*hn != *kn) {
      return hata("collection " + p.ad + ": the target holds " + std::to_string(*hn) + " documents, the source " +
                  std::to_string(*kn));
    }
    // Reached when the counts agree, so expiry cannot disturb the comparison.
    ix = h.indexOlustur(p.ad, sonra);
    if (!ix) return hata("target: collection " + p.ad + ": " + ix.error().mesaj);
    ++ozet.koleksiyon;
    ozet.belge += *kn;
  }
  return ozet;
}

}  // namespace yonetim
