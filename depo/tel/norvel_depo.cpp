// norvel-depo: serves a directory of the embedded store over the MongoDB wire
// protocol on the loopback interface, for the MongoDB driver and tools.
//
//   norvel-depo --dizin <directory> [--port <n>] [--soket <path>]
//
// With --port 0 the system picks a free port. The chosen port is printed on
// standard output as "port <n>" once the server accepts connections.

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>

#include "depo/tel/tel.h"

int main(int argc, char** argv) {
  depo::tel::SunucuAyar ayar;
  ayar.port = 27017;
  bool portVerildi = false;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto deger = [&]() -> std::string {
      if (i + 1 >= argc) {
        std::cerr << "norvel-depo: " << a << " bir deger bekliyor\n";
        std::exit(2);
      }
      return argv[++i];
    };
    if (a == "--dizin") {
      ayar.dizin = deger();
    } else if (a == "--port") {
      std::string p = deger();
      char* son = nullptr;
      long n = std::strtol(p.c_str(), &son, 10);
      if (p.empty() || *son != '\0' || n < 0 || n > 65535) {
        std::cerr << "norvel-depo: gecersiz port: " << p << "\n";
        return 2;
      }
      ayar.port = static_cast<int>(n);
      portVerildi = true;
    } else if (a == "--soket") {
      ayar.soket = deger();
    } else {
      std::cerr << "kullanim: norvel-depo --dizin <dizin> [--port <n>] [--soket <yol>]\n";
      return 2;
    }
  }
  if (ayar.dizin.empty()) {
    std::cerr << "kullanim: norvel-depo --dizin <dizin> [--port <n>] [--soket <yol>]\n";
    return 2;
  }
  if (!ayar.soket.empty() && !portVerildi) ayar.port = 0;
  // A port of 0 without a socket asks the system for a free port.
  if (ayar.soket.empty() && ayar.port == 0) ayar.port = 0;
  std::string hata = depo::tel::sun(ayar, [](int port) {
    std::printf("port %d\n", port);
    std::fflush(stdout);
  });
  std::cerr << "norvel-depo: " << hata << "\n";
  return 1;
}
