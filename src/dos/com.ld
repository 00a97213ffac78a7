/* SPDX-License-Identifier: MIT */
/* A flat .COM image: code, data and stack share one 64 KiB segment, loaded at offset 0x100. */
OUTPUT_FORMAT(binary)
ENTRY(_start)
/* The command tail in the program segment prefix, which DOS puts before the image. */
command_tail = 0x80;
SECTIONS
{
  . = 0x100;
  .text : { KEEP(*(.text.start)) *(.text .text.*) }
  .rodata : { *(.rodata .rodata.*) }
  .init_array : {
    __init_array_start = .;
    KEEP(*(SORT_BY_INIT_PRIORITY(.init_array.*) .init_array))
    __init_array_end = .;
  }
  .data : { *(.data .data.*) }
  .bss (NOLOAD) : {
    __bss_start = .;
    *(.bss .bss.*) *(COMMON)
    __bss_end = .;
  }
  __heap_start = ALIGN(16);
  /DISCARD/ : { *(.comment) *(.note .note.*) *(.eh_frame .eh_frame_hdr) *(.fini_array*) }
}
