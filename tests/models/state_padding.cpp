// Must not compile (CTest model_state_refuses_padding): an entry of the
// UART's transmit log has padding after its two bytes, which would make two
// equal states save as different bytes.
#include "state.h"
#include "uart.h"

void save_padded(sim::StateWriter &w) { w.put(sim::Uart::TxByte{}); }
