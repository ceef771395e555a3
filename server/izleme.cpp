/*
 * Ends the process in order on SIGTERM or SIGINT and feeds the embedded store's figures to the
 * metrics. Once the signals are blocked, one detached thread takes them with sigwait. The first
 * signal starts another thread that stops the app, checkpoints the store and exits, while the
 * waiting thread stays ready for a second signal. The metrics collector is separate from this and
 * only reads statistics.
 */
#include "izleme.h"

#include <pthread.h>
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "depo/depo.h"
#include "sistem/gunluk/gunluk.h"
#include "sistem/metrik/metrik.h"

namespace izleme {

namespace {

sigset_t kapanisSinyalleri() {
  sigset_t s;
  sigemptyset(&s);
  sigaddset(&s, SIGTERM);
  sigaddset(&s, SIGINT);
  return s;
}

const char* sinyalAdi(int s) { return s == SIGTERM ? "SIGTERM" : s == SIGINT ? "SIGINT" : "sinyal"; }

// How long the closing checkpoint waits for a reader still using a log: only
// requests that outlived the stop's time can still read.
constexpr int kCheckpointBeklemeMs = 2000;

// Does not return: it ends the process with status 0 even when requests were cut off or the
// checkpoint failed, which show only in the closing log line.
void kapan(web::App& app, std::chrono::seconds sure, int sinyal) {
  gunluk::Yaz(std::string("Kapanis basladi (") + sinyalAdi(sinyal) +
              "): yeni baglanti kabul edilmiyor, suren istekler en cok " + std::to_string(sure.count()) +
              " saniye bekleniyor");
  const web::KapanisSonucu sonuc = app.Kapat(sure);
  // Runs after Kapat, so that writes of requests that finished during the stop are covered too.
  auto kaydedilen = depo::HepsiniCheckpointle(kCheckpointBeklemeMs);
  std::string satir = "Kapanis tamamlandi: suren " + std::to_string(sonuc.suren) + " istegin " +
                      std::to_string(sonuc.biten) + " tanesi yanitlandi";
  if (!sonuc.zamanindaBitti) satir += "; sure doldu, bitmeyen istekler kesildi";
  if (!kaydedilen) satir += "; depo checkpoint hatasi: " + kaydedilen.error().mesaj;
  gunluk::Yaz(satir);
  // std::_Exit does not flush stdio buffers; output still held there would be lost.
  std::fflush(stdout);
  // Handlers that outlived the time may still run: no destructor may pull
  // their state away, so the process ends here. Every acknowledged write is
  // committed (and, after the checkpoint, in the database file).
  std::_Exit(0);
}

}  // namespace

void SinyalleriEngelle() {
  sigset_t s = kapanisSinyalleri();
  pthread_sigmask(SIG_BLOCK, &s, nullptr);
}

// The detached threads hold `app` by reference, so it must outlive them. The signals must already
// be blocked, or their default action could end the process before sigwait takes them.
void KapanisiBekle(web::App& app, std::chrono::seconds sure) {
  std::thread([&app, sure] {
    sigset_t s = kapanisSinyalleri();
    int sinyal = 0;
    if (sigwait(&s, &sinyal) != 0) return;
    // The stop runs on its own thread so that this one can wait again; `sinyal` is copied because
    // the next sigwait overwrites it.
    std::thread([&app, sure, sinyal] { kapan(app, sure, sinyal); }).detach();
    if (sigwait(&s, &sinyal) != 0) return;
    gunluk::Yaz(std::string("Kapanis sirasinda ikinci sinyal (") + sinyalAdi(sinyal) + "): hemen cikiliyor");
    std::fflush(stdout);
    std::_Exit(1);
  }).detach();
}

void DepoToplayicisiEkle() {
  metrik::ToplayiciEkle([](metrik::Yazici& y) {
    // One reading serves all the families below. The samples of a family belong together in the
    // output, hence a separate loop over the stores for each.
    const std::vector<depo::DepoIstatistik> hepsi = depo::Istatistikler();
    auto etiket = [](const depo::DepoIstatistik& s) {
      return std::vector<std::pair<std::string, std::string>>{{"database", s.ad}};
    };
    y.aile("norvel_depo_commits_total", "Transactions the embedded store committed.", metrik::Tur::counter);
    for (const auto& s : hepsi) y.ornek("norvel_depo_commits_total", etiket(s), static_cast<double>(s.commitSayisi));

    y.aile("norvel_depo_writes_per_commit", "Writes that one commit of the embedded store held (group commit).",
           metrik::Tur::histogram);
    for (const auto& s : hepsi) {
      // Histogram buckets are cumulative: group counts 3, 2 and 1 are written as 3, 5 and 6. An
      // index past the last bound is labelled +Inf, and the final total is also the _count sample.
      std::uint64_t birikim = 0;
      for (std::size_t i = 0; i < s.grupKovalari.size(); ++i) {
        birikim += s.grupKovalari[i];
        auto e = etiket(s);
        e.emplace_back("le", i < depo::DepoIstatistik::kGrupSinirlari.size()
                                 ? std::to_string(depo::DepoIstatistik::kGrupSinirlari[i])
                                 : std::string("+Inf"));
        y.ornek("norvel_depo_writes_per_commit_bucket", e, static_cast<double>(birikim));
      }
      y.ornek("norvel_depo_writes_per_commit_sum", etiket(s), static_cast<double>(s.yazmaSayisi));
      y.ornek("norvel_depo_writes_per_commit_count", etiket(s), static_cast<double>(birikim));
    }

    y.aile("norvel_depo_checkpoints_total", "Checkpoints of the write-ahead log into the database file.",
           metrik::Tur::counter);
    for (const auto& s : hepsi) {
      y.ornek("norvel_depo_checkpoints_total", etiket(s), static_cast<double>(s.checkpointSayisi));
    }
    y.aile("norvel_depo_checkpoint_seconds_total", "Time spent in checkpoints.", metrik::Tur::counter);
    for (const auto& s : hepsi) y.ornek("norvel_depo_checkpoint_seconds_total", etiket(s), s.checkpointSaniye);
    y.aile("norvel_depo_wal_bytes", "Size of the write-ahead log.", metrik::Tur::gauge);
    for (const auto& s : hepsi) y.ornek("norvel_depo_wal_bytes", etiket(s), static_cast<double>(s.gunlukBayt));
    y.aile("norvel_depo_file_bytes", "Size of the database file.", metrik::Tur::gauge);
    for (const auto& s : hepsi) y.ornek("norvel_depo_file_bytes", etiket(s), static_cast<double>(s.dosyaBayt));
  });
}

}  // namespace izleme
