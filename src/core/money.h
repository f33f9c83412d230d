// Money helpers. Amounts are doubles in the currency's main unit with two decimals (the
// second unit is the kobo).
#pragma once

namespace zentrel {

// Rounds to two decimals in two steps, both half away from zero: first to millionths (which
// removes binary representation error, so 1.005 and 2.675 round up as written), then to
// kobo.
double RoundKobo(double amount);

// Money comparisons allow one kobo of difference.
constexpr double kMoneyTolerance = 0.01;

}  // namespace zentrel
