/* Added to ld's own script for the Windows stubs (-T with INSERT). The stubs have no
   exceptions and link no unwinder, so the unwind tables of the runtime's start-up
   objects and of libgcc's helpers are never read: some 2.5 KB, which zipsfx-crypt.exe
   needs for its resources. crtbegin's and crtend's stay: crtbegin hands the table it
   starts to libgcc's DLL if one is loaded, so it stays a real one, ended by crtend. */
SECTIONS
{
  /DISCARD/ : { EXCLUDE_FILE(*crtbegin.o *crtend.o) *(.eh_frame*) }
}
INSERT BEFORE .text;
