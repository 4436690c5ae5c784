| Main-CPU test program of the Korvath test ROM sets: sets up the video
| chips, palette, tilemaps and sprites, runs on the vblank interrupt, talks
| to the sound CPU and exercises each instruction family in its own routine.
| Every eight frames the vblank moves the picture to the next of sixteen
| phases (phase_table): screen flip, row scroll, layer order (sprites at the
| bottom, between layers, twice, on top), the layer enables of the chip
| revision it runs on, and the four high-priority masks.
|
| Work RAM results (all big-endian; W = word, L = long):
|   0xFF0000 L  0x4B525654 ("KRVT") once set-up is done
|   0xFF0004 L  vblank interrupts taken (level 2, autovector)
|   0xFF0008 L  main-loop passes (one family round per pass)
|   0xFF000C L  polling-loop iterations spent waiting for vblank
|   0xFF0010 L  checksum of the program words read by the polling loop
|   0xFF0014 W  MZT-B word at offset 0x32 (0x0401 on krv, 0xFFFF otherwise)
|   0xFF0016 W  MZT-B multiplier check: 0x600D when 0x1234 x 0x0100 reads
|               0x3400/0x0012, 0xFFFF when the chip has no multiplier
|   0xFF0018 W  player word (0x800000) read at the last vblank
|   0xFF001A W  system byte (0x800018) in the low byte
|   0xFF001C W  kick byte (MZT-B offset 0x36) in the low byte
|   0xFF001E W  DIP A, 0xFF0020 W DIP B, 0xFF0022 W DIP C (low bytes)
|   0xFF0024 W  sound commands sent through latch 1
|   0xFF0026 W  last command byte sent
|   0xFF0028 W  vector number of an unexpected exception (0 = none); the
|   0xFF002A L  stacked PC of it (the program then halts in a loop)
|   0xFF0030 W  family mask: bit k set when family k's last round passed
|   0xFF0032 W  0x600D when all 13 families passed their last round
|   0xFF0034 W  frames whose MZT-B product (krvts/krvqr) differed from MULU
|   0xFF0038 W[4] layer-enable bits of this chip revision: 8x8, 16x16,
|               32x32 layer, then bits that revision ignores
|   0xFF0040 W  CHK traps, 0xFF0042 W divide-by-zero traps,
|   0xFF0044 W  TRAPV traps, 0xFF0046 W spurious or unused autovectors,
|   0xFF0048 W[16] TRAP #0..#15 counts
|   0xFF0100 + 16k: result block of family k (k = 0..12), as
|       +0 W checks passed, +2 W checks failed, +4 L checksum of every
|       checked value, +8 L address after the first failed check (0 none),
|       +12 W completed rounds, +14 W checks in the family
|   Families: 0 MOVE.B/MOVEM/MOVEP/LEA/PEA/EXG/EXT/SWAP, 1 MOVE.W/MOVEA.W,
|   2 MOVE.L/MOVEA.L/MOVEQ, 3 ADD family, 4 SUB family,
|   5 CMP/CMPA/CMPI/CMPM/TST/CHK, 6 MULU/MULS/DIVU/DIVS, 7 AND/OR/EOR,
|   8 immediate logic and bit operations, 9 NEGX/CLR/NEG/NOT/NBCD/TAS/
|   ABCD/SBCD, 10 shifts and rotates, 11 Scc, 12 program control and
|   system (Bcc, BRA, BSR, DBcc, JMP, JSR, RTS, RTR, RTE, LINK, UNLK,
|   TRAP, TRAPV, NOP, MOVE to/from SR and CCR, MOVE USP, user mode).
|   A round passes when failed = 0 and passed = checks in the family; the
|   program ROM holds those counts as 13 words at 0x100.

	.equ	WRAM,		0xFF0000
	.equ	MAGIC,		0xFF0000
	.equ	VBL_COUNT,	0xFF0004
	.equ	MAIN_PASSES,	0xFF0008
	.equ	BUSY_COUNT,	0xFF000C
	.equ	BUSY_SUM,	0xFF0010
	.equ	CHIP_ID,	0xFF0014
	.equ	MULT_OK,	0xFF0016
	.equ	IN_PLAYER_V,	0xFF0018
	.equ	IN_SYSTEM_V,	0xFF001A
	.equ	IN_KICK_V,	0xFF001C
	.equ	DIP_A_V,	0xFF001E
	.equ	DIP_B_V,	0xFF0020
	.equ	DIP_C_V,	0xFF0022
	.equ	SND_COUNT,	0xFF0024
	.equ	SND_LAST,	0xFF0026
	.equ	FAULT_VEC,	0xFF0028
	.equ	FAULT_PC,	0xFF002A
	.equ	FAM_MASK,	0xFF0030
	.equ	ALL_OK,		0xFF0032
	.equ	MULT_BAD,	0xFF0034
	.equ	LAYER_BITS,	0xFF0038
	.equ	CNT_CHK,	0xFF0040
	.equ	CNT_DIV0,	0xFF0042
	.equ	CNT_TRAPV,	0xFF0044
	.equ	CNT_SPUR,	0xFF0046
	.equ	CNT_TRAP,	0xFF0048
	.equ	RESULTS,	0xFF0100
	.equ	WORKBLK,	0xFF0200
	.equ	SCR,		0xFF8000	| scratch, reachable by short addresses
	.equ	USTACK,		0xFF9000
	.equ	SSTACK,		0xFFFF00

	.equ	IN_PLAYER,	0x800000
	.equ	IN_SYSTEM,	0x800018
	.equ	DIP_A,		0x80001A
	.equ	DIP_B,		0x80001C
	.equ	DIP_C,		0x80001E
	.equ	COIN_CTRL,	0x800030
	.equ	MZTA,		0x800100
	.equ	MZTB,		0x800140
	.equ	LATCH1,		0x800181
	.equ	LATCH2,		0x800189

	.equ	GFX,		0x900000
	.equ	MAP8,		0x900000	| 8x8 tilemap (MZT-A word 1 = 0x9000)
	.equ	MAP16,		0x904000	| 16x16 tilemap (0x9040)
	.equ	MAP32,		0x908000	| 32x32 tilemap (0x9080)
	.equ	ROWSCROLL,	0x910000	| row-scroll table (0x9100)
	.equ	SPRITES,	0x920000	| sprite list (0x9200)
	.equ	PALETTE,	0x928000	| palette source (0x9280)
	.equ	NSPRITES,	160

| Video control bits (MZT-A 0x22) and the layers of the layer control
| register (MZT-B 0x26): 0 sprites, 1 8x8, 2 16x16, 3 32x32. Fields are
| added: '|' starts a comment here.
	.equ	VC_ROWSCROLL,	0x0001
	.equ	VC_L16,		0x0004
	.equ	VC_L32,		0x0008
	.equ	VC_FLIP,	0x8000
	.equ	EN_8,		1		| phase enables: LAYER_BITS entries
	.equ	EN_16,		2
	.equ	EN_32,		4
	.equ	EN_OTHER,	8
	.equ	EN_ALL,		EN_8 + EN_16 + EN_32
	.equ	PHASE_WORDS,	7

| One phase: video control, layer order bottom to top, enables, then the
| high-priority masks of tile groups 0-3.
	.macro	PHASE vc, l0, l1, l2, l3, en, g0, g1, g2, g3
	.word	\vc, (\l0 << 6) + (\l1 << 8) + (\l2 << 10) + (\l3 << 12), \en
	.word	\g0, \g1, \g2, \g3
	.endm

| ---------------------------------------------------------------- checks
| Each check pushes the value, compares it and lets tally count it; a5
| points at the family's work block.
	.macro	CHKL ea, value
	move.l	\ea,-(%sp)
	cmpi.l	#\value,(%sp)
	bsr.w	tally
	.set	NCHK, NCHK + 1
	.endm

	.macro	CHKW ea, value
	clr.l	-(%sp)
	move.w	\ea,2(%sp)
	cmpi.l	#(\value) & 0xFFFF,(%sp)
	bsr.w	tally
	.set	NCHK, NCHK + 1
	.endm

	.macro	CHKB ea, value
	clr.l	-(%sp)
	move.b	\ea,3(%sp)
	cmpi.l	#(\value) & 0xFF,(%sp)
	bsr.w	tally
	.set	NCHK, NCHK + 1
	.endm

| Condition codes of the last operation under a mask (0x1F with X, 0x0F
| without).
	.macro	CHKCC mask, value
	subq.l	#4,%sp
	move.w	%sr,2(%sp)
	clr.w	(%sp)
	andi.l	#\mask,(%sp)
	cmpi.l	#\value,(%sp)
	bsr.w	tally
	.set	NCHK, NCHK + 1
	.endm

	.macro	CHKF value
	CHKCC	0x0F, \value
	.endm

	.macro	CHKX value
	CHKCC	0x1F, \value
	.endm

	.macro	FAM_BEGIN
	bsr.w	fam_begin
	.set	NCHK, 0
	.endm

	.macro	FAM_END index
	.set	FAM\index\()_CHECKS, NCHK
	move.w	#NCHK,%d0
	moveq	#\index,%d1
	bra.w	fam_end
	.endm

| ---------------------------------------------------------------- vectors
	.text
	.globl	_start
_start:
	.long	SSTACK, reset
	.long	fault_2, fault_3, fault_4, ex_div0, ex_chk, ex_trapv
	.long	fault_8, fault_9, fault_10, fault_11, fault_12, fault_13
	.long	fault_14, fault_15
	.rept	8
	.long	fault_16
	.endr
	.long	ex_spurious, ex_spurious, vblank, ex_spurious
	.long	ex_spurious, ex_spurious, ex_spurious, ex_spurious
	.long	trap_0, trap_1, trap_2, trap_3, trap_4, trap_5, trap_6, trap_7
	.long	trap_8, trap_9, trap_10, trap_11, trap_12, trap_13, trap_14
	.long	trap_15
	.rept	16
	.long	fault_16
	.endr

| At 0x100: the number of checks of each family, 13 words.
family_check_counts:
	.word	FAM0_CHECKS, FAM1_CHECKS, FAM2_CHECKS, FAM3_CHECKS, FAM4_CHECKS
	.word	FAM5_CHECKS, FAM6_CHECKS, FAM7_CHECKS, FAM8_CHECKS, FAM9_CHECKS
	.word	FAM10_CHECKS, FAM11_CHECKS, FAM12_CHECKS
	.ascii	"KORVATH TEST PROGRAM"
	.even

| ---------------------------------------------------------------- reset
reset:
	move.w	#0x2700,%sr
	lea	SSTACK,%sp
	lea	WRAM,%a0
	move.w	#0x03FF,%d0		| clear the 4 KB of variables and results
1:	clr.l	(%a0)+
	dbra	%d0,1b
	move.w	#0x2000,%sr		| from here on every vblank is counted

	move.w	MZTB+0x32,CHIP_ID
	bsr.w	check_multiplier
	bsr.w	setup_video
	bsr.w	write_palette
	bsr.w	fill_tilemaps
	bsr.w	fill_rowscroll
	bsr.w	build_sprites
	move.w	#0x0C00,COIN_CTRL	| both coin lockouts off
	ori.w	#0x0700,%sr		| the vblank sends commands too
	moveq	#0x01,%d0		| tell the sound CPU to start its tune
	bsr.w	send_sound
	andi.w	#0xF8FF,%sr
	move.l	#0x4B525654,MAGIC

main_loop:
	bsr.w	run_families
	bsr.w	print_results
	addq.l	#1,MAIN_PASSES
	| Wait for the next vblank, summing program words meanwhile.
	move.l	VBL_COUNT,%d4
	suba.l	%a0,%a0
	moveq	#0,%d2
	move.l	BUSY_SUM,%d1
2:	moveq	#0,%d3
	move.w	(%a0,%d2.w),%d3
	add.l	%d3,%d1
	addq.w	#2,%d2
	andi.w	#0x0FFE,%d2
	addq.l	#1,BUSY_COUNT
	cmp.l	VBL_COUNT,%d4
	beq.s	2b
	move.l	%d1,BUSY_SUM
	bra.s	main_loop

| The krvts/krvqr MZT-B multiplies two factor registers.
check_multiplier:
	move.w	#0xFFFF,MULT_OK
	cmpi.w	#0x0401,CHIP_ID
	beq.s	1f
	move.w	#0x1234,MZTB+0x00
	move.w	#0x0100,MZTB+0x02
	cmpi.w	#0x3400,MZTB+0x04
	bne.s	1f
	cmpi.w	#0x0012,MZTB+0x06
	bne.s	1f
	move.w	#0x600D,MULT_OK
1:	rts

| ---------------------------------------------------------------- video
setup_video:
	lea	MZTA,%a0
	move.w	#0x9200,0x00(%a0)	| sprite list
	move.w	#0x9000,0x02(%a0)	| 8x8 map
	move.w	#0x9040,0x04(%a0)	| 16x16 map
	move.w	#0x9080,0x06(%a0)	| 32x32 map
	move.w	#0x9100,0x08(%a0)	| row-scroll table
	clr.w	0x20(%a0)		| row-scroll start
	lea	layer_bits_krv(%pc),%a1	| the enable bits this revision reads
	cmpi.w	#0x0401,CHIP_ID
	beq.s	1f
	lea	layer_bits_krvts(%pc),%a1
1:	move.l	(%a1)+,LAYER_BITS
	move.l	(%a1)+,LAYER_BITS+4
	move.w	#0x003F,MZTB+0x30	| all six palette pages
	moveq	#0,%d0
	bra.w	set_video_phase

| Layer-enable bits of the layer control register per chip revision: the
| 8x8, 16x16 and 32x32 layers, then bits that revision ignores.
layer_bits_krv:
	.word	0x08, 0x10, 0x20, 0x06
layer_bits_krvts:
	.word	0x02, 0x04, 0x08, 0x30

| d0: frames so far. Writes the video control, layer control and priority
| registers of phase (d0 / 8) mod 16.
set_video_phase:
	lsr.w	#3,%d0
	andi.w	#15,%d0
	mulu.w	#2*PHASE_WORDS,%d0
	lea	phase_table(%pc),%a1
	adda.w	%d0,%a1
	move.w	(%a1)+,MZTA+0x22
	move.w	(%a1)+,%d1		| layer order
	move.w	(%a1)+,%d2		| enables
	lea	LAYER_BITS,%a2
	moveq	#3,%d3
1:	lsr.w	#1,%d2
	bcc.s	2f
	or.w	(%a2),%d1
2:	addq.l	#2,%a2
	dbra	%d3,1b
	lea	MZTB,%a2
	move.w	%d1,0x26(%a2)
	move.w	(%a1)+,0x28(%a2)
	move.w	(%a1)+,0x2A(%a2)
	move.w	(%a1)+,0x2C(%a2)
	move.w	(%a1)+,0x2E(%a2)
	rts

| The 32x32 layer is opaque, so it is kept at the bottom or off where the
| layers above it should show. Pen 14 draws the text, pen 1 the blobs of
| the 16x16 layer; pen 15 is transparent, so its priority bit lets the holes
| of a layer cover the sprites.
phase_table:
	| 0: the usual picture; pen 1 of group 1 covers the sprites
	PHASE	VC_ROWSCROLL+VC_L16+VC_L32, 3, 2, 0, 1, EN_ALL, 0, 0x0002, 0, 0
	| 1: sprites between the 32x32 and 16x16 layers, no row scroll
	PHASE	VC_L16+VC_L32, 3, 0, 2, 1, EN_ALL, 0x0011, 0, 0, 0x0600
	| 2: flipped; sprites on top of the 32x32 layer, which hides the rest
	PHASE	VC_FLIP+VC_ROWSCROLL+VC_L16+VC_L32, 1, 2, 3, 0, EN_ALL, 0x00F0, 0x0F00, 0, 0x3000
	| 3: sprites at the bottom: no layer lies below them, the masks do nothing
	PHASE	VC_ROWSCROLL+VC_L16+VC_L32, 0, 3, 2, 1, EN_ALL, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF
	| 4: sprites on top; the text below them covers them with its pen
	PHASE	VC_L16+VC_L32, 3, 2, 1, 0, EN_ALL, 0x4000, 0x4000, 0, 0
	| 5: flipped; the empty text cells of group 0 cover the sprites
	PHASE	VC_FLIP+VC_L16+VC_L32, 3, 2, 1, 0, EN_ALL, 0x8000, 0, 0, 0
	| 6: flipped; the 32x32 layer above the sprites is off by its enable bit
	PHASE	VC_FLIP+VC_ROWSCROLL+VC_L16+VC_L32, 2, 0, 3, 1, EN_8+EN_16+EN_OTHER, 0, 0x0002, 0x000C, 0
	| 7: the 16x16 layer off by the video control register
	PHASE	VC_ROWSCROLL+VC_L32, 3, 2, 0, 1, EN_ALL, 0, 0x0002, 0, 0
	| 8: the 16x16 layer off by its enable bit
	PHASE	VC_ROWSCROLL+VC_L16+VC_L32, 3, 2, 0, 1, EN_8+EN_32, 0, 0x0002, 0, 0
	| 9: the 16x16 layer twice, below and above the sprites
	PHASE	VC_L16+VC_L32, 2, 0, 2, 1, EN_ALL, 0x0006, 0, 0x0400, 0
	| 10: flipped; the sprites twice, the second pass under the first
	PHASE	VC_FLIP+VC_L16+VC_L32, 3, 0, 0, 1, EN_ALL, 0x0003, 0, 0, 0
	| 11: text off; every pen but 15 of the 16x16 layer covers the sprites
	PHASE	VC_ROWSCROLL+VC_L16+VC_L32, 3, 2, 0, 1, EN_16+EN_32, 0x7FFF, 0x7FFF, 0x7FFF, 0x7FFF
	| 12: flipped; every tilemap off, only the ignored enable bits set
	PHASE	VC_FLIP+VC_ROWSCROLL+VC_L16+VC_L32, 3, 2, 0, 1, EN_OTHER, 0, 0x0002, 0, 0
	| 13: the 32x32 layer off: the backdrop shows; 16x16 holes cover sprites
	PHASE	VC_ROWSCROLL+VC_L16, 3, 2, 0, 1, EN_ALL, 0, 0x8002, 0, 0
	| 14: the 16x16 layer on top, the text directly below the sprites
	PHASE	VC_L16+VC_L32, 3, 1, 0, 2, EN_ALL, 0x4000, 0, 0x4000, 0
	| 15: flipped, row scroll; high pens in three groups
	PHASE	VC_FLIP+VC_ROWSCROLL+VC_L16+VC_L32, 3, 2, 0, 1, EN_ALL, 0, 0x0002, 0x0006, 0x000E

| Six pages of 512 words: page p, colour c, pen n. The last entry of page
| 5 is the backdrop.
write_palette:
	lea	PALETTE,%a0
	moveq	#0,%d0			| entry 0..3071
1:	move.w	%d0,%d1
	lsr.w	#4,%d1
	andi.w	#0x1F,%d1		| colour
	move.w	%d0,%d2
	andi.w	#0x0F,%d2		| pen
	move.w	%d0,%d3
	lsr.w	#5,%d3
	lsr.w	#4,%d3			| page
	move.w	%d2,%d4
	lsl.w	#8,%d4			| red = pen
	move.w	%d1,%d5
	add.w	%d3,%d5
	andi.w	#0x0F,%d5
	lsl.w	#4,%d5			| green = colour + page
	or.w	%d5,%d4
	moveq	#15,%d5
	sub.w	%d2,%d5
	eor.w	%d3,%d5
	andi.w	#0x0F,%d5		| blue
	or.w	%d5,%d4
	ori.w	#0xF000,%d4		| full brightness
	cmpi.w	#1,%d3			| page 1 (text): grey ramp
	bne.s	2f
	move.w	%d2,%d4
	mulu.w	#0x0111,%d4
	ori.w	#0xF000,%d4
2:	move.w	%d4,(%a0)+
	addq.w	#1,%d0
	cmpi.w	#3072,%d0
	bne.s	1b
	move.w	#0x8014,PALETTE+2*3071	| backdrop: dark blue
	move.w	#0x9280,MZTA+0x0A	| build the palette now
	rts

| 32x32 map: opaque pattern tiles 0x400-0x407; 16x16 map: tiles
| 0x2800-0x280F with holes. Both maps use all four tile groups.
fill_tilemaps:
	lea	MAP32,%a0
	moveq	#0,%d0
1:	move.w	%d0,%d1
	lsr.w	#3,%d1
	add.w	%d0,%d1
	andi.w	#7,%d1
	addi.w	#0x400,%d1
	move.w	%d1,(%a0)+
	move.w	%d0,%d1
	andi.w	#0x0F,%d1		| colour
	move.w	%d0,%d2
	lsl.w	#5,%d2
	andi.w	#0x0180,%d2		| group from bits 2-3 of the index
	or.w	%d2,%d1
	move.w	%d1,(%a0)+
	addq.w	#1,%d0
	cmpi.w	#0x1000,%d0
	bne.s	1b

	lea	MAP16,%a0
	moveq	#0,%d0
2:	move.w	%d0,%d1
	mulu.w	#7,%d1
	lsr.w	#2,%d1
	andi.w	#0x0F,%d1
	addi.w	#0x2800,%d1
	move.w	%d1,(%a0)+
	move.w	%d0,%d1
	andi.w	#0x1F,%d1		| colour
	move.w	%d0,%d2
	andi.w	#3,%d2
	lsl.w	#7,%d2			| group from bits 0-1 of the index
	or.w	%d2,%d1
	btst	#4,%d0
	beq.s	4f
	ori.w	#0x0020,%d1		| flip x on some tiles
4:	move.w	%d1,(%a0)+
	addq.w	#1,%d0
	cmpi.w	#0x1000,%d0
	bne.s	2b
	rts

| Row scroll of the 16x16 layer: a triangle wave of +-16 pixels.
fill_rowscroll:
	lea	ROWSCROLL,%a0
	moveq	#0,%d0
1:	move.w	%d0,%d1
	andi.w	#0x3F,%d1
	cmpi.w	#0x20,%d1
	blt.s	2f
	eori.w	#0x3F,%d1
2:	subi.w	#0x10,%d1
	move.w	%d1,(%a0)+
	addq.w	#1,%d0
	cmpi.w	#0x400,%d0
	bne.s	1b
	rts

| 160 sprites: every eighth a 2x2 block, the rest single tiles 0x100-0x10F;
| an end marker after them.
build_sprites:
	lea	SPRITES,%a0
	moveq	#0,%d0
1:	move.w	%d0,%d1
	mulu.w	#37,%d1
	divu.w	#384,%d1
	swap	%d1			| remainder
	addi.w	#64,%d1
	move.w	%d1,(%a0)+		| x
	move.w	%d0,%d1
	mulu.w	#23,%d1
	divu.w	#224,%d1
	swap	%d1
	addi.w	#16,%d1
	move.w	%d1,(%a0)+		| y
	move.w	%d0,%d1
	andi.w	#0x0F,%d1
	addi.w	#0x100,%d1
	move.w	%d1,(%a0)+		| code
	move.w	%d0,%d1
	andi.w	#0x1F,%d1		| colour
	move.w	%d0,%d2
	andi.w	#0x60,%d2		| flips from bits 5-6 of the index
	or.w	%d2,%d1
	move.w	%d0,%d2
	andi.w	#7,%d2
	bne.s	2f
	ori.w	#0x1100,%d1		| 2x2 block
	andi.w	#0xFFFF-0x000F,-2(%a0)	| block codes start a 16-group
2:	move.w	%d1,(%a0)+
	addq.w	#1,%d0
	cmpi.w	#NSPRITES,%d0
	bne.s	1b
	move.l	#0,(%a0)+
	move.l	#0x0000FF00,(%a0)+	| end of the list
	rts

| Moves every sprite by its own step; x wraps in 9 bits, y in 8, so most of
| the list stays on the screen while the edges still clip.
move_sprites:
	lea	SPRITES,%a0
	move.w	#NSPRITES-1,%d0
1:	move.w	%d0,%d1
	andi.w	#3,%d1
	addq.w	#1,%d1
	add.w	%d1,(%a0)
	andi.w	#0x1FF,(%a0)
	btst	#2,%d0
	beq.s	2f
	addq.w	#1,2(%a0)
	bra.s	3f
2:	subq.w	#1,2(%a0)
3:	andi.w	#0xFF,2(%a0)
	addq.l	#8,%a0
	dbra	%d0,1b
	rts

| ---------------------------------------------------------------- sound
| d0: command for latch 1; latch 2 then carries the command count, which
| the sound CPU watches for a change.
send_sound:
	move.b	%d0,LATCH1
	move.w	%d0,SND_LAST
	addq.w	#1,SND_COUNT
	move.b	SND_COUNT+1,LATCH2
	rts

| ---------------------------------------------------------------- vblank
vblank:
	movem.l	%d0-%d7/%a0-%a6,-(%sp)
	addq.l	#1,VBL_COUNT
	move.w	IN_PLAYER,IN_PLAYER_V
	moveq	#0,%d0
	move.b	IN_SYSTEM,%d0
	move.w	%d0,IN_SYSTEM_V
	move.w	MZTB+0x36,%d0
	andi.w	#0xFF,%d0
	move.w	%d0,IN_KICK_V
	moveq	#0,%d0
	move.b	DIP_A,%d0
	move.w	%d0,DIP_A_V
	move.b	DIP_B,%d0
	move.w	%d0,DIP_B_V
	move.b	DIP_C,%d0
	move.w	%d0,DIP_C_V

	| Scrolls: the 8x8 text layer stays put.
	move.l	VBL_COUNT,%d0
	lea	MZTA,%a0
	clr.w	0x0C(%a0)
	clr.w	0x0E(%a0)
	move.w	%d0,0x10(%a0)		| 16x16 x
	move.w	%d0,%d1
	lsr.w	#2,%d1
	move.w	%d1,0x12(%a0)		| 16x16 y
	move.w	%d0,%d1
	neg.w	%d1
	asr.w	#1,%d1
	move.w	%d1,0x14(%a0)		| 32x32 x
	move.w	%d0,%d1
	lsr.w	#1,%d1
	move.w	%d1,0x20(%a0)		| row-scroll start
	| 32x32 y = 3/8 of the count, multiplied by the MZT-B on the revision
	| that has the multiplier, by MULU on the other.
	move.w	%d0,%d1
	mulu.w	#3,%d1
	cmpi.w	#0x600D,MULT_OK
	bne.s	3f
	move.w	%d0,MZTB+0x00
	move.w	#3,MZTB+0x02
	move.w	MZTB+0x06,%d2
	swap	%d2
	move.w	MZTB+0x04,%d2
	cmp.l	%d1,%d2
	beq.s	3f
	addq.w	#1,MULT_BAD
	move.l	%d2,%d1
3:	lsr.l	#3,%d1
	move.w	%d1,0x16(%a0)		| 32x32 y
	bsr.w	set_video_phase

	bsr.w	move_sprites

	| Every 32 frames an ADPCM request (phrases 1-4), every 256 a tune
	| restart.
	move.l	VBL_COUNT,%d0
	move.w	%d0,%d1
	andi.w	#0xFF,%d1
	bne.s	1f
	moveq	#0x01,%d0
	bsr.w	send_sound
	bra.s	2f
1:	andi.w	#0x1F,%d1
	bne.s	2f
	lsr.w	#5,%d0
	andi.w	#3,%d0
	addi.w	#0x81,%d0
	bsr.w	send_sound
2:	movem.l	(%sp)+,%d0-%d7/%a0-%a6
	rte

| ---------------------------------------------------------------- exceptions
ex_div0:
	addq.w	#1,CNT_DIV0
	rte
ex_chk:
	addq.w	#1,CNT_CHK
	rte
ex_trapv:
	addq.w	#1,CNT_TRAPV
	rte
ex_spurious:
	addq.w	#1,CNT_SPUR
	rte

	.macro	TRAPSTUB n
trap_\n:
	addq.w	#1,CNT_TRAP+2*\n
	rte
	.endm
trap_0:
	addq.w	#1,CNT_TRAP
	move.l	#0x7E570000,%d7		| marks that the handler ran
	rte
trap_1:					| returns in supervisor mode
	addq.w	#1,CNT_TRAP+2
	ori.w	#0x2000,(%sp)
	rte
	TRAPSTUB 2
	TRAPSTUB 3
	TRAPSTUB 4
	TRAPSTUB 5
	TRAPSTUB 6
	TRAPSTUB 7
	TRAPSTUB 8
	TRAPSTUB 9
	TRAPSTUB 10
	TRAPSTUB 11
	TRAPSTUB 12
	TRAPSTUB 13
	TRAPSTUB 14
trap_15:
	addq.w	#1,CNT_TRAP+30
	addq.l	#1,%d7
	rte

	.macro	FAULTSTUB n
fault_\n:
	move.w	#\n,FAULT_VEC
	bra.w	fault_common
	.endm
	FAULTSTUB 2
	FAULTSTUB 3
	FAULTSTUB 4
	FAULTSTUB 8
	FAULTSTUB 9
	FAULTSTUB 10
	FAULTSTUB 11
	FAULTSTUB 12
	FAULTSTUB 13
	FAULTSTUB 14
	FAULTSTUB 15
	FAULTSTUB 16
fault_common:
	move.l	2(%sp),FAULT_PC
	move.w	#0x2700,%sr
1:	bra.s	1b

| ---------------------------------------------------------------- results
| tally: Z set = pass; the checked value sits above the return address.
| X comes back as it was; N, Z, V, C are left undefined.
tally:
	move.w	%sr,-(%sp)
	beq.s	1f
	addq.w	#1,2(%a5)
	tst.l	8(%a5)
	bne.s	2f
	move.l	2(%sp),8(%a5)
	bra.s	2f
1:	addq.w	#1,(%a5)
2:	move.l	%d0,-(%sp)
	move.l	4(%a5),%d0
	rol.l	#5,%d0
	add.l	10(%sp),%d0
	move.l	%d0,4(%a5)
	move.l	(%sp)+,%d0
	move.w	(%sp)+,%ccr		| X stays as the checked code left it
	move.l	(%sp)+,(%sp)
	rts

fam_begin:
	lea	WORKBLK,%a5
	clr.l	(%a5)
	clr.l	4(%a5)
	clr.l	8(%a5)
	clr.l	12(%a5)
	rts

| d0 = checks of the family, d1 = family index; publishes the work block.
fam_end:
	lea	WORKBLK,%a5
	move.w	%d0,14(%a5)
	move.w	%d1,%d2
	lsl.w	#4,%d2
	lea	RESULTS,%a0
	adda.w	%d2,%a0
	move.w	12(%a0),%d3
	addq.w	#1,%d3
	move.w	%d3,12(%a5)
	movem.l	(%a5),%d4-%d7
	movem.l	%d4-%d7,(%a0)
	move.w	FAM_MASK,%d2
	cmp.w	(%a5),%d0
	bne.s	1f
	tst.w	2(%a5)
	bne.s	1f
	bset	%d1,%d2
	bra.s	2f
1:	bclr	%d1,%d2
2:	move.w	%d2,FAM_MASK
	moveq	#0,%d0
	cmpi.w	#0x1FFF,%d2
	bne.s	3f
	move.w	#0x600D,%d0
3:	move.w	%d0,ALL_OK
	rts

run_families:
	lea	family_table(%pc),%a4
1:	move.l	(%a4)+,%d0
	beq.s	2f
	movea.l	%d0,%a0
	move.l	%a4,-(%sp)
	jsr	(%a0)
	movea.l	(%sp)+,%a4
	bra.s	1b
2:	rts

family_table:
	.long	fam_moveb, fam_movew, fam_movel, fam_add, fam_sub, fam_cmp
	.long	fam_muldiv, fam_logic, fam_immbit, fam_negbcd, fam_shift
	.long	fam_scc, fam_flow, 0

| Text on the 8x8 layer: a title and one line per family.
print_results:
	lea	title_text(%pc),%a0
	moveq	#8,%d0			| column
	moveq	#3,%d1			| row
	bsr.w	print_string
	lea	RESULTS,%a2
	moveq	#0,%d6
1:	moveq	#8,%d0
	move.w	%d6,%d1
	addq.w	#5,%d1
	move.w	%d6,%d2
	bsr.w	print_hex2
	addq.w	#1,%d0
	move.w	(%a2),%d2		| passed
	bsr.w	print_hex4
	addq.w	#1,%d0
	move.w	2(%a2),%d2		| failed
	bsr.w	print_hex4
	addq.w	#1,%d0
	move.l	4(%a2),%d2		| checksum
	swap	%d2
	bsr.w	print_hex4
	swap	%d2
	bsr.w	print_hex4
	lea	16(%a2),%a2
	addq.w	#1,%d6
	cmpi.w	#13,%d6
	bne.s	1b
	moveq	#8,%d0
	moveq	#19,%d1
	move.w	ALL_OK,%d2
	bsr.w	print_hex4
	addq.w	#1,%d0
	move.w	VBL_COUNT+2,%d2
	bsr.w	print_hex4
	rts

title_text:
	.asciz	"KORVATH TEST 0123456789"
	.even

| d0 column, d1 row (below 32), a0 text; d0 advances.
print_string:
1:	moveq	#0,%d2
	move.b	(%a0)+,%d2
	beq.s	2f
	bsr.w	put_char
	bra.s	1b
2:	rts

print_hex2:
	move.w	%d2,-(%sp)
	lsl.w	#8,%d2
	moveq	#1,%d5
	bra.s	hex_digits
print_hex4:
	move.w	%d2,-(%sp)
	moveq	#3,%d5
hex_digits:
1:	rol.w	#4,%d2
	move.w	%d2,-(%sp)
	andi.w	#0x0F,%d2
	move.b	hex_chars(%pc,%d2.w),%d2
	bsr.w	put_char
	move.w	(%sp)+,%d2
	dbra	%d5,1b
	move.w	(%sp)+,%d2
	rts
hex_chars:
	.ascii	"0123456789ABCDEF"

| d2 = character; entry of (d0, d1) = base + 4 * ((col << 5) | row).
put_char:
	move.w	%d0,%d3
	lsl.w	#5,%d3
	or.w	%d1,%d3
	lsl.w	#2,%d3
	lea	MAP8,%a1
	adda.w	%d3,%a1
	move.w	%d2,%d4
	addi.w	#0x4000,%d4
	move.w	%d4,(%a1)+
	move.w	%d1,%d4
	andi.w	#0x07,%d4		| colour
	move.w	%d1,%d3
	andi.w	#3,%d3
	lsl.w	#7,%d3			| group from bits 0-1 of the row
	or.w	%d3,%d4
	move.w	%d4,(%a1)
	addq.w	#1,%d0
	rts

| ================================================================ families
| 0: MOVE.B, MOVEM, MOVEP, LEA, PEA, EXG, EXT, SWAP
fam_moveb:
	FAM_BEGIN
	lea	SCR,%a4
	moveq	#-1,%d1
	move.l	#0x11223344,%d0
	move.b	%d0,%d1
	CHKF	0x00
	CHKL	%d1, 0xFFFFFF44
	move.b	#0x80,(%a4)
	CHKF	0x08
	moveq	#0,%d2
	move.b	(%a4),%d2
	CHKL	%d2, 0x80
	move.b	#0,1(%a4)
	CHKF	0x04
	move.b	%d0,2(%a4)
	move.b	2(%a4),3(%a4)
	CHKW	2(%a4), 0x4444
	lea	SCR+0x10,%a0
	move.b	#0x5A,(%a0)+
	move.b	#0xA5,(%a0)+
	CHKW	SCR+0x10, 0x5AA5
	CHKL	%a0, SCR+0x12
	move.b	-(%a0),%d3
	CHKB	%d3, 0xA5
	| MOVEM
	move.l	#0x11110001,%d0
	move.l	#0x22220002,%d1
	move.l	#0x33330003,%d2
	move.l	#0x44440004,%d3
	movem.l	%d0-%d3,SCR+0x20
	moveq	#0,%d4
	moveq	#0,%d5
	movem.l	SCR+0x28,%d4-%d5
	CHKL	%d4, 0x33330003
	CHKL	%d5, 0x44440004
	lea	SCR+0x40,%a3
	movem.l	%d0-%d1,-(%a3)
	CHKL	%a3, SCR+0x38
	CHKL	SCR+0x3C, 0x22220002
	move.w	#0x8001,SCR+0x40
	move.w	#0x7FFE,SCR+0x42
	lea	SCR+0x40,%a3
	movem.w	(%a3)+,%d6/%a1
	CHKL	%d6, 0xFFFF8001
	CHKL	%a1, 0x00007FFE
	CHKL	%a3, SCR+0x44
	| MOVEP
	clr.l	SCR+0x50
	clr.l	SCR+0x54
	lea	SCR+0x50,%a0
	move.l	#0x12345678,%d0
	movep.l	%d0,0(%a0)
	CHKL	SCR+0x50, 0x12003400
	CHKL	SCR+0x54, 0x56007800
	moveq	#-1,%d1
	movep.w	0(%a0),%d1
	CHKL	%d1, 0xFFFF1234
	move.w	#0xABCD,%d2
	movep.w	%d2,1(%a0)
	CHKL	SCR+0x50, 0x12AB34CD
	| LEA, PEA
	lea	16(%a4),%a0
	CHKL	%a0, SCR+16
	move.w	#0x80,%d2
	lea	-4(%a4,%d2.w),%a1
	CHKL	%a1, SCR+0x7C
	pea	0x100(%a4)
	move.l	(%sp)+,%d0
	CHKL	%d0, SCR+0x100
	| EXG
	move.l	#0xAAAA0000,%d0
	movea.l	#0x00005555,%a0
	exg	%d0,%a0
	CHKL	%d0, 0x00005555
	CHKL	%a0, 0xAAAA0000
	moveq	#1,%d1
	moveq	#2,%d2
	exg	%d1,%d2
	CHKL	%d1, 2
	movea.l	#3,%a1
	movea.l	#4,%a2
	exg	%a1,%a2
	CHKL	%a1, 4
	| EXT, SWAP
	move.l	#0x1234FF80,%d0
	ext.w	%d0
	CHKF	0x08
	CHKL	%d0, 0x1234FF80
	move.l	#0x12340080,%d0
	ext.w	%d0
	CHKL	%d0, 0x1234FF80
	ext.l	%d0
	CHKL	%d0, 0xFFFFFF80
	move.l	#0xFFFF7FFF,%d0
	ext.l	%d0
	CHKF	0x00
	CHKL	%d0, 0x00007FFF
	move.l	#0x12345678,%d0
	swap	%d0
	CHKF	0x00
	CHKL	%d0, 0x56781234
	move.l	#0x0000FFFF,%d0
	swap	%d0
	CHKF	0x08
	FAM_END	0

| 1: MOVE.W, MOVEA.W
fam_movew:
	FAM_BEGIN
	lea	SCR,%a4
	moveq	#-1,%d0
	move.w	#0x1234,%d0
	CHKF	0x00
	CHKL	%d0, 0xFFFF1234
	move.w	#0x8000,(%a4)
	CHKF	0x08
	moveq	#0,%d1
	move.w	(%a4),%d1
	CHKL	%d1, 0x8000
	move.w	#0,2(%a4)
	CHKF	0x04
	moveq	#0,%d7
	movea.w	#0x8000,%a0		| the flags stay as moveq left them
	CHKF	0x04
	CHKL	%a0, 0xFFFF8000
	movea.w	%d0,%a1
	CHKL	%a1, 0x00001234
	| addressing modes
	bra.s	1f
word_table:
	.word	0x0102, 0x0304, 0x0506, 0x0708, 0x090A
1:	lea	word_table(%pc),%a0
	move.w	(%a0)+,%d0
	move.w	(%a0)+,%d1
	CHKW	%d0, 0x0102
	CHKW	%d1, 0x0304
	move.w	-(%a0),%d2
	CHKW	%d2, 0x0304
	moveq	#4,%d3
	move.w	2(%a0,%d3.w),%d4
	CHKW	%d4, 0x090A
	move.w	word_table+8(%pc),%d5
	CHKW	%d5, 0x090A
	moveq	#6,%d3
	move.w	word_table(%pc,%d3.w),%d5
	CHKW	%d5, 0x0708
	move.w	#0x4321,(0x8010).w
	move.w	(0x8010).w,%d6
	CHKW	%d6, 0x4321
	CHKW	SCR+0x10, 0x4321
	move.w	SCR+0x10,SCR+0x12
	move.w	(%a4),4(%a4)
	CHKW	4(%a4), 0x8000
	lea	SCR+0x20,%a1
	move.w	%d6,(%a1)+
	move.w	%d5,(%a1)+
	CHKL	SCR+0x20, 0x43210708
	move.w	-(%a1),-(%a1)
	CHKL	SCR+0x20, 0x07080708
	CHKL	%a1, SCR+0x20
	FAM_END	1

| 2: MOVE.L, MOVEA.L, MOVEQ
fam_movel:
	FAM_BEGIN
	lea	SCR,%a4
	moveq	#-128,%d0
	CHKF	0x08
	CHKL	%d0, 0xFFFFFF80
	moveq	#0,%d1
	CHKF	0x04
	moveq	#127,%d2
	CHKL	%d2, 0x7F
	move.l	#0x80000000,(%a4)
	CHKF	0x08
	move.l	#0x00C0FFEE,4(%a4)
	movea.l	%a4,%a0
	move.l	(%a0)+,%d3
	move.l	(%a0)+,%d4
	CHKL	%d3, 0x80000000
	CHKL	%d4, 0x00C0FFEE
	CHKL	%a0, SCR+8
	move.l	-(%a0),%d5
	CHKL	%d5, 0x00C0FFEE
	movea.l	#0x12345678,%a1
	CHKL	%a1, 0x12345678
	movea.l	%d5,%a2
	CHKL	%a2, 0x00C0FFEE
	move.l	#-4,%d6
	move.l	4(%a0,%d6.l),%d7
	CHKL	%d7, 0x00C0FFEE
	movea.l	#4,%a3
	move.l	-4(%a4,%a3.l),%d7
	CHKL	%d7, 0x80000000
	move.l	long_table(%pc),%d0
	CHKL	%d0, 0xDEADBEEF
	move.l	%d0,(0x8020).w
	move.l	(0x8020).w,8(%a4)
	CHKL	SCR+8, 0xDEADBEEF
	move.l	%a1,12(%a4)
	CHKL	SCR+12, 0x12345678
	move.l	#0,%d0
	CHKF	0x04
	FAM_END	2

long_table:
	.long	0xDEADBEEF

| 3: ADD, ADDA, ADDI, ADDQ, ADDX
fam_add:
	FAM_BEGIN
	lea	SCR,%a4
	move.l	#0x7FFFFFFF,%d0
	addq.l	#1,%d0
	CHKX	0x0A
	CHKL	%d0, 0x80000000
	moveq	#-1,%d1
	addi.l	#1,%d1
	CHKX	0x15
	CHKL	%d1, 0
	move.l	#0x12348000,%d2
	move.l	#0x00008000,%d3
	add.w	%d3,%d2
	CHKX	0x17
	CHKL	%d2, 0x12340000
	move.b	#0x7F,(%a4)
	moveq	#1,%d0
	add.b	(%a4),%d0
	CHKX	0x0A
	CHKL	%d0, 0x80
	move.l	#0x11111111,4(%a4)
	move.l	#0x22222222,%d0
	add.l	%d0,4(%a4)
	CHKX	0x00
	CHKL	4(%a4), 0x33333333
	addi.w	#0x1000,6(%a4)
	CHKW	6(%a4), 0x4333
	movea.l	#0x1000,%a0
	move.w	#0xFFFF,%d1
	moveq	#0,%d2			| Z set; adda must keep it
	adda.w	%d1,%a0
	CHKF	0x04
	CHKL	%a0, 0x0FFF
	adda.l	#0x10000,%a0
	CHKL	%a0, 0x10FFF
	addq.w	#8,%a0
	CHKL	%a0, 0x11007
	move.b	#0xFF,8(%a4)
	addq.b	#1,8(%a4)
	CHKX	0x15
	CHKB	8(%a4), 0
	| 64-bit addition with ADDX
	move.l	#0x00000001,%d0
	moveq	#-1,%d1
	move.l	#0x00000002,%d2
	moveq	#1,%d3
	add.l	%d1,%d3
	addx.l	%d0,%d2
	CHKX	0x00
	CHKL	%d2, 4
	CHKL	%d3, 0
	moveq	#0,%d0
	moveq	#0,%d1
	add.l	%d1,%d0			| X clear, Z set
	moveq	#0,%d2
	moveq	#0,%d3
	addx.l	%d2,%d3			| zero result leaves Z set
	CHKX	0x04
	move.w	#0x01FF,SCR+0x30
	move.w	#0x0001,SCR+0x40
	lea	SCR+0x32,%a0
	lea	SCR+0x42,%a1
	moveq	#0,%d0
	add.l	%d0,%d0			| X clear, Z set
	addx.b	-(%a0),-(%a1)
	addx.b	-(%a0),-(%a1)
	CHKX	0x00
	CHKW	SCR+0x40, 0x0200
	CHKL	%a1, SCR+0x40
	FAM_END	3

| 4: SUB, SUBA, SUBI, SUBQ, SUBX
fam_sub:
	FAM_BEGIN
	lea	SCR,%a4
	moveq	#0,%d0
	subq.l	#1,%d0
	CHKX	0x19
	CHKL	%d0, 0xFFFFFFFF
	move.l	#0x80000000,%d1
	subi.l	#1,%d1
	CHKX	0x02
	CHKL	%d1, 0x7FFFFFFF
	move.l	#0x00050003,%d2
	moveq	#3,%d3
	sub.w	%d3,%d2
	CHKX	0x04
	CHKL	%d2, 0x00050000
	move.b	#0x01,(%a4)
	moveq	#0,%d0
	sub.b	(%a4),%d0
	CHKX	0x19
	CHKL	%d0, 0xFF
	move.l	#0x33333333,4(%a4)
	move.l	#0x11111111,%d0
	sub.l	%d0,4(%a4)
	CHKX	0x00
	CHKL	4(%a4), 0x22222222
	subi.w	#0x0100,6(%a4)
	CHKW	6(%a4), 0x2122
	movea.l	#0x1000,%a0
	move.w	#0xFFFF,%d1
	suba.w	%d1,%a0
	CHKL	%a0, 0x1001
	suba.l	#0x1001,%a0
	CHKL	%a0, 0
	subq.l	#8,%a0
	CHKL	%a0, 0xFFFFFFF8
	move.w	#0x8000,8(%a4)
	subq.w	#1,8(%a4)
	CHKX	0x02
	CHKW	8(%a4), 0x7FFF
	| 64-bit subtraction with SUBX: 0x5_00000000 - 0x2_00000001
	moveq	#5,%d0
	moveq	#0,%d1
	moveq	#2,%d2
	moveq	#1,%d3
	sub.l	%d3,%d1
	subx.l	%d2,%d0
	CHKX	0x00
	CHKL	%d0, 2
	CHKL	%d1, 0xFFFFFFFF
	move.w	#0x0200,SCR+0x30
	move.w	#0x0001,SCR+0x40
	lea	SCR+0x32,%a0
	lea	SCR+0x42,%a1
	moveq	#0,%d0
	add.l	%d0,%d0			| X clear, Z set
	subx.b	-(%a1),-(%a0)		| 0x0200 - 0x0001
	subx.b	-(%a1),-(%a0)
	CHKX	0x00
	CHKW	SCR+0x30, 0x01FF
	FAM_END	4

| 5: CMP, CMPA, CMPI, CMPM, TST, CHK
fam_cmp:
	FAM_BEGIN
	lea	SCR,%a4
	moveq	#5,%d0
	moveq	#3,%d1
	cmp.l	%d1,%d0
	CHKF	0x00
	cmp.l	%d0,%d1
	CHKF	0x09
	move.w	#0x8000,%d0
	moveq	#1,%d1
	cmp.w	%d1,%d0
	CHKF	0x02
	move.b	#0x10,(%a4)
	cmpi.b	#0x10,(%a4)
	CHKF	0x04
	cmp.b	(%a4),%d1
	CHKF	0x09
	cmpi.l	#0x00008000,%d0
	CHKF	0x04
	movea.l	#0xFFFF8000,%a0
	cmpa.w	%d0,%a0			| the word is sign-extended
	CHKF	0x04
	movea.l	#0x00001000,%a1
	cmpa.l	%a0,%a1
	CHKF	0x01
	| CMPM over two strings
	lea	str_a(%pc),%a0
	lea	str_b(%pc),%a1
	moveq	#7,%d2
1:	cmpm.b	(%a0)+,(%a1)+
	dbne	%d2,1b
	CHKF	0x00
	CHKW	%d2, 3
	CHKL	%a0, str_a+5
	lea	str_a(%pc),%a0
	lea	str_a(%pc),%a1
	cmpm.w	(%a0)+,(%a1)+
	CHKF	0x04
	cmpm.l	(%a0)+,(%a1)+
	CHKF	0x04
	CHKL	%a1, str_a+6
	| TST
	moveq	#0,%d0
	tst.l	%d0
	CHKF	0x04
	move.b	#0x80,(%a4)
	tst.b	(%a4)
	CHKF	0x08
	move.w	#0x7FFF,%d1
	tst.w	%d1
	CHKF	0x00
	| CHK: in bounds, above and below
	move.w	CNT_CHK,%d3
	moveq	#5,%d0
	moveq	#10,%d1
	chk.w	%d1,%d0
	move.w	CNT_CHK,%d4
	sub.w	%d3,%d4
	CHKW	%d4, 0
	moveq	#11,%d0
	chk.w	%d1,%d0
	moveq	#-1,%d0
	chk.w	#100,%d0
	move.w	CNT_CHK,%d4
	sub.w	%d3,%d4
	CHKW	%d4, 2
	FAM_END	5

str_a:	.ascii	"KORVA!"
str_b:	.ascii	"KORVB?"
	.even

| 6: MULU, MULS, DIVU, DIVS
fam_muldiv:
	FAM_BEGIN
	move.l	#0x1234FFFF,%d0
	move.w	#0xFFFF,%d1
	mulu.w	%d1,%d0
	CHKF	0x08
	CHKL	%d0, 0xFFFE0001
	move.w	#0xFFFF,%d0
	moveq	#2,%d1
	muls.w	%d1,%d0
	CHKF	0x08
	CHKL	%d0, 0xFFFFFFFE
	moveq	#7,%d0
	muls.w	#-3,%d0
	CHKL	%d0, 0xFFFFFFEB
	move.w	#1000,%d0
	mulu.w	#0,%d0
	CHKF	0x04
	move.w	#300,%d0
	mulu.w	#300,%d0
	CHKL	%d0, 90000
	move.l	#100000,%d0
	divu.w	#7,%d0
	CHKF	0x00
	CHKL	%d0, 0x000537CD
	move.l	#0x00100000,%d0
	divu.w	#1,%d0			| quotient too large: V, register kept
	CHKCC	0x03, 0x02
	CHKL	%d0, 0x00100000
	moveq	#-100,%d0
	divs.w	#7,%d0
	CHKF	0x08
	CHKL	%d0, 0xFFFEFFF2
	moveq	#100,%d0
	moveq	#-7,%d1
	divs.w	%d1,%d0
	CHKF	0x08
	CHKL	%d0, 0x0002FFF2
	move.l	#0x80000000,%d0
	moveq	#-1,%d1
	divs.w	%d1,%d0
	CHKCC	0x03, 0x02
	move.w	CNT_DIV0,%d4
	move.l	#12345,%d0
	moveq	#0,%d3
	divu.w	%d3,%d0			| divide by zero: trap, register kept
	CHKL	%d0, 12345
	divs.w	%d3,%d0
	move.w	CNT_DIV0,%d5
	sub.w	%d4,%d5
	CHKW	%d5, 2
	FAM_END	6

| 7: AND, OR, EOR
fam_logic:
	FAM_BEGIN
	lea	SCR,%a4
	move.l	#0xF0F0F0F0,%d0
	move.l	#0xFF00FF00,%d1
	and.l	%d1,%d0
	CHKF	0x08
	CHKL	%d0, 0xF000F000
	move.l	#0x00001234,%d0
	move.w	#0x8001,%d1
	or.w	%d1,%d0
	CHKF	0x08
	CHKL	%d0, 0x00009235
	move.b	#0xFF,(%a4)
	moveq	#-1,%d1
	eor.b	%d1,(%a4)
	CHKF	0x04
	CHKB	(%a4), 0
	move.b	#0x3C,1(%a4)
	moveq	#0x0F,%d2
	and.b	1(%a4),%d2
	CHKL	%d2, 0x0C
	move.l	#0x000000F0,%d3
	move.l	#0x0000000F,2(%a4)
	or.l	%d3,2(%a4)
	CHKL	2(%a4), 0xFF
	or.w	2(%a4),%d3
	CHKL	%d3, 0xF0
	and.w	%d3,4(%a4)
	CHKW	4(%a4), 0xF0
	move.l	#0x12345678,%d4
	eor.l	%d4,%d4
	CHKF	0x04
	move.w	#0x5555,%d5
	move.w	#0xFFFF,%d6
	eor.w	%d6,%d5
	CHKF	0x08
	CHKW	%d5, 0xAAAA
	FAM_END	7

| 8: ORI, ANDI, EORI (also to CCR and SR), BTST, BCHG, BCLR, BSET
fam_immbit:
	FAM_BEGIN
	lea	SCR,%a4
	moveq	#0x30,%d0
	ori.b	#0x0F,%d0
	CHKL	%d0, 0x3F
	move.w	#0x1234,%d1
	andi.w	#0x00F0,%d1
	CHKF	0x00
	CHKW	%d1, 0x0030
	move.l	#0x12345678,%d2
	eori.l	#0xFFFFFFFF,%d2
	CHKF	0x08
	CHKL	%d2, 0xEDCBA987
	move.b	#0x81,(%a4)
	andi.b	#0x80,(%a4)
	CHKF	0x08
	move.w	#0x8000,(%a4)
	ori.w	#0x0101,(%a4)
	CHKW	(%a4), 0x8101
	eori.b	#0xFF,1(%a4)
	CHKB	1(%a4), 0xFE
	ori.b	#0x1F,%ccr
	CHKX	0x1F
	andi.b	#0x00,%ccr
	CHKX	0x00
	eori.b	#0x05,%ccr
	CHKX	0x05
	move.w	%sr,%d7
	ori.w	#0x0700,%sr
	move.w	%sr,%d0
	andi.w	#0x0700,%d0
	CHKW	%d0, 0x0700
	andi.w	#0xF8FF,%sr
	move.w	%sr,%d0
	andi.w	#0x0700,%d0
	CHKW	%d0, 0
	eori.w	#0x0001,%sr
	CHKCC	0x01, 0x01		| C was clear, now toggled
	move.w	%d7,%sr
	| bits
	moveq	#0x08,%d0
	btst	#3,%d0
	CHKCC	0x04, 0x00
	btst	#31,%d0
	CHKCC	0x04, 0x04
	moveq	#35,%d2			| register bit numbers count modulo 32
	btst	%d2,%d0
	CHKCC	0x04, 0x00
	move.b	#0x80,(%a4)
	btst	#7,(%a4)
	CHKCC	0x04, 0x00
	btst	#9,(%a4)		| memory bit numbers count modulo 8
	CHKCC	0x04, 0x04
	bchg	#0,%d0
	CHKCC	0x04, 0x04
	CHKL	%d0, 0x09
	bclr	#3,%d0
	CHKCC	0x04, 0x00
	CHKL	%d0, 0x01
	bset	#31,%d0
	CHKCC	0x04, 0x04
	CHKL	%d0, 0x80000001
	moveq	#10,%d1
	bset	%d1,(%a4)
	CHKB	(%a4), 0x84
	bchg	%d1,(%a4)
	CHKCC	0x04, 0x00
	CHKB	(%a4), 0x80
	bclr	#7,(%a4)
	CHKB	(%a4), 0x00
	moveq	#33,%d1
	bchg	%d1,%d0
	CHKL	%d0, 0x80000003
	FAM_END	8

| 9: NEGX, CLR, NEG, NOT, NBCD, TAS, ABCD, SBCD
fam_negbcd:
	FAM_BEGIN
	lea	SCR,%a4
	moveq	#1,%d0
	neg.l	%d0
	CHKX	0x19
	CHKL	%d0, 0xFFFFFFFF
	move.w	#0x8000,%d1
	neg.w	%d1
	CHKX	0x1B
	CHKW	%d1, 0x8000
	moveq	#0,%d2
	neg.b	%d2
	CHKX	0x04
	| NEGX of a 64-bit value 0x1_00000000
	moveq	#1,%d0
	moveq	#0,%d1
	neg.l	%d1
	negx.l	%d0
	CHKX	0x19
	CHKL	%d0, 0xFFFFFFFF
	CHKL	%d1, 0
	move.w	#0x0014,%ccr		| X and Z set
	moveq	#0,%d3
	move.w	#0x0014,%ccr
	negx.b	%d3
	CHKX	0x19
	CHKB	%d3, 0xFF
	| CLR
	move.w	#0x0019,%ccr
	move.l	#0x12345678,%d0
	clr.w	%d0
	CHKX	0x14			| X kept, Z set
	CHKL	%d0, 0x12340000
	move.l	#0xAABBCCDD,(%a4)
	clr.b	1(%a4)
	CHKL	(%a4), 0xAA00CCDD
	clr.l	(%a4)
	CHKL	(%a4), 0
	| NOT
	move.l	#0x12340F0F,%d0
	not.w	%d0
	CHKF	0x08
	CHKL	%d0, 0x1234F0F0
	not.l	(%a4)
	CHKL	(%a4), 0xFFFFFFFF
	| NBCD
	move.w	#0x0004,%ccr
	moveq	#0x25,%d0
	nbcd	%d0
	CHKCC	0x15, 0x11
	CHKB	%d0, 0x75
	move.w	#0x0004,%ccr
	moveq	#0,%d0
	nbcd	%d0
	CHKCC	0x15, 0x04
	| TAS
	clr.b	4(%a4)
	tas	4(%a4)
	CHKF	0x04
	CHKB	4(%a4), 0x80
	tas	4(%a4)
	CHKF	0x08
	| ABCD
	move.w	#0x0000,%ccr
	moveq	#0x45,%d0
	moveq	#0x38,%d1
	abcd	%d1,%d0
	CHKCC	0x15, 0x00
	CHKB	%d0, 0x83
	move.l	#0x99,%d0
	moveq	#0x01,%d1
	move.w	#0x0004,%ccr
	abcd	%d1,%d0
	CHKCC	0x15, 0x15
	CHKB	%d0, 0x00
	move.w	#0x1999,SCR+0x10
	move.w	#0x0001,SCR+0x20
	lea	SCR+0x22,%a0
	lea	SCR+0x12,%a1
	move.w	#0x0004,%ccr
	abcd	-(%a0),-(%a1)
	abcd	-(%a0),-(%a1)
	CHKCC	0x15, 0x00
	CHKW	SCR+0x10, 0x2000
	| SBCD
	move.w	#0x0000,%ccr
	moveq	#0x45,%d0
	moveq	#0x38,%d1
	sbcd	%d1,%d0
	CHKCC	0x15, 0x00
	CHKB	%d0, 0x07
	moveq	#0x00,%d0
	moveq	#0x01,%d1
	move.w	#0x0004,%ccr
	sbcd	%d1,%d0
	CHKCC	0x11, 0x11
	CHKB	%d0, 0x99
	move.w	#0x2000,SCR+0x10
	move.w	#0x0001,SCR+0x20
	lea	SCR+0x22,%a0
	lea	SCR+0x12,%a1
	move.w	#0x0004,%ccr
	sbcd	-(%a0),-(%a1)
	sbcd	-(%a0),-(%a1)
	CHKCC	0x15, 0x00
	CHKW	SCR+0x10, 0x1999
	FAM_END	9

| 10: ASL, ASR, LSL, LSR, ROL, ROR, ROXL, ROXR
fam_shift:
	FAM_BEGIN
	lea	SCR,%a4
	move.l	#0x12345678,%d0
	lsl.l	#4,%d0
	CHKX	0x11
	CHKL	%d0, 0x23456780
	moveq	#1,%d1
	lsr.w	#1,%d1
	CHKX	0x15
	move.l	#0x00000080,%d2
	asr.b	#2,%d2
	CHKX	0x08
	CHKL	%d2, 0xE0
	move.w	#0x4000,%d3
	asl.w	#1,%d3
	CHKX	0x0A
	CHKW	%d3, 0x8000
	moveq	#0x40,%d3
	asl.b	#2,%d3
	CHKX	0x17
	move.l	#0x80000000,%d4
	asr.l	#8,%d4
	CHKX	0x08
	CHKL	%d4, 0xFF800000
	move.l	#0x12345678,%d0
	move.w	#0x0010,%ccr		| X set: rotates leave it
	rol.l	#8,%d0
	CHKX	0x10
	CHKL	%d0, 0x34567812
	move.w	#0x1234,%d0
	ror.w	#4,%d0
	CHKF	0x00
	CHKW	%d0, 0x4123
	moveq	#1,%d0
	ror.b	#1,%d0
	CHKF	0x09
	CHKB	%d0, 0x80
	move.w	#0x0010,%ccr
	move.w	#0x8000,%d0
	roxl.w	#1,%d0
	CHKX	0x11
	CHKW	%d0, 0x0001
	move.w	#0x0000,%ccr
	moveq	#1,%d0
	roxr.l	#1,%d0
	CHKX	0x15
	| counts in registers: modulo 64, zero leaves X
	moveq	#3,%d1
	moveq	#1,%d0
	lsl.l	%d1,%d0
	CHKL	%d0, 8
	moveq	#68,%d1
	lsr.l	%d1,%d0
	CHKX	0x15
	move.w	#0x0011,%ccr
	moveq	#0,%d1
	move.l	#0x80000000,%d0
	lsl.l	%d1,%d0
	CHKX	0x18
	moveq	#16,%d1
	move.l	#0x12345678,%d0
	rol.l	%d1,%d0
	CHKL	%d0, 0x56781234
	moveq	#4,%d1
	move.w	#0x0000,%ccr
	move.w	#0x000F,%d0
	roxr.w	%d1,%d0
	CHKX	0x19
	CHKW	%d0, 0xE000
	| memory forms (one bit, word)
	move.w	#0x8001,(%a4)
	asl.w	(%a4)
	CHKX	0x13
	CHKW	(%a4), 0x0002
	lsr.w	(%a4)
	CHKX	0x00
	CHKW	(%a4), 0x0001
	ror.w	(%a4)
	CHKF	0x09
	CHKW	(%a4), 0x8000
	asr.w	(%a4)
	CHKX	0x08
	CHKW	(%a4), 0xC000
	rol.w	(%a4)
	CHKF	0x09
	CHKW	(%a4), 0x8001
	move.w	#0x0000,%ccr
	roxl.w	(%a4)
	CHKX	0x11
	CHKW	(%a4), 0x0002
	move.w	#0x0010,%ccr
	roxr.w	(%a4)
	CHKX	0x08
	CHKW	(%a4), 0x8001
	lsl.w	(%a4)
	CHKX	0x11
	CHKW	(%a4), 0x0002
	FAM_END	10

| 11: Scc for the sixteen conditions under five flag settings
	.macro	ALLSCC
	st	(%a0)+
	sf	(%a0)+
	shi	(%a0)+
	sls	(%a0)+
	scc	(%a0)+
	scs	(%a0)+
	sne	(%a0)+
	seq	(%a0)+
	svc	(%a0)+
	svs	(%a0)+
	spl	(%a0)+
	smi	(%a0)+
	sge	(%a0)+
	slt	(%a0)+
	sgt	(%a0)+
	sle	(%a0)+
	.endm

	.macro	SCC_ROW ccr, l0, l1, l2, l3
	lea	SCR,%a0
	move.w	#\ccr,%ccr
	ALLSCC
	CHKL	SCR, \l0
	CHKL	SCR+4, \l1
	CHKL	SCR+8, \l2
	CHKL	SCR+12, \l3
	.endm

fam_scc:
	FAM_BEGIN
	SCC_ROW	0x00, 0xFF00FF00, 0xFF00FF00, 0xFF00FF00, 0xFF00FF00
	SCC_ROW	0x0F, 0xFF0000FF, 0x00FF00FF, 0x00FF00FF, 0xFF0000FF
	SCC_ROW	0x08, 0xFF00FF00, 0xFF00FF00, 0xFF0000FF, 0x00FF00FF
	SCC_ROW	0x02, 0xFF00FF00, 0xFF00FF00, 0x00FFFF00, 0x00FF00FF
	SCC_ROW	0x01, 0xFF0000FF, 0x00FFFF00, 0xFF00FF00, 0xFF00FF00
	SCC_ROW	0x04, 0xFF0000FF, 0xFF0000FF, 0xFF00FF00, 0xFF0000FF
	move.l	#0x12345600,%d0
	move.w	#0x0004,%ccr
	seq	%d0
	CHKL	%d0, 0x123456FF
	move.w	#0x0004,%ccr
	sne	%d0
	CHKL	%d0, 0x12345600
	FAM_END	11

| 12: branches, subroutines, returns, frames, traps and the status register
fam_flow:
	FAM_BEGIN
	moveq	#9,%d0
	moveq	#0,%d1
1:	addq.w	#1,%d1
	dbra	%d0,1b
	CHKL	%d1, 10
	CHKL	%d0, 0x0000FFFF
	lea	str_a(%pc),%a0
	moveq	#5,%d0
2:	cmpi.b	#'V',(%a0)+
	dbeq	%d0,2b
	CHKW	%d0, 2
	CHKL	%a0, str_a+4
	| conditional branches: a2 adds a weight per branch not taken (LEA
	| leaves the flags alone)
	suba.l	%a2,%a2
	moveq	#5,%d0
	moveq	#-3,%d1
	cmp.l	%d1,%d0			| 5 against -3: C set, N, Z, V clear
	bgt.s	3f
	lea	0x01(%a2),%a2
3:	bhi.s	4f			| not taken
	lea	0x02(%a2),%a2
4:	bcs.s	5f
	lea	0x04(%a2),%a2
5:	bne.w	6f
	lea	0x08(%a2),%a2
6:	ble.s	7f			| not taken
	lea	0x10(%a2),%a2
7:	bpl.s	8f
	lea	0x20(%a2),%a2
8:	bvs.s	9f			| not taken
	lea	0x40(%a2),%a2
9:	bra.s	10f
	lea	0x80(%a2),%a2
10:	CHKL	%a2, 0x52
	| a long branch over a block, then a call into its tail
	moveq	#0,%d3
	bra.w	12f
11:	.rept	80
	addq.w	#1,%d3
	.endr
	rts
12:	CHKL	%d3, 0
	bsr.w	11b+150			| runs the last 5 additions
	CHKL	%d3, 5
	moveq	#0,%d3
	bsr.w	sub_inc
	lea	sub_inc(%pc),%a0
	jsr	(%a0)
	jsr	sub_inc
	CHKL	%d3, 3
	lea	14f(%pc),%a0
	jmp	(%a0)
	moveq	#-1,%d3
14:	CHKL	%d3, 3
	| jump table
	moveq	#4,%d0
	jmp	jtab(%pc,%d0.w)
jtab:	bra.s	15f
	bra.s	16f
	bra.s	17f
15:	moveq	#0x10,%d4
	bra.s	18f
16:	moveq	#0x11,%d4
	bra.s	18f
17:	moveq	#0x12,%d4
18:	CHKL	%d4, 0x12
	| RTR and RTE with chosen flags
	pea	19f(%pc)
	move.w	#0x001F,-(%sp)
	rtr
19:	CHKX	0x1F
	pea	20f(%pc)
	move.w	#0x2004,-(%sp)
	rte
20:	CHKX	0x04
	| LINK, UNLK
	movea.l	%sp,%a0
	movea.l	#0x0BADF00D,%a6
	link	%a6,#-16
	move.l	%a0,%d0
	sub.l	%a6,%d0
	CHKL	%d0, 4
	move.l	%a0,%d0
	sub.l	%sp,%d0
	CHKL	%d0, 20
	unlk	%a6
	CHKL	%a6, 0x0BADF00D
	cmpa.l	%sp,%a0
	seq	%d0
	CHKB	%d0, 0xFF
	| TRAP, TRAPV
	moveq	#0,%d7
	trap	#0
	CHKL	%d7, 0x7E570000
	trap	#15
	CHKL	%d7, 0x7E570001
	move.w	CNT_TRAPV,%d5
	move.w	#0x0000,%ccr
	trapv
	move.w	#0x0002,%ccr
	trapv
	nop
	move.w	CNT_TRAPV,%d6
	sub.w	%d5,%d6
	CHKW	%d6, 1
	| MOVE to and from SR and CCR, MOVE USP
	move.w	#0x0015,%ccr
	CHKX	0x15
	move.w	%sr,%d0
	andi.w	#0xA700,%d0
	CHKW	%d0, 0x2000
	move.w	#0x2300,%sr
	move.w	%sr,%d0
	andi.w	#0x2700,%d0
	CHKW	%d0, 0x2300
	move.w	#0x2000,%sr
	lea	USTACK,%a0
	move.l	%a0,%usp
	move.l	%usp,%a1
	CHKL	%a1, USTACK
	| a visit to user mode, back through TRAP #1
	andi.w	#0xDFFF,%sr
	move.w	%sr,%d0
	move.l	%sp,%d1
	trap	#1
	move.w	%sr,%d2
	andi.w	#0x2000,%d0
	CHKW	%d0, 0
	CHKL	%d1, USTACK
	andi.w	#0x2000,%d2
	CHKW	%d2, 0x2000
	move.l	%usp,%a1
	CHKL	%a1, USTACK
	FAM_END	12

sub_inc:
	addq.l	#1,%d3
	rts

	.end
