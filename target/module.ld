/* Joins the plug-in's objects into one relocatable module object (ld -r). Every function and
   datum comes in a section of its own, so that the link can leave out what nothing reaches
   from the entries (--gc-sections); the rest is gathered into one section of each kind. Left
   out too: what the handheld's loader has no use for, the compiler's register and ABI records,
   its debugging and attribute sections and its comments. */
SECTIONS
{
  .text : { *(.text .text.*) }
  .rodata.sceModuleInfo : { *(.rodata.sceModuleInfo) }
  .rodata : { *(.rodata .rodata.*) }
  .data : { *(.data .data.*) }
  .bss : { *(.bss .bss.* COMMON) }
  /DISCARD/ : {
    *(.reginfo) *(.MIPS.abiflags) *(.pdr) *(.mdebug.*) *(.gnu.attributes) *(.comment)
    *(.gcc_compiled_long*) *(.note.GNU-stack)
  }
}
