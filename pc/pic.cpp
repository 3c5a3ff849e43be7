#include "pc/pic.h"

#include "pc/interrupts.h"

namespace pc {
namespace {

constexpr int kMaster = 0;
constexpr int kSlave = 1;
constexpr uint8_t kCascadeLine = 2;

// Command port values: ICW1 has bit 4 set; otherwise bit 3 tells OCW3 from OCW2.
constexpr uint8_t kIcw1 = 0x10;
constexpr uint8_t kIcw1NeedsIcw4 = 0x01;
constexpr uint8_t kIcw1Single = 0x02;
constexpr uint8_t kOcw3 = 0x08;
constexpr uint8_t kOcw3ReadRegister = 0x02;
constexpr uint8_t kOcw3ReadIsr = 0x01;
constexpr uint8_t kOcw2CommandMask = 0xE0;
constexpr uint8_t kOcw2SpecificEoi = 0x60;

constexpr uint8_t bit(int line) {
    return static_cast<uint8_t>(1u << line);
}

}  // namespace

void install_irq9_redirect() {
    setvect(kIrq9Vector, install_code([](Regs& regs) {
                outp(kSlavePicCommand, kPicNonSpecificEoi);
                intr(kIrq2Vector, regs);
            }));
}

Pic8259Pair::Pic8259Pair() {
    // As the BIOS programs them: vectors 08h-0Fh and 70h-77h.
    chips_[kMaster].vector_base = 0x08;
    chips_[kMaster].imr = kBiosMasterMask;
    chips_[kSlave].vector_base = 0x70;
    chips_[kSlave].imr = kBiosSlaveMask;
}

Pic8259Pair::~Pic8259Pair() {
    unmap_ports(this);
}

void Pic8259Pair::map() {
    map_ports(kMasterPicCommand, kMasterPicData, this);
    map_ports(kSlavePicCommand, kSlavePicData, this);
}

void Pic8259Pair::set_irq_level(uint8_t irq, bool high, unsigned source) {
    // The bus's IRQ 2 pin is wired to the slave's IRQ 9 on an AT; the
    // master's line 2 carries the cascade.
    irq &= 0x0F;
    if (irq == kCascadeLine) irq = 9;
    const uint32_t driver = 1u << (source % 32);
    drivers_[irq] = high ? (drivers_[irq] | driver) : (drivers_[irq] & ~driver);
    high = drivers_[irq] != 0;
    Chip& chip = chips_[irq < 8 ? kMaster : kSlave];
    const uint8_t line = bit(irq % 8);
    const bool was_high = (chip.lines & line) != 0;
    if (high && !was_high) chip.irr |= line;
    if (!high) chip.irr &= static_cast<uint8_t>(~line);
    chip.lines = high ? (chip.lines | line) : (chip.lines & static_cast<uint8_t>(~line));
}

uint8_t Pic8259Pair::vector_of(uint8_t irq) const {
    irq &= 0x0F;
    return static_cast<uint8_t>(chips_[irq < 8 ? kMaster : kSlave].vector_base + irq % 8);
}

int Pic8259Pair::deliverable(const Chip& chip, uint8_t requests) {
    for (int line = 0; line < 8; ++line) {
        if ((chip.isr & bit(line)) != 0) return -1;  // this or a higher priority is in service
        if ((requests & bit(line) & ~chip.imr) != 0) return line;
    }
    return -1;
}

uint8_t Pic8259Pair::master_requests() const {
    uint8_t requests = chips_[kMaster].irr;
    if (deliverable(chips_[kSlave], chips_[kSlave].irr) >= 0) requests |= bit(kCascadeLine);
    return requests;
}

std::optional<uint8_t> Pic8259Pair::acknowledge() {
    Chip& master = chips_[kMaster];
    Chip& slave = chips_[kSlave];
    // Asked at every defined point, and nearly always nothing is requested.
    if ((master.irr & ~master.imr) == 0 && (slave.irr & ~slave.imr) == 0) return std::nullopt;
    const int line = deliverable(master, master_requests());
    if (line < 0) return std::nullopt;
    master.isr |= bit(line);
    master.irr &= static_cast<uint8_t>(~bit(line));
    if (line != kCascadeLine) return static_cast<uint8_t>(master.vector_base + line);
    const int slave_line = deliverable(slave, slave.irr);
    slave.isr |= bit(slave_line);
    slave.irr &= static_cast<uint8_t>(~bit(slave_line));
    return static_cast<uint8_t>(slave.vector_base + slave_line);
}

void Pic8259Pair::write_command(Chip& chip, uint8_t value) {
    if ((value & kIcw1) != 0) {
        // Initialisation clears the mask and the requests; ICW2..ICW4 follow on the data port.
        chip.imr = 0;
        chip.isr = 0;
        chip.irr = 0;
        chip.read_isr = false;
        chip.expect_icw3 = (value & kIcw1Single) == 0;
        chip.expect_icw4 = (value & kIcw1NeedsIcw4) != 0;
        chip.init_words_left = 1 + (chip.expect_icw3 ? 1 : 0) + (chip.expect_icw4 ? 1 : 0);
        return;
    }
    if ((value & kOcw3) != 0) {
        if ((value & kOcw3ReadRegister) != 0) chip.read_isr = (value & kOcw3ReadIsr) != 0;
        return;
    }
    // OCW2: end of interrupt, non-specific (the highest in service) or for one level.
    const uint8_t command = value & kOcw2CommandMask;
    if (command == kPicNonSpecificEoi) {
        for (int line = 0; line < 8; ++line) {
            if ((chip.isr & bit(line)) != 0) {
                chip.isr &= static_cast<uint8_t>(~bit(line));
                break;
            }
        }
    } else if (command == kOcw2SpecificEoi) {
        chip.isr &= static_cast<uint8_t>(~bit(value & 0x07));
    }
}

void Pic8259Pair::write_data(Chip& chip, uint8_t value) {
    if (chip.init_words_left == 0) {
        chip.imr = value;  // OCW1
        return;
    }
    const int words_total = 1 + (chip.expect_icw3 ? 1 : 0) + (chip.expect_icw4 ? 1 : 0);
    if (chip.init_words_left == words_total) chip.vector_base = value & 0xF8;  // ICW2
    // ICW3 (cascade wiring) and ICW4 (8086 mode) describe the fixed AT wiring.
    --chip.init_words_left;
}

uint8_t Pic8259Pair::read_port(uint16_t port) {
    Chip& chip = chips_[port >= kSlavePicCommand ? kSlave : kMaster];
    if ((port & 1) != 0) return chip.imr;
    return chip.read_isr ? chip.isr : chip.irr;
}

void Pic8259Pair::write_port(uint16_t port, uint8_t value) {
    Chip& chip = chips_[port >= kSlavePicCommand ? kSlave : kMaster];
    if ((port & 1) != 0) {
        write_data(chip, value);
    } else {
        write_command(chip, value);
    }
}

}  // namespace pc
