// Panic recovery: an exception escaping the rest of the chain becomes an
// ordinary error with the exception's message, which the default error
// handler answers as a plain-text 500. No stack trace is printed.

#include <exception>

#include "sistem/web/web.h"

namespace web {

Isleyici Kurtar() {
  return [](Ctx& c) -> HataOpt {
    try {
      return c.Next();
    } catch (const std::exception& e) {
      return Hata{500, e.what()};
    } catch (...) {
      return Hata{500, "unknown panic"};
    }
  };
}

}  // namespace web
