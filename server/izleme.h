#pragma once
// Running as a service: the store's figures for the metrics, and the
// orderly stop on SIGTERM or SIGINT.

#include <chrono>

#include "sistem/web/web.h"

namespace izleme {

// The embedded store's figures (commits, writes per commit, checkpoints,
// file and log sizes), read at each scrape; nothing with another driver.
void DepoToplayicisiEkle();

// Blocks SIGTERM and SIGINT in this thread and in every thread created from
// it later: call first in main, before any thread starts.
void SinyalleriEngelle();

// Starts the thread that waits for SIGTERM or SIGINT. The first begins the
// orderly stop of `app` (at most `sure`), then every open database file is
// checkpointed in full, and the process exits 0, also when the time ran
// out; each step is logged. A second signal during the stop exits at once
// with status 1.
void KapanisiBekle(web::App& app, std::chrono::seconds sure);

}  // namespace izleme
