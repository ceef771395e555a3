// Load and soak driver: many keep-alive HTTPS connections, each signed in as
// one of a few users, run a weighted mix of the finance API (list, get, add,
// update, delete, sync push and pull, aggregate, login) against a running
// server, optionally beside thousands of idle TLS connections. Every interval
// it prints throughput, latency percentiles, errors and the server's resident
// memory; at the end a table per operation and the memory curve.
//
//   norvel_yuk --port=P [--pid=PID] [--sure=1800] [--baglanti=32]
//              [--kullanici=16] [--bosta=0] [--aralik=10] [--tohum=2000]
//              [--agirlik=w1,...,w9]   (weights in the order of kIslemAdi)
//
// Exit status 1 when any request failed (a status other than the one the
// operation answers with, or a broken connection).

#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <map>
#include <mutex>
#include <random>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "norvel_map/json.h"
#include "tests/ortak/test_sunucu.h"

namespace {

using norvel::NorvelDeger;
using norvel::NorvelListe;
using norvel::NorvelMap;
using Saat = std::chrono::steady_clock;

// The values index kIslemAdi, kVarsayilanAgirlik, Ayar::agirlik and the histogram arrays of Olcum,
// so a new operation goes before kIslemSayisi and needs an entry in the name and weight tables at
// the same position.
enum Islem { kListele, kGetir, kEkle, kGuncelle, kSil, kPush, kPull, kAggregate, kGiris, kIslemSayisi };
constexpr std::array<const char*, kIslemSayisi> kIslemAdi = {
    "kayit/listele", "kayit/getir", "kayit/ekle", "kayit/guncelle", "kayit/sil",
    "senkron/push",  "senkron/pull", "kayit/aggregate", "giris-yap"};
// Out of 1,000 steps: reads dominate, writes and sync are steady, logins
// rare; adds (direct and through a push) outweigh deletes by 3.5 %, so the
// systems grow slowly, as in real use.
constexpr std::array<int, kIslemSayisi> kVarsayilanAgirlik = {250, 330, 15, 130, 10, 30, 150, 75, 10};

// The int fields are filled by ayarOku through pointers, and the defaults are repeated in the
// usage text that main prints. Worker threads hold a reference to this object, so it must not
// change once they run.
struct Ayar {
  int port = 0;
  int pid = 0;
  int sure = 1800;     // seconds of mixed load
  int baglanti = 32;   // working keep-alive connections, one thread each
  int kullanici = 16;  // users (each with its own system) shared by the connections
  int bosta = 0;       // idle TLS connections held open during the run
  int aralik = 10;     // seconds between report lines
  int tohum = 2000;    // records per system before the run
  std::array<int, kIslemSayisi> agirlik = kVarsayilanAgirlik;
};

// --- latency histogram: logarithmic buckets, 1/16 of an octave wide ---

class Histogram {
 public:
  // The bucket is the integer part of 16 * log2(x). For 1000 µs that is 9.966 * 16 = 159.45, so
  // bucket 159, whose upper edge is 2^(160/16) = 1024 µs.
  void ekle(double mikrosaniye) {
    // Below 1 µs the logarithm would be negative and could not become an index, so such values go
    // to bucket 0. The sum still takes the unclamped value.
    const double x = std::max(1.0, mikrosaniye);
    const auto i = std::min<std::size_t>(kKova - 1, static_cast<std::size_t>(std::log2(x) * 16));
    ++kovalar_[i];
    ++sayi_;
    toplam_ += mikrosaniye;
  }
  // Adding bucket by bucket loses nothing, because every histogram has the same edges. Percentiles
  // must come from such a merged histogram, as percentiles of the parts cannot be averaged.
  void birlestir(const Histogram& h) {
    for (std::size_t i = 0; i < kKova; ++i) kovalar_[i] += h.kovalar_[i];
    sayi_ += h.sayi_;
    toplam_ += h.toplam_;
  }
  std::uint64_t sayi() const { return sayi_; }
  // This mean is exact, as it comes from the running sum and not from the buckets. It is 0 when
  // nothing was recorded.
  double ortalama() const { return sayi_ ? toplam_ / static_cast<double>(sayi_) : 0; }
  // Upper edge of the bucket holding the q-quantile, in microseconds.
  double yuzdelik(double q) const {
    if (sayi_ == 0) return 0;
    // The rank is rounded up: with 5 samples and q = 0.5 it is ceil(2.5) = 3, the third smallest.
    // With q = 1 it is the last sample, so a reported maximum is also a bucket edge and can lie up
    // to about 4.4 % above the real one.
    const auto hedef = static_cast<std::uint64_t>(std::ceil(q * static_cast<double>(sayi_)));
    std::uint64_t birikim = 0;
    for (std::size_t i = 0; i < kKova; ++i) {
      birikim += kovalar_[i];
      if (birikim >= hedef) return std::exp2(static_cast<double>(i + 1) / 16);
    }
    return std::exp2(static_cast<double>(kKova) / 16);
  }

 private:
  static constexpr std::size_t kKova = 16 * 34;  // up to ~4.7 hours
  std::array<std::uint64_t, kKova> kovalar_{};
  std::uint64_t sayi_ = 0;
  double toplam_ = 0;
};

// Shared by the worker threads and the reporting loop in main. While workers run, the fields are
// touched under kilit; after the join main reads them without it.
struct Olcum {
  std::mutex kilit;
  std::array<Histogram, kIslemSayisi> aralikta{};  // since the last report line
  std::array<Histogram, kIslemSayisi> toplam{};
  std::uint64_t hatalar = 0;
  std::uint64_t araliktaHata = 0;
  std::string ilkHata;

  // Each success goes into two histograms, because the interval one is emptied at every report
  // line while the total must last until the final table.
  void kaydet(Islem islem, double us) {
    std::lock_guard k(kilit);
    aralikta[islem].ekle(us);
    toplam[islem].ekle(us);
  }
  void hata(Islem islem, const std::string& metin) {
    std::lock_guard k(kilit);
    ++hatalar;
    ++araliktaHata;
    // The first failure is kept and later ones are just counted, since a broken server tends to
    // repeat the same message. The text is cut to 300 bytes.
    if (ilkHata.empty()) ilkHata = std::string(kIslemAdi[islem]) + ": " + metin.substr(0, 300);
  }
};

struct Kullanici {
  std::string ad;
  std::string sistemId;
};

// Sign-up in kullanicilariHazirla and the login in calis must send the same password, so both take
// it from here.
const std::string kParola = "yuk-parolasi";

// One request: the parsed envelope, or an error text when the status is not
// the expected one.
struct Cevap {
  bool tamam = false;
  NorvelMap zarf;
  std::string hata;
};

// A wrong status or a body that is not an object comes back as an error text with tamam still
// false. Exceptions from the client pass through: olc catches them during load, while in set-up
// they reach main.
Cevap gonder(norvel_test::Istemci& istemci, const std::string& yol, const NorvelMap& govde, int beklenen) {
  Cevap c;
  norvel_test::Yanit y = istemci.post(yol, norvel::JsonYaz(NorvelDeger(govde)));
  if (y.durum != beklenen) {
    // The status and the start of the body go into the text, so the one error printed at the end
    // shows what the server answered.
    c.hata = std::to_string(y.durum) + " " + y.govde.substr(0, 200);
    return c;
  }
  NorvelDeger d = y.json();
  if (!d.map()) {
    c.hata = "zarf bir nesne degil";
    return c;
  }
  c.zarf = std::move(*d.map());
  c.tamam = true;
  return c;
}

// The result points into the envelope held by c, so keep c alive while using it. It is null when
// the field is missing or is not an object, and metin accepts that null.
const NorvelMap* sonuc(const Cevap& c) {
  const NorvelDeger* s = c.zarf.bul("sonuc");
  return s ? s->map() : nullptr;
}

// A null map, a missing key and a value that is not a string all give the empty string. Callers
// therefore test just for empty before they store an id or a time.
std::string metin(const NorvelMap* m, std::string_view anahtar) {
  if (!m) return {};
  const NorvelDeger* d = m->bul(anahtar);
  return d && d->metin() ? *d->metin() : std::string();
}

// Amounts run from 0.00 to 999.99 and the description from 0 to 199 characters, so documents
// differ in size. The generator is passed by reference and moves on by three draws per call.
NorvelMap kayitVerisi(std::mt19937_64& r) {
  return NorvelMap{{"ad", "kayit " + std::to_string(r() % 100000)},
                   {"tutar", static_cast<double>(r() % 100000) / 100},
                   {"aciklama", std::string(r() % 200, 'a')}};
}

constexpr std::array<const char*, 4> kTurler = {"hesap", "fatura", "kayit", "etiket"};

// --- one working connection ---

void calis(const Ayar& ayar, const Kullanici& k, int sira, Olcum& olcum, const std::atomic<bool>& dur) {
  // The seed depends on the connection number alone, so connections draw different sequences and a
  // connection draws the same numbers in each run. Adding 1 keeps connection 0 from getting seed
  // 0.
  std::mt19937_64 r(0x9e3779b97f4a7c15ULL * static_cast<unsigned>(sira + 1));
  norvel_test::Istemci istemci("127.0.0.1", ayar.port);
  std::vector<std::string> tohumlar;    // the system's seed records, shared by its connections
  std::vector<std::string> eklenenler;  // records this connection added; only these are deleted
  std::vector<std::string> senkronIdler;
  std::string sonSenkron;
  std::uint64_t senkronSayac = 0;

  // Every request of a worker goes through here: it times the call, turns exceptions into an error
  // text, and books the outcome once, either as a latency or as an error.
  auto olc = [&](Islem islem, const std::string& yol, const NorvelMap& govde, int beklenen) {
    const auto bas = Saat::now();
    Cevap c;
    try {
      c = gonder(istemci, yol, govde, beklenen);
    } catch (const std::exception& e) {
      c.hata = e.what();
      // A fresh connection with the same session cookie.
      auto cerezler = istemci.cerezler();
      // The cookies were copied on the line above, because replacing the client discards its own.
      // Putting them back lets the worker go on without a new login.
      istemci = norvel_test::Istemci("127.0.0.1", ayar.port);
      istemci.cerezler() = std::move(cerezler);
    }
    // After an exception this span also covers the reconnect, but it is recorded for successes
    // alone, so failures do not distort the percentiles.
    const double us = std::chrono::duration<double, std::micro>(Saat::now() - bas).count();
    if (c.tamam) {
      olcum.kaydet(islem, us);
    } else {
      olcum.hata(islem, c.hata);
    }
    return c;
  };
  auto girisYap = [&] {
    return olc(kGiris, "/finans/giris-yap", NorvelMap{{"kullaniciAdi", k.ad}, {"parola", kParola}}, 200);
  };
  // The login comes first because the requests below rely on its session cookie. It counts in the
  // statistics like the logins of the mixed load.
  girisYap();
  {
    // Up to 200 existing records become targets for gets and updates. If this request fails the
    // list stays empty and the loop works with the records it adds itself.
    Cevap c = olc(kListele, "/finans/kayit/listele", NorvelMap{{"sistemId", k.sistemId}, {"limit", 200.0}}, 200);
    if (const NorvelMap* s = sonuc(c)) {
      if (const NorvelDeger* l = s->bul("kayitlar"); l && l->liste()) {
        for (const auto& kayit : *l->liste()) tohumlar.push_back(metin(kayit.map(), "_id"));
      }
    }
  }

  int toplamAgirlik = 0;
  for (int a : ayar.agirlik) toplamAgirlik += a;
  // Relaxed order is enough, since the flag carries no other data; joining the threads is what
  // makes their results visible to main. The flag is read between steps, so a request under way is
  // finished first.
  while (!dur.load(std::memory_order_relaxed)) {
    // The draw lies in 0 to toplamAgirlik - 1. ayarOku rejects weights that add up to 0, which
    // would make this a division by zero.
    int secim = static_cast<int>(r() % static_cast<unsigned>(toplamAgirlik));
    // The next line walks the weights and subtracts each one passed. With the defaults a draw of
    // 600 becomes 350, then 20, then 5, which is below 130, so islem is 3, kGuncelle. An operation
    // with weight 0 is passed over for every draw.
    int islem = 0;
    while (secim >= ayar.agirlik[islem]) secim -= ayar.agirlik[islem++];
    // The two lists are drawn from as if they were one. With 200 seeds and 5 added records, draw
    // 203 means eklenenler[3].
    const std::size_t havuz = tohumlar.size() + eklenenler.size();
    const std::size_t secilen = havuz ? r() % havuz : 0;
    // With an empty pool a fixed id of 24 hex digits is sent, so neither list is indexed.
    const std::string rastgeleId = havuz == 0 ? std::string("65a1b2c3d4e5f60718293a4b")
                                   : secilen < tohumlar.size() ? tohumlar[secilen]
                                                               : eklenenler[secilen - tohumlar.size()];
    switch (static_cast<Islem>(islem)) {
      case kListele:
        olc(kListele, "/finans/kayit/listele", NorvelMap{{"sistemId", k.sistemId}, {"limit", 50.0}}, 200);
        break;
      case kGetir:
        olc(kGetir, "/finans/kayit/getir", NorvelMap{{"_id", rastgeleId}, {"sistemId", k.sistemId}}, 200);
        break;
      case kEkle: {
        Cevap c = olc(kEkle, "/finans/kayit/ekle",
                      NorvelMap{{"tur", kTurler[r() % kTurler.size()]}, {"sistemId", k.sistemId}, {"veri", kayitVerisi(r)}},
                      201);
        // A failed add has no id in its reply and leaves the list unchanged, so later steps do not
        // ask for a record that was not confirmed.
        if (std::string id = metin(sonuc(c), "_id"); !id.empty()) eklenenler.push_back(id);
        break;
      }
      case kGuncelle:
        olc(kGuncelle, "/finans/kayit/guncelle",
            NorvelMap{{"_id", rastgeleId}, {"sistemId", k.sistemId}, {"veri", kayitVerisi(r)}}, 200);
        break;
      case kSil:
        // Only records this connection added, so the others' gets stay valid.
        if (eklenenler.size() > 10) {
          // Picks one of the ten newest. With 11 entries the index runs from 1 to 10, so the size
          // check above keeps it in range.
          const std::size_t i = eklenenler.size() - 1 - r() % 10;
          olc(kSil, "/finans/kayit/sil", NorvelMap{{"_id", eklenenler[i]}, {"sistemId", k.sistemId}}, 200);
          // The id leaves the list whatever the server answered, so a deleted record is not drawn
          // again by this connection.
          eklenenler.erase(eklenenler.begin() + static_cast<std::ptrdiff_t>(i));
        }
        break;
      case kPush: {
        NorvelListe degisiklikler;
        // Connections of one user push into the same system, so the connection number is part of
        // the id. The counter advances even when a push fails, which keeps an id from being used
        // for two different records.
        const std::string yeni = "yuk-" + std::to_string(sira) + "-" + std::to_string(senkronSayac++);
        degisiklikler.push_back(
            NorvelMap{{"islem", "ekle"}, {"_senkronId", yeni}, {"tur", "fatura"}, {"veri", kayitVerisi(r)}});
        // The update needs a record that an earlier push created, so the first push carries the
        // add alone and later ones carry two changes.
        if (!senkronIdler.empty()) {
          degisiklikler.push_back(NorvelMap{{"islem", "guncelle"},
                                            {"_senkronId", senkronIdler[r() % senkronIdler.size()]},
                                            {"veri", kayitVerisi(r)}});
        }
        Cevap c = olc(kPush, "/finans/senkron/push",
                      NorvelMap{{"sistemId", k.sistemId}, {"degisiklikler", std::move(degisiklikler)}}, 200);
        // Remembered after success only, because a later push names these ids in its updates.
        if (c.tamam) senkronIdler.push_back(yeni);
        break;
      }
      case kPull: {
        NorvelMap govde{{"sistemId", k.sistemId}, {"limit", 500.0}};
        // The first pull sends no time and so sets no lower bound; later ones ask from the time
        // the server gave last.
        if (!sonSenkron.empty()) govde.ayarla("sonSenkronZamani", sonSenkron);
        Cevap c = olc(kPull, "/finans/senkron/pull", govde, 200);
        // The time comes from the server's reply, so the clock of this machine plays no part. If a
        // pull fails, the old time stays and the next pull covers that span again.
        if (std::string z = metin(sonuc(c), "sunucuZamani"); !z.empty()) sonSenkron = z;
        break;
      }
      case kAggregate:
        // The pipeline drops records marked _silindi, then groups by tur. Summing the constant 1.0
        // counts the records of a group, and the second sum adds up their amounts.
        olc(kAggregate, "/finans/kayit/aggregate",
            NorvelMap{{"sistemId", k.sistemId},
                      {"aggregate",
                       NorvelListe{NorvelMap{{"$match", NorvelMap{{"_silindi", NorvelMap{{"$ne", true}}}}}},
                                   NorvelMap{{"$group", NorvelMap{{"_id", "$tur"},
                                                                  {"adet", NorvelMap{{"$sum", 1.0}}},
                                                                  {"tutar", NorvelMap{{"$sum", "$veri.tutar"}}}}}}}}},
            200);
        break;
      case kGiris:
        girisYap();
        break;
      // Not an operation: the draw is smaller than the sum of the weights, so the walk above stops
      // before this value.
      case kIslemSayisi:
        break;
    }
  }
}

// --- set-up: users with a system of seed records ---

std::vector<Kullanici> kullanicilariHazirla(const Ayar& ayar) {
  std::vector<Kullanici> kullanicilar;
  // Process id and clock make the user names differ between runs, so a second run against the same
  // server does not collide with existing accounts.
  const std::string onek = "yuk" + std::to_string(::getpid()) + "x" +
                           std::to_string(Saat::now().time_since_epoch().count() % 1000000);
  // A fixed seed gives the same record contents in each run with the same settings, which keeps
  // runs comparable.
  std::mt19937_64 r(7);
  for (int i = 0; i < ayar.kullanici; ++i) {
    // A new client per user keeps the sessions apart. The bulk add below uses the client that
    // signed up, with no login in between.
    norvel_test::Istemci istemci("127.0.0.1", ayar.port);
    Kullanici k;
    k.ad = onek + "k" + std::to_string(i);
    Cevap c = gonder(istemci, "/finans/uye-ol",
                     NorvelMap{{"ad", "Yuk"}, {"kullaniciAdi", k.ad}, {"eposta", k.ad + "@ornek.com"},
                               {"parola", kParola}, {"parolaTekrar", kParola}},
                     201);
    // Without all its users the load would not be the one asked for, so the first failure ends the
    // set-up and main exits with 1.
    if (!c.tamam) throw std::runtime_error("uye-ol: " + c.hata);
    k.sistemId = metin(sonuc(c), "sistemId");
    NorvelListe kayitlar;
    for (int j = 0; j < ayar.tohum; ++j) {
      // The kinds take turns, so 2000 records give 500 of each of the four.
      kayitlar.push_back(NorvelMap{{"tur", kTurler[j % kTurler.size()]}, {"sistemId", k.sistemId}, {"veri", kayitVerisi(r)}});
    }
    // With --tohum=0 there is nothing to send and the request is left out.
    if (!kayitlar.empty()) {
      c = gonder(istemci, "/finans/kayit/toplu-ekle", NorvelMap{{"kayitlar", std::move(kayitlar)}}, 201);
      if (!c.tamam) throw std::runtime_error("toplu-ekle: " + c.hata);
    }
    kullanicilar.push_back(std::move(k));
  }
  return kullanicilar;
}

// --- idle connections: TLS handshake done, then silence ---

class BostaBaglantilar {
 public:
  ~BostaBaglantilar() {
    for (auto& [ssl, fd] : baglantilar_) {
      // SSL_set_fd does not hand the descriptor over, so SSL_free leaves it open and it is closed
      // separately.
      SSL_free(ssl);
      ::close(fd);
    }
    if (ctx_) SSL_CTX_free(ctx_);
  }
  // Opens up to `n`; returns how many are open.
  std::size_t ac(int port, int n) {
    // Expects one call per object, as it creates the shared context that the destructor frees. Any
    // failure below ends the loop and keeps the connections opened so far; main compares the count
    // with the wanted one.
    ctx_ = SSL_CTX_new(TLS_client_method());
    if (!ctx_) return 0;
    // Certificate checking is off, so a test server with a self-signed certificate can be used.
    SSL_CTX_set_verify(ctx_, SSL_VERIFY_NONE, nullptr);
    for (int i = 0; i < n; ++i) {
      const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
      if (fd < 0) break;
      sockaddr_in adres{};
      adres.sin_family = AF_INET;
      adres.sin_port = htons(static_cast<std::uint16_t>(port));
      adres.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      if (::connect(fd, reinterpret_cast<sockaddr*>(&adres), sizeof adres) != 0) {
        ::close(fd);
        break;
      }
      SSL* ssl = SSL_new(ctx_);
      SSL_set_fd(ssl, fd);
      // The socket blocks, so this returns after the whole handshake. The connection therefore
      // costs the server its full TLS state, which is what the memory figure is meant to show.
      if (SSL_connect(ssl) != 1) {
        SSL_free(ssl);
        ::close(fd);
        break;
      }
      // From here the destructor owns both handles; the error paths above release them on their
      // own.
      baglantilar_.emplace_back(ssl, fd);
    }
    return baglantilar_.size();
  }
  // How many the server still holds open: a closed one reads end-of-file or
  // fails; an open one has nothing to read or only the session tickets that
  // TLS 1.3 sends after the handshake.
  std::size_t acikOlanlar() const {
    std::size_t n = 0;
    for (const auto& [ssl, fd] : baglantilar_) {
      char c;
      // Peeking leaves the bytes in the socket, so the check does not disturb the TLS stream, and
      // MSG_DONTWAIT keeps a silent connection from blocking the count.
      const ssize_t r = ::recv(fd, &c, 1, MSG_DONTWAIT | MSG_PEEK);
      if (r > 0 || (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))) ++n;
    }
    return n;
  }

 private:
  SSL_CTX* ctx_ = nullptr;
  std::vector<std::pair<SSL*, int>> baglantilar_;
};

// Gives 0 when no pid was set, or when the process is gone or its status cannot be read, so the
// load runs without memory figures.
double rssMb(int pid) {
  if (pid <= 0) return 0;
  std::ifstream f("/proc/" + std::to_string(pid) + "/status");
  std::string satir;
  while (std::getline(f, satir)) {
    // The kernel gives the value in kB. For "VmRSS: 204800 kB" the number after the six-character
    // label is parsed up to the unit, and 204800 / 1024 gives 200 MB.
    if (satir.rfind("VmRSS:", 0) == 0) return std::strtod(satir.c_str() + 6, nullptr) / 1024;
  }
  return 0;
}

// Writes straight into ayar, so after a false result some fields may already be changed; main then
// stops without using them.
bool ayarOku(int argc, char** argv, Ayar& ayar) {
  const std::map<std::string_view, int*> alanlar = {
      {"--port", &ayar.port},         {"--pid", &ayar.pid},       {"--sure", &ayar.sure},
      {"--baglanti", &ayar.baglanti}, {"--kullanici", &ayar.kullanici}, {"--bosta", &ayar.bosta},
      {"--aralik", &ayar.aralik},     {"--tohum", &ayar.tohum}};
  for (int i = 1; i < argc; ++i) {
    std::string_view a = argv[i];
    const std::size_t esit = a.find('=');
    // Handled before the table lookup, because its value is a list and the table maps a name to a
    // single int.
    if (a.substr(0, esit) == "--agirlik" && esit != std::string_view::npos) {
      // Nine weights in the order of the operation table.
      std::string_view kalan = a.substr(esit + 1);
      for (int j = 0; j < kIslemSayisi; ++j) {
        auto [son, hata] = std::from_chars(kalan.data(), kalan.data() + kalan.size(), ayar.agirlik[j]);
        if (hata != std::errc() || ayar.agirlik[j] < 0) return false;
        // Moves past the digits just read. From "250,330" this leaves ",330", and the comma is
        // removed below before the next number.
        kalan.remove_prefix(static_cast<std::size_t>(son - kalan.data()));
        if (j + 1 < kIslemSayisi) {
          if (kalan.empty() || kalan.front() != ',') return false;
          kalan.remove_prefix(1);
        }
      }
      // Anything left after the ninth number, such as a tenth weight, makes the whole option
      // invalid.
      if (!kalan.empty()) return false;
      continue;
    }
    auto it = alanlar.find(a.substr(0, esit));
    if (esit == std::string_view::npos || it == alanlar.end()) return false;
    std::string_view deger = a.substr(esit + 1);
    auto [son, hata] = std::from_chars(deger.data(), deger.data() + deger.size(), *it->second);
    // The number must fill the whole value: "10s", an empty value, one too large for int and a
    // negative one are all refused.
    if (hata != std::errc() || son != deger.data() + deger.size() || *it->second < 0) return false;
  }
  int toplam = 0;
  for (int a : ayar.agirlik) toplam += a;
  // The remaining options may be 0: no pid, no idle connections and no seed records are valid
  // choices.
  return ayar.port > 0 && ayar.baglanti > 0 && ayar.kullanici > 0 && ayar.aralik > 0 && toplam > 0;
}

}  // namespace

int main(int argc, char** argv) {
  Ayar ayar;
  if (!ayarOku(argc, argv, ayar)) {
    std::cerr << "kullanim: norvel_yuk --port=P [--pid=PID] [--sure=1800] [--baglanti=32] [--kullanici=16]"
                 " [--bosta=0] [--aralik=10] [--tohum=2000] [--agirlik=w1,...,w9]\n";
    return 2;
  }
  std::vector<Kullanici> kullanicilar;
  try {
    kullanicilar = kullanicilariHazirla(ayar);
  } catch (const std::exception& e) {
    std::cerr << "hazirlik basarisiz: " << e.what() << "\n";
    return 1;
  }
  std::printf("%d kullanici, sistem basina %d kayit; sunucu RSS %.1f MB\n", ayar.kullanici, ayar.tohum, rssMb(ayar.pid));

  // Declared here so that the idle connections stay open through the whole load and are closed
  // when main returns.
  BostaBaglantilar bosta;
  if (ayar.bosta > 0) {
    const auto bas = Saat::now();
    const std::size_t acilan = bosta.ac(ayar.port, ayar.bosta);
    std::printf("%zu bosta TLS baglantisi acildi (%.1f s); sunucu RSS %.1f MB\n", acilan,
                std::chrono::duration<double>(Saat::now() - bas).count(), rssMb(ayar.pid));
    // A smaller number would make the memory figures misleading, so the run ends before any load
    // starts.
    if (acilan < static_cast<std::size_t>(ayar.bosta)) {
      std::cerr << "yalnizca " << acilan << " bosta baglanti acilabildi (dosya tanitici siniri?)\n";
      return 1;
    }
  }
  // When output goes to a pipe or file it is buffered, and this makes the set-up lines visible
  // before the long run.
  std::fflush(stdout);

  Olcum olcum;
  std::atomic<bool> dur{false};
  std::vector<std::thread> isler;
  for (int i = 0; i < ayar.baglanti; ++i) {
    // Users are dealt out in turn: with 32 connections and 16 users, connections 0 and 16 share
    // user 0. The threads hold references, so kullanicilar must not change before the join.
    isler.emplace_back(calis, std::cref(ayar), std::cref(kullanicilar[static_cast<std::size_t>(i % ayar.kullanici)]), i,
                       std::ref(olcum), std::cref(dur));
  }

  std::printf("%8s %10s %9s %9s %9s %7s %9s\n", "sure_s", "istek/s", "p50_ms", "p99_ms", "max_ms", "hata", "rss_mb");
  std::vector<std::pair<int, double>> bellek;
  const auto baslangic = Saat::now();
  for (int gecen = ayar.aralik; gecen <= ayar.sure; gecen += ayar.aralik) {
    // Waiting for a point counted from the start, instead of sleeping a fixed time, keeps the time
    // spent printing from adding up over the run.
    std::this_thread::sleep_until(baslangic + std::chrono::seconds(gecen));
    Histogram h;
    std::uint64_t hata;
    {
      // The lock covers just the merge and the reset, which must happen together or a request
      // recorded in between would be lost. Reading /proc and printing wait until it is released,
      // so workers are not held up.
      std::lock_guard k(olcum.kilit);
      for (auto& a : olcum.aralikta) {
        h.birlestir(a);
        a = Histogram{};
      }
      hata = olcum.araliktaHata;
      olcum.araliktaHata = 0;
    }
    const double rss = rssMb(ayar.pid);
    bellek.emplace_back(gecen, rss);
    // The rate counts successful requests; failures appear in their own column. The histograms
    // hold microseconds, hence the division by 1000.
    std::printf("%8d %10.0f %9.2f %9.2f %9.2f %7llu %9.1f\n", gecen, static_cast<double>(h.sayi()) / ayar.aralik,
                h.yuzdelik(0.50) / 1000, h.yuzdelik(0.99) / 1000, h.yuzdelik(1.0) / 1000,
                static_cast<unsigned long long>(hata), rss);
    std::fflush(stdout);
  }
  dur = true;
  // Each worker finishes its current step first. After the join nothing writes to olcum, so the
  // lines below read it without the lock.
  for (auto& t : isler) t.join();

  std::printf("\n%-16s %10s %9s %9s %9s\n", "islem", "adet", "ort_ms", "p99_ms", "max_ms");
  Histogram hepsi;
  for (int i = 0; i < kIslemSayisi; ++i) {
    const Histogram& h = olcum.toplam[i];
    hepsi.birlestir(h);
    std::printf("%-16s %10llu %9.2f %9.2f %9.2f\n", kIslemAdi[i], static_cast<unsigned long long>(h.sayi()),
                h.ortalama() / 1000, h.yuzdelik(0.99) / 1000, h.yuzdelik(1.0) / 1000);
  }
  // Measured after the join, so the time includes the last requests, which the totals count as
  // well.
  const double saniye = std::chrono::duration<double>(Saat::now() - baslangic).count();
  std::printf("toplam %llu istek, %.0f istek/s, p99 %.2f ms, %llu hata\n", static_cast<unsigned long long>(hepsi.sayi()),
              static_cast<double>(hepsi.sayi()) / saniye, hepsi.yuzdelik(0.99) / 1000,
              static_cast<unsigned long long>(olcum.hatalar));
  // With 180 samples taken every 10 s, index 180 / 4 = 45 is the one at 460 s. Growth is measured
  // from there to the last sample: 200 MB to 210 MB prints +5.0%.
  if (!bellek.empty() && ayar.pid > 0) {
    // The curve after warm-up: the first quarter fills caches and pools.
    const auto& ceyrek = bellek[bellek.size() / 4];
    const auto& son = bellek.back();
    double enYuksek = 0;
    // The peak is taken over all samples, warm-up included, so it can lie above both ends of the
    // printed curve.
    for (const auto& [t, m] : bellek) enYuksek = std::max(enYuksek, m);
    std::printf("bellek: %.1f MB (%d s) -> %.1f MB (%d s), en yuksek %.1f MB, isinmadan sonra %+.1f%%\n", ceyrek.second,
                ceyrek.first, son.second, son.first, enYuksek, (son.second / ceyrek.second - 1) * 100);
  }
  if (ayar.bosta > 0) std::printf("bosta baglantilar: %zu/%d hala acik\n", bosta.acikOlanlar(), ayar.bosta);
  if (olcum.hatalar > 0) {
    std::printf("ilk hata: %s\n", olcum.ilkHata.c_str());
    return 1;
  }
  return 0;
}
