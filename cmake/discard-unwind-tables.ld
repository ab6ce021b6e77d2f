/* Added to ld's default script for the updater (INSERT keeps the default in force): every
   .eh_frame input section is dropped, the prebuilt libraries' included; a rule placed before
   .text is matched before the default script's own .eh_frame rule.

   Nothing reads these tables: no unwinder is linked, and gcc's start-up code (crtbegin.o)
   hands its table to an unwinder only when a libgcc_s_dw2-1.dll is already loaded in the
   process. Should one be, the table's start, a symbol of a dropped section, is 0, which
   libgcc's __register_frame_info takes for an empty table and does not register. */
SECTIONS
{
  /DISCARD/ : { *(.eh_frame) }
}
INSERT BEFORE .text;
