// INT 21h (DOS), INT 2Fh (multiplex) and INT 15h (system services): the
// functions the program uses, answered from the host and the machine's
// configuration. Other modules add functions through the register calls.
#include <array>
#include <map>

#include "pc/bios.h"
#include "pc/dos.h"
#include "pc/dos_files.h"
#include "pc/machine.h"
#include "pc/machine_internal.h"

namespace pc {
namespace {

struct DosState {
    std::array<InterruptService, 256> functions{};
    std::map<uint16_t, InterruptService> multiplex;
};

DosState dos;

constexpr uint8_t kInvalidFunction = 0x01;

void fail(Regs& r, uint8_t error) {
    r.carry = true;
    r.ax = error;
}

// The windows answers that mean "no enhanced-mode Windows".
bool windows_present() {
    const uint8_t answer = machine_config().windows_answer;
    return answer != 0x00 && answer != 0x80 && answer != 0x01 && answer != 0x02;
}

void get_date(Regs& r) {
    const LocalTime t = host().local_time();
    r.cx = static_cast<uint16_t>(t.year);
    r.set_dh(static_cast<uint8_t>(t.month));
    r.set_dl(static_cast<uint8_t>(t.day));
    r.set_al(static_cast<uint8_t>(t.weekday));
}

// Setting the date is refused (the host's clock is not ours to set), except
// that DESQview answers its installation check through this call.
void set_date(Regs& r) {
    if (r.al() == 0x01 && r.cx == 0x4445 && r.dx == 0x5351 && machine_config().desqview) {
        r.set_al(0x00);
        r.bx = 0x0252;  // DESQview 2.82
        return;
    }
    r.set_al(0xFF);
}

void get_time(Regs& r) {
    const LocalTime t = host().local_time();
    r.set_ch(static_cast<uint8_t>(t.hour));
    r.set_cl(static_cast<uint8_t>(t.minute));
    r.set_dh(static_cast<uint8_t>(t.second));
    r.set_dl(static_cast<uint8_t>(t.hundredths));
}

void get_version(Regs& r) {
    r.set_al(machine_config().dos_major);
    r.set_ah(machine_config().dos_minor);
    r.bx = 0;
    r.cx = 0;
}

void set_vector(Regs& r) {
    setvect(r.al(), FarPtr{r.ds, r.dx});
}

void get_vector(Regs& r) {
    const FarPtr v = getvect(r.al());
    r.es = v.segment;
    r.bx = v.offset;
}

void dos_service(Regs& r) {
    r.carry = false;
    const InterruptService& function = dos.functions[r.ah()];
    if (function) {
        function(r);
    } else {
        fail(r, kInvalidFunction);
    }
}

void multiplex_service(Regs& r) {
    auto found = dos.multiplex.find(r.ax);
    if (found != dos.multiplex.end()) found->second(r);
}

void windows_check(Regs& r) {
    r.set_al(machine_config().windows_answer);
}

// Releasing the time slice is the host's idle wait.
void windows_release(Regs& r) {
    idle_wait();
    if (windows_present()) r.set_al(0x00);
}

void share_check(Regs& r) {
    r.set_al(machine_config().share_installed ? 0xFF : 0x00);
}

// INT 15h: DESQview's API calls (begin critical, pause, end critical).
void system_service(Regs& r) {
    if (!machine_config().desqview) {
        r.carry = true;
        r.set_ah(0x86);  // function not supported
        return;
    }
    r.carry = false;
    if (r.ax == 0x1000) idle_wait();
}

}  // namespace

void register_dos_function(uint8_t function, InterruptService service) {
    dos.functions[function] = std::move(service);
}

void register_multiplex_function(uint16_t ax, InterruptService service) {
    dos.multiplex[ax] = std::move(service);
}

DosTime dos_gettime() {
    Regs r;
    r.set_ah(0x2C);
    intr(kIntDos, r);
    return DosTime{r.ch(), r.cl(), r.dh(), r.dl()};
}

DosDate dos_getdate() {
    Regs r;
    r.set_ah(0x2A);
    intr(kIntDos, r);
    return DosDate{r.cx, r.dh(), r.dl(), r.al()};
}

namespace detail {

void install_dos_services() {
    // Emptied in place: a fresh table would build and destroy 256 services.
    for (InterruptService& function : dos.functions) function = nullptr;
    dos.multiplex.clear();
    register_dos_function(0x25, set_vector);
    register_dos_function(0x2A, get_date);
    register_dos_function(0x2B, set_date);
    register_dos_function(0x2C, get_time);
    register_dos_function(0x30, get_version);
    register_dos_function(0x35, get_vector);
    install_dos_file_services();
    install_dos_process_services();
    register_multiplex_function(0x1000, share_check);
    register_multiplex_function(0x1600, windows_check);
    register_multiplex_function(0x1680, windows_release);
    setvect(kIntDos, install_code(dos_service));
    setvect(kIntMultiplex, install_code(multiplex_service));
    setvect(kIntSystem, install_code(system_service));
}

}  // namespace detail
}  // namespace pc
