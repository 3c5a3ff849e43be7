// The two 8259A interrupt controllers of an AT: the master at 20h/21h serves
// IRQ 0-7, the slave at A0h/A1h serves IRQ 8-15 and is cascaded on the
// master's IRQ 2. Requests are edge-triggered, priorities fully nested.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "pc/ports.h"

namespace pc {

inline constexpr uint16_t kMasterPicCommand = 0x20;
inline constexpr uint16_t kMasterPicData = 0x21;
inline constexpr uint16_t kSlavePicCommand = 0xA0;
inline constexpr uint16_t kSlavePicData = 0xA1;
inline constexpr uint8_t kPicNonSpecificEoi = 0x20;

// The masks a BIOS leaves: timer, keyboard, cascade and floppy enabled on the
// master, the redirected IRQ 9 and the hard disk on the slave. The serial
// ports' IRQs stay masked until a driver enables them.
inline constexpr uint8_t kBiosMasterMask = 0xB8;
inline constexpr uint8_t kBiosSlaveMask = 0xBD;

// The vectors of the AT's IRQ 2 (the PC/XT's, still hooked by programs) and
// of IRQ 9, where the bus's IRQ 2 pin arrives on the slave.
inline constexpr uint8_t kIrq2Vector = 0x0A;
inline constexpr uint8_t kIrq9Vector = 0x71;

// The AT BIOS's IRQ 9 handler, installed at boot: acknowledges the slave and
// passes the interrupt on to the IRQ 2 vector, whose handler acknowledges
// the master as on a PC/XT.
void install_irq9_redirect();

class Pic8259Pair : public PortDevice {
  public:
    Pic8259Pair();
    ~Pic8259Pair() override;
    Pic8259Pair(const Pic8259Pair&) = delete;
    Pic8259Pair& operator=(const Pic8259Pair&) = delete;

    // Claims the four ports.
    void map();

    // What one device (`source`, 0-31) drives onto an interrupt request
    // line (IRQ 0-15). Devices that share a line, such as COM1 and COM3 on
    // IRQ 4, are OR-ed. A rising edge latches a request; a line that falls
    // before the CPU acknowledged the request withdraws it.
    void set_irq_level(uint8_t irq, bool high, unsigned source = 0);

    // The CPU's interrupt acknowledge: the vector of the highest-priority
    // request that is neither masked nor blocked by one in service, now
    // marked in service; nothing when there is none.
    std::optional<uint8_t> acknowledge();

    uint8_t read_port(uint16_t port) override;
    void write_port(uint16_t port, uint8_t value) override;

    // The vector that IRQ `irq` (0-15) raises, as the controllers are programmed.
    [[nodiscard]] uint8_t vector_of(uint8_t irq) const;

    // What a test inspects (0 = master, 1 = slave).
    [[nodiscard]] uint8_t mask(int controller) const { return chips_.at(controller).imr; }
    [[nodiscard]] uint8_t in_service(int controller) const { return chips_.at(controller).isr; }
    [[nodiscard]] uint8_t requests(int controller) const { return chips_.at(controller).irr; }

  private:
    struct Chip {
        uint8_t irr = 0;    // requests latched
        uint8_t isr = 0;    // requests in service
        uint8_t imr = 0;    // masked lines
        uint8_t lines = 0;  // current input levels
        uint8_t vector_base = 0;
        int init_words_left = 0;  // ICW2..ICW4 still expected after ICW1
        bool expect_icw3 = false;
        bool expect_icw4 = false;
        bool read_isr = false;  // OCW3 selected the in-service register
    };

    void write_command(Chip& chip, uint8_t value);
    void write_data(Chip& chip, uint8_t value);
    // The highest-priority line with an unmasked request that nothing of
    // higher or equal priority in service blocks; -1 when there is none.
    [[nodiscard]] static int deliverable(const Chip& chip, uint8_t requests);
    [[nodiscard]] uint8_t master_requests() const;

    std::array<Chip, 2> chips_{};
    std::array<uint32_t, 16> drivers_{};  // per IRQ, the sources driving it high
};

}  // namespace pc
