/* The module linked at address 0 as the handheld's loader takes it: one segment, code first
   (the module's own, then the import stubs), then the tables the loader walks, the module
   information aligned to 16, read-only data, data, and .bss last so that every loaded byte
   comes before it. Link with -q: the image keeps the relocations. */
OUTPUT_ARCH(mips)
ENTRY(module_start)
SECTIONS
{
  . = 0;
  .text : { *(.text .text.*) }
  .sceStub.text : { *(.sceStub.text) }
  .lib.ent : { *(.lib.ent) }
  .lib.stub : { *(.lib.stub) }
  .rodata.sceModuleInfo ALIGN(16) : { KEEP(*(.rodata.sceModuleInfo)) }
  .rodata.sceResident : { *(.rodata.sceResident) }
  .rodata.sceNid : { *(.rodata.sceNid) }
  .rodata : { *(.rodata .rodata.*) }
  .data : { *(.data .data.*) }
  /* No small data: gp addresses nothing, but the module information records it. */
  _gp = ALIGN(16) + 0x7FF0;
  .bss : { *(.bss .bss.* COMMON) }
  /DISCARD/ : {
    *(.reginfo) *(.MIPS.abiflags) *(.pdr) *(.mdebug.*) *(.gnu.attributes) *(.comment)
    *(.note.*) *(.gcc_compiled_long*)
  }
}
