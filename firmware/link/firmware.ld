/*
 * Memory layout of the kiosk image. The board's loader copies the raw image
 * (firmware.bin, objcopy -O binary) to SDRAM at 0x0C100000 and jumps to
 * main. It copies nothing else and there is no start-up code, while SDRAM
 * comes up holding garbage: so the frame buffer and the zero-initialised
 * data travel inside the raw image as zeros. The frame buffer is a loadable
 * section here; .bss is made one after the link (firmware/CMakeLists.txt),
 * because ld warns, fatally in this build, when an output section named
 * .bss is given contents.
 *
 * Order: code, read-only data, initialised data, the LCD frame buffer,
 * zero-initialised data. The stacks and the handler table sit at the top of
 * SDRAM (0x0C7FF000 upwards) and are not part of the image.
 */
ENTRY(main)

MEMORY
{
    SDRAM (rwx) : ORIGIN = 0x0C100000, LENGTH = 0x0C7FF000 - 0x0C100000
}

SECTIONS
{
    .text : ALIGN(4)
    {
        _code_start = .;
        *(.text.startup .text.startup.*)
        *(.text .text.*)
        *(.glue_7) *(.glue_7t) *(.vfp11_veneer) *(.v4_bx)
        . = ALIGN(4);
        _code_end = .;
    } > SDRAM

    _data_start = _code_end;

    .rodata : ALIGN(4)
    {
        *(.rodata .rodata.*)
        . = ALIGN(4);
    } > SDRAM

    /* Code and constants end on a 1 KB boundary so that the emulated board
     * can write-protect exactly them. */
    .data : ALIGN(1024)
    {
        *(.data .data.*)
        . = ALIGN(4);
    } > SDRAM

    /* The frame buffer that the LCD controller scans by DMA: white (zero)
     * at start, so its zeros are part of the image. */
    .lcdbuffer : ALIGN(4)
    {
        _lcdbuffer_start = .;
        *(.lcdbuffer .lcdbuffer.*)
        . = ALIGN(4);
    } > SDRAM

    .bss : ALIGN(4)
    {
        *(.bss .bss.*)
        *(COMMON)
        . = ALIGN(4);
    } > SDRAM

    _image_end = .;
    _data_end = _image_end;
    _code_size = _code_end - _code_start;
    _data_size = SIZEOF(.rodata) + SIZEOF(.data) + SIZEOF(.bss);
    _total_size = _code_size + _data_size;

    /* Nothing may run before main: no constructors, no destructors. */
    .init_array : { KEEP(*(.init_array .init_array.*)) KEEP(*(.ctors .ctors.*)) } > SDRAM
    .fini_array : { KEEP(*(.fini_array .fini_array.*)) KEEP(*(.dtors .dtors.*)) } > SDRAM
    ASSERT(SIZEOF(.init_array) == 0, "the image has global constructors: nothing may run before main")
    ASSERT(SIZEOF(.fini_array) == 0, "the image has global destructors")

    .ARM.attributes 0 : { KEEP(*(.ARM.attributes)) }
    .comment 0 : { *(.comment) }
    /DISCARD/ : { *(.ARM.exidx*) *(.ARM.extab*) *(.eh_frame*) *(.note*) }
}
