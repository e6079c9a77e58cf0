/* Added to lld's own layout of qv (INSERT keeps the rest as it is), so that
   a hook maps few page tables: each 2 MiB of the program that a start
   touches costs a page table, a page the kernel must clear.
   - The runtime pack (megabytes read only when it is unpacked) goes after
     the other constants instead of between them, so that the tables and
     constants a start reads share the first 2 MiB with the program's
     headers.
   - The cold paths go before the code, so that what every start runs at
     the code's end (.init, .fini, the static initialisers and the PLT)
     lies next to the data that it writes. */
SECTIONS { .qv_pack : { *(.rodata.qv_pack) } } INSERT AFTER .eh_frame;
SECTIONS { .text.unlikely : { *(.text.unlikely .text.unlikely.*) } } INSERT BEFORE .text;
