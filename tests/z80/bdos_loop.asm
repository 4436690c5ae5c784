; Never ends: the harness stops it at its T-state budget.
        org 0x0100
spin:   jr spin
