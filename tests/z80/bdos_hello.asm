; Prints through both BDOS functions the exerciser harness answers, then returns to 0.
        org 0x0100
        ld c, 9
        ld de, text
        call 5
        ld c, 2
        ld e, '!'
        call 5
        ld hl, (6)          ; top of memory as CP/M gives it
        ld sp, hl
        jp 0
text:   db "Tests complete$"
