#pragma once
// For tests: norvel-depo run as a child process on a store directory of its
// own, on a free loopback port, so that the libmongoc driver has a MongoDB
// endpoint in every build. The process is killed and its directory removed
// when the object goes.

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

namespace depo_test {

class DepoSureci {
 public:
  // `yol`: the norvel-depo executable; `onek`: the name of its temporary
  // directory before the random part.
  DepoSureci(const std::string& yol, const std::string& onek) {
    dizin_ = (std::filesystem::temp_directory_path() / (onek + "XXXXXX")).string();
    if (::mkdtemp(dizin_.data()) == nullptr) {
      hata_ = "gecici dizin olusturulamadi";
      dizin_.clear();
      return;
    }
    int boru[2];
    if (::pipe(boru) != 0) {
      hata_ = "pipe basarisiz";
      return;
    }
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(boru[1], STDOUT_FILENO);
      ::close(boru[0]);
      ::close(boru[1]);
      ::execl(yol.c_str(), yol.c_str(), "--dizin", dizin_.c_str(), "--port", "0", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(boru[1]);
    // norvel-depo prints "port <n>" once it accepts connections.
    std::string satir;
    pollfd p{boru[0], POLLIN, 0};
    while (satir.find('\n') == std::string::npos && ::poll(&p, 1, 30000) > 0) {
      char tampon[64];
      ssize_t n = ::read(boru[0], tampon, sizeof tampon);
      if (n <= 0) break;
      satir.append(tampon, static_cast<std::size_t>(n));
    }
    ::close(boru[0]);
    if (std::sscanf(satir.c_str(), "port %d", &port_) != 1) hata_ = "norvel-depo baslamadi: " + satir;
  }
  ~DepoSureci() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (!dizin_.empty()) std::filesystem::remove_all(dizin_);
  }
  DepoSureci(const DepoSureci&) = delete;
  DepoSureci& operator=(const DepoSureci&) = delete;

  // Empty once the server accepts connections; else why it did not start.
  const std::string& hata() const noexcept { return hata_; }
  int port() const noexcept { return port_; }
  std::string uri() const { return "mongodb://127.0.0.1:" + std::to_string(port_) + "/"; }

 private:
  std::string dizin_;
  pid_t pid_ = -1;
  int port_ = 0;
  std::string hata_;
};

}  // namespace depo_test
