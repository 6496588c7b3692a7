/*
 * sys_recovery: the firmware was entered in FIQ, IRQ, abort or undefined
 * mode. Move the part of that mode's stack in use (the frames of main and
 * sys_init) to the same distance below SVCSTACK and continue in SVC mode,
 * so that sys_init and main carry on in the copy as if nothing had happened.
 * In user or system mode there is no way back: halt here, silently.
 *
 * Written in assembly so that nothing of this routine lives on the stack it
 * moves: it records sp at entry, builds no frame, and carries its return
 * address in a register. The frames above it belong to sys_init and main,
 * which are built without a frame pointer, so they hold no stack addresses;
 * return addresses are code addresses and stay valid in the copy. As a
 * safety net, any of r4-r11 (the registers the callers keep across this
 * call) that points into the moved stack -- a frame pointer, should a build
 * ever keep one -- is lowered with it.
 *
 * FIQ mode banks r8-r12 and every mode banks sp and lr: r8-r11 and lr are
 * carried into SVC mode through the words just below the new stack pointer
 * (interrupts are masked at the core during start-up).
 */
#define SVCSTACK 0x0C7FF100
#define UNDSTACK 0x0C7FF200
#define ABTSTACK 0x0C7FF300
#define IRQSTACK 0x0C7FF400
#define FIQSTACK 0x0C7FF500

#define FIQMODE  0x11
#define IRQMODE  0x12
#define SVCMODE  0x13
#define ABTMODE  0x17
#define UNDMODE  0x1B
#define MODEMASK 0x1F

        .arm
        .section .text.sys_recovery, "ax", %progbits
        .align  2
        .global sys_recovery
        .type   sys_recovery, %function
sys_recovery:
        mov     r0, sp                  @ recorded stack pointer
        mrs     r1, cpsr
        and     r1, r1, #MODEMASK

        ldr     r2, =FIQSTACK           @ r2: stack top of the entry mode
        cmp     r1, #FIQMODE
        beq     1f
        ldr     r2, =IRQSTACK
        cmp     r1, #IRQMODE
        beq     1f
        ldr     r2, =ABTSTACK
        cmp     r1, #ABTMODE
        beq     1f
        ldr     r2, =UNDSTACK
        cmp     r1, #UNDMODE
        beq     1f
.Lhalt:                                 @ user, system or no valid mode
        b       .Lhalt

1:      ldr     r1, =SVCSTACK           @ r1: addrDst
        sub     r3, r2, r1              @ r3: diffStacks
        mov     sp, r2                  @ the entry mode's stack is empty again

2:      cmp     r0, r2                  @ copy, from the top down, every word
        ldrlo   r12, [r2, #-4]!         @ at or above the recorded sp
        strlo   r12, [r1, #-4]!
        blo     2b

        ldr     r2, =SVCSTACK
        add     r2, r2, r3              @ r2: the entry mode's stack top again

        .macro  LOWER reg
        cmp     \reg, r0
        blo     3f
        cmp     \reg, r2
        sublo   \reg, \reg, r3
3:
        .endm
        LOWER   r4
        LOWER   r5
        LOWER   r6
        LOWER   r7
        LOWER   r8
        LOWER   r9
        LOWER   r10
        LOWER   r11

        sub     r0, r0, r3              @ the SVC stack pointer
        stmdb   r0, {r8-r11, lr}
        mrs     r12, cpsr
        bic     r12, r12, #MODEMASK
        orr     r12, r12, #SVCMODE
        msr     cpsr_c, r12
        ldmdb   r0, {r8-r11, lr}
        mov     sp, r0
        bx      lr

        .ltorg
        .size   sys_recovery, . - sys_recovery
