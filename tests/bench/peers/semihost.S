@ The semihosting calls that the bare-metal programs make: QEMU answers
@ SVC 0x123456 in ARM state itself (-semihosting-config enable=on), so no
@ exception is taken and no register but r0 changes.

    .equ SYS_WRITE0, 0x04          @ r1: a NUL-terminated string for stdout
    .equ SYS_EXIT, 0x18            @ r1: the reason
    .equ ADP_Stopped_ApplicationExit, 0x20026        @ exit status 0
    .equ ADP_Stopped_RunTimeErrorUnknown, 0x20023    @ exit status 1

    .syntax unified
    .arm
    .text
@ sh_put_hex(value, after): writes value as eight hex digits and the
@ character `after`. Keeps r4-r11.
    .global sh_put_hex
sh_put_hex:
    ldr r2, =text
    mov r3, #8
1:  mov r0, r0, ror #28
    and r12, r0, #0xF
    cmp r12, #10
    addlo r12, r12, #'0'
    addhs r12, r12, #'a' - 10
    strb r12, [r2], #1
    subs r3, r3, #1
    bne 1b
    strb r1, [r2], #1
    mov r12, #0
    strb r12, [r2]
    mov r0, #SYS_WRITE0
    ldr r1, =text
    svc 0x123456
    bx lr

@ sh_exit(failed): ends QEMU with status 0, or 1 if `failed` is not 0.
    .global sh_exit
sh_exit:
    cmp r0, #0
    ldreq r1, =ADP_Stopped_ApplicationExit
    ldrne r1, =ADP_Stopped_RunTimeErrorUnknown
    mov r0, #SYS_EXIT
    svc 0x123456
1:  b 1b

    .ltorg
    .bss
text:
    .space 12
