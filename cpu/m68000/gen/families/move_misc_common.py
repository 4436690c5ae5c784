# Pieces shared by the byte-move, register-list and address-move
# descriptions: register names, byte reads, flag steps, the brief extension
# word and the register-list walk step, all as C++ text for the bodies.
from dsl import C, RB

FAMILY = "move_misc"
FORMS = []

SRC_AN = "an(opcode)"                 # address register of bits 0-2
DST_AN = "an(opcode >> 9)"            # address register of bits 9-11
SRC_DN = "regs[opcode & 7]"           # data register of bits 0-2
DST_DN = "regs[(opcode >> 9) & 7]"    # data register of bits 9-11
SP = "regs[sp_index]"
SRC_STEP = "((opcode & 7) == 7 ? 2u : 1u)"          # byte step of the source An
DST_STEP = "(((opcode >> 9) & 7) == 7 ? 2u : 1u)"   # byte step of the destination An


def nz_byte(v):
    """N and Z of the low byte of v, as alu_flags bits."""
    return f"((({v}) & 0x80) ? 8 : 0) | ((({v}) & 0xFF) == 0 ? 4 : 0)"


def nz_word(v):
    return f"((({v}) & 0x8000) ? 8 : 0) | ((({v}) & 0xFFFF) == 0 ? 4 : 0)"


def x_nz_byte(v):
    """X copied from sr with N and Z of the low byte of v."""
    return f"uint16_t((sr & 0x10) | {nz_byte(v)})"


def x_nz_word(v):
    return f"uint16_t((sr & 0x10) | {nz_word(v)})"


def set_ccr():
    """Bits 0-3 of sr from alu_flags; X and the system byte stay."""
    return "sr = uint16_t((sr & 0xFFF0) | (alu_flags & 0x0F));"


def disp_flags():
    """The first decode of a brief extension word in data_in: its displacement
    byte sign-extended into alu_result, N and Z of it (no X) in alu_flags."""
    return ("alu_result = uint16_t(sext8(data_in)); "
            f"alu_flags = uint16_t({nz_byte('data_in')});")


# The operand value of the last byte read: the high half of the returned word
# at an even address (upper byte 0), the whole word at an odd one. bus_word
# itself keeps the raw word, as the core's bus cycle leaves it.
BYTE_VALUE = "uint16_t((bus_addr & 1u) ? bus_word : bus_word >> 8)"


def byte_read(addr, pc_relative=False, then=""):
    """A byte operand read (PC-relative through program space); the value is BYTE_VALUE."""
    kw = {"space": "program_space", "kind": 0x12} if pc_relative else {}
    return RB(addr, then=then, **kw)


def walk(reversed_names=False):
    """One register-list walk step: the lowest set bit of ext_word is cleared
    and movem_reg names its register (bit 15, or bit 0 reversed, the active A7)."""
    pick = "b == 0 ? sp_index : 15u - b" if reversed_names else "b == 15 ? sp_index : b"
    return C("{ const unsigned b = ext_word ? unsigned(__builtin_ctz(ext_word)) : 0u;"
             " ext_word = uint16_t(ext_word & ~(1u << b));"
             f" movem_reg = {pick}; }}")
