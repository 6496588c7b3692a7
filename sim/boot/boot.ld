/* The emulated board's boot code lives in flash at address 0. */
ENTRY(boot_reset)
SECTIONS
{
    . = 0x00000000;
    .text : { *(.vectors) *(.text .text.*) *(.rodata .rodata.*) }
    .data : { *(.data .data.*) }
    /DISCARD/ : { *(.ARM.attributes) }
}
