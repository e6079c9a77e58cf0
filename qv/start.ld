/* Added to lld's own layout of qv (INSERT keeps the rest as it is), so that
   a hook maps few pages: each 2 MiB of the program that a start touches
   costs a page table, a page the kernel must clear, and each 64 KiB a fault.
   - The runtime pack (megabytes read only when it is unpacked) goes after
     the other constants instead of between them, so that the tables and
     constants a start reads share the first 2 MiB with the program's
     headers.
   - The cold paths go before the code, then what every start runs before
     main and on every call into libc (.init, .fini, the static
     initialisers, the PLT), then start-clones.ld's clones, so that these
     lie next to the functions that start.order puts first in the code.
   - What the loader reads and writes in the writable part at every start
     (the dynamic section, the symbols' table) goes before the initialisers'
     list and the read-only-after-start constants, beside the thread-local
     image, so that one 64 KiB stretch holds all of it. */
SECTIONS { .qv_pack : { *(.rodata.qv_pack) } } INSERT AFTER .eh_frame;
SECTIONS { .text.unlikely : { *(.text.unlikely .text.unlikely.*) } } INSERT BEFORE .text;
SECTIONS {
  .init : { KEEP(*(SORT_NONE(.init))) }
  .fini : { KEEP(*(SORT_NONE(.fini))) }
  .text.startup : { *(.text.startup .text.startup.*) }
  .plt : { *(.plt) *(.iplt) }
} INSERT BEFORE .text;
SECTIONS { .dynamic : { *(.dynamic) } .got : { *(.got) } } INSERT BEFORE .fini_array;
