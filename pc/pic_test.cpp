/*
 * Exercises the interrupt controller pair from its two sides: device lines are raised and dropped
 * with set_irq_level, and the program's side goes through outp and inp on the mapped ports. A
 * request latches on a rising edge, acknowledge turns it into a vector and marks it in service,
 * and an end-of-interrupt command frees its level again. The expected vectors are the chip's base
 * plus the line number. The fixture starts with open masks, while the defaults test builds its own
 * pair to see the BIOS ones.
 */
#include "pc/pic.h"

#include <gtest/gtest.h>

#include "pc/ports.h"
#include "pc/testing/fake_host.h"

namespace {

using pc::Pic8259Pair;

class PicTest : public ::testing::Test {
  protected:
    // No ICW1 has been written yet, so these data port writes land in the mask registers and
    // replace B8h and BDh.
    PicTest() {
        pic.map();
        // Everything unmasked unless a test says otherwise.
        pc::outp(pc::kMasterPicData, 0x00);
        pc::outp(pc::kSlavePicData, 0x00);
    }
    // Declared before pic, so it is built first and destroyed last; pic's destructor then releases
    // its ports while the machine still exists.
    pc::testing::TestMachine machine;
    Pic8259Pair pic;
};

TEST(PicDefaultsTest, BiosVectorsAndMasks) {
    pc::testing::TestMachine machine;
    Pic8259Pair pic;
    pic.map();
    EXPECT_EQ(pc::inp(pc::kMasterPicData), pc::kBiosMasterMask);
    EXPECT_EQ(pc::inp(pc::kSlavePicData), pc::kBiosSlaveMask);
    pic.set_irq_level(4, true);
    EXPECT_EQ(pic.acknowledge(), std::nullopt) << "COM IRQs masked by the BIOS";
    // B8h without bit 4 is A8h, which opens IRQ 4. The request raised under the mask is still
    // latched, so no new edge is needed: 08h + 4 = 0Ch.
    pc::outp(pc::kMasterPicData, pc::kBiosMasterMask & ~0x10);
    EXPECT_EQ(pic.acknowledge(), 0x0C);
}

TEST_F(PicTest, EdgeLatchesTheRequestUntilAcknowledged) {
    pic.set_irq_level(3, true);
    EXPECT_EQ(pic.requests(0), 0x08);
    EXPECT_EQ(pic.acknowledge(), 0x0B);
    EXPECT_EQ(pic.requests(0), 0x00);
    EXPECT_EQ(pic.in_service(0), 0x08);
    pc::outp(pc::kMasterPicCommand, pc::kPicNonSpecificEoi);
    EXPECT_EQ(pic.in_service(0), 0x00);
    // The input level is remembered apart from the request, so only a low-to-high change latches
    // again.
    EXPECT_EQ(pic.acknowledge(), std::nullopt) << "a line held high is one request";
}

TEST_F(PicTest, RequestWithdrawnBeforeAcknowledgeIsNotDelivered) {
    pic.set_irq_level(4, true);
    // Dropping the line clears its latched request as well as its level.
    pic.set_irq_level(4, false);
    EXPECT_EQ(pic.acknowledge(), std::nullopt);
}

TEST_F(PicTest, SharedLineIsHighWhileAnySourceDrivesIt) {
    pic.set_irq_level(4, true, 0);
    pic.set_irq_level(4, true, 2);
    // Sources are bits of a per-IRQ word: 1, then 5 with source 2 added, then 4 once source 0 lets
    // go. Nonzero keeps the line high.
    pic.set_irq_level(4, false, 0);
    EXPECT_EQ(pic.acknowledge(), 0x0C);
    pc::outp(pc::kMasterPicCommand, pc::kPicNonSpecificEoi);
    // The word reaches 0 here, so the line falls and source 0 can make a new edge.
    pic.set_irq_level(4, false, 2);
    pic.set_irq_level(4, true, 0);
    EXPECT_EQ(pic.acknowledge(), 0x0C) << "low, then a new edge";
}

TEST_F(PicTest, MaskedRequestWaitsForTheUnmask) {
    // Bit 4 masks IRQ 4. The mask holds back delivery, not latching.
    pc::outp(pc::kMasterPicData, 0x10);
    pic.set_irq_level(4, true);
    EXPECT_EQ(pic.acknowledge(), std::nullopt);
    pc::outp(pc::kMasterPicData, 0x00);
    EXPECT_EQ(pic.acknowledge(), 0x0C);
}

TEST_F(PicTest, FullyNestedPriorities) {
    pic.set_irq_level(4, true);
    pic.set_irq_level(3, true);
    EXPECT_EQ(pic.acknowledge(), 0x0B) << "IRQ 3 first";
    EXPECT_EQ(pic.acknowledge(), std::nullopt) << "IRQ 4 waits while 3 is in service";
    pic.set_irq_level(1, true);
    EXPECT_EQ(pic.acknowledge(), 0x09) << "a higher priority nests";
    // Non-specific EOI ends the lowest-numbered line in service: 0Ah (IRQ 1 and 3) becomes 08h.
    pc::outp(pc::kMasterPicCommand, pc::kPicNonSpecificEoi);  // ends IRQ 1
    EXPECT_EQ(pic.in_service(0), 0x08);
    pc::outp(pc::kMasterPicCommand, pc::kPicNonSpecificEoi);  // ends IRQ 3
    EXPECT_EQ(pic.acknowledge(), 0x0C);
}

TEST_F(PicTest, SlaveIrqGoesThroughTheCascade) {
    pic.set_irq_level(10, true);
    EXPECT_EQ(pic.acknowledge(), 0x72);
    EXPECT_EQ(pic.in_service(0), 0x04);
    EXPECT_EQ(pic.in_service(1), 0x04);
    pc::outp(pc::kSlavePicCommand, pc::kPicNonSpecificEoi);
    EXPECT_EQ(pic.in_service(1), 0x00);
    EXPECT_EQ(pic.in_service(0), 0x04) << "the master still has the cascade in service";
    pic.set_irq_level(10, false);
    pic.set_irq_level(10, true);
    EXPECT_EQ(pic.acknowledge(), std::nullopt);
    pc::outp(pc::kMasterPicCommand, pc::kPicNonSpecificEoi);
    EXPECT_EQ(pic.acknowledge(), 0x72);
}

TEST_F(PicTest, SlaveMaskAndCascadeMask) {
    pc::outp(pc::kSlavePicData, 0x04);
    pic.set_irq_level(10, true);
    EXPECT_EQ(pic.acknowledge(), std::nullopt);
    pc::outp(pc::kSlavePicData, 0x00);
    // The slave now offers the request, and the master's mask bit 2 stops it. A refused
    // acknowledge changes neither chip, so the request survives both masks.
    pc::outp(pc::kMasterPicData, 0x04);
    EXPECT_EQ(pic.acknowledge(), std::nullopt) << "cascade line masked on the master";
    pc::outp(pc::kMasterPicData, 0x00);
    EXPECT_EQ(pic.acknowledge(), 0x72);
}

TEST_F(PicTest, BusIrq2ArrivesAsIrq9) {
    pic.set_irq_level(2, true);
    EXPECT_EQ(pic.acknowledge(), 0x71);
}

TEST_F(PicTest, InitialisationSequenceSetsTheVectorBase) {
    // Bit 1 clear and bit 0 set make three initialisation words follow. Only the first one changes
    // the vector base; the fourth data write is a mask again.
    pc::outp(pc::kMasterPicCommand, 0x11);  // ICW1: edge, cascade, ICW4 follows
    pc::outp(pc::kMasterPicData, 0x50);     // ICW2
    pc::outp(pc::kMasterPicData, 0x04);     // ICW3
    pc::outp(pc::kMasterPicData, 0x01);     // ICW4
    EXPECT_EQ(pc::inp(pc::kMasterPicData), 0x00) << "initialisation clears the mask";
    pc::outp(pc::kMasterPicData, 0xFA);  // now OCW1: IRQ 0 and the cascade
    EXPECT_EQ(pc::inp(pc::kMasterPicData), 0xFA);
    pic.set_irq_level(0, true);
    EXPECT_EQ(pic.acknowledge(), 0x50);
    // Single mode without ICW4: only ICW2 follows.
    pc::outp(pc::kSlavePicCommand, 0x12);
    pc::outp(pc::kSlavePicData, 0x78);
    pc::outp(pc::kSlavePicData, 0x00);  // OCW1
    pic.set_irq_level(9, true);
    // IRQ 0 is still in service and outranks the cascade, so IRQ 9 could not get through without
    // this. The slave's new base gives 78h + 1.
    pc::outp(pc::kMasterPicCommand, 0x60);  // specific EOI for IRQ 0
    EXPECT_EQ(pic.acknowledge(), 0x79);
}

TEST_F(PicTest, Ocw3SelectsTheRegisterReadAtTheCommandPort) {
    pic.set_irq_level(5, true);
    EXPECT_EQ(pc::inp(pc::kMasterPicCommand), 0x20) << "IRR by default";
    (void)pic.acknowledge();
    // Bit 3 marks OCW3, bit 1 asks for a register change and bit 0 picks the in-service register;
    // 0Ah picks the requests.
    pc::outp(pc::kMasterPicCommand, 0x0B);
    EXPECT_EQ(pc::inp(pc::kMasterPicCommand), 0x20) << "ISR";
    pc::outp(pc::kMasterPicCommand, 0x0A);
    EXPECT_EQ(pc::inp(pc::kMasterPicCommand), 0x00) << "IRR again";
    pc::outp(pc::kMasterPicCommand, 0x65);  // specific EOI for IRQ 5
    EXPECT_EQ(pic.in_service(0), 0x00);
}

}  // namespace
