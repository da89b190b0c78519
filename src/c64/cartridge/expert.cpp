/* The Expert (kind 6): 8 KB of RAM and no ROM.  Its switch ("CartridgeMode")
 * decides when the RAM shows: in mode 1 (load) exactly while the CPU works at
 * $8000-$9FFF, so a program can fill it; in mode 2 (active) from an NMI or
 * a reset on, in the ultimax map whose vectors at $FFFA-$FFFF come from the
 * RAM, until the program in the RAM touches I/O 1.  Mode 0 keeps it hidden.
 * The cartridge watches the CPU's accesses through hooks the memory map
 * puts on its pages at a reset. */
#include "c64/cartridge/cartridge.h"
#include "c64/cartridge/kinds.h"
#include "c64/maincpu.h"
#include "core/interrupt.h"

int expert_io1_read(uint16_t)
{
    if (expert_mode == 2)
        cartridge_kinds.expert_nmi_latch = 0;
    return 0;
}

void expert_io1_store(uint16_t, uint8_t)
{
    if (expert_mode == 2)
        cartridge_kinds.expert_nmi_latch = 0;
}

int expert_romh_read(uint16_t address) { return cartridge_ram[address & 0x1fff]; }

void expert_access_hook(uint16_t address)
{
    int mode = 2;
    if (expert_mode == 1)
        mode = (address >= 0x8000 && address <= 0x9fff) ? 0x23 : 2;
    else if (expert_mode == 2)
        mode = cartridge_kinds.expert_nmi_latch ? 0x23 : 2;
    if (mode != cartridge_kinds.expert_applied_mode) {
        cartridge_kinds.expert_applied_mode = static_cast<uint8_t>(mode);
        cartridge_set_mode(mode);
    }
}

/* NMI and reset of the main CPU: they stay installed after a detach and
 * act only while the Expert is the kind in effect. */
static void expert_nmi_hook(void)
{
    if (mem_cartridge_type == CARTRIDGE_EXPERT && expert_mode == 2)
        cartridge_kinds.expert_nmi_latch = 1;
}

void expert_install_hooks(void)
{
    interrupt_set_nmi_hook(&maincpu_interrupt_state, expert_nmi_hook);
    interrupt_set_reset_hook(&maincpu_interrupt_state, expert_nmi_hook);
}

void expert_reset(void)
{
    expert_install_hooks();
    cartridge_kinds.expert_nmi_latch = 1;
    cartridge_kinds.expert_applied_mode = 2;
    cartridge_set_mode(2);
}

void expert_attach(void)
{
    cartridge_kinds.expert_applied_mode = 2;
    cartridge_kinds.expert_nmi_latch = 0;
    cartridge_set_mode(2);
}
