// SPDX-License-Identifier: MIT
// The entry of a DOS .COM program: DOS loads the file at offset 0x100 of one segment, sets CS,
// DS, ES and SS to it and SP near its top, and leaves .bss as whatever memory held before.
        .code16gcc
        .section .text.start, "ax"
        .globl _start
_start:
        cli
        movw    %cs, %ax
        movw    %ax, %ds
        movw    %ax, %es
        movw    %ax, %ss
        // The compiled code addresses the stack through all of ESP: its upper half must be 0.
        movl    $0xfffc, %esp
        sti
        cld
        movl    $__bss_start, %edi
        movl    $__bss_end, %ecx
        subl    %edi, %ecx
        xorb    %al, %al
        rep stosb
        // Ctrl-C and Ctrl-Break end the run as a failure, never with status 0. DOS restores the
        // previous handler when the program ends.
        movw    $0x2523, %ax
        movw    $on_break, %dx
        int     $0x21
        calll   dos_start
        // dos_start ends the process; this is never reached.
        hlt

on_break:
        movw    $0x4c01, %ax
        int     $0x21
