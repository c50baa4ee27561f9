/* Joins the plug-in's objects into one relocatable module object (ld -r) and leaves out what
   the handheld's loader has no use for: the compiler's register and ABI records, its
   debugging and attribute sections and its comments. */
SECTIONS
{
  /DISCARD/ : {
    *(.reginfo) *(.MIPS.abiflags) *(.pdr) *(.mdebug.*) *(.gnu.attributes) *(.comment)
    *(.gcc_compiled_long*) *(.note.GNU-stack)
  }
}
