// Words made of random syllables, capitalised ("Kaluzu", "Mofi"): names,
// companies and streets for the benchmarks' books, drawn from a seeded
// generator so a book is the same on every run and its names arrive in no
// key's order.
#pragma once

#include <string>

#include "tests/support/random.h"

namespace mvnbench {

inline const char* const kSyllables[26] = {"an", "be", "co", "da", "el", "fi", "go", "ha", "in",
                                           "jo", "ka", "lu", "mo", "ne", "or", "pa", "qu", "ri",
                                           "sa", "to", "ul", "vi", "wa", "xe", "yo", "zu"};

// Two to four syllables, the first letter upper case.
inline std::string RandomWord(mvntest::Random& random) {
  std::string w;
  int parts = 2 + static_cast<int>(random.Below(3));
  for (int i = 0; i < parts; ++i) w += kSyllables[random.Below(26)];
  w[0] = static_cast<char>(w[0] - 'a' + 'A');
  return w;
}

}  // namespace mvnbench
