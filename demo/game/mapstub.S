/* A world map of 512 bytes for the probe link, which measures everything but the map;
 * the real map (worldmap.S, generated) replaces it in the same place. */
    .section .rdata,"dr"
    .p2align 4
    .globl _kWorldMap
_kWorldMap:
    .fill 512, 1, 0
    .globl _kWorldMapEnd
_kWorldMapEnd:
