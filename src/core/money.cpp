/*
 * Kobo rounding, where each step is std::round, rounding halves away from zero.
 */
#include "core/money.h"

#include <cmath>

namespace zentrel {

double RoundKobo(double amount) {
  const double micros = std::round(amount * 1000000.0);
  const double kobo = std::round(micros / 10000.0);
  return kobo / 100.0;
}

}  // namespace zentrel
