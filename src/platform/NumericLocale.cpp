#include "platform/NumericLocale.h"

#include <locale.h>

namespace halvex {

namespace {

locale_t CLocale() {
  // Created once and kept for the life of the process.
  static const locale_t c = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
  return c;
}

}  // namespace

CLocaleScope::CLocaleScope() : FPrevious(nullptr) {
  const locale_t c = CLocale();
  if (c != static_cast<locale_t>(nullptr)) FPrevious = uselocale(c);
}

CLocaleScope::~CLocaleScope() {
  if (FPrevious != nullptr) uselocale(static_cast<locale_t>(FPrevious));
}

}  // namespace halvex
