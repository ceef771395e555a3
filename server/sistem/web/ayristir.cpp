// Text parsers for what arrives in a request: targets, percent-encoding,
// form bodies, multipart bodies and cookies. All of them work on views of the
// request's own copies and allocate at most in proportion to their input.

#include <algorithm>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sistem/web/internal/cekirdek.h"
#include "sistem/web/web.h"

namespace web {

std::string HtmlKacis(std::string_view metin) {
  std::string cikti;
  cikti.reserve(metin.size());
  for (char c : metin) {
    switch (c) {
      case '&': cikti += "&amp;"; break;
      case '<': cikti += "&lt;"; break;
      case '>': cikti += "&gt;"; break;
      case '"': cikti += "&#34;"; break;
      case '\'': cikti += "&#39;"; break;
      default: cikti.push_back(c);
    }
  }
  return cikti;
}

}  // namespace web

namespace web::internal {

namespace {

char kucuk(char c) noexcept { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

int onaltilik(char c) noexcept {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Splits `s` at the first `ayrac`: returns the part before it and leaves the
// rest (after it) in `s`; the whole text when there is none.
std::string_view bol(std::string_view& s, char ayrac) noexcept {
  std::size_t i = s.find(ayrac);
  std::string_view bas = s.substr(0, i);
  s = (i == std::string_view::npos) ? std::string_view() : s.substr(i + 1);
  return bas;
}

constexpr std::size_t kParcaBaslikSiniri = 16 * 1024;
constexpr std::size_t kAzamiParca = 10'000;
// RFC 2046: a boundary has 1 to 70 characters.
constexpr std::size_t kAzamiSinir = 70;

}  // namespace

bool KucukBuyukEsit(std::string_view a, std::string_view b) noexcept {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (kucuk(a[i]) != kucuk(b[i])) return false;
  }
  return true;
}

std::string KucukHarf(std::string_view s) {
  std::string c(s);
  for (char& ch : c) ch = kucuk(ch);
  return c;
}

std::string_view Kirp(std::string_view s) noexcept {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

std::string_view YolKismi(std::string_view hedef) noexcept {
  // Absolute form: skip scheme and authority; the path starts at the next '/'.
  std::size_t sema = hedef.find("://");
  if (sema != std::string_view::npos && sema < hedef.find_first_of("/?")) {
    std::string_view kalan = hedef.substr(sema + 3);
    std::size_t yol = kalan.find_first_of("/?");
    if (yol == std::string_view::npos) return "/";
    if (kalan[yol] == '?') return "/";
    hedef = kalan.substr(yol);
  }
  return hedef.substr(0, hedef.find('?'));
}

std::string_view SorguKismi(std::string_view hedef) noexcept {
  std::size_t i = hedef.find('?');
  if (i == std::string_view::npos) return {};
  std::string_view sorgu = hedef.substr(i + 1);
  return sorgu.substr(0, sorgu.find('#'));
}

std::string UrlCoz(std::string_view s, bool artiBosluk) {
  std::string c;
  c.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    char ch = s[i];
    if (ch == '%' && i + 2 < s.size()) {
      int y = onaltilik(s[i + 1]);
      int d = onaltilik(s[i + 2]);
      if (y >= 0 && d >= 0) {
        c.push_back(static_cast<char>(y * 16 + d));
        i += 2;
        continue;
      }
    }
    c.push_back(artiBosluk && ch == '+' ? ' ' : ch);
  }
  return c;
}

std::optional<std::string> FormAlaniBul(std::string_view metin, std::string_view anahtar) {
  while (!metin.empty()) {
    std::string_view cift = bol(metin, '&');
    if (cift.empty()) continue;
    std::size_t esit = cift.find('=');
    std::string_view ad = cift.substr(0, esit);
    std::string_view deger = esit == std::string_view::npos ? std::string_view() : cift.substr(esit + 1);
    if (UrlCoz(ad, true) == anahtar) return UrlCoz(deger, true);
  }
  return std::nullopt;
}

std::string MedyaTuru(std::string_view icerikTuru) {
  return KucukHarf(Kirp(icerikTuru.substr(0, icerikTuru.find(';'))));
}

std::optional<std::string> BaslikParametresi(std::string_view deger, std::string_view ad) {
  std::size_t i = deger.find(';');
  if (i == std::string_view::npos) return std::nullopt;
  std::string_view kalan = deger.substr(i + 1);
  while (!kalan.empty()) {
    // Skip separators and white space before the parameter name.
    while (!kalan.empty() && (kalan.front() == ' ' || kalan.front() == '\t' || kalan.front() == ';')) {
      kalan.remove_prefix(1);
    }
    std::size_t esit = kalan.find('=');
    if (esit == std::string_view::npos) return std::nullopt;
    std::string_view pAd = Kirp(kalan.substr(0, esit));
    kalan.remove_prefix(esit + 1);
    kalan = Kirp(kalan);
    std::string pDeger;
    if (!kalan.empty() && kalan.front() == '"') {
      std::size_t j = 1;
      bool kapandi = false;
      for (; j < kalan.size(); ++j) {
        char c = kalan[j];
        if (c == '\\' && j + 1 < kalan.size()) {
          pDeger.push_back(kalan[++j]);
        } else if (c == '"') {
          kapandi = true;
          ++j;
          break;
        } else {
          pDeger.push_back(c);
        }
      }
      if (!kapandi) return std::nullopt;
      kalan.remove_prefix(j);
      std::size_t son = kalan.find(';');
      kalan = son == std::string_view::npos ? std::string_view() : kalan.substr(son + 1);
    } else {
      pDeger = std::string(Kirp(bol(kalan, ';')));
    }
    if (KucukBuyukEsit(pAd, ad)) return pDeger;
  }
  return std::nullopt;
}

std::optional<std::vector<FormParcasi>> CokParcaliAyristir(std::string_view sinir,
                                                           std::string_view govde) {
  if (sinir.empty() || sinir.size() > kAzamiSinir) return std::nullopt;
  const std::string ayrac = "--" + std::string(sinir);

  // A delimiter counts only at the start of a line and when followed by "--"
  // (the close delimiter) or by optional padding and the end of the line;
  // "--sinirX" inside a part's content is content.
  auto ayracSonu = [&](std::size_t konum, bool& kapanis) -> std::optional<std::size_t> {
    std::size_t p = konum + ayrac.size();
    if (govde.substr(p, 2) == "--") {
      kapanis = true;
      return p + 2;
    }
    while (p < govde.size() && (govde[p] == ' ' || govde[p] == '\t')) ++p;
    if (govde.substr(p, 2) == "\r\n") return p + 2;
    if (govde.substr(p, 1) == "\n") return p + 1;
    return std::nullopt;
  };

  // The opening delimiter; anything before it is preamble.
  std::size_t konum = 0;
  std::size_t icerik = 0;
  bool kapanis = false;
  for (;;) {
    konum = govde.find(ayrac, konum);
    if (konum == std::string_view::npos) return std::nullopt;
    if (konum == 0 || govde[konum - 1] == '\n') {
      auto son = ayracSonu(konum, kapanis);
      if (son) {
        icerik = *son;
        break;
      }
    }
    ++konum;
  }

  std::vector<FormParcasi> parcalar;
  while (!kapanis) {
    if (parcalar.size() >= kAzamiParca) return std::nullopt;
    // The headers of each part, up to the blank line, looked for only within the header
    // limit: an unbounded search per part would make the parse quadratic.
    std::size_t baslikSonu = std::string_view::npos;
    std::size_t govdeBasi = 0;
    if (govde.substr(icerik, 2) == "\r\n") {
      baslikSonu = icerik;  // no headers at all
      govdeBasi = icerik + 2;
    } else if (govde.substr(icerik, 1) == "\n") {
      baslikSonu = icerik;
      govdeBasi = icerik + 1;
    } else {
      const std::size_t pencereSonu = std::min(govde.size(), icerik + kParcaBaslikSiniri + 3);
      for (std::size_t nl = govde.find('\n', icerik); nl < pencereSonu; nl = govde.find('\n', nl + 1)) {
        if (govde.substr(nl + 1, 2) == "\r\n") {
          baslikSonu = nl + 1;
          govdeBasi = nl + 3;
          break;
        }
        if (govde.substr(nl + 1, 1) == "\n") {
          baslikSonu = nl + 1;
          govdeBasi = nl + 2;
          break;
        }
      }
      if (baslikSonu == std::string_view::npos) return std::nullopt;
    }
    if (baslikSonu - icerik > kParcaBaslikSiniri) return std::nullopt;

    std::string_view basliklar = govde.substr(icerik, baslikSonu - icerik);
    std::optional<std::string> ad;
    bool dosya = false;
    while (!basliklar.empty()) {
      std::string_view satir = bol(basliklar, '\n');
      if (!satir.empty() && satir.back() == '\r') satir.remove_suffix(1);
      if (satir.empty()) continue;
      std::size_t ikiNokta = satir.find(':');
      if (ikiNokta == std::string_view::npos) return std::nullopt;
      if (!KucukBuyukEsit(Kirp(satir.substr(0, ikiNokta)), "content-disposition")) continue;
      std::string_view deger = Kirp(satir.substr(ikiNokta + 1));
      if (MedyaTuru(deger) != "form-data") continue;
      ad = BaslikParametresi(deger, "name");
      dosya = BaslikParametresi(deger, "filename").has_value();
    }

    // The part's content ends before the line break that precedes the next
    // delimiter.
    std::size_t ara = govdeBasi;
    std::size_t sonraki;
    for (;;) {
      std::size_t aday = govde.find(ayrac, ara);
      if (aday == std::string_view::npos) return std::nullopt;
      if (aday > govdeBasi - 1 && govde[aday - 1] == '\n') {
        auto son = ayracSonu(aday, kapanis);
        if (son) {
          std::size_t icerikSonu = aday - 1;
          if (icerikSonu > govdeBasi && govde[icerikSonu - 1] == '\r') --icerikSonu;
          if (icerikSonu < govdeBasi) icerikSonu = govdeBasi;
          if (ad && !dosya) {
            parcalar.push_back(FormParcasi{*ad, govde.substr(govdeBasi, icerikSonu - govdeBasi)});
          }
          sonraki = *son;
          break;
        }
      }
      ara = aday + 1;
    }
    icerik = sonraki;
  }
  return parcalar;
}

bool AktarimKodlamasiKabul(const std::vector<std::string_view>& kodlamalar, bool uzunlukVar) {
  if (kodlamalar.empty()) return true;
  if (uzunlukVar) return false;
  bool parcaliSonda = false;
  for (std::string_view satir : kodlamalar) {
    while (!satir.empty()) {
      std::string_view kodlama = Kirp(bol(satir, ','));
      if (kodlama.empty()) continue;
      // Codings with parameters (";q=...") are not framed as chunked by the
      // parser that reads the body, so none is accepted at all.
      if (kodlama.find(';') != std::string_view::npos) return false;
      // chunked may be applied once, and only as the last coding.
      if (parcaliSonda) return false;
      parcaliSonda = KucukBuyukEsit(kodlama, "chunked");
    }
  }
  return parcaliSonda;
}

std::optional<std::string> CerezBul(std::string_view cerezBasligi, std::string_view ad) {
  while (!cerezBasligi.empty()) {
    std::string_view cift = Kirp(bol(cerezBasligi, ';'));
    if (cift.empty()) continue;
    std::size_t esit = cift.find('=');
    std::string_view cAd = esit == std::string_view::npos ? std::string_view() : Kirp(cift.substr(0, esit));
    std::string_view cDeger = esit == std::string_view::npos ? cift : Kirp(cift.substr(esit + 1));
    if (cAd != ad) continue;
    if (cDeger.size() >= 2 && cDeger.front() == '"' && cDeger.back() == '"') {
      cDeger = cDeger.substr(1, cDeger.size() - 2);
    }
    return std::string(cDeger);
  }
  return std::nullopt;
}

}  // namespace web::internal
