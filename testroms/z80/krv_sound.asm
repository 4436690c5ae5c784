; Sound-CPU test program of the Korvath test ROM sets: runs in IM 1 on the
; YM2151's timer-A interrupt, plays a 32-step FM tune on all 8 channels,
; starts ADPCM phrases 1-4 on the MSM6295's four voices and obeys the
; commands the main CPU sends through the sound latches.
;
; Main-CPU commands (latch 1, taken when latch 2 changes):
;   0x01 restart the tune, 0x02 stop it, 0x80 | p play phrase p on voice 3.
; Z80 RAM results (words little-endian):
;   0xD000 B  0x5A once set-up is done
;   0xD001 W  timer interrupts taken
;   0xD003 B  last latch-2 value seen      0xD004 B  last command (latch 1)
;   0xD005 W  commands taken               0xD007 B  tune step (0..31)
;   0xD008 W  ADPCM phrase starts          0xD00A B  byte at 0x8000, bank 0
;   0xD00B B  byte at 0x8000, bank 1       0xD00C W  idle-loop passes
;   0xD00E B  tune running (1) or stopped  0xD00F B  ticks left in the step
;   0xD010 B  MSM6295 status at the last phrase start
;   0xD011 W  tune steps played
;   0xD013 W  interrupts taken without timer A's flag (none expected)

YM_ADDR:	equ	0xF000
YM_DATA:	equ	0xF001
OKI:		equ	0xF002
BANK:		equ	0xF004
PIN7:		equ	0xF006
LATCH1:		equ	0xF008
LATCH2:		equ	0xF00A
RAM:		equ	0xD000
STACK_TOP:	equ	0xD800

V_MAGIC:	equ	0xD000
V_IRQS:		equ	0xD001
V_SEQ:		equ	0xD003
V_CMD:		equ	0xD004
V_CMDS:		equ	0xD005
V_STEP:		equ	0xD007
V_STARTS:	equ	0xD008
V_BANK0:	equ	0xD00A
V_BANK1:	equ	0xD00B
V_IDLE:		equ	0xD00C
V_TUNE_ON:	equ	0xD00E
V_TICKS:	equ	0xD00F
V_STATUS:	equ	0xD010
V_STEPS:	equ	0xD011
V_OTHER:	equ	0xD013

STEP_TICKS:	equ	12		; ~120 Hz ticks: 0.1 s per step
TIMER_A:	equ	558		; 64 * (1024 - 558) clocks per tick

	org	0
	di
	ld	sp, STACK_TOP
	im	1
	jp	start

	ds	0x38 - $, 0xFF
; Timer A of the YM2151 is the only interrupt source.
irq:
	push	af
	push	bc
	push	de
	push	hl
	push	ix
	ld	a, (YM_DATA)		; only timer A's flag means a tick
	and	1
	jr	z, irq_other
	ld	hl, (V_IRQS)
	inc	hl
	ld	(V_IRQS), hl
	ld	a, 0x14			; clear flag A, keep its IRQ, reload
	ld	e, 0x15
	call	ym_write
	call	check_latch
	call	tick
	jr	irq_done
irq_other:
	ld	hl, (V_OTHER)
	inc	hl
	ld	(V_OTHER), hl
irq_done:
	pop	ix
	pop	hl
	pop	de
	pop	bc
	pop	af
	ei
	reti

start:
	ld	hl, RAM			; clear the 2 KB of RAM
	ld	de, RAM + 1
	ld	bc, 0x7FF
	ld	(hl), 0
	ldir

	xor	a			; the banked window with each bank
	ld	(BANK), a
	ld	a, (0x8000)
	ld	(V_BANK0), a
	ld	a, 1
	ld	(BANK), a
	ld	a, (0x8000)
	ld	(V_BANK1), a
	xor	a
	ld	(BANK), a
	ld	a, 1
	ld	(PIN7), a		; ADPCM rate clock / 132

	ld	a, 0x78			; all ADPCM voices quiet
	ld	(OKI), a

	call	ym_init
	ld	a, 1
	ld	(V_TUNE_ON), a
	ld	(V_TICKS), a
	ld	a, 0x5A
	ld	(V_MAGIC), a
	ei

idle:
	ld	hl, (V_IDLE)
	inc	hl
	ld	(V_IDLE), hl
	jr	idle

; ---------------------------------------------------------------- YM2151
; Waits while the chip reports busy (bounded).
ym_wait:
	push	bc
	ld	b, 0
ym_wait_loop:
	ld	a, (YM_DATA)
	rla
	jr	nc, ym_wait_done
	djnz	ym_wait_loop
ym_wait_done:
	pop	bc
	ret

; Register A = E.
ym_write:
	ld	d, a
	call	ym_wait
	ld	a, d
	ld	(YM_ADDR), a
	ld	a, e
	ld	(YM_DATA), a
	ret

ym_init:
	ld	hl, ym_globals
ym_init_globals:
	ld	a, (hl)
	cp	0xFF
	jr	z, ym_init_voices
	inc	hl
	ld	e, (hl)
	inc	hl
	call	ym_write
	jr	ym_init_globals
ym_init_voices:
	ld	c, 0			; channel
ym_init_channel:
	ld	a, c			; key off
	ld	e, a
	ld	a, 0x08
	call	ym_write
	ld	a, c			; the channel's patch
	add	a, a
	ld	l, a
	ld	h, 0
	ld	de, channel_patches
	add	hl, de
	ld	a, (hl)
	inc	hl
	ld	h, (hl)
	ld	l, a
	ld	a, c
	add	a, 0x20			; RL, FB, CON
	ld	e, (hl)
	inc	hl
	call	ym_write
	ld	a, c
	add	a, 0x30			; no key fraction
	ld	e, 0
	call	ym_write
	ld	a, c
	add	a, 0x38			; no modulation sensitivity
	ld	e, 0
	call	ym_write
	ld	b, 0			; operator slot * 8
ym_init_slot:
	ld	a, c
	add	a, b
	add	a, 0x40			; DT1/MUL, TL, KS/AR, D1R, D2R, D1L/RR
ym_init_reg:
	ld	e, (hl)
	inc	hl
	push	af
	call	ym_write
	pop	af
	add	a, 0x20
	jr	nc, ym_init_reg
	ld	a, b
	add	a, 8
	ld	b, a
	cp	32
	jr	nz, ym_init_slot
	inc	c
	ld	a, c
	cp	8
	jr	nz, ym_init_channel
	ld	a, 0x10			; timer A
	ld	e, TIMER_A >> 2
	call	ym_write
	ld	a, 0x11
	ld	e, TIMER_A & 3
	call	ym_write
	ld	a, 0x14			; start A with its interrupt
	ld	e, 0x15
	call	ym_write
	ret

; Register, value pairs up to 0xFF: test off, no noise, no LFO.
ym_globals:
	db	0x01, 0x02, 0x01, 0x00, 0x0F, 0x00, 0x18, 0x00
	db	0x19, 0x00, 0x19, 0x80, 0x1B, 0x00, 0xFF

channel_patches:
	dw	patch_lead, patch_lead, patch_organ, patch_organ
	dw	patch_organ, patch_bass, patch_bell, patch_bell

; RL/FB/CON, then per slot M1, M2, C1, C2: DT1/MUL, TL, KS/AR, D1R, D2R,
; D1L/RR.
patch_lead:
	db	0xEC
	db	0x02, 0x22, 0x1F, 0x08, 0x02, 0x26
	db	0x01, 0x28, 0x1F, 0x06, 0x02, 0x26
	db	0x01, 0x18, 0x1F, 0x05, 0x02, 0x27
	db	0x02, 0x1C, 0x1F, 0x05, 0x02, 0x27
patch_organ:
	db	0xC7
	db	0x01, 0x2C, 0x1F, 0x00, 0x00, 0x07
	db	0x02, 0x30, 0x1F, 0x00, 0x00, 0x07
	db	0x04, 0x34, 0x1F, 0x00, 0x00, 0x07
	db	0x01, 0x2C, 0x1F, 0x00, 0x00, 0x07
patch_bass:
	db	0xF4
	db	0x00, 0x1C, 0x1F, 0x0A, 0x04, 0x46
	db	0x01, 0x24, 0x1F, 0x0A, 0x04, 0x46
	db	0x00, 0x12, 0x1F, 0x06, 0x03, 0x47
	db	0x01, 0x14, 0x1F, 0x06, 0x03, 0x47
patch_bell:
	db	0xE4
	db	0x07, 0x26, 0x1F, 0x0C, 0x04, 0x55
	db	0x03, 0x2A, 0x1F, 0x0C, 0x04, 0x55
	db	0x01, 0x1E, 0x1F, 0x0A, 0x03, 0x56
	db	0x01, 0x22, 0x1F, 0x0A, 0x03, 0x56

; ---------------------------------------------------------------- latches
check_latch:
	ld	a, (LATCH2)
	ld	hl, V_SEQ
	cp	(hl)
	ret	z
	ld	(hl), a
	ld	a, (LATCH1)
	ld	(V_CMD), a
	ld	hl, (V_CMDS)
	inc	hl
	ld	(V_CMDS), hl
	cp	0x01
	jr	z, cmd_restart
	cp	0x02
	jr	z, cmd_stop
	bit	7, a
	ret	z
	and	0x7F
	ld	c, 3
	ld	b, 1
	jp	oki_play
cmd_restart:
	xor	a
	ld	(V_STEP), a
	inc	a
	ld	(V_TICKS), a
	ld	(V_TUNE_ON), a
	ret
cmd_stop:
	xor	a
	ld	(V_TUNE_ON), a
	ld	c, 0
cmd_stop_loop:
	ld	a, 0x08
	ld	e, c
	call	ym_write
	inc	c
	ld	a, c
	cp	8
	jr	nz, cmd_stop_loop
	ret

; ---------------------------------------------------------------- tune
tick:
	ld	a, (V_TUNE_ON)
	or	a
	ret	z
	ld	hl, V_TICKS
	dec	(hl)
	ret	nz
	ld	(hl), STEP_TICKS
	call	play_step
	ld	hl, (V_STEPS)
	inc	hl
	ld	(V_STEPS), hl
	ld	a, (V_STEP)
	inc	a
	and	31
	ld	(V_STEP), a
	ret

; One row of the pattern: per channel 0 holds, 0xFF keys off, any other
; value is a key code that retriggers the channel. Drums on the ADPCM.
play_step:
	ld	a, (V_STEP)
	ld	l, a
	ld	h, 0
	add	hl, hl
	add	hl, hl
	add	hl, hl
	ld	de, pattern
	add	hl, de
	push	hl
	pop	ix
	ld	c, 0
play_channel:
	ld	a, (ix + 0)
	or	a
	jr	z, play_next
	ld	b, a
	ld	a, 0x08			; key off first
	ld	e, c
	call	ym_write
	ld	a, b
	cp	0xFF
	jr	z, play_next
	ld	a, c
	add	a, 0x28			; key code
	ld	e, b
	call	ym_write
	ld	a, c
	or	0x78			; all four operators on
	ld	e, a
	ld	a, 0x08
	call	ym_write
play_next:
	inc	ix
	inc	c
	ld	a, c
	cp	8
	jr	nz, play_channel

	ld	a, (V_STEP)
	and	7
	jr	nz, play_no_kick
	ld	a, 1			; kick on voice 0
	ld	c, 0
	ld	b, 0
	call	oki_play
play_no_kick:
	ld	a, (V_STEP)
	and	7
	cp	4
	jr	nz, play_no_snare
	ld	a, 2			; snare on voice 1
	ld	c, 1
	ld	b, 1
	call	oki_play
play_no_snare:
	ld	a, (V_STEP)
	and	15
	cp	10
	ret	nz
	ld	a, 3			; chirp on voice 2
	ld	c, 2
	ld	b, 2
	jp	oki_play

; Phrase A on voice C (0..3) at attenuation B; a busy voice is stopped
; first so the phrase starts now.
oki_play:
	ld	d, a
	ld	e, 1
	ld	a, c
	or	a
	jr	z, oki_mask_done
oki_mask:
	sla	e
	dec	a
	jr	nz, oki_mask
oki_mask_done:
	ld	a, (OKI)
	ld	(V_STATUS), a
	and	e
	jr	z, oki_idle
	ld	a, e			; stop: voice bits 3..6
	rlca
	rlca
	rlca
	ld	(OKI), a
oki_idle:
	ld	a, d
	or	0x80
	ld	(OKI), a
	ld	a, e			; voice bits 4..7 and attenuation
	rlca
	rlca
	rlca
	rlca
	or	b
	ld	(OKI), a
	ld	hl, (V_STARTS)
	inc	hl
	ld	(V_STARTS), hl
	ret

pattern:
	db	0x4A, 0x00, 0x3A, 0x3E, 0x44, 0x1A, 0x5A, 0x00	; step 0
	db	0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x5E, 0x00	; step 1
	db	0x4E, 0x3A, 0x00, 0x00, 0x00, 0x2A, 0x64, 0x6A	; step 2
	db	0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x5E, 0xFF	; step 3
	db	0x51, 0x00, 0x00, 0x00, 0x00, 0x1A, 0x5A, 0x00	; step 4
	db	0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x5E, 0x00	; step 5
	db	0x54, 0x3E, 0x00, 0x00, 0x00, 0x2A, 0x64, 0x6A	; step 6
	db	0xFF, 0x00, 0x00, 0x00, 0x00, 0x00, 0x5E, 0xFF	; step 7
	db	0x51, 0x00, 0x35, 0x3A, 0x3E, 0x15, 0x55, 0x00	; step 8
	db	0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x5A, 0x00	; step 9
	db	0x4E, 0x35, 0x00, 0x00, 0x00, 0x25, 0x5E, 0x65	; step 10
	db	0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x5A, 0xFF	; step 11
	db	0x4A, 0x00, 0x00, 0x00, 0x00, 0x15, 0x55, 0x00	; step 12
	db	0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x5A, 0x00	; step 13
	db	0x00, 0x3A, 0x00, 0x00, 0x00, 0x25, 0x5E, 0x65	; step 14
	db	0xFF, 0x00, 0x00, 0x00, 0x00, 0x00, 0x5A, 0xFF	; step 15
	db	0x4E, 0x00, 0x34, 0x38, 0x3E, 0x1E, 0x54, 0x00	; step 16
	db	0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x58, 0x00	; step 17
	db	0x51, 0x34, 0x00, 0x00, 0x00, 0x2E, 0x5E, 0x6A	; step 18
	db	0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x58, 0xFF	; step 19
	db	0x54, 0x00, 0x00, 0x00, 0x00, 0x1E, 0x54, 0x00	; step 20
	db	0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x58, 0x00	; step 21
	db	0x58, 0x38, 0x00, 0x00, 0x00, 0x2E, 0x5E, 0x6A	; step 22
	db	0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x58, 0xFF	; step 23
	db	0x54, 0x00, 0x38, 0x3D, 0x41, 0x18, 0x58, 0x00	; step 24
	db	0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x5D, 0x00	; step 25
	db	0x51, 0x38, 0x00, 0x00, 0x00, 0x28, 0x61, 0x65	; step 26
	db	0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x5D, 0xFF	; step 27
	db	0x4E, 0x00, 0x00, 0x00, 0x00, 0x18, 0x58, 0x00	; step 28
	db	0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x5D, 0x00	; step 29
	db	0x4A, 0x3D, 0x00, 0x00, 0x00, 0x28, 0x61, 0x65	; step 30
	db	0xFF, 0x00, 0x00, 0x00, 0x00, 0x00, 0x5D, 0xFF	; step 31
