#include <cstdio>
#include <cstdlib>

#include "launcher/desktop.hpp"

int main(int argc, char** argv) {
  int status = desktop_main(argc, argv);
  // Request threads may still run: end without global teardown.
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(status);
}
