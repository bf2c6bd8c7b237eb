// HalvexServer: the card-access controller service.
#include <string>
#include <vector>

#include "platform/Signals.h"
#include "service/ServiceApplication.h"

int main(int argc, char** argv) {
  // Before any thread starts: the control signals are taken by the service
  // thread alone.
  halvex::BlockAllSignals();
  const std::vector<std::string> args(argv + 1, argv + argc);
  return halvex::RunServiceApplication(args);
}
