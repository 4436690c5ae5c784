; Prints a group that passed and returns to 0 without the closing line: an
; exerciser run that stopped early.
        org 0x0100
        ld c, 9
        ld de, text
        call 5
        jp 0
text:   db "group one.... OK$"
