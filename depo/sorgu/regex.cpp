#include "depo/sorgu/internal/regex.h"

#include <string>

namespace depo::sorgu_ic {

namespace {

// PCRE's extended mode, which RE2 lacks: drop unescaped white space and
// comments outside character classes before RE2 sees the pattern.
std::string genisletilmisiSadelestir(std::string_view desen) {
  std::string cikti;
  cikti.reserve(desen.size());
  bool sinifta = false;
  for (std::size_t i = 0; i < desen.size(); ++i) {
    const char c = desen[i];
    if (c == '\\' && i + 1 < desen.size()) {
      cikti += c;
      cikti += desen[++i];
      continue;
    }
    if (sinifta) {
      if (c == ']') sinifta = false;
      cikti += c;
      continue;
    }
    if (c == '[') {
      sinifta = true;
      cikti += c;
      // A ']' right after '[' or '[^' is a literal member of the class.
      if (i + 1 < desen.size() && desen[i + 1] == '^') cikti += desen[++i];
      if (i + 1 < desen.size() && desen[i + 1] == ']') cikti += desen[++i];
      continue;
    }
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v') continue;
    if (c == '#') {
      while (i + 1 < desen.size() && desen[i + 1] != '\n') ++i;
      continue;
    }
    cikti += c;
  }
  return cikti;
}

}  // namespace

Expected<std::shared_ptr<const RE2>> regexDerle(std::string_view desen, std::string_view secenekler) {
  // MongoDB's own bound; it also keeps each compiled program small.
  constexpr std::size_t kAzamiDesen = 32764;
  if (desen.size() > kAzamiDesen) return gecersizHata("Regular expression is too long", 51091);
  if (desen.find('\0') != std::string_view::npos) {
    return gecersizHata("Regular expression cannot contain an embedded null byte", 51091);
  }
  std::string bayraklar;
  bool genis = false;
  for (const char c : secenekler) {
    switch (c) {
      case 'i':
      case 'm':
      case 's':
        if (bayraklar.find(c) == std::string::npos) bayraklar += c;
        break;
      case 'x': genis = true; break;
      case 'u': break;
      default: return gecersizHata(std::string("invalid flag in regex options: ") + c, 51108);
    }
  }
  std::string tam;
  if (!bayraklar.empty()) tam = "(?" + bayraklar + ")";
  tam += genis ? genisletilmisiSadelestir(desen) : std::string(desen);

  RE2::Options o;
  o.set_log_errors(false);
  // Program and DFA cache of one pattern stay within this budget (RE2 falls
  // back to its slower NFA rather than grow), so a filter with many patterns
  // costs bounded memory per pattern.
  o.set_max_mem(2 << 20);
  auto re = std::make_shared<const RE2>(tam, o);
  if (!re->ok()) return gecersizHata("Regular expression is invalid: " + re->error(), 51091);
  return std::shared_ptr<const RE2>(std::move(re));
}

}  // namespace depo::sorgu_ic
