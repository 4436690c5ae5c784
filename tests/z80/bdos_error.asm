; Prints a group that failed and the closing line, then returns to 0: an
; exerciser run that reports an error.
        org 0x0100
        ld c, 9
        ld de, text
        call 5
        jp 0
text:   db "group one.... ERROR", 13, 10
        db "Tests complete$"
