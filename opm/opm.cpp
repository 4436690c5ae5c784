// The YM2151 engine: tables built at start-up, the chip's timeline (where each
// write lands, the global parts sample by sample), the slots' side on the
// output grid, timers and status.
#include "opm/opm.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <type_traits>

namespace opm {

namespace {

constexpr uint32_t fnum_per_octave = 768; // 12 semitones of 64 KF steps
constexpr uint32_t env_max = 1023;
// The noise generator at reset: its temporary bit set, the 16 cells clear.
constexpr uint32_t noise_reset_value = 0x1;
// Chip step patterns of the envelope: which of eight consecutive steps move,
// for the four sub-rates, below and from rate 48 on.
constexpr uint8_t eg_pattern_low[4][8] = {
    {0, 1, 0, 1, 0, 1, 0, 1}, {0, 1, 0, 1, 1, 1, 0, 1}, {0, 1, 1, 1, 0, 1, 1, 1}, {0, 1, 1, 1, 1, 1, 1, 1}};
constexpr uint8_t eg_pattern_high[4][8] = {
    {1, 1, 1, 1, 1, 1, 1, 1}, {1, 1, 1, 2, 1, 1, 1, 2}, {1, 2, 1, 2, 1, 2, 1, 2}, {1, 2, 2, 2, 1, 2, 2, 2}};
// DT2 raises the pitch by 600, 781 and 950 cents: these many runs of three semitones
// and KF steps beyond them.
constexpr uint8_t dt2_groups[4] = {0, 2, 2, 3};
constexpr uint8_t dt2_rest[4] = {0, 0, 116, 32};
// The vibrato offset in KF steps is (|PM| << 2) >> pm_shift[PMS]: |PM| / 32, / 16,
// / 8, / 4 and / 2 for PMS 1 to 5, then |PM| * 2 and * 4.
constexpr uint8_t pm_shift[8] = {0, 7, 6, 5, 4, 3, 1, 0};

// The chip's frequency numbers by semitone * 64 + KF, from C# up, as measured: the
// phase step of octave 7 is 32 times the number, and each octave below halves it,
// dropping the bits that fall off (octave 0 keeps a quarter). They stay within 2.5
// cents of equal temperament at A4 = 440 Hz; the steps inside each run of 16 KF
// values are the chip's own and not quite even.
constexpr uint16_t freq_numbers[fnum_per_octave] = {
    1299, 1300, 1301, 1302, 1303, 1304, 1305, 1306, 1308, 1309, 1310, 1311, 1313, 1314, 1315, 1316, 1318, 1319, 1320,
    1321, 1322, 1323, 1324, 1325, 1327, 1328, 1329, 1330, 1332, 1333, 1334, 1335, 1337, 1338, 1339, 1340, 1341, 1342,
    1343, 1344, 1346, 1347, 1348, 1349, 1351, 1352, 1353, 1354, 1356, 1357, 1358, 1359, 1361, 1362, 1363, 1364, 1366,
    1367, 1368, 1369, 1371, 1372, 1373, 1374, 1376, 1377, 1378, 1379, 1381, 1382, 1383, 1384, 1386, 1387, 1388, 1389,
    1391, 1392, 1393, 1394, 1396, 1397, 1398, 1399, 1401, 1402, 1403, 1404, 1406, 1407, 1408, 1409, 1411, 1412, 1413,
    1414, 1416, 1417, 1418, 1419, 1421, 1422, 1423, 1424, 1426, 1427, 1429, 1430, 1431, 1432, 1434, 1435, 1437, 1438,
    1439, 1440, 1442, 1443, 1444, 1445, 1447, 1448, 1449, 1450, 1452, 1453, 1454, 1455, 1458, 1459, 1460, 1461, 1463,
    1464, 1465, 1466, 1468, 1469, 1471, 1472, 1473, 1474, 1476, 1477, 1479, 1480, 1481, 1482, 1484, 1485, 1486, 1487,
    1489, 1490, 1492, 1493, 1494, 1495, 1497, 1498, 1501, 1502, 1503, 1504, 1506, 1507, 1509, 1510, 1512, 1513, 1514,
    1515, 1517, 1518, 1520, 1521, 1523, 1524, 1525, 1526, 1528, 1529, 1531, 1532, 1534, 1535, 1536, 1537, 1539, 1540,
    1542, 1543, 1545, 1546, 1547, 1548, 1550, 1551, 1553, 1554, 1556, 1557, 1558, 1559, 1561, 1562, 1564, 1565, 1567,
    1568, 1569, 1570, 1572, 1573, 1575, 1576, 1578, 1579, 1580, 1581, 1583, 1584, 1586, 1587, 1590, 1591, 1592, 1593,
    1595, 1596, 1598, 1599, 1601, 1602, 1604, 1605, 1607, 1608, 1609, 1610, 1613, 1614, 1615, 1616, 1618, 1619, 1621,
    1622, 1624, 1625, 1627, 1628, 1630, 1631, 1632, 1633, 1637, 1638, 1639, 1640, 1642, 1643, 1645, 1646, 1648, 1649,
    1651, 1652, 1654, 1655, 1656, 1657, 1660, 1661, 1663, 1664, 1666, 1667, 1669, 1670, 1672, 1673, 1675, 1676, 1678,
    1679, 1681, 1682, 1685, 1686, 1688, 1689, 1691, 1692, 1694, 1695, 1697, 1698, 1700, 1701, 1703, 1704, 1706, 1707,
    1709, 1710, 1712, 1713, 1715, 1716, 1718, 1719, 1721, 1722, 1724, 1725, 1727, 1728, 1730, 1731, 1734, 1735, 1737,
    1738, 1740, 1741, 1743, 1744, 1746, 1748, 1749, 1751, 1752, 1754, 1755, 1757, 1759, 1760, 1762, 1763, 1765, 1766,
    1768, 1769, 1771, 1773, 1774, 1776, 1777, 1779, 1780, 1782, 1785, 1786, 1788, 1789, 1791, 1793, 1794, 1796, 1798,
    1799, 1801, 1802, 1804, 1806, 1807, 1809, 1811, 1812, 1814, 1815, 1817, 1819, 1820, 1822, 1824, 1825, 1827, 1828,
    1830, 1832, 1833, 1835, 1837, 1838, 1840, 1841, 1843, 1845, 1846, 1848, 1850, 1851, 1853, 1854, 1856, 1858, 1859,
    1861, 1864, 1865, 1867, 1868, 1870, 1872, 1873, 1875, 1877, 1879, 1880, 1882, 1884, 1885, 1887, 1888, 1891, 1892,
    1894, 1895, 1897, 1899, 1900, 1902, 1904, 1906, 1907, 1909, 1911, 1912, 1914, 1915, 1918, 1919, 1921, 1923, 1925,
    1926, 1928, 1930, 1932, 1933, 1935, 1937, 1939, 1940, 1942, 1944, 1946, 1947, 1949, 1951, 1953, 1954, 1956, 1958,
    1960, 1961, 1963, 1965, 1967, 1968, 1970, 1972, 1975, 1976, 1978, 1980, 1982, 1983, 1985, 1987, 1989, 1990, 1992,
    1994, 1996, 1997, 1999, 2001, 2003, 2004, 2006, 2008, 2010, 2011, 2013, 2015, 2017, 2019, 2021, 2022, 2024, 2026,
    2028, 2029, 2032, 2033, 2035, 2037, 2039, 2041, 2043, 2044, 2047, 2048, 2050, 2052, 2054, 2056, 2058, 2059, 2062,
    2063, 2065, 2067, 2069, 2071, 2073, 2074, 2077, 2078, 2080, 2082, 2084, 2086, 2088, 2089, 2092, 2093, 2095, 2097,
    2099, 2101, 2103, 2104, 2107, 2108, 2110, 2112, 2114, 2116, 2118, 2119, 2122, 2123, 2125, 2127, 2129, 2131, 2133,
    2134, 2137, 2139, 2141, 2142, 2145, 2146, 2148, 2150, 2153, 2154, 2156, 2158, 2160, 2162, 2164, 2165, 2168, 2170,
    2172, 2173, 2176, 2177, 2179, 2181, 2185, 2186, 2188, 2190, 2192, 2194, 2196, 2197, 2200, 2202, 2204, 2205, 2208,
    2209, 2211, 2213, 2216, 2218, 2220, 2222, 2223, 2226, 2227, 2230, 2232, 2234, 2236, 2238, 2239, 2242, 2243, 2246,
    2249, 2251, 2253, 2255, 2256, 2259, 2260, 2263, 2265, 2267, 2269, 2271, 2272, 2275, 2276, 2279, 2281, 2283, 2285,
    2287, 2288, 2291, 2292, 2295, 2297, 2299, 2301, 2303, 2304, 2307, 2308, 2311, 2315, 2317, 2319, 2321, 2322, 2325,
    2326, 2329, 2331, 2333, 2335, 2337, 2338, 2341, 2342, 2345, 2348, 2350, 2352, 2354, 2355, 2358, 2359, 2362, 2364,
    2366, 2368, 2370, 2371, 2374, 2375, 2378, 2382, 2384, 2386, 2388, 2389, 2392, 2393, 2396, 2398, 2400, 2402, 2404,
    2407, 2410, 2411, 2414, 2417, 2419, 2421, 2423, 2424, 2427, 2428, 2431, 2433, 2435, 2437, 2439, 2442, 2445, 2446,
    2449, 2452, 2454, 2456, 2458, 2459, 2462, 2463, 2466, 2468, 2470, 2472, 2474, 2477, 2480, 2481, 2484, 2488, 2490,
    2492, 2494, 2495, 2498, 2499, 2502, 2504, 2506, 2508, 2510, 2513, 2516, 2517, 2520, 2524, 2526, 2528, 2530, 2531,
    2534, 2535, 2538, 2540, 2542, 2544, 2546, 2549, 2552, 2553, 2556, 2561, 2563, 2565, 2567, 2568, 2571, 2572, 2575,
    2577, 2579, 2581, 2583, 2586, 2589, 2590, 2593,
};

// The frequency numbers of the unused note codes 3, 7, 11 and 15, by the low four bits of
// KF: the chip's frequency table holds no base for them.
constexpr uint8_t unused_note_numbers[16] = {0, 2, 4, 6, 4, 6, 8, 10, 9, 11, 13, 15, 15, 17, 19, 21};

struct tables {
    uint16_t logsin[256]; // -log2(sin) of a quarter wave, 1/256 octave units
    uint32_t sine[1024];  // the full wave: logsin with the sign in bit 31, so negative below zero
    uint16_t exp[256];    // 2^((255 - i) / 256) with 12 fraction bits: 8,168 down to 4,096
    uint32_t dt1[4][32];  // detune in phase steps, by DT1 magnitude and key code
    uint8_t eg_shift[64];
    uint8_t eg_inc[64][8];

    tables() {
        const double pi = std::acos(-1.0);
        for (int i = 0; i < 256; ++i) {
            double sn = std::sin((i + 0.5) * pi / 512.0);
            logsin[i] = uint16_t(std::lround(-std::log2(sn) * 256.0));
            exp[i] = uint16_t(std::lround(std::pow(2.0, (255 - i) / 256.0) * 1024.0) << 2);
        }
        for (int i = 0; i < 1024; ++i) {
            int q = (i & 256) ? (~i & 255) : (i & 255);
            sine[i] = logsin[q] | ((i & 512) ? 0x80000000u : 0);
        }
        // Detune in phase steps grows by 2^(1/8) per key code up to key code 28 and stays
        // there; DT1 2 reads the curve eight key codes above DT1 1, DT1 3 four above 2.
        static constexpr int dt1_offset[4] = {0, -4, 4, 8};
        for (int d = 1; d < 4; ++d)
            for (int kc = 0; kc < 32; ++kc)
                dt1[d][kc] = uint32_t(std::floor(std::pow(2.0, (std::min(kc, 28) + dt1_offset[d]) / 8.0)));
        for (int r = 0; r < 64; ++r) {
            int group = r >> 2;
            eg_shift[r] = uint8_t(group < 11 ? 11 - group : 0);
            // From rate 48 on the four-tick pattern runs two ticks behind the counter.
            for (int i = 0; i < 8; ++i)
                eg_inc[r][i] = group < 12   ? eg_pattern_low[r & 3][i]
                               : group < 15 ? uint8_t(eg_pattern_high[r & 3][(i + 2) & 7] << (group - 12))
                                            : 8;
            if (r < 2) std::fill(std::begin(eg_inc[r]), std::end(eg_inc[r]), uint8_t(0));
        }
    }
};

const tables &tab() {
    static const tables t;
    return t;
}

// The attenuation (`att4`: 4 times the operator's) reaches at most 2137 + 4 * 1023 below
// the sign bit, so the shift stays below 32; the magnitude has 13 bits (8,168 at most) and
// the signed output 14.
inline int32_t op_output(const tables &t, uint32_t phase, int32_t mod, uint32_t att4) {
    const uint32_t e = t.sine[((phase >> 22) + uint32_t(mod)) & 1023], x = e + att4;
    const int32_t mag = int32_t(t.exp[x & 255] >> ((x >> 8) & 31));
    const int32_t sign = int32_t(e) >> 31;
    return (mag ^ sign) - sign;
}

// The ticks at which an operator's envelope can step: those with these counter bits clear.
// With rate 0 it never steps; all bits set then leave only counter 0, which the step
// itself turns down. An event waiting for the next tick makes every tick count.
inline uint32_t eg_tick_mask(const tables &t, const opm_operator &op) {
    if (op.eg_flags & (eg_hold | eg_release_after)) return 0;
    uint32_t r = op.rate[op.state];
    return r == 0 ? ~0u : (1u << t.eg_shift[r]) - 1;
}

// The changes of state that the level brings, which the chip checks at every sample: the
// attack ends at level 0, the first decay where the level's upper six bits equal the
// sustain level's (also with D1R 0). A level that a lowered D1L left behind misses that
// window of 16 steps and decays on at D1R.
inline void eg_follow_level(opm_operator &op) {
    if (op.state == eg_attack && op.env == 0) op.state = eg_decay1;
    if (op.state == eg_decay1 && (op.env >> 4) == (op.d1l >> 4)) op.state = eg_decay2;
}

// The chip makes those changes one a sample, from the sample `first` on: the end of the
// first decay is decided in the pass of decide_at with the sustain level of that pass, so
// a D1L write that reaches the slot by then decides it again.
inline void eg_follow_level_from(opm_operator &op, uint32_t first) {
    const uint8_t state = op.state;
    if (state == eg_attack && op.env == 0) ++first;
    eg_follow_level(op);
    if (op.state != state) op.decide_at = first;
}

// A decaying or releasing level at 1008 or more reads 1023 from the sample after its step.
inline bool eg_apply_max(opm_operator &op) {
    if (!(op.eg_flags & eg_to_max)) return false;
    op.eg_flags &= uint8_t(~eg_to_max);
    op.env = uint16_t(env_max);
    return true;
}

// One envelope tick for an operator visited at this counter value in grid sample `stamp`;
// true when the level moved. A tick in the sample of a key edge makes no step, nor one in
// a sample whose pass changes the state (which only the test bit's ticks reach): after an
// attack's end up to the sample that decides the first decay's, and that one where it
// ends the first decay.
[[gnu::always_inline]] inline bool step_envelope(const tables &t, opm_operator &op, uint32_t eg_counter,
                                                 uint32_t stamp) {
    const uint8_t waiting = op.eg_flags & (eg_hold | eg_release_after);
    op.eg_flags &= uint8_t(~waiting);
    if (waiting & eg_hold) return false;
    bool moved = false;
    const uint32_t r = op.rate[op.state], shift = t.eg_shift[r], ahead = op.decide_at - stamp;
    const bool changes = ahead <= 2 && (ahead > 0 || op.state == eg_decay2);
    if (r != 0 && (eg_counter & ((1u << shift) - 1)) == 0 && !changes) {
        const uint32_t inc = t.eg_inc[r][(eg_counter >> shift) & 7];
        int32_t env = op.env;
        if (op.state == eg_attack) {
            // The instant attack sets level 0 at the key edge only: a rate that reaches 62
            // during an attack holds the level where it is.
            if (r < 62) env = std::max(env + ((~env * int32_t(inc)) >> 4), 0);
        } else {
            env = std::min<int32_t>(env + int32_t(inc), env_max);
            if (env >= 1008 && env < int32_t(env_max)) op.eg_flags |= eg_to_max;
        }
        moved = env != op.env;
        op.env = uint16_t(env);
    }
    if (waiting & eg_release_after)
        op.state = eg_release;
    else
        eg_follow_level_from(op, stamp + 1);
    return moved;
}

// Outputs zero and keeps its envelope until the next key-on: at full attenuation
// after the first decay or in release, where a step cannot move it. An attack
// or first decay at full attenuation can still change state, so it counts as
// playing.
inline bool op_silent(const opm_operator &op) {
    return op.env == env_max && (op.state == eg_decay2 || op.state == eg_release);
}

// The key-scaled rates for the operator's key code.
inline void decode_rates(opm_operator &op) {
    const uint32_t ks = op.ks_kc5 >> op.ks;
    for (int i = 0; i < eg_state_count; ++i) {
        const uint32_t base = op.base_rate[i];
        op.rate[i] = uint8_t(base == 0 ? 0 : std::min<uint32_t>(63, base + ks));
    }
}

// The envelope reads the key code the pitch path made in the sample before: a move of
// the key reaches the key-scaled rates one sample after the phase step. True when the
// rates changed.
inline bool follow_key_scale(opm_operator &op) {
    if (op.ks_kc5 == op.kc5) return false;
    op.ks_kc5 = op.kc5;
    decode_rates(op);
    return true;
}

// A place on the chip's key scale: kc5 is the octave and the upper two bits of the note
// code (the key code that key scaling and DT1 read), low the note code's lower two bits
// and KF (lower bits 3 make an unused note code). The vibrato and DT2 move it in runs of
// three semitones (one kc5 step) and KF steps below 192.
struct key_place {
    int32_t kc5;
    int32_t low;

    // Upwards the adder skips the unused code when the sum carries out of the low byte or
    // lands on it. The vibrato's adder skips an unused code it starts from also with nothing
    // added; the DT2 adder keeps one (which only a downward vibrato leaves) while the sum
    // does not carry.
    void up(uint32_t groups, uint32_t rest, bool keeps_unused = false) {
        const bool stays = keeps_unused && low >= 192;
        low += int32_t(rest);
        int32_t carry = low >> 8;
        low &= 255;
        if (carry || (low >= 192 && !stays)) {
            low += 64;
            carry += low >> 8;
            low &= 255;
        }
        kc5 += int32_t(groups) + carry;
    }
    // Downwards only a borrow skips it: an unused code the key starts from stays.
    void down(uint32_t groups, uint32_t rest) {
        low -= int32_t(rest);
        int32_t borrow = 0;
        if (low < 0) {
            low += 192;
            borrow = 1;
        }
        kc5 -= int32_t(groups) + borrow;
    }
    // Beyond the ends the key holds at the lowest and the highest note.
    void clamp() {
        if (kc5 > 31) kc5 = 31, low = 191;
        if (kc5 < 0) kc5 = 0, low = 0;
    }
};

// The noise generator is a ring of 16 cells and a temporary bit, held as one word: the
// bit in bit 0, cell c in bit c + 1. The ring's head passes one cell a clock cycle, cell
// c at cycles c and c + 16 of each sample; while the generator updates, the cell at the
// head takes the bit in the temporary bit xor the cell two ahead, and its old bit moves
// to the temporary bit. A run over all 16 cells from cell 0 moves the sequence on by 16
// of its steps (bit n + 17 = bit n ^ bit n + 3).
inline uint32_t noise_advance(uint32_t r) {
    uint32_t t = (r ^ (r >> 3)) & 0x3fff;
    t |= (((r >> 14) ^ t) & 3) << 14;
    return (r >> 16) | (t << 1);
}

// The update over cells [from, to) alone, where a change of the noise frequency cuts
// a run short.
inline uint32_t noise_cells(uint32_t r, uint32_t from, uint32_t to) {
    for (uint32_t c = from; c < to; ++c) {
        const uint32_t old = (r >> (c + 1)) & 1, bit = (r ^ (r >> (((c + 2) & 15) + 1))) & 1;
        r = (r & ~((1u << (c + 1)) | 1u)) | (bit << (c + 1)) | old;
    }
    return r;
}

// What the depth multiplier reads from the LFO's register, by waveform: the low byte,
// and for the triangle, which the register steps by two, bits 0 to 8. The fold bits
// (bit 7, and bit 8 for the triangle's AM) come from top, which is the register itself
// except where the multiplier still holds them from the sample before.
inline uint32_t lfo_am_x(uint32_t reg, uint32_t top, uint32_t wave) {
    switch (wave) {
    case 1: return (top & 128) ? 0 : 255;
    case 2: return (top & 256) ? (reg & 255) : 255 - (reg & 255);
    default: // saw and noise
        return 255 - (reg & 255);
    }
}

inline uint32_t lfo_pm_x(uint32_t reg, uint32_t top, uint32_t wave) {
    if (wave == 1) return 128;
    // The upper half folds down.
    return (top & 128) ? 255 - (reg & 255) : reg & 255;
}

// AMS 1 to 3 add AM, 2 AM and 4 AM to the attenuation of the operators with their
// AM enable bit.
inline uint32_t tremolo(uint32_t ams, uint32_t lfo_am) { return ams ? lfo_am << (ams - 1) : 0; }

inline uint32_t clamped_attenuation(const opm_operator &op, uint32_t am) {
    return std::min(op.env + op.tl + (am & (0u - op.am_on)), env_max);
}

// The noise generator's timer counts half samples (16 cycles) up to 31 - NFRQ, where it
// stays for one half and starts again from 0: the generator updates through that half,
// whether or not the last channel plays the noise. At NFRQ 31 the timer stays at 0 and
// the generator updates at every cycle. Each cell updates while the timer stands at the
// top of its cycle, and the timer's next value is decided at cell 14.
constexpr uint32_t noise_decide_cell = 14;

// What the LFO reads of the ring at the head, a bit a cycle for 16 cycles: cells 13 to
// 15 as `early` holds them, then 0 to 12 as `late` does.
inline uint32_t noise_read_of(uint32_t early, uint32_t late) {
    return ((early >> 14) & 7) | (((late >> 1) & 0x1fff) << 3);
}

// The noise replaces C2 of the last channel: linear in the attenuation's upper eight
// bits, a quarter of a sine's full scale at its loudest. From an attenuation of 1022 on
// it reads as at full attenuation: 0, or -8 in the low half.
inline int32_t noise_output(uint32_t att, uint32_t bit) {
    if (att >= env_max - 1) return bit ? 0 : -8;
    const int32_t mag = int32_t(((env_max - att) & ~3u) << 1);
    return bit ? mag : -mag - 1;
}

// ---- The chip's timeline ----
// Cycles count from the reset, 32 a sample, 2 input clocks each. A slot reads each
// register at its own cycle of one of the samples its grid place is made in: the phase
// step 7 cycles before its pass, which comes at cycle s of the sample two after its grid
// place (s the slot); the envelope a sample before the pass; the key 3 cycles before the
// envelope; the mixer 13 cycles after the pass. Grid sample n of slot s reads a register
// at cycle 32 n + read_cycle[point] + s and sees a write that landed before it.
constexpr int32_t step_cycle = 57, pass_cycle = 64, env_cycle = 32, key_cycle = 29, mixer_cycle = 77, noise_cycle = 78;
// The operator's test bits: the attenuation's 2 cycles after the pass, the phase's and the
// output's 8 after.
constexpr int32_t test_att_cycle = 66, test_cycle = 72;
constexpr int32_t read_cycle[rp_count] = {
    step_cycle,     step_cycle, step_cycle, step_cycle, step_cycle, step_cycle, // kc kf pms dt1_mul dt2 gate
    pass_cycle,     pass_cycle, pass_cycle, pass_cycle,                         // tl am_on ams conn
    env_cycle,      env_cycle,  env_cycle,  env_cycle,                          // ks_ar d1r d2r d1l_rr
    key_cycle,      key_cycle,                                                  // key csm
    mixer_cycle,                                                                // pan
    noise_cycle,                                                                // noise enable
    test_att_cycle, test_cycle,                                                 // test bits
};

// The first grid sample of a slot whose read at offset `cycle` sees a landing at `at`.
inline int64_t first_reader(int64_t at, int32_t cycle) { return ((at - cycle) >> 5) + 1; }
inline int32_t slot_of(uint32_t op, uint32_t c) { return int32_t(op * 8 + c); }

// The chip's global parts act at their own cycles of each sample: gp_ points, in cycles
// from the sample's start (-1 the last cycle of the sample before). A change made in a
// cycle shows from the next, to the host from the clock twice that.
enum global_point : uint8_t {
    gp_key_latch,
    gp_lfo_first_pass,
    gp_rate_latch_first,
    gp_lfo_second_pass,
    gp_lfo_latch,
    gp_rate_latch_second,
    gp_rate_carry,
    gp_lfo_due,
    gp_noise_due,
    gp_timer_step,
    gp_timer_flag,
    gp_count
};
constexpr int32_t global_cycle[gp_count] = {
    24, // key latch: the key register reaches the channel's keys at this cycle + the channel
    -1, // LFO first pass: bit i of the register passes at this cycle + i
    14, // rate latch: the rate counter's overflow latched for the second pass, an extra clock decided
    15, // LFO second pass: bit i passes at this cycle + i
    15, // LFO latches: the AM latch is taken in sample 4, the PM latch in sample 0
    30, // rate latch: and for the next sample's first pass
    30, // rate carry: the rate counter counts at the prescaler's carry, in sample 7
    29, // LFO due: the last cycle whose landing the sample's passes still read
    31, // noise due: the last cycle a noise frequency lands in for the sample's cells
    1,  // timer step: the timers count, a rising load bit of timer A loads, CSM keys the slots
    2,  // timer flag: an overflow's flag shows
};
static_assert(ym2151::timer_flag_clock == 2 * global_cycle[gp_timer_flag]);

// A data byte taken at cycle d lands a mode register at d + mode_lag, a slot, channel or
// key register at its own cycle from d + slot_lag on.
constexpr int64_t mode_lag = 1, slot_lag = 2;
// The first cycle from `from` on that is `own` modulo `every`.
inline int64_t first_own_cycle(int64_t from, int64_t own, int64_t every) { return from + ((own - from) & (every - 1)); }

// The read points a register of the slot or channel block feeds, by its upper bits.
struct register_points {
    uint8_t count;
    read_point point[2];
};
inline register_points points_of(uint32_t reg) {
    switch (reg & 0xe0) {
    case 0x20:
        switch (reg & 0x18) {
        case 0x00: return {2, {rp_conn, rp_pan}};
        case 0x08: return {1, {rp_kc}};
        case 0x10: return {1, {rp_kf}};
        default: return {2, {rp_pms, rp_ams}};
        }
    case 0x40: return {1, {rp_dt1_mul}};
    case 0x60: return {1, {rp_tl}};
    case 0x80: return {1, {rp_ks_ar}};
    case 0xa0: return {2, {rp_am_on, rp_d1r}};
    case 0xc0: return {2, {rp_dt2, rp_d2r}};
    default: return {1, {rp_d1l_rr}};
    }
}

// 0x101 is the test register as timer B takes it (timer_test_landing).
inline bool timer_register(uint32_t reg) { return (reg >= 0x10 && reg <= 0x12) || reg == 0x14 || reg == 0x101; }

// The operator a bit of the key register (bits 3 to 6: M1, C1, M2, C2) keys, in register order.
constexpr uint8_t key_bit_of_op[4] = {3, 5, 4, 6};

// The slots from 23 on read the PM latch a sample later than the others, C1 and C2 the AM latch.
inline uint32_t pm_group(uint32_t c, uint32_t o) { return o == 3 || (o == 2 && c == 7); }
inline uint32_t am_group(uint32_t o) { return o >= 2; }

} // namespace

ym2151::ym2151(opm_interface &i) : intf(i), event_buffer(max_landings * 8) {
    tab();
    reset_core();
}

ym2151::~ym2151() = default;

void ym2151::reset_core() {
    s = core{};
    shown_test = -1;
    host_last = 0;
    ahead_valid = false;
    s.address_clock = no_address;
    s.noise_ring = noise_reset_value;
    s.noise_top = 31;
    s.load_changed[0] = s.load_changed[1] = no_change;
    decode_all(s);
}

void ym2151::reset() {
    const bool had_irq = s.irq_state != 0;
    reset_core();
    intf.set_wakeup(-1);
    if (had_irq) intf.update_irq(false);
}

// ---- Writes ----

int64_t ym2151::host_clock(uint32_t clock) const { return int64_t(64 * s.made) + int64_t(clock); }

// The chip samples the bus on even clocks and takes the byte a cycle after its strobe: an
// access in that next cycle replaces the byte before it is taken, though the first strobe's
// kind stands (an address followed by a data byte a cycle later takes the data byte as the
// address). Accesses in one cycle are taken in their order.
void ym2151::write(uint32_t port, uint8_t data, uint32_t clock) {
    const int64_t at = host_clock(clock);
    if (s.strobe_pending) {
        if (cycle_of_access(at) == cycle_of_access(s.strobe_clock) + 1) s.strobe_byte = data;
        take_strobe();
    }
    s.strobe_clock = at;
    s.strobe_port = uint8_t(port & 1);
    s.strobe_byte = data;
    s.strobe_pending = 1;
    ahead_valid = false;
    show_flags(at);
    update_wakeup();
}

void ym2151::take_strobe_by(int64_t clock) {
    // From clock 2 (c + 1) + 1 no access can fall in the cycle after the strobe's c.
    if (s.strobe_pending && clock >= clock_shown(cycle_of_access(s.strobe_clock)) + 1) take_strobe();
}

void ym2151::take_strobe() {
    s.strobe_pending = 0;
    const int64_t at = s.strobe_clock;
    const uint8_t data = s.strobe_byte;
    intf.bus_taken(s.strobe_port == 0, data);
    advance_timers(at);
    const int64_t cycle = cycle_of_access(at);
    if (s.strobe_port == 0) {
        // One address latch: a slot or channel write still to reach its cycle is lost.
        cancel_landings(cycle, slot_class);
        s.address_clock = at;
        s.address = data;
        return;
    }
    // The chip is busy for 64 clocks from the data byte, and its status shows it 4 clocks
    // later; a byte that comes while it is busy does not make it longer.
    if (2 * cycle + busy_delay >= s.busy_until) {
        s.busy_shown_until = s.busy_until;
        s.busy_until = 2 * cycle + busy_delay + busy_clocks;
    }
    write_data(s.address, data, cycle);
}

uint8_t ym2151::read(uint32_t, uint32_t clock) {
    const int64_t at = host_clock(clock);
    take_strobe_by(at);
    advance_timers(at);
    show_flags(at);
    update_wakeup();
    // A read sees the chip as its last whole cycle left it: until 4 clocks after a data
    // byte, the busy time before it.
    const int64_t seen = at & ~int64_t(1);
    const bool busy = (seen >= s.busy_until - int64_t(busy_clocks) && seen < s.busy_until) || seen < s.busy_shown_until;
    // Under the status test the port shows a byte of the test word instead.
    return shown_test >= 0 ? uint8_t(shown_test) : uint8_t(s.status | (busy ? 0x80 : 0));
}

void ym2151::wake(uint32_t clock) {
    const int64_t at = host_clock(clock);
    take_strobe_by(at);
    advance_timers(at);
    show_flags(at);
    update_wakeup();
}

// The data byte taken at cycle `d`. A mode register lands in the next cycle; a slot
// register at the first cycle from d + 2 on that is the slot's own, a channel register at
// the first whose low three bits are the channel. The key register is a latch of its own,
// which the channel's keys take at the first cycle from d + 2 on that is 24 + the channel
// modulo 32: a key write before then replaces the one before it. The chip holds one data
// byte, so a byte that follows a slot or channel write still on its way replaces it.
void ym2151::write_data(uint8_t reg, uint8_t data, int64_t d) {
    const uint8_t before = s.regs[reg];
    s.regs[reg] = data;
    const auto land = [&](int64_t at, bool mode) {
        if (mode)
            add_mode(at, reg, data);
        else
            add_landing(at, reg, data);
    };
    const int64_t mode_at = d + mode_lag, slot_at = d + slot_lag;
    if (global_register(reg)) land(mode_at, true);
    if (reg == 0x19 && (data & 0x80)) land(mode_at, false);
    if (reg == 0x0f) land(mode_at, false);
    if (reg == 0x01) {
        // The test bits: the envelope clock and the slots take bits 0 and 3 to 5, timer B
        // bit 2, each at its own cycle.
        if ((before | data) & 0x39) land(mode_at, false);
        if ((before | data) & 0x04) add_mode(mode_at, timer_test_landing, data);
    }
    if (reg == 0x08) {
        cancel_landings(d, key_class);
        land(first_own_cycle(slot_at, global_cycle[gp_key_latch] + (data & 7), 32), false);
    }
    if (reg >= 0x20) cancel_landings(d, slot_class);
    if (reg >= 0x40)
        land(first_own_cycle(slot_at, reg & 31, 32), false);
    else if (reg >= 0x20)
        land(first_own_cycle(slot_at, reg & 7, 8), false);
}

void ym2151::add_landing(int64_t at, uint16_t reg, uint8_t value) {
    if (s.landing_count == max_landings) prune_landings();
    // Writes far faster than the chip takes them: the oldest lands on its slots at once.
    if (s.landing_count == max_landings) {
        land_now(s.landings[0]);
        std::copy(s.landings + 1, s.landings + s.landing_count, s.landings);
        --s.landing_count;
    }
    // In order of landing: a later write can land before an earlier one on another slot.
    uint32_t i = s.landing_count++;
    for (; i > 0 && s.landings[i - 1].at > at; --i) s.landings[i] = s.landings[i - 1];
    s.landings[i] = {at, reg, value};
}

void ym2151::add_mode(int64_t at, uint16_t reg, uint8_t value) {
    if (s.mode_count == max_modes) {
        // Likewise for the global parts: the oldest takes effect at once.
        const landing l = s.modes[0];
        std::copy(s.modes + 1, s.modes + s.mode_count, s.modes);
        --s.mode_count;
        if (timer_register(l.reg)) {
            if (const uint8_t resets = take_timer_landing(l))
                set_status(uint8_t(s.status & ~resets), clock_shown(l.at));
        } else {
            noise_cuts noise;
            s.modes[s.mode_count++] = {INT64_MIN, l.reg, l.value};
            take_mode_landings(s.made, noise, nullptr);
        }
    }
    s.modes[s.mode_count++] = {at, reg, value};
}

// A landing taken by every slot that reads it in the grid sample to come.
void ym2151::land_now(const landing &l) {
    const uint64_t next = s.made > output_delay ? s.made - output_delay : 0;
    grid_event events[8];
    for (uint32_t c = 0; c < 8; ++c) {
        opm_channel &ch = s.channels[c];
        const uint32_t count = events_of({INT64_MIN / 2, l.reg, l.value}, c, 0, 2, events);
        bool keys = false;
        if (l.reg == 0x01) s.eg_test = l.value & 1;
        for (uint32_t i = 0; i < count; ++i) {
            if (events[i].point == rp_csm && events[i].value == 0) continue;
            events[i].n = int64_t(next);
            apply_event(ch, c, events[i], nullptr);
            keys |= events[i].point == rp_key || events[i].point == rp_csm;
        }
        if (keys) take_keys(ch, c, next, nullptr);
    }
}

// A latch written at `cycle` is what a landing from cycle + 2 on takes: the writes of the
// class that were to land from there are lost (the slot and channel registers share the
// address and data latches, the key register has its own). Mode registers land the cycle
// after their data byte and are never lost.
void ym2151::cancel_landings(int64_t cycle, landing_class which) {
    const auto of_class = [which](uint16_t reg) {
        return which == key_class ? reg == 0x08 : reg >= 0x20 && reg < csm_landing;
    };
    uint32_t kept = 0;
    for (uint32_t i = 0; i < s.landing_count; ++i) {
        const landing &l = s.landings[i];
        if (!(of_class(l.reg) && l.at >= cycle + slot_lag))
            s.landings[kept++] = l;
        else
            intf.write_lost(uint8_t(l.reg), l.value);
    }
    s.landing_count = kept;
}

// ---- The chip's global parts ----

void ym2151::generate(frame *out, uint32_t count) {
    count = std::min(count, max_frames);
    if (count == 0) return;
    const uint64_t first = s.made;
    // A strobe whose next cycle falls in these samples can no longer be replaced.
    take_strobe_by(int64_t(64 * (first + count)) - 1);
    // The timers and their CSM keys, then the LFO and the noise of each sample, ahead of
    // the slots that read them.
    advance_timers(int64_t(64 * (first + count)) - 1);
    chip_samples(first, count);
    // The grid samples whose every read has come: output_delay behind the chip.
    const uint64_t grid_end = first + count > output_delay ? first + count - output_delay : 0;
    const uint64_t grid_first = first > output_delay ? first - output_delay : 0;
    const uint32_t silent = uint32_t(count - (grid_end - grid_first));
    std::fill_n(out, silent, frame{});
    if (grid_end > grid_first) grid_chunk(out + silent, grid_first, uint32_t(grid_end - grid_first));
    s.made = first + count;
    prune_landings();
    update_wakeup();
}

// The LFO and noise registers that land for sample m. The LFO's passes of sample m run
// from cycle 31 of the sample before to cycle 30: a register that lands by cycle 29 is
// read there from the cycle after it; `cycles`, where given, gets the LFO registers as
// each cycle sees them. The noise takes a new NFRQ from the cycle it lands in. True when
// an LFO register landed.
bool ym2151::take_mode_landings(uint64_t m, noise_cuts &noise, lfo_cycles *cycles) {
    const int64_t base = int64_t(32 * m);
    uint32_t kept = 0;
    bool lfo = false;
    // Every landing by cycle -3 was taken in the sample before.
    if (cycles) cycles->test_before = s.test & 4;
    for (uint32_t i = 0; i < s.mode_count; ++i) {
        const landing &l = s.modes[i];
        const bool due = l.at <= base + global_cycle[l.reg == 0x0f ? gp_noise_due : gp_lfo_due];
        if (timer_register(l.reg) || !due) {
            s.modes[kept++] = l;
            continue;
        }
        const int32_t from = int32_t(std::max<int64_t>(l.at + 1 - base, -1));
        // Every cycle sees the registers as they stood until the first LFO register lands.
        if (cycles && !lfo && l.reg != 0x0f) cycles->fill_from(0, lfo_now(), s.test);
        switch (l.reg) {
        case 0x01:
            s.lfo_reset = l.value & 2;
            s.test = l.value;
            break;
        case 0x0f: {
            // The noise timer compares with NFRQ at every cycle: each landing acts from its own.
            s.nfrq = l.value;
            const uint8_t at = uint8_t(std::max<int64_t>(l.at - base, 0)), top = uint8_t(31 ^ (l.value & 31));
            if (noise.count && noise.at[noise.count - 1] == at)
                noise.top[noise.count - 1] = top;
            else if (noise.count < 32)
                noise.at[noise.count] = at, noise.top[noise.count++] = top;
            continue;
        }
        case 0x18:
            s.lfrq = l.value;
            // A new rate loads the rate counter two cycles on.
            if (cycles)
                cycles->lfrq_lands |= 1u << std::clamp<int64_t>(l.at - base + 2, 0, 31);
            else
                s.lfo_rate = lfo_rate_start(s.lfrq);
            break;
        case 0x19: (l.value & 0x80 ? s.pmd : s.amd) = l.value & 0x7f; break;
        default: s.wave = l.value & 3; break;
        }
        lfo = true;
        if (cycles) cycles->fill_from(uint32_t(from + 1), lfo_now(), s.test);
    }
    s.mode_count = kept;
    return lfo;
}

// Most samples only count the noise timer on through both halves, in line.
inline void ym2151::step_noise(const noise_cuts &cuts) {
    noise_before = noise_mid = s.noise_ring;
    const uint32_t top = s.noise_top, timer = s.noise_count;
    if (cuts.count == 0 && top == (31u ^ (s.nfrq & 31)) && timer != top && ((timer + 1) & 31) != top)
        s.noise_count = (timer + 2) & 31;
    else
        update_noise(cuts);
}

// What one pass of the LFO's register sees of the LFO registers: bit i of a mask for the
// register's bit i, which passes at cycle `first` + i.
struct lfo_pass {
    int32_t first;
    uint32_t reset;   // the reset holds
    int32_t one_wave; // the waveform every bit's cycle has, or -1:
    uint32_t wave[4]; // the bits whose cycle has waveform w
    uint32_t bits_of_wave(uint32_t w) const { return one_wave < 0 ? wave[w] : uint32_t(one_wave) == w ? 0xffffu : 0; }
    uint32_t wave_of_bit0() const {
        if (one_wave >= 0) return uint32_t(one_wave);
        uint32_t w = 0;
        while (w < 3 && !(wave[w] & 1)) ++w;
        return w;
    }
};

// Most samples take no LFO register: every cycle sees the same ones, so each mask is all
// or none of the bits. A sample under the test bit takes the general path.
struct lfo_flat {
    lfo_regs regs;
    const lfo_regs &at(int32_t) const { return regs; }
    static constexpr bool test_at(int32_t) { return false; }
    static constexpr bool counts_at(int32_t) { return false; }
    static constexpr uint32_t lfrq_lands = 0;
};

namespace {

constexpr uint32_t lfo_bits = 0xffff;

template <typename Cycles, typename Pred> uint32_t bits_where(const Cycles &cycles, int32_t first, Pred pred) {
    uint32_t bits = 0;
    for (int32_t i = 0; i < 16; ++i) bits |= pred(cycles.at(first + i)) ? 1u << i : 0;
    return bits;
}

template <typename Cycles> lfo_pass pass_of(const Cycles &cycles, int32_t first) {
    lfo_pass p{first, bits_where(cycles, first, [](const auto &r) { return r.reset != 0; }), -1, {}};
    for (uint32_t w = 0; w < 4; ++w) {
        p.wave[w] = bits_where(cycles, first, [w](const auto &r) { return r.wave == w; });
        if (p.wave[w] == lfo_bits) p.one_wave = int32_t(w);
    }
    return p;
}

// The value bits that meet depth bit k of AMD or PMD: the multiplier reads it for value bit
// i at the pass's cycle i + k + 1.
template <typename Cycles> uint32_t depth_bits(const Cycles &cycles, const lfo_pass &p, bool pm, uint32_t k) {
    return bits_where(cycles, p.first + int32_t(k) + 1,
                      [pm, k](const auto &r) { return ((pm ? r.pmd : r.amd) >> k) & 1; });
}

// A pass's waveform value for the AM or the PM product: the register as the pass reads it
// (0 where the reset holds it, and in `zero`), folded by `fold`, each value bit by the
// waveform of its cycle.
template <bool PM>
[[gnu::always_inline]] inline uint32_t pass_value(uint32_t reg, uint32_t fold, const lfo_pass &p, uint32_t zero) {
    const uint32_t read = reg & ~(p.reset | zero);
    const auto of_wave = [&](uint32_t w) { return PM ? lfo_pm_x(read, fold, w) : lfo_am_x(read, fold, w); };
    if (p.one_wave >= 0) return of_wave(uint32_t(p.one_wave)) & 255;
    uint32_t value = 0;
    for (uint32_t w = 0; w < 4; ++w)
        if (p.wave[w]) value |= of_wave(w) & p.wave[w];
    return value & 255;
}

// The adder of a clocked pass: what it adds is decided as bit 0 passes, by that cycle's
// waveform (two under the triangle, none under the noise, one otherwise), whatever the
// later bits' cycles see.
inline uint32_t lfo_sum(uint32_t reg, const lfo_pass &p) {
    static constexpr uint8_t add_of_wave[4] = {1, 1, 2, 0};
    return (reg + add_of_wave[p.wave_of_bit0()]) & lfo_bits;
}

// The base tick's count modulo 16 whose extra clock each bit of LFRQ's low nibble makes.
constexpr uint8_t extra_bit[16] = {0, 8, 4, 8, 2, 8, 4, 8, 1, 8, 4, 8, 2, 8, 4, 8};

[[gnu::always_inline]] inline lfo_pass pass_of(const lfo_flat &cycles, int32_t first) {
    return {first, cycles.regs.reset ? lfo_bits : 0, cycles.regs.wave & 3, {}};
}

[[gnu::always_inline]] inline uint32_t depth_bits(const lfo_flat &cycles, const lfo_pass &, bool pm, uint32_t k) {
    return (((pm ? cycles.regs.pmd : cycles.regs.amd) >> k) & 1) ? lfo_bits : 0;
}

} // namespace

void ym2151::chip_samples(uint64_t first, uint32_t count) {
    for (uint64_t m = first; m < first + count; ++m) {
        // Registers on their way, or the test bits that clock the LFO's passes (bit 2) and count
        // its rate at every cycle (bit 3): the passes read the registers cycle by cycle.
        if (s.mode_count || (s.test & 0x0c)) [[unlikely]] {
            take_sample_landings(m);
        } else {
            static const noise_cuts none{};
            step_noise(none);
            // Most samples neither step the LFO nor load its rate counter.
            const uint32_t place = s.lfo_presc;
            if (place != 0 && place != 7 && !s.lfo_base && !s.lfo_rate_load) [[likely]]
                clock_lfo<true>(lfo_flat{lfo_now()});
            else
                clock_lfo(lfo_flat{lfo_now()});
        }
        s.ring[m % ring_size] = {s.lfo_am, s.lfo_pm, uint8_t((s.noise_ring >> 12) & 1)};
    }
}

// A sample with registers of the global parts on their way.
void ym2151::take_sample_landings(uint64_t m) {
    noise_cuts noise;
    lfo_cycles cycles;
    const bool lfo = take_mode_landings(m, noise, &cycles);
    step_noise(noise);
    if (!lfo && (s.test & 0x0c)) cycles.fill_from(0, lfo_now(), s.test);
    if (lfo || (s.test & 0x0c))
        clock_lfo(cycles);
    else
        clock_lfo(lfo_flat{lfo_now()});
}

lfo_regs ym2151::lfo_now() const { return {s.wave, s.lfo_reset, s.amd, s.pmd, s.lfrq}; }

// Once per sample, after the noise generator. The LFO's 16-bit register circulates one bit
// a cycle, twice a sample: the first pass from cycle 31 of the sample before to cycle 14
// (bit i at cycle i - 1), the second from 15 to 30 (bit i at 15 + i). It works in a cycle of
// 8 samples from reset, and each place of it is a kind of sample: the step (0), the AM
// product (1 to 4) and the PM product (5 to 7, and the step's first pass). Each bit of a
// pass reads the LFO registers as its cycle sees them, and passes the reset's gate: a bit
// that passes while the reset bit (0x01 bit 1) holds is cleared.
//
// The multiplier adds one depth bit a pass times the waveform value, whose bit i it reads as
// the register's bit i passes (0 where the reset holds it or a noise copy is made), folded
// by the register as the pass before left it; it reads depth bit k for value bit i at the
// pass's cycle i + k + 1. The AM product runs over samples 1 to 4 (depth bit 6 first) and
// is taken at cycle 15 of sample 4, the PM product over 5 to 0, taken at cycle 15 of sample
// 0. The test bit (0x01 bit 2) clocks a pass in any sample, as its bit 0's cycle sees it.
template <bool Unclocked, typename Cycles> [[gnu::always_inline]] inline void ym2151::clock_lfo(const Cycles &cycles) {
    const uint32_t place = s.lfo_presc;
    s.lfo_presc = uint8_t((place + 1) & 7);
    const lfo_pass first = pass_of(cycles, global_cycle[gp_lfo_first_pass]),
                   second = pass_of(cycles, global_cycle[gp_lfo_second_pass]);
    const uint32_t clocked = Unclocked ? 0 : lfo_pass_clocks(cycles, place);
    const bool first_clocked = clocked & 1, second_clocked = clocked & 2;
    // Each bit passes the reset's gate twice. A clocked pass adds to the bits out of the
    // gate, or under the noise waveform writes the noise bits the pass read, which the gate
    // does not touch.
    const uint32_t reg = s.lfo_reg;
    const uint32_t copied = first_clocked ? first.bits_of_wave(3) : 0;
    const uint32_t gated = reg & ~first.reset;
    const uint32_t between = first_clocked ? (s.lfo_noise & copied) | (lfo_sum(gated, first) & ~copied) : gated;
    const uint32_t copied2 = second_clocked ? second.bits_of_wave(3) : 0;
    const uint32_t gated2 = between & ~second.reset;
    const uint32_t after =
        second_clocked ? (noise_read_of(noise_before, noise_mid) & copied2) | (lfo_sum(gated2, second) & ~copied2)
                       : gated2;
    switch (place) {
    case 0: {
        // The first pass adds the PM product's last depth bit, and the PM latch is taken at
        // cycle 15 with the sign of the register after the first pass (bit 8 for the triangle).
        const uint32_t last = pass_value<true>(reg, s.lfo_seen, first, copied) & depth_bits(cycles, first, true, 0);
        s.lfo_acc[1] = uint16_t(s.lfo_acc[1] + last);
        const uint32_t sign_bit = cycles.at(global_cycle[gp_lfo_latch]).wave == 2 ? 8 : 7;
        s.lfo_pm = uint8_t((((between >> sign_bit) & 1) << 7) + (s.lfo_acc[1] >> 7));
        break;
    }
    case 1: s.lfo_acc[0] = uint16_t(lfo_product<false>(cycles, first, second, 6, between, copied, copied2)); break;
    case 2:
    case 3:
        s.lfo_acc[0] =
            uint16_t(s.lfo_acc[0] + lfo_product<false>(cycles, first, second, 8 - 2 * place, between, copied, copied2));
        break;
    case 4: {
        const uint32_t last = pass_value<false>(reg, s.lfo_seen, first, copied) & depth_bits(cycles, first, false, 0);
        s.lfo_am = uint8_t((s.lfo_acc[0] + last) >> 7);
        break;
    }
    case 5: s.lfo_acc[1] = uint16_t(lfo_product<true>(cycles, first, second, 6, between, copied, copied2)); break;
    default:
        s.lfo_acc[1] =
            uint16_t(s.lfo_acc[1] + lfo_product<true>(cycles, first, second, 16 - 2 * place, between, copied, copied2));
        break;
    }
    s.lfo_reg = uint16_t(after);
    // The next sample's first pass, where a clock steps it, copies the noise the LFO read in
    // this sample.
    s.lfo_noise = uint16_t(noise_read());
    // What the next sample's first pass folds by: the register as this sample's second pass
    // left it, the bits a clocked pass added or copied past the reset's gate among them.
    s.lfo_seen = uint16_t(after);
}

// The passes of a sample a clock steps: bit 0 the first, bit 1 the second. The rate
// counter's overflow, latched at cycles 14 and 30, clocks the pass after the latch and counts
// a base tick; a pass a base tick clocks lets LFRQ's low nibble (as the latch's cycle sees
// it), by the count of base ticks with that tick, clock the pass after it too (the extra
// clock). The test bit (0x01 bit 2) clocks any pass, read at the cycle before its first.
// What clocks the next sample's first pass waits in `lfo_base`: a base tick (bit 0), the
// extra clock (bit 1).
template <typename Cycles>
[[gnu::always_inline]] inline uint32_t ym2151::lfo_pass_clocks(const Cycles &cycles, uint32_t place) {
    constexpr int32_t first_latch = global_cycle[gp_rate_latch_first],
                      second_latch = global_cycle[gp_rate_latch_second];
    const uint32_t latched = lfo_rate_step(cycles, place);
    const auto extra = [&](int32_t latch_cycle) { return (cycles.at(latch_cycle).lfrq & extra_bit[s.lfo_ticks]) != 0; };
    const bool first = cycles.test_at(global_cycle[gp_lfo_first_pass] - 1) || s.lfo_base;
    const bool second_base = latched & 1;
    if (second_base) s.lfo_ticks = uint8_t((s.lfo_ticks + 1) & 15);
    const bool second =
        cycles.test_at(global_cycle[gp_lfo_second_pass] - 1) || second_base || ((s.lfo_base & 1) && extra(first_latch));
    const bool next_extra = second_base && extra(second_latch);
    if (latched & 2) s.lfo_ticks = uint8_t((s.lfo_ticks + 1) & 15);
    s.lfo_base = uint8_t((latched >> 1) | uint32_t(next_extra) << 1);
    return uint32_t(first) | uint32_t(second) << 1;
}

// A sample's two product passes: depth bit k times the first pass's value, folded by the
// register as the sample before left it, and depth bit k - 1 times the second's, which
// reads and folds by the register as the first pass left it (`between`). A clocked pass
// reads 0 in the bits it copies from the noise.
template <bool PM, typename Cycles>
[[gnu::always_inline]] inline uint32_t ym2151::lfo_product(const Cycles &cycles, const lfo_pass &first,
                                                           const lfo_pass &second, uint32_t k, uint32_t between,
                                                           uint32_t zero_first, uint32_t zero_second) const {
    return ((pass_value<PM>(s.lfo_reg, s.lfo_seen, first, zero_first) & depth_bits(cycles, first, PM, k)) << k) +
           ((pass_value<PM>(between, between, second, zero_second) & depth_bits(cycles, second, PM, k - 1)) << (k - 1));
}

// The rate counter through a sample's cycles -1 to 30: 15 bits, counting one at the
// prescaler's carry (cycle 30 of the LFO's sample 7), or at every cycle while 0x01 bit 3
// stands. A count past 0x7fff raises its overflow for that cycle (the counter keeps its low
// 15 bits), and two cycles after an overflow or an LFRQ landing the counter is loaded
// (lfo_rate_start). In a load's cycle the count still comes first and still overflows; the
// load then replaces the value. The LFO takes the overflow through a latch that reads it at
// cycles 14 and 30: bit 0 and bit 1 of the result.
template <typename Cycles>
[[gnu::always_inline]] inline uint32_t ym2151::lfo_rate_step(const Cycles &cycles, uint32_t place) {
    constexpr int32_t carry = global_cycle[gp_rate_carry], first_latch = global_cycle[gp_rate_latch_first],
                      second_latch = global_cycle[gp_rate_latch_second], load_lag = 2;
    // Bit c + 1 of `loads`: a load at cycle c, up to the next sample's cycles -1 and 0 (31, 32).
    constexpr auto load_at = [](int32_t c) { return uint64_t(1) << (c + 1); };
    uint64_t loads = s.lfo_rate_load | uint64_t(cycles.lfrq_lands) << 1;
    uint32_t latched = 0;
    const auto count = [&](int32_t c) {
        if (++s.lfo_rate <= 0x7fff) return;
        s.lfo_rate = 0;
        loads |= load_at(c + load_lag);
        latched |= (c == first_latch ? 1u : 0u) | (c == second_latch ? 2u : 0u);
    };
    if constexpr (std::is_same_v<Cycles, lfo_flat>) {
        // Nothing counts before the carry: the loads due (at cycles -1 and 0) come first.
        if (loads) s.lfo_rate = lfo_rate_start(cycles.at(0).lfrq);
        loads = 0;
        if (place == 7) count(carry);
    } else {
        for (int32_t c = -1; c <= 30; ++c) {
            if (cycles.counts_at(c) || (place == 7 && c == carry)) count(c);
            if (loads & load_at(c)) s.lfo_rate = lfo_rate_start(cycles.at(c).lfrq);
        }
    }
    s.lfo_rate_load = uint8_t((loads / load_at(31)) & 3);
    return latched;
}

// One sample of the noise generator, its frequency landing at the cuts' cycles: each half's
// cells run by the top each one's cycle sees, and the timer's next value by the one cell 14
// sees. `noise_mid` gets the ring after the first half (the LFO reads the ring from cycle 13
// to 28, after the first half and then the second, and an extra LFO step on from cycle 29
// into the next sample).
void ym2151::update_noise(const noise_cuts &cuts) {
    uint32_t r = s.noise_ring, timer = s.noise_count, top = s.noise_top, i = 0;
    for (uint32_t half = 0; half < 2; ++half) {
        uint32_t from = 0, decided = top;
        for (;; ++i) {
            const uint32_t to = i < cuts.count && cuts.at[i] < 16 * (half + 1) ? cuts.at[i] - 16 * half : 16;
            if (timer == top && to > from) r = from == 0 && to == 16 ? noise_advance(r) : noise_cells(r, from, to);
            if (from <= noise_decide_cell && noise_decide_cell < to) decided = top;
            if (to == 16) break;
            top = cuts.top[i];
            from = to;
        }
        timer = timer == decided ? 0 : (timer + 1) & 31;
        if (half == 0) noise_mid = r;
    }
    s.noise_ring = r;
    s.noise_count = timer;
    s.noise_top = uint8_t(top);
}

uint32_t ym2151::noise_read() const { return noise_read_of(noise_mid, s.noise_ring); }

// ---- Timers and status ----
// Each timer's load bit passes a load latch: timer A's takes 0x14's bit 0 at cycle 1 of each
// sample, timer B's takes bit 1 in the cycle it lands. The counter follows the latch as the
// two cycles before each of its cycles held it: in the cycle after the latch rises it loads
// NA or NB in place of that cycle's count, and from the second cycle after it falls it stands
// at 0, that cycle's count (and its overflow) made first. It counts at its step (cycle 1 of
// each sample, timer B's of each sample 15 modulo 16 from reset) where the latch stood at the
// two cycles before, and under the test bit at every cycle whatever the latch. An overflow
// raises the timer's flag at the next cycle (cycle 2 of a step's sample) when its interrupt is
// enabled, timer A's keys every slot at cycle 1 when CSM is set, and the reload comes in the
// next cycle in place of its count. A landing of 0x14 reaches the flags and CSM in its own
// cycle, the latches from there on.

uint16_t ym2151::timer_a_start() const { return uint16_t((s.na_hi << 2) | (s.na_lo & 3)); }

// The step's counts: the timers that overflow (bit 0 A, bit 1 B). Without the test bit a
// rise's load comes before the next count whatever its cycle, and the clear after a fall
// shows nowhere: the count is left where it stood.
[[gnu::always_inline]] inline uint8_t ym2151::step_counts(uint64_t m, int64_t step_at) {
    const uint8_t mode = s.mode;
    uint8_t overflows = 0;
    const bool csm = mode & 0x80;
    if (s.a_taken) {
        if (++s.a_count >= timer_top[0]) {
            // Past the top: a reload the test bit's clear left to this cycle replaces its count.
            const bool overflow = s.a_count == timer_top[0];
            s.a_count = timer_a_start();
            if (overflow && csm) add_landing(step_at, csm_landing, 0);
            overflows |= overflow ? 1 : 0;
        }
    } else if (mode & 1) {
        s.a_count = timer_a_start();
        if (csm) add_landing(step_at, csm_landing, 0);
    }
    // Timer B counts where its latch stood at the two cycles before: a latch that rose in
    // the cycle before loads NB in this one, and that count is lost.
    if (s.b_bit_at_step && s.b_bit_before_step && (m & 15) == 15 && ++s.b_count >= timer_top[1]) {
        overflows |= s.b_count == timer_top[1] ? 2 : 0;
        s.b_count = s.nb;
    }
    return overflows;
}

// The timers that overflow at the step, their count reloaded (the test bit's landing in the
// step's cycle needs them); timer A's latch takes its bit there.
uint8_t ym2151::timer_step(uint64_t m, uint8_t resets) {
    const int64_t step_at = step_cycle_of(m);
    const uint8_t a_bit = s.mode & 1;
    uint8_t overflows = 0;
    if (s.timers_test) [[unlikely]] {
        // Under the test bit the timers count at every cycle, the step's among them; the
        // latch's rise keys CSM here as the step's load does.
        timer_test_counts(step_at);
        if (a_bit && !s.a_taken && (s.mode & 0x80)) add_landing(step_at, csm_landing, 0);
    } else {
        overflows = step_counts(m, step_at);
    }
    if (a_bit != s.a_taken) s.load_changed[0] = step_at;
    s.a_taken = a_bit;
    s.b_bit_before_step = s.b_bit_at_step = (s.mode & 2) != 0;
    // A flag reset that lands in the step's cycle wins over the flag the step raises.
    const uint8_t status = uint8_t((s.status | (overflows & s.mode >> 2)) & ~resets);
    if (status != s.status) set_status(status, int64_t(64 * m) + timer_flag_clock);
    return overflows;
}

// The landing's flag-reset bits are left to the caller. `overflows`: the timers the step
// overflowed where that step came in the landing's cycle.
uint8_t ym2151::take_timer_landing(const landing &l, uint8_t overflows) {
    // The test bit reaches the timers from the next cycle; every other register in its own.
    if (l.reg == timer_test_landing) {
        timer_test_counts(l.at);
        take_timers_test(l, overflows);
        return 0;
    }
    timer_test_counts(l.at - 1);
    if (l.reg != 0x14) {
        switch (l.reg) {
        case 0x10: s.na_hi = l.value; break;
        case 0x11: s.na_lo = l.value & 3; break;
        default: s.nb = l.value; break;
        }
        timer_test_counts(l.at);
        return 0;
    }
    // The landing's own cycle counts by the latches as they stood, its flags and CSM by the
    // new bits; timer B's latch takes its bit there.
    const uint8_t before = s.mode;
    s.mode = uint8_t((before & 3) | (l.value & ~3));
    timer_test_counts(l.at);
    s.mode = l.value;
    const bool b_on = l.value & 2;
    if ((before ^ l.value) & 2) s.load_changed[1] = l.at;
    // The rise's load: no count of timer B comes before it.
    if (b_on && !(before & 2)) s.b_count = s.nb;
    const int64_t step_at = step_cycle_of(s.timer_next);
    if (l.at < step_at) s.b_bit_at_step = b_on;
    if (l.at < step_at - 1) s.b_bit_before_step = b_on;
    return uint8_t((l.value >> 4) & 3);
}

namespace {
// A timer counted `cycles` cycles on from `count` up to `top`, reloaded with `start`: the
// first overflow's place among the cycles counted (from 1), or 0.
int64_t test_count(uint16_t &count, uint32_t top, uint32_t start, int64_t cycles) {
    const int64_t period = top + 1 - start, to_overflow = count >= top ? period : top - count;
    if (cycles < to_overflow) {
        count = uint16_t(count >= top ? start + cycles - 1 : count + cycles);
        return 0;
    }
    const int64_t j = (cycles - to_overflow) % period;
    count = uint16_t(j == 0 ? top : start + j - 1);
    return to_overflow;
}

// A cycle of a counter under the test bit whose latch stood at `before1` and `before2` the
// two cycles before: whether it overflows there.
bool test_count_cycle(uint16_t &count, uint16_t top, uint16_t start, bool before1, bool before2) {
    if (before1 && !before2) {
        count = start; // the cycle after a rise loads
        return false;
    }
    bool overflow = false;
    if (count >= top)
        count = start;
    else
        overflow = ++count == top;
    if (!before2) count = 0; // the second cycle after a fall clears, its count made
    return overflow;
}
} // namespace

// Under the test bit (0x01 bit 2, seen from the cycle after it lands) both timers count at
// every cycle, the steps' counts among them, whatever their latches, which load and clear
// them. The reload at an overflow takes the next cycle, whose count is lost (the count stands
// at its top until then), so the periods are 1025 - NA and 257 - NB cycles. The two cycles
// after a latch's change go one by one, the rest in runs.
void ym2151::timer_test_counts(int64_t through) {
    if (!s.timers_test || through <= s.test_cycle) return;
    for (uint32_t i = 0; i < 2; ++i) {
        int64_t c = s.test_cycle + 1;
        for (const int64_t settled = s.load_changed[i] + 2; c <= through && c <= settled; ++c) test_count_one(i, c);
        if (c > through) continue;
        if (load_latch(s, i))
            test_count_run(i, c, through);
        else
            timer_count(i) = 0;
    }
    s.test_cycle = through;
}

void ym2151::test_count_one(uint32_t i, int64_t c) {
    if (test_count_cycle(timer_count(i), timer_top[i], timer_start(i), latch_at(s, i, c - 1), latch_at(s, i, c - 2)))
        timer_overflow(i, c);
}

// Cycles `from` to `through` of a timer whose latch stands.
void ym2151::test_count_run(uint32_t i, int64_t from, int64_t through) {
    const uint16_t start = timer_start(i);
    const int64_t first = test_count(timer_count(i), timer_top[i], start, through - from + 1);
    if (!first) return;
    const int64_t o = from - 1 + first;
    timer_overflow(i, o);
    // CSM looks at the overflows only at cycle 1 of a sample.
    if (i == 0 && (s.mode & 0x80)) {
        const int64_t period = timer_top[0] + 1 - start;
        for (int64_t c = first_own_cycle(o + 1, global_cycle[gp_timer_step], 32); c <= through; c += 32)
            if ((c - o) % period == 0) add_landing(c, csm_landing, 0);
    }
}

// An overflow under the test bit: the flag from the next cycle where the interrupt is
// enabled; timer A's keys CSM where it falls at cycle 1 of a sample.
void ym2151::timer_overflow(uint32_t i, int64_t c) {
    if (s.mode & (4 << i)) set_status(uint8_t(s.status | (1 << i)), clock_shown(c));
    if (i == 0 && (s.mode & 0x80) && (c & 31) == global_cycle[gp_timer_step]) add_landing(c, csm_landing, 0);
}

// 0x01 as the timers take it, the cycles up to its landing counted as they were. Where the
// step overflowed a timer in the cycle the bit lands in, the first cycle the bit counts is
// that overflow's reload. Where the bit clears, a rise's load or a reload still to come is
// made in the next cycle; a reload whose next cycle is a step that counts the timer replaces
// the step's count, the count waiting at its top for it.
void ym2151::take_timers_test(const landing &l, uint8_t overflows) {
    s.timers_test = (l.value >> 2) & 1;
    s.test_cycle = l.at;
    for (uint32_t i = 0; i < 2; ++i) {
        uint16_t &count = timer_count(i);
        if (s.timers_test) {
            if (overflows >> i & 1) count = timer_top[i];
        } else if (latch_at(s, i, l.at) && !latch_at(s, i, l.at - 1)) {
            count = timer_start(i);
        } else if (count >= timer_top[i] && !step_takes_reload(s, i)) {
            count = timer_start(i);
        }
    }
}

// The test bit's clear landed in the cycle before a step that counts the timer (0 A, 1 B),
// whose count its reload replaces.
bool ym2151::step_takes_reload(const core &n, uint32_t timer) {
    static_assert(step_cycle_of(0) == global_cycle[gp_timer_step]);
    if (n.timers_test || n.test_cycle + 1 != step_cycle_of(n.timer_next)) return false;
    return timer == 0 ? n.a_taken != 0 : (n.timer_next & 15) == 15 && n.b_bit_at_step && n.b_bit_before_step;
}

// The cycle of a timer's next overflow under the test bit as the registers stand
// (INT64_MAX: none): the cycles a latch's change still reaches one by one, then its run.
int64_t ym2151::test_next_overflow(uint32_t i) const {
    uint16_t count = i ? s.b_count : s.a_count;
    const uint16_t top = timer_top[i], start = timer_start(i);
    int64_t c = s.test_cycle + 1;
    for (; c <= s.load_changed[i] + 2; ++c)
        if (test_count_cycle(count, top, start, latch_at(s, i, c - 1), latch_at(s, i, c - 2))) return c;
    // Timer A's latch takes the mode's bit at the next step: a rise loads in the cycle after
    // it, a fall leaves two cycles more.
    const int64_t step = step_cycle_of(s.timer_next);
    const bool a_takes = i == 0 && (s.mode & 1) != s.a_taken;
    if (!load_latch(s, i)) return a_takes ? step + 1 + (top - start) : INT64_MAX;
    const int64_t at = c - 1 + (count >= top ? top + 1 - start : top - count);
    return a_takes && at > step + 2 ? INT64_MAX : at;
}

// The clock of the next overflow's flag still to rise under the test bit (INT64_MAX: none).
int64_t ym2151::test_timer_wakeup() const {
    if (!s.timers_test) return INT64_MAX;
    int64_t next = INT64_MAX;
    for (uint32_t i = 0; i < 2; ++i)
        if ((s.mode & (4 << i)) && !(s.status & (1 << i))) next = std::min(next, test_next_overflow(i));
    return next == INT64_MAX ? next : clock_shown(next);
}

// The timer register landings and timer steps up to the host's clock, in the chip's
// order: a landing by cycle 1 of a sample comes before that sample's step, which the host
// sees from clock 4 (the flag at cycle 2).
void ym2151::advance_timers(int64_t clock) {
    advance_timer_events(clock);
    sync_irq(clock);
}

void ym2151::advance_timer_events(int64_t clock) {
    // The flag resets landing in the cycle of the step to come: the step is due at the same
    // clock as they are, so it comes in this call.
    uint8_t step_resets = 0, step_overflows = 0;
    int64_t step_done_at = -1;
    for (;;) {
        uint32_t next = s.mode_count;
        for (uint32_t i = 0; i < s.mode_count; ++i)
            if (timer_register(s.modes[i].reg) && (next == s.mode_count || s.modes[i].at < s.modes[next].at)) next = i;
        const int64_t step_cycle_at = step_cycle_of(s.timer_next);
        // Timer B's step sees the test bit from the cycle after it lands.
        if (next < s.mode_count &&
            s.modes[next].at < step_cycle_at + (s.modes[next].reg == timer_test_landing ? 0 : 1)) {
            if (clock_shown(s.modes[next].at) > clock) break;
            const landing l = s.modes[next];
            std::copy(s.modes + next + 1, s.modes + s.mode_count, s.modes + next);
            --s.mode_count;
            const uint8_t resets = take_timer_landing(l, l.at == step_done_at ? step_overflows : 0);
            if (l.at == step_cycle_at)
                step_resets |= resets;
            else if (resets)
                set_status(uint8_t(s.status & ~resets), clock_shown(l.at));
            continue;
        }
        if (int64_t(64 * s.timer_next) + timer_flag_clock > clock) break;
        // Nothing to count: jump to the next landing's sample.
        if (!s.a_taken && !s.b_bit_before_step && !s.b_bit_at_step && !(s.mode & 3)) {
            if (step_resets)
                set_status(uint8_t(s.status & ~step_resets), int64_t(64 * s.timer_next) + timer_flag_clock);
            step_resets = 0;
            // The sample whose step the landing reaches.
            const int64_t to = next < s.mode_count ? (s.modes[next].at - global_cycle[gp_timer_step] + 31) >> 5
                                                   : (clock - timer_flag_clock) / 64 + 1;
            s.timer_next = std::max<uint64_t>(s.timer_next + 1, uint64_t(to));
            continue;
        }
        step_done_at = step_cycle_at;
        step_overflows = timer_step(s.timer_next++, step_resets);
        step_resets = 0;
    }
    // Under the test bit the timers count on to the last cycle the host sees.
    timer_test_counts(last_cycle_shown(clock));
}

// The flags change at an event's clock; the interrupt line follows them a cycle later, so
// a flag up for a cycle still raises it for a cycle.
void ym2151::set_status(uint8_t status, int64_t clock) {
    if (status == s.status) return;
    sync_irq(clock);
    s.status = status;
    s.status_at = clock;
}

void ym2151::sync_irq(int64_t clock) {
    const uint8_t irq = clock >= s.status_at + irq_delay ? (s.status & 3 ? 1 : 0) : s.irq_state;
    if (irq != s.irq_state) {
        s.irq_state = irq;
        intf.update_irq(irq != 0);
    }
}

// The next sample in which a timer overflows with its flag still to rise, or none (~0),
// with the registers as the timers have taken them: a cleared load bit lets timer A's
// count due next come, and stops timer B's.
uint64_t ym2151::next_flag_sample() const {
    uint64_t best = ~0ull;
    const uint8_t mode = s.mode;
    const uint64_t next = s.timer_next;
    // The steps to an overflow from the next; a reload due there counts as one from NA - 1.
    const auto steps = [](uint32_t count, uint32_t top, uint32_t start) {
        return count >= top ? top - start : top - 1 - count;
    };
    if ((mode & 4) && !(s.status & 1)) {
        if (s.a_taken && (mode & 1))
            best = next + steps(s.a_count, timer_top[0], timer_a_start());
        else if (s.a_taken)
            best = s.a_count == timer_top[0] - 1 ? next : best;
        else if (mode & 1)
            best = next + (timer_top[0] - timer_a_start());
    }
    if ((mode & 8) && !(s.status & 2)) {
        // Timer B's counts come at the samples 15 modulo 16.
        const auto first_count = [](uint64_t from) { return from + ((15 - from) & 15); };
        // A bit that rose in the cycle before the step to come counts from the step after.
        if (mode & 2) {
            const uint64_t from = s.b_bit_at_step && s.b_bit_before_step ? next : next + 1;
            best = std::min(best, first_count(from) + 16 * uint64_t(steps(s.b_count, timer_top[1], s.nb)));
        }
    }
    return best;
}

void ym2151::update_wakeup() {
    int64_t next = INT64_MAX;
    // A timer or test register's data byte still to be taken lands a cycle after its take.
    if (s.strobe_pending && s.strobe_port == 1 && (timer_register(s.address) || s.address == 0x01))
        next = clock_shown(cycle_of_access(s.strobe_clock) + mode_lag);
    for (uint32_t i = 0; i < s.mode_count; ++i)
        if (timer_register(s.modes[i].reg)) next = std::min(next, clock_shown(s.modes[i].at));
    const uint64_t flag = next_flag_sample();
    if (flag != ~0ull) next = std::min(next, int64_t(64 * flag) + int64_t(timer_flag_clock));
    next = std::min(next, test_timer_wakeup());
    if (s.irq_state != (s.status & 3 ? 1 : 0)) next = std::min(next, s.status_at + irq_delay);
    // The status test's data in the flags' bits, which can change at every cycle.
    if (!capturing && status_test_near()) [[unlikely]] {
        const auto flag_bits = [](int32_t shown) { return shown < 0 ? -1 : shown & 3; };
        // From what the host saw last.
        const int64_t from = std::max(host_last, host_clock(0)), horizon = (from & ~int64_t(1)) + 128;
        const int32_t seen = flag_bits(shown_test);
        int64_t at = from;
        if (flag_bits(test_byte_at(from)) == seen)
            for (at = (from & ~int64_t(1)) + 2; at < horizon && at < next && flag_bits(test_byte_at(at)) == seen;)
                at += 2;
        next = std::min(next, at);
    }
    intf.set_wakeup(next == INT64_MAX ? -1 : std::max<int64_t>(next - host_clock(0), 0));
}

// ---- The status test ----
// While 0x01 bit 6 stands, the status port's bits 0 and 1 show test data instead of the
// flags (the interrupt line still follows the flags): two bits of the output of the slot
// whose pass came 13 cycles before (where the mixer takes it), bits 0 and 1 with bit 7
// set, bits 8 and 9 without. The port takes the register from the cycle after it lands.

uint8_t ym2151::test_reg_at(int64_t cycle) const {
    uint8_t value = s.test;
    for (uint32_t i = 0; i < s.mode_count; ++i)
        if (s.modes[i].reg == 0x01 && s.modes[i].at <= cycle) value = s.modes[i].value;
    return value;
}

bool ym2151::status_test_near() const {
    if (s.test & 0x40) return true;
    for (uint32_t i = 0; i < s.mode_count; ++i)
        if (s.modes[i].reg == 0x01 && (s.modes[i].value & 0x40)) return true;
    return false;
}

// The test word: bits 0-13 the output of the slot whose pass came 13 cycles before (where
// the mixer takes it), its sign standing in bits 14 and 15 as well; bit 14 the envelope's
// serial bit, inverted: the attenuation of the last slot (C2 of channel 7), as its last
// stage gave it three samples before, top bit first from cycle 4 (after its tenth the
// inverted line reads 1); bit 15 the phase's serial bit: the low 10 bits of the phase of C2
// of channel 5 as that sample found it, lowest bit first from cycle 5. Bit 7 of the
// register picks the byte: set, bits 0-7; clear, 8-15.
int32_t ym2151::test_byte_at(int64_t clock) {
    const int64_t cycle = last_cycle_shown(clock);
    const uint8_t test = test_reg_at(cycle);
    if (!(test & 0x40)) return -1;
    constexpr int64_t serial_delay = 3, att_from = 4, phase_from = 5, serial_bits = 10;
    const int64_t pass = cycle - (mixer_cycle - pass_cycle), m = cycle >> 5, k = cycle & 31;
    uint32_t word = pass >= pass_cycle ? uint16_t(slot_outputs(uint64_t(pass >> 5) - 2).out[pass & 31]) : 0;
    const grid_capture &serial = slot_outputs(uint64_t(std::max<int64_t>(m - serial_delay, 0)));
    if (k >= att_from && k < att_from + serial_bits)
        word |= ((serial.att31 >> (serial_bits - 1 - (k - att_from))) & 1u) << 14;
    else
        word |= 1u << 14;
    if (k >= phase_from && k < phase_from + serial_bits) word |= ((serial.phase29 >> (k - phase_from)) & 1u) << 15;
    return int32_t(test & 0x80 ? word & 255 : word >> 8);
}

opm_interface &ym2151::no_host() {
    static struct : opm_interface {
    } quiet;
    return quiet;
}

// The slots' outputs of grid samples the chip has still to make: a copy of it makes them,
// as they will come unless the host writes before.
const ym2151::grid_capture &ym2151::slot_outputs(uint64_t n) {
    static const grid_capture none{};
    const uint64_t grid = s.made > output_delay ? s.made - output_delay : 0;
    if (n < grid) return none;
    if (!ahead_valid || n < ahead_first || n >= ahead_first + ahead->captured.size()) {
        if (!ahead) ahead = std::make_unique<ym2151>(no_host());
        ym2151 &a = *ahead;
        a.s = s;
        a.held_latches = held_latches;
        a.held_am = held_am;
        a.held_pm = held_pm;
        std::copy(std::begin(last_am), std::end(last_am), std::begin(a.last_am));
        a.capturing = true;
        a.capture_first = grid;
        // Up to two samples past n, for the wake-ups to come.
        const uint64_t end = n + 3;
        a.captured.assign(end - grid, {});
        frame out[max_frames];
        while ((a.s.made > output_delay ? a.s.made - output_delay : 0) < end)
            a.generate(out, uint32_t(std::min<uint64_t>(end + output_delay - a.s.made, max_frames)));
        ahead_first = grid;
        ahead_valid = true;
    }
    return ahead->captured[n - ahead_first];
}

// What the port shows at the host's clock.
void ym2151::show_flags(int64_t clock) {
    host_last = clock;
    shown_test = int16_t(status_test_near() ? test_byte_at(clock) : -1);
}

// ---- The slots' side, on the output grid ----

void ym2151::make_globals(sample_globals *g, uint64_t first, uint32_t count) {
    const uint8_t eg_div = s.eg_div;
    const uint32_t eg_counter = s.eg_counter;
    for (uint32_t i = 0; i < count; ++i) {
        const uint64_t n = first + i;
        sample_globals &gn = g[i];
        gn.stamp = uint32_t(n);
        uint8_t events = 0;
        if (s.eg_div == 1) {
            events = sample_globals::eg_tick;
            gn.eg_counter = s.eg_counter++;
        }
        s.eg_div = s.eg_div == 2 ? 0 : uint8_t(s.eg_div + 1);
        gn.events = events;
        // The readers of each latch at their cycles: the sample after the grid place's
        // and the one after that.
        const chip_sample &a = s.ring[(n + 1) % ring_size], &b = s.ring[(n + 2) % ring_size];
        gn.lfo_am[0] = a.am;
        gn.lfo_am[1] = b.am;
        gn.lfo_pm[0] = a.pm;
        gn.lfo_pm[1] = b.pm;
        gn.noise = a.noise;
    }
    if (s.eg_test || std::any_of(s.landings, s.landings + s.landing_count,
                                 [](const landing &l) { return l.reg == 0x01; })) [[unlikely]]
        test_eg_ticks(g, first, count, eg_div, eg_counter);
    if (held_latches)
        for (uint32_t i = 0; i < count; ++i) {
            g[i].lfo_am[0] = g[i].lfo_am[1] = held_am;
            g[i].lfo_pm[0] = g[i].lfo_pm[1] = held_pm;
        }
    // Where the latches move, and where each run of one PM pair ends.
    const auto latches = [](const sample_globals &gn) {
        return uint32_t(gn.lfo_am[0] | gn.lfo_am[1] << 8 | gn.lfo_pm[0] << 16 | uint32_t(gn.lfo_pm[1]) << 24);
    };
    uint32_t pm_end = count, after = latches(g[count - 1]);
    for (uint32_t i = count; i-- > 0;) {
        const uint32_t word = after;
        g[i].pm_run = uint16_t(pm_end - i);
        if (i == 0) break;
        after = latches(g[i - 1]);
        if (word != after) g[i].events |= sample_globals::lfo_moved;
        if ((word ^ after) >> 16) pm_end = i;
    }
}

// Slot k of a grid sample reads the envelope's test bit at its own cycle, read + k: the
// slots whose read comes at or after cycle `at`.
namespace {
constexpr uint32_t slots_from(int64_t at, int64_t read) { return ~0u << (at - read); }
// The counter's carry passes its bit k at slot k's read while that slot ticks: the bits it
// can pass where slots 0 to k tick. Incremented there, the counter stops its carry past them.
constexpr uint32_t carry_bits(uint32_t ticking) { return ~0u >> (32 - std::countr_one(ticking)); }
constexpr uint32_t counter_step(uint32_t counter, uint32_t passes) {
    return passes != ~0u && (counter & passes) == passes ? counter & ~passes : counter + 1;
}
} // namespace

// The test bit 0x01 bit 0 ticks the envelope clock every sample; its phase (samples modulo
// 3) counts on. Each slot's step reads the bit at its own cycle, a landing in that cycle
// included, and the clock's counter steps as slot 0 reads it: in the sample where the bit
// lands, the slots from the landing on step by the new value, and where slot 0 saw no tick
// they read the counter as the last tick left it. The counter's carry passes its bit k at
// slot k's cycle while that slot ticks, so where the bit is cleared within the sample the
// carry stops at the first slot that no longer ticks. The ticks again from the chunk's
// start, from the landings on their way (in order) and the bit as slot 0 of the grid
// sample before read it.
void ym2151::test_eg_ticks(sample_globals *g, uint64_t first, uint32_t count, uint8_t eg_div, uint32_t eg_counter) {
    uint32_t next = 0;
    for (uint32_t i = 0; i < count; ++i) {
        const int64_t read = int64_t(32 * (first + i)) + env_cycle;
        for (; next < s.landing_count && s.landings[next].at <= read; ++next)
            if (s.landings[next].reg == 0x01) s.eg_test = s.landings[next].value & 1;
        uint32_t slots = s.eg_test ? ~0u : 0;
        for (uint32_t k = next; k < s.landing_count && s.landings[k].at < read + 32; ++k)
            if (s.landings[k].reg == 0x01) {
                const uint32_t from = slots_from(s.landings[k].at, read);
                slots = s.landings[k].value & 1 ? slots | from : slots & ~from;
            }
        const bool steps = eg_div == 1 || s.eg_test;
        g[i].events &= uint8_t(~(sample_globals::eg_tick | sample_globals::eg_some));
        if (steps || slots) {
            g[i].events |= sample_globals::eg_tick;
            g[i].eg_counter = steps ? eg_counter : eg_counter - 1;
            if (eg_div != 1 && slots != ~0u) {
                g[i].events |= sample_globals::eg_some;
                g[i].eg_slots = slots;
            }
        }
        if (steps) {
            const uint32_t before = eg_counter;
            // Slot 0 ticks here, so the carry passes bit 0 at least.
            eg_counter = counter_step(eg_counter, eg_div == 1 ? ~0u : carry_bits(slots));
            s.eg_test_ticks += eg_counter - before - (eg_div == 1 ? 1 : 0);
        }
        eg_div = eg_div == 2 ? 0 : uint8_t(eg_div + 1);
    }
    s.eg_counter = eg_counter;
}

// The events of channel c's slots in grid samples [first, end): each landing at the first
// sample whose read of it comes after it, in the order the landings came.
uint32_t ym2151::events_of(const landing &l, uint32_t c, uint64_t first, uint64_t end, grid_event *out) {
    uint32_t count = 0;
    const auto push = [&](int64_t n, uint32_t o, read_point p, uint8_t value) {
        n = std::max<int64_t>(n, 0);
        if (n >= int64_t(first) && n < int64_t(end)) out[count++] = {n, uint8_t(o), uint8_t(p), value};
    };
    if (l.reg == csm_landing) {
        for (uint32_t o = 0; o < 4; ++o) {
            const int64_t n = first_reader(l.at, read_cycle[rp_csm] + slot_of(o, c));
            push(n, o, rp_csm, 1);
            push(n + 1, o, rp_csm, 0);
        }
    } else if (l.reg == 0x08) {
        if ((l.value & 7) != c) return 0;
        for (uint32_t o = 0; o < 4; ++o)
            push(first_reader(l.at, read_cycle[rp_key] + slot_of(o, c)), o, rp_key,
                 uint8_t((l.value >> key_bit_of_op[o]) & 1));
    } else if (l.reg == 0x19) {
        for (uint32_t o = 0; o < 4; ++o)
            push(first_reader(l.at, read_cycle[rp_gate] + slot_of(o, c)), o, rp_gate, (l.value & 0x7f) != 0);
    } else if (l.reg == 0x01) {
        for (uint32_t o = 0; o < 4; ++o) {
            push(first_reader(l.at, read_cycle[rp_test_att] + slot_of(o, c)), o, rp_test_att, l.value & 0x20);
            push(first_reader(l.at, read_cycle[rp_test] + slot_of(o, c)), o, rp_test, l.value & 0x18);
        }
    } else if (l.reg == 0x0f) {
        if (c == 7) push(first_reader(l.at, read_cycle[rp_noise] + slot_of(3, 7)), 3, rp_noise, l.value >> 7);
    } else {
        const bool slot_reg = l.reg >= 0x40;
        if ((l.reg & 7) != c) return 0;
        const register_points pts = points_of(l.reg);
        for (uint32_t o = slot_reg ? (l.reg >> 3) & 3 : 0, last = slot_reg ? o : 3; o <= last; ++o)
            for (uint32_t p = 0; p < pts.count; ++p)
                push(first_reader(l.at, read_cycle[pts.point[p]] + slot_of(o, c)), o, pts.point[p], l.value);
    }
    return count;
}

uint32_t ym2151::channel_events(uint32_t c, uint64_t first, uint64_t end, grid_event *out) const {
    uint32_t count = 0;
    for (uint32_t i = 0; i < s.landing_count; ++i) count += events_of(s.landings[i], c, first, end, out + count);
    std::stable_sort(out, out + count, [](const grid_event &a, const grid_event &b) { return a.n < b.n; });
    return count;
}

// Drops the landings every reader has taken: the grid has passed their last reader.
void ym2151::prune_landings() {
    const int64_t grid = s.made > output_delay ? int64_t(s.made - output_delay) : 0;
    if (grid == 0) return;
    uint32_t kept = 0;
    for (uint32_t i = 0; i < s.landing_count; ++i) {
        const landing &l = s.landings[i];
        // The earliest reader, slot 0's key, is the last to come.
        const int64_t last = first_reader(l.at, read_cycle[rp_key]) + (l.reg == csm_landing ? 1 : 0);
        if (last >= grid) s.landings[kept++] = l;
    }
    s.landing_count = kept;
}

void ym2151::apply_event(opm_channel &ch, uint32_t c, const grid_event &e, const sample_globals *g) {
    opm_operator &op = ch.op[e.op];
    op.view[e.point] = e.value;
    switch (e.point) {
    case rp_pms:
        decode_step(op);
        op.pm_move = vibrato_move(op.pm_applied, op.pms);
        op_phase_inc(ch, op);
        break;
    case rp_kc:
    case rp_kf:
    case rp_dt1_mul:
    case rp_dt2: op_phase_inc(ch, op); break;
    case rp_tl:
    case rp_am_on:
    case rp_ams:
    case rp_conn:
    case rp_pan: decode_pass(op); break;
    case rp_ks_ar:
    case rp_d1r:
    case rp_d2r:
    case rp_d1l_rr:
        decode_env(op);
        envelope_write_lands(op, uint32_t(e.n), uint32_t(e.n % 3), g ? g->ticks(slot_of(e.op, c)) : e.n % 3 == 1);
        break;
    default: break; // the key, the CSM key, the gate and the noise enable are read as they run
    }
}

// The key of each slot is the OR of its register key and its CSM key, and the edges of
// that OR start the attack and the release.
void ym2151::take_keys(opm_channel &ch, uint32_t c, uint64_t n, const sample_globals *g) {
    for (uint32_t o = 0; o < 4; ++o) {
        opm_operator &op = ch.op[o];
        const uint8_t key = uint8_t((op.view[rp_key] & 1) | (op.view[rp_csm] & 1) << 1);
        const bool ticks = g ? g->ticks(slot_of(o, c)) : n % 3 == 1;
        if (key && !op.key)
            key_on(op, uint32_t(n % 3), uint32_t(n), ticks);
        else if (!key && op.key)
            key_off(op, ticks);
        op.key = key;
    }
}

void ym2151::grid_chunk(frame *out, uint64_t first, uint32_t count) {
    sample_globals g[max_frames];
    make_globals(g, first, count);
    last_am[0] = g[count - 1].lfo_am[0];
    last_am[1] = g[count - 1].lfo_am[1];
    std::fill_n(out, count, frame{});
    grid_event *const events = event_buffer.data();
    for (uint32_t c = 0; c < 8; ++c) {
        opm_channel &ch = s.channels[c];
        const uint32_t total = channel_events(c, first, first + count, events);
        for (uint32_t n = 0, i = 0; n < count;) {
            // The keys of a sample are taken together (a register key-off with a CSM key-on
            // makes no edge), but a second register key write to an operator in the same
            // sample, which only writes closer than the busy time bring, acts after the first.
            uint8_t keyed = 0;
            for (; i < total && events[i].n == int64_t(first + n); ++i) {
                const grid_event &e = events[i];
                if (e.point == rp_key && (keyed >> e.op & 1)) {
                    take_keys(ch, c, first + n, g + n);
                    keyed = 0x10;
                }
                apply_event(ch, c, e, g + n);
                if (e.point == rp_key) keyed |= uint8_t(1u << e.op);
                if (e.point == rp_csm) keyed |= 0x10;
            }
            if (keyed) take_keys(ch, c, first + n, g + n);
            const uint32_t end = i < total ? uint32_t(events[i].n - int64_t(first)) : count;
            run_channel(c, g + n, end - n, out + n, capturing ? &captured[first + n - capture_first] : nullptr);
            n = end;
        }
    }
    for (uint32_t n = 0; n < count; ++n) {
        out[n].left = std::clamp(out[n].left, -32768, 32767);
        out[n].right = std::clamp(out[n].right, -32768, 32767);
    }
}

// ---- Decoding ----

void ym2151::decode_step(opm_operator &op) { op.pms = (op.view[rp_pms] >> 4) & 7; }

void ym2151::decode_pass(opm_operator &op) {
    op.tl = uint16_t((op.view[rp_tl] & 0x7f) << 3);
    op.am_on = op.view[rp_am_on] >> 7;
    op.ams = op.view[rp_ams] & 3;
    op.algorithm = op.view[rp_conn] & 7;
    op.feedback = (op.view[rp_conn] >> 3) & 7;
    op.left = (op.view[rp_pan] >> 6) & 1;
    op.right = (op.view[rp_pan] >> 7) & 1;
}

void ym2151::decode_env(opm_operator &op) {
    const uint8_t ks_ar = op.view[rp_ks_ar], d1l_rr = op.view[rp_d1l_rr];
    const uint32_t d1l = d1l_rr >> 4;
    op.d1l = uint16_t(d1l == 15 ? 31 << 5 : d1l << 5);
    op.ks = uint8_t(3 - (ks_ar >> 6));
    op.base_rate[eg_attack] = uint8_t((ks_ar & 31) * 2);
    op.base_rate[eg_decay1] = uint8_t((op.view[rp_d1r] & 31) * 2);
    op.base_rate[eg_decay2] = uint8_t((op.view[rp_d2r] & 31) * 2);
    op.base_rate[eg_release] = uint8_t((d1l_rr & 15) * 4 + 2);
    decode_rates(op);
}

void ym2151::decode_all(core &n) {
    for (opm_channel &ch : n.channels)
        for (opm_operator &op : ch.op) {
            decode_step(op);
            decode_pass(op);
            decode_env(op);
            op.pm_move = vibrato_move(op.pm_applied, op.pms);
            op_phase_inc(ch, op);
        }
}

// An envelope register write reaches the slot's pass of one sample, `at` (its index
// modulo 3 is phase): the change of state that the level brings is made there with the
// registers as they now stand, and an end of the first decay still to be decided is
// decided again. A change of state in the sample of a tick makes no step.
void ym2151::envelope_write_lands(opm_operator &op, uint32_t at, uint32_t phase, bool ticks) {
    const uint32_t ahead = op.decide_at - at;
    if (ahead <= 2 && (op.state == eg_decay1 || op.state == eg_decay2)) {
        op.state = eg_decay1;
        eg_follow_level(op);
        // The decision's sample ticks: a change of state there makes no step.
        if ((phase + ahead) % 3 == 1 && !(op.eg_flags & eg_release_after))
            op.eg_flags = uint8_t(op.state == eg_decay2 ? op.eg_flags | eg_hold : op.eg_flags & ~eg_hold);
        return;
    }
    const uint8_t state = op.state;
    eg_follow_level(op);
    if (op.state != state && ticks && !(op.eg_flags & eg_release_after)) op.eg_flags |= eg_hold;
}

// The chip's envelope makes one change of state a sample, from the level of the sample
// before, and a sample that changes state or takes a key edge makes no step. An instant
// attack (rate 62 or 63) sets level 0 at once; an attack at level 0 turns to the first
// decay in the next sample and that, at a sustain level of 0, to the second decay in
// the sample after: a tick in any of these samples makes no step.
void ym2151::key_on(opm_operator &op, uint32_t eg_phase, uint32_t stamp, bool ticks) {
    // A level that stepped past 1008 in the sample before has not read 1023 yet: the attack
    // starts from where it stands.
    op.phase = 0;
    op.state = eg_attack;
    op.eg_flags = 0;
    bool held = ticks;
    if (op.rate[eg_attack] >= 62) op.env = 0;
    if (op.env == 0) {
        // The ticks fall on phase 1: in this sample, the next or the one after.
        held = held || eg_phase == 0 || op.d1l == 0;
        eg_follow_level_from(op, stamp + 1);
    }
    if (held) op.eg_flags = eg_hold;
}

// The release starts in the edge's sample. An attack stops at the edge; a decay takes
// the step of the edge's sample before the release starts, unless that sample changes
// its state. A release that starts before the next tick leaves no change of state for
// that tick to wait for.
void ym2151::key_off(opm_operator &op, bool ticks) {
    eg_apply_max(op);
    if (op.env == env_max) {
        // Silent from here on: no step can move it.
        op.eg_flags = 0;
    } else if (!ticks) {
        op.eg_flags &= uint8_t(~eg_hold);
    } else if (op.state == eg_attack) {
        op.eg_flags |= eg_hold;
    } else if (!(op.eg_flags & eg_hold)) {
        op.eg_flags |= eg_release_after;
        return;
    }
    op.state = eg_release;
}

// The vibrato's move on the key scale for a PM latch: the offset in KF steps, with bit
// 15 set downwards (also for -0).
uint16_t ym2151::vibrato_move(uint8_t pm_latch, uint32_t pms) {
    if (pms == 0) return 0;
    return uint16_t(((uint32_t(pm_latch & 0x7f) << 2) >> pm_shift[pms]) | ((pm_latch & 0x80) << 8));
}

// The pitch path: the vibrato and then DT2 move the key on the chip's key scale, which
// gives the key code for DT1 and key scaling and the frequency number, shifted by the
// octave. Each adder holds its sum at the ends of the scale before the next one adds. A
// DT2 of 0 adds nothing, so an unused code that the vibrato leaves (downwards) stays.
// Phase steps live in the top 20 bits of the 32-bit phase.
ym2151::pitch ym2151::pitch_of(const opm_operator &op, uint16_t move) {
    const uint32_t kc = op.view[rp_kc] & 0x7f, kf = op.view[rp_kf] >> 2;
    const uint32_t dt1 = (op.view[rp_dt1_mul] >> 4) & 7, mul = op.view[rp_dt1_mul] & 15, dt2 = op.view[rp_dt2] >> 6;
    key_place k{int32_t(kc >> 2), int32_t(((kc & 3) << 6) | kf)};
    const uint32_t pm = move & 0x7fff, groups = pm / 192, rest = pm % 192;
    if (move & 0x8000)
        k.down(groups, rest);
    else
        k.up(groups, rest);
    k.clamp();
    if (dt2) {
        k.up(dt2_groups[dt2], dt2_rest[dt2], true);
        k.clamp();
    }
    const uint32_t note = uint32_t(k.low) >> 6, kf_low = uint32_t(k.low) & 63;
    const uint32_t fnum =
        note == 3 ? unused_note_numbers[kf_low & 15] : freq_numbers[((k.kc5 & 3) * 3 + note) * 64 + kf_low];
    int32_t step = int32_t((fnum << (k.kc5 >> 2)) >> 2);
    const int32_t dt = int32_t(tab().dt1[dt1 & 3][k.kc5]);
    // The detune adder is 17 bits wide: a negative detune below a small base step wraps.
    step = (step + ((dt1 & 4) ? -dt : dt)) & 0x1ffff;
    const uint32_t scaled = mul ? uint32_t(step) * mul : uint32_t(step) >> 1;
    return {scaled << 12, uint8_t(k.kc5)};
}

void ym2151::op_phase_inc(opm_channel &ch, opm_operator &op) {
    const pitch p = pitch_of(op, op.pm_move);
    op.inc = p.inc;
    op.kc5 = p.kc5;
    ch.ks_stale |= op.kc5 != op.ks_kc5;
}

// Each slot's step reads the PM latch of its reader group, gated by PMD as the step
// reads it. Many latch changes leave the vibrato's move where it was: then nothing is
// worked out. True when a phase step moved.
bool ym2151::follow_vibrato(opm_channel &ch, uint32_t c, const sample_globals &g) {
    bool moved = false;
    for (uint32_t o = 0; o < 4; ++o) {
        opm_operator &op = ch.op[o];
        const uint8_t pm = op.view[rp_gate] ? g.lfo_pm[pm_group(c, o)] : 0;
        if (pm == op.pm_applied) continue;
        op.pm_applied = pm;
        const uint16_t move = vibrato_move(pm, op.pms);
        if (move == op.pm_move) continue;
        op.pm_move = move;
        op_phase_inc(ch, op);
        moved = true;
    }
    return moved;
}

uint32_t ym2151::attenuation(uint32_t channel, uint32_t o) const {
    const opm_operator &op = s.channels[channel & 7].op[o & 3];
    return clamped_attenuation(op, tremolo(op.ams, last_am[am_group(o & 3)]));
}

slot_view ym2151::slot_values(uint32_t slot) const {
    const opm_operator &op = s.channels[slot & 7].op[(slot >> 3) & 3];
    return {op.env, (op.inc >> 12) & 0xfffff, last_am[am_group((slot >> 3) & 3)], op.pm_applied};
}

// ---- Rendering a channel ----

void ym2151::run_channel(uint32_t c, const sample_globals *g, uint32_t count, frame *out, grid_capture *capture) {
    opm_channel &ch = s.channels[c];
    if (count == 0) return;
    // The noise sounds -8 or 0 even at full attenuation.
    const bool noise = c == 7 && (ch.op[3].view[rp_noise] & 1);
    const opm_operator *op = ch.op;
    // The test bits sound even a silent channel.
    if ((op[0].view[rp_test] | op[1].view[rp_test] | op[2].view[rp_test] | op[3].view[rp_test] |
         op[0].view[rp_test_att] | op[1].view[rp_test_att] | op[2].view[rp_test_att] | op[3].view[rp_test_att]) ||
        capture) [[unlikely]] {
        render_channel<8, true>(ch, c, noise, g, count, out, capture);
        return;
    }
    if (skip_silent && !noise && std::all_of(std::begin(ch.op), std::end(ch.op), op_silent)) {
        advance_silent(ch, c, g, count);
        return;
    }
    static constexpr decltype(&render_channel<0>) by_algorithm[9] = {
        render_channel<0>, render_channel<1>, render_channel<2>, render_channel<3>, render_channel<4>,
        render_channel<5>, render_channel<6>, render_channel<7>, render_channel<8>};
    // Between a write's landings on the channel's slots they read different connections
    // or pans: each operator then follows its own.
    const uint8_t mixed = op[0].view[rp_pan];
    const bool one = op[0].algorithm == op[1].algorithm && op[0].algorithm == op[2].algorithm &&
                     op[0].algorithm == op[3].algorithm && (mixed & 7) == op[0].algorithm &&
                     ((mixed ^ op[1].view[rp_pan]) & 0xc7) == 0 && ((mixed ^ op[2].view[rp_pan]) & 0xc7) == 0 &&
                     ((mixed ^ op[3].view[rp_pan]) & 0xc7) == 0;
    by_algorithm[one ? op[0].algorithm : 8](ch, c, noise, g, count, out, nullptr);
}

// A silent channel outputs zeros, so the operators' histories fill with them; its
// phases run on, by a multiple of their steps while the vibrato holds still.
void ym2151::advance_silent(opm_channel &ch, uint32_t c, const sample_globals *g, uint32_t count) {
    const bool vibrato = ch.op[0].pms | ch.op[1].pms | ch.op[2].pms | ch.op[3].pms;
    for (uint32_t n = 0, end; n < count; n = end) {
        end = count;
        follow_vibrato(ch, c, g[n]);
        if (vibrato) end = std::min(n + g[n].pm_run, count);
        for (auto &op : ch.op) op.phase += op.inc * (end - n);
    }
    if (ch.ks_stale) {
        for (auto &op : ch.op) follow_key_scale(op);
        ch.ks_stale = 0;
    }
    ch.fb[1] = count > 1 ? 0 : ch.fb[0];
    ch.fb[0] = 0;
    ch.c1_last = 0;
}

// A channel through a run of samples: working copies of what its operators change sample by
// sample, in register order M1, M2, C1, C2, which the output stores cannot alias. The
// attenuations and phase steps are worked out again only when an envelope tick or the LFO
// moves them.
template <bool Test> struct ym2151::channel_run {
    opm_channel &ch;
    const uint32_t c;
    const tables &t;
    uint32_t phase[4], inc[4], att4[4], tick_mask[4]; // att4: 4 times the attenuation
    // The masks are all of the form 2^k - 1: no slot ticks where the smallest leaves a bit.
    uint32_t tick_any = 0;
    // Worked out at the run's first tick: a run of one or two samples may hold none.
    bool masks_loaded = false;
    const bool vibrato;
    bool ks_moved, to_max;
    const int32_t fb_on;
    const uint32_t fb_shift;
    int32_t left[4], right[4];
    int32_t fb0, fb1, c1_last;

    [[gnu::always_inline]] channel_run(opm_channel &channel, uint32_t index, const sample_globals *g, uint32_t count)
        : ch(channel), c(index), t(tab()), vibrato(ch.op[0].pms | ch.op[1].pms | ch.op[2].pms | ch.op[3].pms),
          fb_on(ch.op[0].feedback ? -1 : 0), fb_shift(10u - ch.op[0].feedback), fb0(ch.fb[0]), fb1(ch.fb[1]),
          c1_last(ch.c1_last) {
        // A write's landing or its gate may have moved a step: the vibrato of the run's first
        // sample is taken whatever the latches did.
        follow_vibrato(ch, c, g[0]);
        ks_moved = ch.ks_stale;
        to_max = ch.to_max;
        for (int i = 0; i < 4; ++i) {
            phase[i] = ch.op[i].phase;
            left[i] = -int32_t(ch.op[i].left);
            right[i] = -int32_t(ch.op[i].right);
        }
        // Three samples hold a tick.
        if (count >= 3) load_masks();
        load_incs();
        load_atts(g[0]);
    }
    [[gnu::always_inline]] void join_masks() { tick_any = tick_mask[0] & tick_mask[1] & tick_mask[2] & tick_mask[3]; }
    [[gnu::always_inline]] void load_masks() {
        for (int i = 0; i < 4; ++i) tick_mask[i] = eg_tick_mask(t, ch.op[i]);
        join_masks();
        masks_loaded = true;
    }
    [[gnu::always_inline]] void load_incs() {
        for (int i = 0; i < 4; ++i) inc[i] = ch.op[i].inc;
    }
    [[gnu::always_inline]] void load_atts(const sample_globals &gn) {
        for (int i = 0; i < 4; ++i)
            att4[i] = clamped_attenuation(ch.op[i], tremolo(ch.op[i].ams, gn.lfo_am[am_group(uint32_t(i))])) << 2;
    }

    // What changes before a sample's operators run: a level at 1008 or more shows 1023, the
    // vibrato moves the steps, the envelopes tick (where the test bit's tick reaches only some
    // slots, those), the rates follow the key code of the sample before's step.
    [[gnu::always_inline]] void take_events(const sample_globals &gn) {
        bool levels_moved = false;
        if (to_max) {
            for (auto &op : ch.op) eg_apply_max(op);
            to_max = false;
            levels_moved = true;
        }
        if (gn.events || ks_moved) {
            const bool lfo_moved = gn.events & sample_globals::lfo_moved;
            if (vibrato && lfo_moved && follow_vibrato(ch, c, gn)) {
                load_incs();
                ks_moved |= ch.ks_stale;
            }
            levels_moved |= lfo_moved;
            if (gn.events & sample_globals::eg_tick) levels_moved |= tick(gn);
            if (ks_moved) {
                for (int i = 0; i < 4; ++i)
                    if (follow_key_scale(ch.op[i]) && masks_loaded) tick_mask[i] = eg_tick_mask(t, ch.op[i]);
                if (masks_loaded) join_masks();
                ks_moved = false;
                ch.ks_stale = 0;
            }
        }
        if (levels_moved) load_atts(gn);
    }
    [[gnu::always_inline]] bool tick(const sample_globals &gn) {
        if (!masks_loaded) load_masks();
        if ((gn.eg_counter & tick_any) != 0) return false;
        bool moved = false;
        // Where the test bit's tick reaches only some slots, those of this channel.
        const uint32_t reached = gn.events & sample_globals::eg_some ? gn.eg_slots >> c : ~0u;
#pragma GCC unroll 4
        for (int i = 0; i < 4; ++i)
            if ((gn.eg_counter & tick_mask[i]) == 0 && (reached >> (8 * i) & 1)) {
                opm_operator &op = ch.op[i];
                moved |= step_envelope(t, op, gn.eg_counter, gn.stamp);
                to_max |= (op.eg_flags & eg_to_max) != 0;
                tick_mask[i] = eg_tick_mask(t, op);
            }
        join_masks();
        return moved;
    }

    [[gnu::always_inline]] int32_t op(int i, int32_t mod) const {
        if constexpr (Test) {
            // Bit 5 zeroes the attenuation; bit 4 inverts the sign bit of the 14-bit output.
            const opm_operator &o = ch.op[i];
            const int32_t x = op_output(t, phase[i], mod, o.view[rp_test_att] ? 0 : att4[i]);
            return o.view[rp_test] & 0x10 ? (x < 0 ? x + 8192 : x - 8192) : x;
        }
        return op_output(t, phase[i], mod, att4[i]);
    }
    // M1, which feeds back the sum of its last two outputs.
    [[gnu::always_inline]] int32_t m1() {
        const int32_t o1 = op(0, ((fb0 + fb1) >> fb_shift) & fb_on);
        fb1 = fb0;
        fb0 = o1;
        return o1;
    }
    // C2, or in its place the noise, which takes the slot's attenuation (bit 5 zeroes it too).
    [[gnu::always_inline]] int32_t last(int32_t mod, bool noise, uint32_t bit) const {
        return noise ? noise_output(Test && ch.op[3].view[rp_test_att] ? 0 : att4[3] >> 2, bit) : op(3, mod);
    }
    [[gnu::always_inline]] void advance_phases() {
        for (int i = 0; i < 4; ++i) {
            // Bit 3 holds the phase at 0: the step adds to nothing.
            if constexpr (Test) phase[i] = ch.op[i].view[rp_test] & 0x08 ? 0 : phase[i];
            phase[i] += inc[i];
        }
    }

    // The operators by one connection: M1 (o1, its output of the sample before in m1_last),
    // then C1, M2 and C2; their sum.
    template <uint32_t Alg>
    [[gnu::always_inline]] int32_t connection(int32_t o1, int32_t m1_last, bool noise, uint32_t bit) {
        int32_t sum, c1; // operators by index: 1 is M2, 2 is C1
        switch (Alg) {
        case 0:
            c1 = op(2, o1 >> 1);
            sum = last(op(1, c1_last >> 1) >> 1, noise, bit);
            break;
        case 1:
            c1 = op(2, 0);
            sum = last(op(1, (m1_last + c1_last) >> 1) >> 1, noise, bit);
            break;
        case 2:
            c1 = op(2, 0);
            sum = last((o1 + op(1, c1_last >> 1)) >> 1, noise, bit);
            break;
        case 3:
            c1 = op(2, o1 >> 1);
            sum = last((c1_last + op(1, 0)) >> 1, noise, bit);
            break;
        case 4:
            c1 = op(2, o1 >> 1);
            sum = c1 + last(op(1, 0) >> 1, noise, bit);
            break;
        case 5:
            c1 = op(2, o1 >> 1);
            sum = c1 + op(1, m1_last >> 1) + last(o1 >> 1, noise, bit);
            break;
        case 6:
            c1 = op(2, o1 >> 1);
            sum = c1 + op(1, 0) + last(0, noise, bit);
            break;
        default:
            c1 = op(2, 0);
            sum = o1 + c1 + op(1, 0) + last(0, noise, bit);
            break;
        }
        c1_last = c1;
        return sum;
    }

    // Each operator by the connection it read: its modulation and whether it sounds, on its
    // own pans. The outputs go to `capture`, where given: the status test shows the
    // operator's output, the noise going to the mix only.
    [[gnu::always_inline]] void mixed(int32_t o1, int32_t m1_last, bool noise, uint32_t bit, frame &out,
                                      grid_capture *capture) {
        static constexpr bool m1_to_c1[8] = {true, false, false, true, true, true, true, false};
        static constexpr uint8_t carriers[8] = {8, 8, 8, 8, 12, 14, 14, 15}; // bit per operator
        const uint32_t a1 = ch.op[1].algorithm, a2 = ch.op[2].algorithm, a3 = ch.op[3].algorithm;
        const int32_t c1 = op(2, m1_to_c1[a2] ? o1 >> 1 : 0);
        const int32_t m2 = op(1, a1 == 0 || a1 == 2 ? c1_last >> 1
                                 : a1 == 1          ? (m1_last + c1_last) >> 1
                                 : a1 == 5          ? m1_last >> 1
                                                    : 0);
        const int32_t c2_mod = a3 == 0 || a3 == 1 || a3 == 4 ? m2 >> 1
                               : a3 == 2                     ? (o1 + m2) >> 1
                               : a3 == 3                     ? (c1_last + m2) >> 1
                               : a3 == 5                     ? o1 >> 1
                                                             : 0;
        const int32_t outs[4] = {o1, m2, c1, last(c2_mod, noise, bit)};
        for (uint32_t i = 0; i < 4; ++i)
            if (carriers[ch.op[i].view[rp_pan] & 7] >> i & 1)
                out.left += outs[i] & left[i], out.right += outs[i] & right[i];
        c1_last = c1;
        if (capture) {
            for (uint32_t i = 0; i < 3; ++i) capture->out[i * 8 + c] = int16_t(outs[i]);
            capture->out[24 + c] = int16_t(noise ? op(3, c2_mod) : outs[3]);
            if (c == 7) capture->att31 = uint16_t(ch.op[3].view[rp_test_att] ? 0 : att4[3] >> 2);
            if (c == 5) capture->phase29 = uint16_t((phase[3] >> 12) & 1023);
        }
    }

    [[gnu::always_inline]] void finish() {
        for (int i = 0; i < 4; ++i) ch.op[i].phase = phase[i];
        ch.to_max = to_max;
        ch.fb[0] = fb0;
        ch.fb[1] = fb1;
        ch.c1_last = c1_last;
    }
};

// One channel through a run, its connection fixed by Alg (8: each operator's own). The chip
// computes the operators in the order M1, M2, C1, C2 of all channels, and a link reaches an
// operator in the same sample only from one computed at least 16 slots before it: M1 to M2,
// C1 to C2 and C1 to M2 carry the output of the sample before. Test (with Alg 8) follows each
// operator's test bits and keeps the outputs in `capture`, where given, a row a sample.
template <uint32_t Alg, bool Test> void ym2151::render_channel(opm_channel &ch, uint32_t c, bool noise,
                                                               const sample_globals *g, uint32_t count, frame *out,
                                                               grid_capture *capture) {
    channel_run<Test> run(ch, c, g, count);
    for (uint32_t n = 0; n < count; ++n) {
        run.take_events(g[n]);
        const int32_t m1_last = run.fb0, o1 = run.m1();
        if constexpr (Alg < 8) {
            const int32_t sum = run.template connection<Alg>(o1, m1_last, noise, g[n].noise);
            out[n].left += sum & run.left[0];
            out[n].right += sum & run.right[0];
        } else {
            run.mixed(o1, m1_last, noise, g[n].noise, out[n], capture ? capture + n : nullptr);
        }
        run.advance_phases();
    }
    run.finish();
}

} // namespace opm
