// The socket side of the wire server: one thread per connection, blocking
// reads of whole messages. Enough for a local store and its tools; the work
// of a request happens in KomutIsleyici.

#include <boost/asio.hpp>

#include <cstdio>
#include <memory>
#include <thread>

#include "depo/tel/tel.h"

namespace depo::tel {

namespace {

namespace asio = boost::asio;

template <class Soket>
void baglantiyiIsle(Soket soket, KomutIsleyici& isleyici) {
  boost::system::error_code hk;
  std::string mesaj;
  const std::int32_t baglanti = isleyici.baglantiAc();
  for (;;) {
    unsigned char baslik[4];
    asio::read(soket, asio::buffer(baslik), hk);
    if (hk) return;
    const std::int32_t uzunluk = static_cast<std::int32_t>(baslik[0] | (baslik[1] << 8) | (baslik[2] << 16) |
                                                           (static_cast<std::uint32_t>(baslik[3]) << 24));
    // A length outside the protocol's bounds ends the connection before any
    // memory is taken for it.
    if (uzunluk < 16 || uzunluk > kAzamiMesaj) return;
    mesaj.assign(reinterpret_cast<const char*>(baslik), 4);
    mesaj.resize(static_cast<std::size_t>(uzunluk));
    asio::read(soket, asio::buffer(mesaj.data() + 4, mesaj.size() - 4), hk);
    if (hk) return;
    auto cevap = isleyici.mesajIsle(mesaj, baglanti);
    if (!cevap) return;
    if (*cevap) {
      asio::write(soket, asio::buffer(**cevap), hk);
      if (hk) return;
    }
  }
}

template <class Kabul>
void kabulDongusu(Kabul& kabulcu, KomutIsleyici& isleyici) {
  for (;;) {
    boost::system::error_code hk;
    auto soket = kabulcu.accept(hk);
    if (hk) continue;
    std::thread([s = std::move(soket), &isleyici]() mutable { baglantiyiIsle(std::move(s), isleyici); }).detach();
  }
}

}  // namespace

std::string sun(const SunucuAyar& ayar, const std::function<void(int port)>& hazir) {
  // Both live for the whole process: detached connection threads use them
  // until it ends.
  static auto* io = new asio::io_context;
  static auto* isleyici = new KomutIsleyici(ayar.dizin, ayar.depoSecenek);

  std::unique_ptr<asio::local::stream_protocol::acceptor> unixKabul;
  if (!ayar.soket.empty()) {
    ::unlink(ayar.soket.c_str());
    boost::system::error_code hk;
    unixKabul = std::make_unique<asio::local::stream_protocol::acceptor>(*io);
    unixKabul->open(asio::local::stream_protocol(), hk);
    if (!hk) unixKabul->bind(asio::local::stream_protocol::endpoint(ayar.soket), hk);
    if (!hk) unixKabul->listen(asio::socket_base::max_listen_connections, hk);
    if (hk) return "cannot listen on " + ayar.soket + ": " + hk.message();
  }
  std::unique_ptr<asio::ip::tcp::acceptor> tcpKabul;
  int port = 0;
  if (ayar.port > 0 || ayar.soket.empty()) {
    boost::system::error_code hk;
    asio::ip::tcp::endpoint uc(asio::ip::make_address_v4("127.0.0.1"), static_cast<unsigned short>(ayar.port));
    tcpKabul = std::make_unique<asio::ip::tcp::acceptor>(*io);
    tcpKabul->open(uc.protocol(), hk);
    if (!hk) tcpKabul->set_option(asio::socket_base::reuse_address(true), hk);
    if (!hk) tcpKabul->bind(uc, hk);
    if (!hk) tcpKabul->listen(asio::socket_base::max_listen_connections, hk);
    if (hk) return "cannot listen on 127.0.0.1:" + std::to_string(ayar.port) + ": " + hk.message();
    port = tcpKabul->local_endpoint().port();
  }
  if (hazir) hazir(port);
  if (unixKabul && tcpKabul) {
    std::thread([&] { kabulDongusu(*unixKabul, *isleyici); }).detach();
    kabulDongusu(*tcpKabul, *isleyici);
  } else if (tcpKabul) {
    kabulDongusu(*tcpKabul, *isleyici);
  } else {
    kabulDongusu(*unixKabul, *isleyici);
  }
  return {};
}

}  // namespace depo::tel
