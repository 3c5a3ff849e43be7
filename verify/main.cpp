// doorward: the door program. Run by the BBS while a caller logs on:
//
//   doorward CONFIG [LOCAL | IRQ]
//
// Exit code 0 when the caller passed or was not asked, 1 when the caller
// failed or the run could not be completed, 2 without CONFIG.
#include <cstdlib>

#include "pc/host/host_machine.h"
#include "verify/run.h"

int main(int argc, char** argv) {
    pc::boot_host_machine();
    std::exit(doorward_run(argc, argv));
}
