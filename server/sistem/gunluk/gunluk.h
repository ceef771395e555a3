#pragma once
// Log lines on standard error, each prefixed with the local date and time
// ("2025/03/07 14:05:09 ") and ended by a newline. One write per line, so
// lines of concurrent threads never interleave.

#include <string_view>

namespace gunluk {

void Yaz(std::string_view satir);
// The line as it is, without the date (a line that is a record of its own,
// such as the access log's JSON), in one write.
void SatirYaz(std::string_view satir);

// Logs the line and ends the process with the status (1 for a fatal start-up
// failure, 2 for an abnormal end).
[[noreturn]] void Olumcul(std::string_view satir, int cikisKodu = 1);

}  // namespace gunluk
