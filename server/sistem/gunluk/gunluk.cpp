#include "sistem/gunluk/gunluk.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>

namespace gunluk {

namespace {
void tamYaz(const std::string& tam) {
  // write(2) on the descriptor: no stdio buffering between the threads.
  const char* p = tam.data();
  std::size_t kalan = tam.size();
  while (kalan > 0) {
    ssize_t yazilan = ::write(STDERR_FILENO, p, kalan);
    if (yazilan <= 0) break;
    p += yazilan;
    kalan -= static_cast<std::size_t>(yazilan);
  }
}
}  // namespace

void Yaz(std::string_view satir) {
  std::time_t t = std::time(nullptr);
  std::tm yerel{};
  localtime_r(&t, &yerel);
  char onek[32];
  std::size_t n = std::strftime(onek, sizeof onek, "%Y/%m/%d %H:%M:%S ", &yerel);
  std::string tam(onek, n);
  tam.append(satir);
  tam.push_back('\n');
  tamYaz(tam);
}

void SatirYaz(std::string_view satir) {
  std::string tam(satir);
  tam.push_back('\n');
  tamYaz(tam);
}

void Olumcul(std::string_view satir, int cikisKodu) {
  Yaz(satir);
  std::fflush(stdout);
  std::_Exit(cikisKodu);
}

}  // namespace gunluk
