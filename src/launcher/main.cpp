#include "launcher/desktop.hpp"
#include "platform/process.hpp"

int main(int argc, char** argv) {
  // Request threads may still run: end without global teardown.
  platform::end_process(desktop_main(argc, argv));
}
