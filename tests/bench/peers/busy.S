@ The busy loop, for QEMU's versatilepb (ARM926EJ-S): the image's own delay
@ loop (the one sw_delay_ms and sw_delay_s run), word for word: the build
@ copies its words from firmware.elf into delay_loop.inc. It runs for the
@ pass count that the benchmark writes to kCount with QEMU's generic loader;
@ the benchmark calls the same function of the image on our board with the
@ same count, so both emulators run the same instructions the same number
@ of times (six per pass in today's image: two loads and a store to the
@ stack, a subtraction, a compare and the branch back). The program then
@ writes the count it read to stdout, for the benchmark to check, and exits
@ through semihosting. Nothing else runs: no interrupt is enabled, and the
@ start and the exit are a few instructions.

    .equ kCount, 0x000F0000        @ the pass count, 32 bits, set by the loader
    .equ kStackTop, 0x00100000

    .syntax unified
    .arm
    .text
    .global _start
_start:
    ldr sp, =kStackTop
    ldr r0, =kCount
    ldr r4, [r0]
    mov r0, r4
    bl delay_loop
    mov r0, r4
    mov r1, #'\n'
    bl sh_put_hex
    mov r0, #0
    b sh_exit

    .balign 32
delay_loop:
    .include "delay_loop.inc"
    .ltorg
