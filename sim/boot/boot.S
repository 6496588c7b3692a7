/*
 * Boot code of the emulated S3CEV40 board, kept in flash at address 0.
 *
 * It owns the processor's exception vectors and forwards every exception,
 * and in vectored interrupt mode every interrupt source, to the handler whose
 * address the firmware stored in the RAM table at 0x0C7FFF00. The forwarding
 * preserves every register, so a handler runs exactly as if the processor had
 * vectored straight to it (LR and SPSR are those of the exception entry).
 *
 * After reset it gives every processor mode its stack and enters the loaded
 * image at the address in boot_main, in the mode held in boot_mode (SVC unless
 * the emulator asked for another one), with IRQ and FIQ masked as after reset.
 *
 * Vectored interrupt mode: the board's interrupt controller model sends the
 * core to 0x20 + 4 * n for source bit n (0..25); slot n of the table is at
 * pISR_ADC + 4 * n, in the same order.
 */

        .equ    USRSTACK,  0x0C7FF000
        .equ    SVCSTACK,  0x0C7FF100
        .equ    UNDSTACK,  0x0C7FF200
        .equ    ABTSTACK,  0x0C7FF300
        .equ    IRQSTACK,  0x0C7FF400
        .equ    FIQSTACK,  0x0C7FF500
        .equ    ISR_TABLE, 0x0C7FFF00

/*
 * The same places as absolute symbols, for the emulator's tools (the test
 * harness, the soak's write watch): nothing here is code or data. The user
 * and system modes share one stack; the table has a slot for each exception
 * from 0x04 to 0x1C and one for each of the 26 interrupt sources.
 */
        .global boot_usr_stack_top, boot_svc_stack_top, boot_und_stack_top
        .global boot_abt_stack_top, boot_irq_stack_top, boot_fiq_stack_top
        .global boot_isr_table, boot_isr_table_end
        .equ    boot_usr_stack_top, USRSTACK
        .equ    boot_svc_stack_top, SVCSTACK
        .equ    boot_und_stack_top, UNDSTACK
        .equ    boot_abt_stack_top, ABTSTACK
        .equ    boot_irq_stack_top, IRQSTACK
        .equ    boot_fiq_stack_top, FIQSTACK
        .equ    boot_isr_table,     ISR_TABLE
        .equ    boot_isr_table_end, ISR_TABLE + 0x20 + 4 * 26

        .equ    MODE_USR, 0x10
        .equ    MODE_FIQ, 0x11
        .equ    MODE_IRQ, 0x12
        .equ    MODE_SVC, 0x13
        .equ    MODE_ABT, 0x17
        .equ    MODE_UND, 0x1B
        .equ    MODE_SYS, 0x1F
        .equ    NO_INTS,  0xC0

        .arm
        .section .vectors, "ax"
        .global boot_vectors
boot_vectors:
        b       boot_reset              @ 0x00
        b       boot_undef              @ 0x04
        b       boot_swi                @ 0x08
        b       boot_pabort             @ 0x0C
        b       boot_dabort             @ 0x10
        b       .                       @ 0x14 reserved
        b       boot_irq                @ 0x18 non-vectored IRQ
        b       boot_fiq                @ 0x1C

        .global boot_irq_vectors
boot_irq_vectors:                       @ 0x20: one branch per interrupt source
        .irp    n, 0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21,22,23,24,25
        b       boot_src_\n
        .endr

        .text
/* Jump through a table slot without changing any register. */
        .macro  FORWARD slot
        sub     sp, sp, #4
        stmfd   sp!, {r0}
        ldr     r0, =ISR_TABLE + \slot
        ldr     r0, [r0]
        str     r0, [sp, #4]
        ldmfd   sp!, {r0, pc}
        .endm

boot_undef:     FORWARD 0x04
boot_swi:       FORWARD 0x08
boot_pabort:    FORWARD 0x0C
boot_dabort:    FORWARD 0x10
boot_irq:       FORWARD 0x18
boot_fiq:       FORWARD 0x1C

        .irp    n, 0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21,22,23,24,25
boot_src_\n:    FORWARD (0x20 + 4 * \n)
        .endr
        .ltorg

        .global boot_reset
boot_reset:
        msr     cpsr_c, #(MODE_UND | NO_INTS)
        ldr     sp, =UNDSTACK
        msr     cpsr_c, #(MODE_ABT | NO_INTS)
        ldr     sp, =ABTSTACK
        msr     cpsr_c, #(MODE_IRQ | NO_INTS)
        ldr     sp, =IRQSTACK
        msr     cpsr_c, #(MODE_FIQ | NO_INTS)
        ldr     sp, =FIQSTACK
        msr     cpsr_c, #(MODE_SYS | NO_INTS)
        ldr     sp, =USRSTACK
        msr     cpsr_c, #(MODE_SVC | NO_INTS)
        ldr     sp, =SVCSTACK

        ldr     r0, boot_mode           @ the mode the image is entered in
        orr     r0, r0, #NO_INTS
        ldr     r1, boot_main
        mov     lr, #0                  @ main never returns
        msr     cpsr_c, r0
        bx      r1

/*
 * Return address for functions that the emulator's test harness calls
 * directly: the harness stops when the core arrives here.
 */
        .global boot_call_return
boot_call_return:
        b       boot_call_return

        .ltorg
        .align  2
        .global boot_mode
boot_mode:      .word   MODE_SVC        @ patched by the emulator's loader
        .global boot_main
boot_main:      .word   0x0C100000      @ patched with the image's entry point
