// The board's wiring between device models: what each model sees of the
// others. Kept apart from the core so that the board's layout reads in one place.
#include "machine.h"

namespace sim {

void Machine::connect_devices() {}

}  // namespace sim
