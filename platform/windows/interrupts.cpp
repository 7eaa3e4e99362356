// Console events on Windows: the default handler ends the process as it always does;
// nothing the run made needs removing first.
#include "platform/interrupts.h"

void end_cleanly_on_interrupt() {}
