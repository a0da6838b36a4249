// Reads one arithmetic segment per line from stdin and prints the reply for
// each on its own line; used by compare.py to check against an independent
// decimal implementation.
#include <iostream>
#include <string>

#include "engine/arithmetic/arithmetic.h"

int main() {
  std::string line;
  while (std::getline(std::cin, line)) std::cout << tovix::arithmetic_reply(line) << '\n';
  return 0;
}
