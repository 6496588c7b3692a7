@ An analogue of the kiosk's idle second for QEMU's versatilepb
@ (ARM926EJ-S), to set against our board running the real image on its
@ welcome screen. The kiosk idles as a 100 Hz tick whose interrupt wakes the
@ processor from its idle mode; per tick its handler and tasks run about
@ 2,400 instructions, some 436 of them word stores, and the processor
@ sleeps again. This program has that shape on the versatilepb's own parts:
@ the SP804 timer ticking at 100 Hz through the PL190 interrupt controller,
@ an interrupt handler that clears the tick and counts it, then in the main
@ loop a burst of work and wait-for-interrupt until the next tick. Per tick:
@   handler    10 instructions (the vector's among them), 8 word stores
@              (6 of them the push)
@   main loop  15 instructions, no store (one device read: the clock)
@   burst     107 passes of 22 instructions with 4 word stores each, and 4
@             instructions around them: 2,358 instructions, 428 stores
@ 2,383 instructions and 436 word stores per tick: 238,300 instructions and
@ 43,600 stores per virtual second (QEMU's trace of a run agrees). Under -icount the idle time between
@ ticks passes without running anything, as it does on our board, so
@ virtual seconds per host CPU second measure what each emulator pays for
@ the ticks and their work.
@ The benchmark writes the number of virtual seconds to kSeconds with QEMU's
@ generic loader. At the end the program writes the ticks, the bursts and
@ QEMU's virtual clock over the ticks (64 bits of 24 MHz counts, in two
@ words) to stdout, and exits through semihosting: status 0 when every tick
@ had its burst, 1 otherwise or on any other exception.

    .equ kSeconds, 0x000F0000      @ virtual seconds to run, set by the loader
    .equ kTicks, 0x000F8000        @ ticks counted by the handler
    .equ kIrqStackTop, 0x000FC000
    .equ kStackTop, 0x00100000     @ SVC stack
    .equ kBuffers, 0x00200000      @ what the burst reads and writes

    .equ TIMER0, 0x101E2000        @ SP804, the first timer of the pair; 1 MHz
    .equ TimerLoad, 0x00
    .equ TimerControl, 0x08        @ [7] enable, [6] periodic, [5] interrupt, [1] 32-bit
    .equ TimerIntClr, 0x0C
    .equ kTimerPeriodic, (1 << 7) | (1 << 6) | (1 << 5) | (1 << 1)
    .equ kTickLoad, 10000          @ 1 MHz / 100 Hz

    .equ VIC, 0x10140000           @ PL190
    .equ VICIntSelect, 0x0C        @ 0: IRQ
    .equ VICIntEnable, 0x10
    .equ kTimer01Irq, 1 << 4       @ the first timer pair on line 4

    .equ SYS_24MHZ, 0x1000005C     @ system controller: 24 MHz count of the virtual clock

    .equ kPasses, 107

    .syntax unified
    .arm
    .text
@ QEMU starts the program at its entry; the vectors are copied to address 0.
    .global _start
_start:
    ldr r0, =vectors
    mov r1, #0
    ldmia r0!, {r2-r9}
    stmia r1!, {r2-r9}
    ldmia r0!, {r2-r9}
    stmia r1!, {r2-r9}
    msr cpsr_c, #0xD2              @ IRQ mode, interrupts off
    ldr sp, =kIrqStackTop
    msr cpsr_c, #0xD3              @ SVC mode, interrupts off
    ldr sp, =kStackTop

    ldr r0, =kSeconds
    ldr r0, [r0]
    mov r1, #100
    mul r10, r0, r1                @ r10: ticks to run
    mov r4, #0                     @ r4: the last tick seen
    mov r5, #0                     @ r5: bursts run
    mov r7, #0                     @ r8:r7: 24 MHz counts since the start
    mov r8, #0
    ldr r11, =kTicks               @ r11: where the handler counts
    str r4, [r11]
    ldr r0, =SYS_24MHZ
    ldr r9, [r0]                   @ r9: the clock at the last tick
    cmp r10, #0
    beq done

    ldr r0, =VIC
    mov r1, #0
    str r1, [r0, #VICIntSelect]
    mov r1, #kTimer01Irq
    str r1, [r0, #VICIntEnable]
    ldr r0, =TIMER0
    ldr r1, =kTickLoad
    str r1, [r0, #TimerLoad]
    ldr r1, =kTimerPeriodic
    str r1, [r0, #TimerControl]
    msr cpsr_c, #0x53              @ SVC mode, IRQ on

idle:
    mcr p15, 0, r0, c7, c0, 4      @ wait for interrupt (ARMv5's form)
    ldr r1, [r11]
    cmp r1, r4
    beq idle                       @ woken without a tick
    mov r4, r1
    ldr r0, =SYS_24MHZ             @ the clock's 32 bits wrap in 179 s
    ldr r0, [r0]
    sub r1, r0, r9
    mov r9, r0
    adds r7, r7, r1
    adc r8, r8, #0
    bl burst
    add r5, r5, #1
    cmp r4, r10
    blo idle

done:
    msr cpsr_c, #0xD3
    ldr r0, [r11]
    mov r1, #' '
    bl sh_put_hex
    mov r0, r5
    mov r1, #' '
    bl sh_put_hex
    mov r0, r8
    mov r1, #' '
    bl sh_put_hex
    mov r0, r7
    mov r1, #'\n'
    bl sh_put_hex
    subs r0, r5, r10               @ not 0 if a tick went without its burst
    b sh_exit

@ Loads, arithmetic and word stores, as a task's work is: r1 walks the
@ buffer it reads, r0 the one it writes, the same every tick.
burst:
    ldr r0, =kBuffers
    add r1, r0, #0x1000
    mov r6, #kPasses
1:  ldr r3, [r1], #4
    add r3, r3, r2
    eor r2, r2, r3, ror #7
    and r12, r3, #0xFF
    str r3, [r0], #4
    ldr r3, [r1], #4
    add r3, r3, r12
    eor r2, r2, r3, ror #5
    orr r12, r12, r3, lsr #24
    str r3, [r0], #4
    ldr r3, [r1], #4
    sub r3, r3, r2
    eor r2, r2, r3, ror #3
    and r12, r12, r3
    str r3, [r0], #4
    ldr r3, [r1], #4
    add r3, r3, r12
    eor r2, r2, r3, ror #11
    add r12, r12, #1
    str r2, [r0], #4
    subs r6, r6, #1
    bne 1b
    bx lr

irq:
    sub lr, lr, #4
    push {r0-r3, r12, lr}
    ldr r0, =TIMER0
    str r0, [r0, #TimerIntClr]     @ any value clears the tick
    ldr r0, =kTicks
    ldr r1, [r0]
    add r1, r1, #1
    str r1, [r0]
    ldm sp!, {r0-r3, r12, pc}^

@ Any exception but the tick ends the run with status 1.
fault:
    mov r0, #1
    b sh_exit

    .ltorg
    .balign 4
vectors:
    ldr pc, v_reset
    ldr pc, v_undef
    ldr pc, v_svc
    ldr pc, v_pabt
    ldr pc, v_dabt
    ldr pc, v_unused
    ldr pc, v_irq
    ldr pc, v_fiq
v_reset:  .word fault
v_undef:  .word fault
v_svc:    .word fault
v_pabt:   .word fault
v_dabt:   .word fault
v_unused: .word fault
v_irq:    .word irq
v_fiq:    .word fault
