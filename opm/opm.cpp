// The YM2151 engine: tables built at start-up, register decoding, the
// per-sample synthesis loop, timers, status and the state blob.
#include "opm/opm.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace opm {

namespace {

constexpr uint32_t fnum_per_octave = 768; // 12 semitones of 64 KF steps
constexpr uint32_t env_max = 1023;
// The state blob's forms, by their tags; the readers say what each holds.
constexpr uint32_t blob_magic = 0x374d504f;      // "OPM7"
constexpr uint32_t blob_magic_opm6 = 0x364d504f; // "OPM6"
constexpr uint32_t blob_magic_opm5 = 0x354d504f; // "OPM5"
constexpr uint32_t blob_magic_opm4 = 0x344d504f; // "OPM4"
constexpr uint32_t blob_magic_opm3 = 0x334d504f; // "OPM3"
constexpr uint32_t blob_magic_opm2 = 0x324d504f; // "OPM2"
constexpr uint32_t blob_magic_opm1 = 0x314d504f; // "OPM1"
// Timer A's count to its overflow while it is stopped, or where an older state kept none.
constexpr uint16_t timer_unknown = 0xffff;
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
    int16_t sine[1024];   // the full wave: logsin with the sign in bit 15, so negative below zero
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
            sine[i] = int16_t(logsin[q] | ((i & 512) ? 0x8000 : 0));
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

// The attenuation reaches at most 2137 + 4 * 1023, so the shift stays below 32; the
// magnitude has 13 bits (8,168 at most) and the signed output 14.
inline int32_t op_output(const tables &t, uint32_t phase, int32_t mod, uint32_t att) {
    int32_t e = t.sine[((phase >> 22) + uint32_t(mod)) & 1023];
    uint32_t x = uint32_t(e & 0x7fff) + (att << 2);
    int32_t mag = int32_t(t.exp[x & 255] >> (x >> 8));
    int32_t sign = e >> 15;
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

// One envelope tick for an operator visited at this counter value; true when the level
// moved. A tick in the sample of a key edge makes no step.
[[gnu::always_inline]] inline bool step_envelope(const tables &t, opm_operator &op, uint32_t eg_counter) {
    const uint8_t waiting = op.eg_flags & (eg_hold | eg_release_after);
    op.eg_flags &= uint8_t(~waiting);
    if (waiting & eg_hold) return false;
    bool moved = false;
    const uint32_t r = op.rate[op.state], shift = t.eg_shift[r];
    if (r != 0 && (eg_counter & ((1u << shift) - 1)) == 0) {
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
        eg_follow_level_from(op, 3 * eg_counter + 2); // the sample after the tick's
    return moved;
}

// A tick's step, with what it leaves behind kept for a pitch write that moves its rate.
// Kept only where the step changed something: a tick that left the envelope as it was
// needs no record, whether it was made or skipped with the channel silent.
[[gnu::always_inline]] inline bool take_step(const tables &t, opm_operator &op, uint32_t eg_counter) {
    const opm_operator::step_record before{eg_counter, op.env, op.state, op.eg_flags};
    const bool moved = step_envelope(t, op, eg_counter);
    if (moved || op.state != before.state || op.eg_flags != before.flags) op.before_step = before;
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

// Samples made since reset from the envelope counters: the next sample's index modulo 3
// and the ticks made, one at each index 1 modulo 3.
inline uint32_t samples_made(uint32_t eg_div, uint32_t eg_counter) {
    return 3u * (eg_counter - (eg_div == 2 ? 1u : 0u)) + eg_div;
}

// LFO slots (one every 8 samples) per base tick for an LFRQ value.
inline uint32_t lfo_slots_per_tick(uint8_t lfrq) { return 1u << (15 - (lfrq >> 4)); }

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

// The register's sign bit, which gives the PM latch's sign: bit 8 for the triangle.
inline uint32_t lfo_sign_bit(uint32_t wave) { return wave == 2 ? 0x100 : 0x80; }
inline uint32_t lfo_sign(uint32_t reg, uint32_t wave) { return (reg & lfo_sign_bit(wave)) ? 0x80 : 0; }

// One LFO step: saw and square count by one, the triangle by two, and the noise
// waveform takes the 16 bits it read from the noise generator's ring in that sample.
inline uint32_t lfo_advance(uint32_t reg, uint32_t wave, uint32_t noise_read) {
    return wave == 3 ? noise_read : (reg + (wave == 2 ? 2 : 1)) & 0xffff;
}

// AMS 1 to 3 add AM, 2 AM and 4 AM to the attenuation of the operators with their
// AM enable bit.
inline uint32_t tremolo(const opm_channel &ch, uint32_t lfo_am) { return ch.ams ? lfo_am << (ch.ams - 1) : 0; }

inline uint32_t clamped_attenuation(const opm_operator &op, uint32_t am) {
    return std::min(op.env + op.tl + (am & (0u - op.am_on)), env_max);
}

// The envelope events that a key edge or a step can leave: a hold and a release after the
// step never wait together, and the level to become 1023 is a decaying one at 1008 or more.
inline bool valid_eg_flags(const opm_operator &op) {
    const uint8_t f = op.eg_flags;
    if (f & ~(eg_hold | eg_release_after | eg_to_max)) return false;
    if ((f & eg_hold) && (f & eg_release_after)) return false;
    return !(f & eg_to_max) || (op.state != eg_attack && op.env >= 1008 && op.env < env_max);
}

// The noise generator's timer counts half samples (16 cycles) up to 31 - NFRQ, where it
// stays for one half and starts again from 0: the generator updates through that half,
// whether or not the last channel plays the noise. At NFRQ 31 the timer stays at 0 and
// the generator updates at every cycle. A half from cell `from` on:
inline void noise_half(uint32_t &r, uint32_t &timer, uint32_t top, uint32_t from) {
    if (timer == top) {
        r = from == 0 ? noise_advance(r) : noise_cells(r, from, 16);
        timer = 0;
    } else {
        timer = (timer + 1) & 31;
    }
}

// What the LFO reads of the ring at the head, a bit a cycle for 16 cycles: cells 13 to
// 15 as `early` holds them, then 0 to 12 as `late` does.
inline uint32_t noise_read_of(uint32_t early, uint32_t late) {
    return ((early >> 14) & 7) | (((late >> 1) & 0x1fff) << 3);
}

// One sample of the noise generator. A new NFRQ takes effect at cycle 3 of the sample
// after its write, so cells 0 to 2 still run with the one before. The LFO reads the ring
// from cycle 13 to 28 (after the first half, then the second); an extra LFO step reads
// on from cycle 29 into the next sample. `mid` gets the ring after the first half.
inline void noise_sample(uint32_t &r, uint32_t &timer, uint8_t &top, uint32_t new_top, uint32_t &mid) {
    if (top != new_top) {
        if (timer == top) r = noise_cells(r, 0, 3);
        top = uint8_t(new_top);
        noise_half(r, timer, top, 3);
    } else {
        noise_half(r, timer, top, 0);
    }
    mid = r;
    noise_half(r, timer, top, 0);
}

// The noise replaces C2 of the last channel: linear in the attenuation's upper eight
// bits, a quarter of a sine's full scale at its loudest. From an attenuation of 1022 on
// it reads as at full attenuation: 0, or -8 in the low half.
inline int32_t noise_output(uint32_t att, uint32_t bit) {
    if (att >= env_max - 1) return bit ? 0 : -8;
    const int32_t mag = int32_t(((env_max - att) & ~3u) << 1);
    return bit ? mag : -mag - 1;
}

} // namespace

ym2151::ym2151(opm_interface &i) : intf(i) {
    tab();
    intf.engine = this;
    s.noise_ring = noise_reset_value;
    s.noise_top = 31;
    decode_all(s);
}

void ym2151::reset() {
    bool had_irq = s.irq_state != 0;
    s = core{};
    s.noise_ring = noise_reset_value;
    s.noise_top = 31;
    for (auto &ch : s.channels)
        for (auto &op : ch.op) {
            op.env = env_max;
            op.state = eg_release;
        }
    decode_all(s);
    intf.set_timer(0, -1);
    intf.set_timer(1, -1);
    if (had_irq) intf.update_irq(false);
}

void ym2151::write(uint32_t port, uint8_t data) {
    if ((port & 1) == 0) {
        s.address = data;
        return;
    }
    intf.set_busy_end(busy_clocks);
    take_waiting_writes();
    if (s.address == 0x14)
        intf.sync_mode_write(data);
    else
        write_reg(s.address, data);
}

uint8_t ym2151::read(uint32_t) { return uint8_t(s.status | (intf.is_busy() ? 0x80 : 0)); }

// The chip's envelope makes one change of state a sample, from the level of the sample
// before, and a sample that changes state or takes a key edge makes no step. An instant
// attack (rate 62 or 63) sets level 0 at once; an attack at level 0 turns to the first
// decay in the next sample and that, at a sustain level of 0, to the second decay in
// the sample after: a tick in any of these samples makes no step.
void ym2151::key_on(opm_operator &op, uint32_t eg_phase, uint32_t stamp) {
    op.keyed_at = stamp;
    // A level that stepped past 1008 in the sample before has not read 1023 yet: the attack
    // starts from where it stands.
    op.phase = 0;
    op.state = eg_attack;
    op.eg_flags = 0;
    bool held = eg_phase == 1;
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
void ym2151::key_off(opm_operator &op, uint32_t eg_phase) {
    eg_apply_max(op);
    if (op.env == env_max) {
        // Silent from here on: no step can move it.
        op.eg_flags = 0;
    } else if (eg_phase != 1) {
        op.eg_flags &= uint8_t(~eg_hold);
    } else if (op.state == eg_attack) {
        op.eg_flags |= eg_hold;
    } else if (!(op.eg_flags & eg_hold)) {
        op.eg_flags |= eg_release_after;
        return;
    }
    op.state = eg_release;
}

void ym2151::write_reg(uint8_t index, uint8_t data) {
    // A write reaches the late slots (M1 of channels 0 to 3) in the next sample: their
    // envelope keeps the registers before it for that sample.
    if (index >= 0x80 && (index & 0x1f) < late_write_slots) {
        opm_channel &ch = s.channels[index & 7];
        const uint32_t i = (index - 0x80) >> 5;
        if (!(ch.env_waiting >> i & 1)) ch.env_before[i] = s.regs[index];
        ch.env_waiting |= uint8_t(1u << i);
    }
    s.regs[index] = data;
    // The LFO's registers and the noise it copies: the latches the channels read in the
    // samples before the boundary can be made with them.
    if (index == 0x01 || index == 0x0f || index == 0x18 || index == 0x19 || index == 0x1b) s.lfo_written = 1;
    if (index == 0x08) {
        // Bits 3..6 key M1, C1, M2, C2; the operators sit in register order M1, M2, C1, C2.
        // The keys take effect with the CSM keys of the next sample.
        static constexpr uint8_t op_of_bit[4] = {0, 2, 1, 3};
        uint8_t keys = key_write_pending;
        for (int b = 0; b < 4; ++b)
            if (data & (8 << b)) keys |= uint8_t(1u << op_of_bit[b]);
        s.channels[data & 7].key_write = keys;
    } else if (index == 0x18) {
        // A new rate restarts the count to the next base tick.
        s.lfo_slots = 0;
    } else if (index == 0x19) {
        // The LFO's multiplier reads the new depth from its next bits on.
        (data & 0x80 ? s.pmd : s.amd) = data & 0x7f;
    } else if (index >= 0x20 && index < 0x40) {
        opm_channel &ch = s.channels[index & 7];
        const uint32_t kc = ch.kc, kf = ch.kf, pms = ch.pms;
        decode_channel(s, index & 7);
        const bool c1_moved = index >= 0x28 && pitch_reaches_back(ch, index & 7, kc, kf, pms);
        const bool c1_level = index >= 0x28 && rates_at_written_pitch(ch, index & 7, kc, kf, pms);
        // FB, the connection and AMS are written at the channel's own cycle of the write's
        // sample: they reach M1's and C1's outputs of the sample before the boundary.
        if (index < 0x28 || index >= 0x38 || c1_moved || c1_level) redo_last_sample(ch);
    } else if (index >= 0x40) {
        uint32_t slot = index & 0x1f;
        opm_operator &op = s.channels[slot & 7].op[slot >> 3];
        const uint32_t inc_before = op.inc;
        decode_operator(s, slot & 7, slot >> 3);
        if (index >= 0x80 && slot >= late_write_slots)
            envelope_write_lands(op, samples_made(s.eg_div, s.eg_counter), s.eg_div);
        // DT1, MUL and DT2 reach the phase step from the sample before the write's boundary
        // to it, but on the late slots.
        const bool step_reg = index < 0x60 || (index >= 0xc0 && index < 0xe0);
        if (step_reg && slot >= late_write_slots) {
            op.phase += op.inc - inc_before;
            // The rates read the key code of the sample before's step, which DT2 moved.
            follow_key_scale(op);
        }
        // TL and the AM enable bit reach a slot's output in the sample before the write's
        // boundary, but on the late slots. The next sample reads M1's and C1's outputs from
        // the stores, so they are made again; the others have gone to the output.
        const bool level = (index >= 0x60 && index < 0x80) || (index >= 0xa0 && index < 0xc0);
        const bool stored = (slot >> 3) == 0 || (slot >> 3) == 2;
        if (level && stored && slot >= late_write_slots) redo_last_sample(s.channels[slot & 7]);
    }
}

// KC, KF and PMS are written at the channel's cycle, but each slot's phase step is made
// ahead of its operator pass: slots 0 to 11 step with the new pitch from the sample before
// the boundary, the others from two samples before, each with the PM it read then. What
// those steps added stays in the phase. True when C1's output of the sample before moved.
bool ym2151::pitch_reaches_back(opm_channel &ch, uint32_t c, uint32_t kc, uint32_t kf, uint32_t pms) {
    bool c1_moved = false;
    for (uint32_t o = 0; o < 4; ++o) {
        opm_operator &op = ch.op[o];
        const uint32_t early = (ch.pm_early >> o) & 1, back = steps_back(op, o * 8 + c >= early_pitch_slots ? 2 : 1,
                                                                         samples_made(s.eg_div, s.eg_counter));
        for (uint32_t b = 0; b < back; ++b) {
            const uint8_t pm = s.pm_read[b][early];
            const uint32_t was = pitch_of(kc, kf, op, vibrato_move(pm, pms)).inc;
            const uint32_t now = pitch_of(ch.kc, ch.kf, op, vibrato_move(pm, ch.pms)).inc;
            op.phase += now - was;
            c1_moved |= o == 2 && b == 1 && now != was;
        }
    }
    return c1_moved;
}

// Of the last `back` phase steps, those since the operator's last key-on, which restarts
// the phase: a step before it left nothing.
uint32_t ym2151::steps_back(const opm_operator &op, uint32_t back, uint32_t boundary) {
    return std::min(back, boundary - op.keyed_at); // 1: keyed in the sample before the boundary
}

// The envelope reads the key code of the sample before's phase step, which a pitch write
// made already: from the boundary on the rates follow the written pitch. On the slots
// that make their step two samples ahead the envelope of the sample before the boundary
// read it too, so a tick there steps again at its new rate. True when C1's level of the
// sample before moved.
bool ym2151::rates_at_written_pitch(opm_channel &ch, uint32_t c, uint32_t kc, uint32_t kf, uint32_t pms) {
    bool c1_moved = false;
    const bool ticked = s.eg_div == 2; // the sample before the boundary was a tick
    for (uint32_t o = 0; o < 4; ++o) {
        opm_operator &op = ch.op[o];
        int32_t back_was = -1, back_now = -1;
        if (o * 8 + c >= early_pitch_slots) {
            const uint8_t pm = s.pm_read[1][(ch.pm_early >> o) & 1];
            back_was = pitch_of(kc, kf, op, vibrato_move(pm, pms)).kc5;
            back_now = pitch_of(ch.kc, ch.kf, op, vibrato_move(pm, ch.pms)).kc5;
        }
        const bool moved = rates_from_steps(ch, op, op.kc5, back_was, back_now, ticked, s.eg_counter - 1);
        c1_moved |= o == 2 && moved;
    }
    return c1_moved;
}

// The envelope reads the key code of the sample before's phase step. Where a write makes
// steps before its boundary again, the rates take the key codes these now give: kc5 for
// the boundary's sample and, where the step of the sample before that was made again too
// (back_now, from back_was; -1: it was not), for the sample before, whose tick (if it was
// one, at counter) steps again at its new rate. True when that tick moved the level.
bool ym2151::rates_from_steps(opm_channel &ch, opm_operator &op, uint8_t kc5, int32_t back_was, int32_t back_now,
                              bool ticked, uint32_t counter) {
    bool moved = false;
    if (ticked && back_now >= 0 && back_now != back_was) {
        const bool stepped = op.before_step.counter == counter;
        const uint8_t state = stepped ? op.before_step.state : op.state;
        op.ks_kc5 = uint8_t(back_was);
        decode_rates(op);
        const uint8_t rate_was = op.rate[state];
        op.ks_kc5 = uint8_t(back_now);
        decode_rates(op);
        if (op.rate[state] != rate_was) {
            const uint16_t env_was = op.env;
            if (stepped) {
                op.env = op.before_step.env;
                op.state = op.before_step.state;
                op.eg_flags = op.before_step.flags;
            }
            take_step(tab(), op, counter);
            ch.to_max |= (op.eg_flags & eg_to_max) != 0;
            moved = op.env != env_was;
        }
    }
    op.ks_kc5 = kc5;
    decode_rates(op);
    return moved;
}

void ym2151::decode_all(core &n) {
    for (uint32_t c = 0; c < 8; ++c) decode_channel(n, c);
}

void ym2151::decode_channel(core &n, uint32_t c) {
    opm_channel &ch = n.channels[c];
    uint8_t rl = n.regs[0x20 + c], pa = n.regs[0x38 + c];
    ch.algorithm = rl & 7;
    ch.feedback = (rl >> 3) & 7;
    ch.left = (rl >> 6) & 1;
    ch.right = (rl >> 7) & 1;
    ch.pms = (pa >> 4) & 7;
    ch.ams = pa & 3;
    ch.kc = n.regs[0x28 + c] & 0x7f;
    ch.kf = n.regs[0x30 + c] >> 2;
    ch.pm_early = c == 7 ? 0xc : 0x8;
    for (uint32_t o = 0; o < 4; ++o) decode_operator(n, c, o);
}

void ym2151::decode_operator(core &n, uint32_t c, uint32_t o) {
    opm_channel &ch = n.channels[c];
    uint32_t slot = o * 8 + c;
    opm_operator &op = ch.op[o];
    uint8_t ks_ar = n.regs[0x80 + slot], am_d1r = n.regs[0xa0 + slot], dt2_d2r = n.regs[0xc0 + slot],
            d1l_rr = n.regs[0xe0 + slot];
    uint8_t dt1_mul = n.regs[0x40 + slot];
    // The envelope of a late slot still runs with the values before a write.
    const auto env_reg = [&](uint32_t i, uint8_t now) {
        return o == 0 && (ch.env_waiting >> i & 1) ? ch.env_before[i] : now;
    };
    const uint8_t env_ks_ar = env_reg(0, ks_ar), env_d1r = env_reg(1, am_d1r), env_d2r = env_reg(2, dt2_d2r),
                  env_d1l_rr = env_reg(3, d1l_rr);
    op.dt1 = (dt1_mul >> 4) & 7;
    op.mul = dt1_mul & 15;
    op.dt2 = dt2_d2r >> 6;
    op.tl = uint16_t((n.regs[0x60 + slot] & 0x7f) << 3);
    uint32_t d1l = env_d1l_rr >> 4;
    op.d1l = uint16_t(d1l == 15 ? 31 << 5 : d1l << 5);
    op.am_on = am_d1r >> 7;
    op.ks = uint8_t(3 - (env_ks_ar >> 6));
    op.base_rate[eg_attack] = uint8_t((env_ks_ar & 31) * 2);
    op.base_rate[eg_decay1] = uint8_t((env_d1r & 31) * 2);
    op.base_rate[eg_decay2] = uint8_t((env_d2r & 31) * 2);
    op.base_rate[eg_release] = uint8_t((env_d1l_rr & 15) * 4 + 2);
    update_phase_incs(ch, n.pm_read[0][0], n.pm_read[0][1]);
    decode_rates(op);
}

// An envelope register write reaches the slot's pass of one sample, `at` (its index
// modulo 3 is phase): the change of state that the level brings is made there with the
// registers as they now stand, and an end of the first decay still to be decided is
// decided again. A change of state in the sample of a tick makes no step.
void ym2151::envelope_write_lands(opm_operator &op, uint32_t at, uint32_t phase) {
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
    if (op.state != state && phase == 1 && !(op.eg_flags & eg_release_after)) op.eg_flags |= eg_hold;
}

// The pitch path: the vibrato and then DT2 move the key on the chip's key scale, which
// gives the key code for DT1 and key scaling and the frequency number, shifted by the
// octave. Phase steps live in the top 20 bits of the 32-bit phase.
void ym2151::update_phase_incs(opm_channel &ch, uint8_t pm_latch, uint8_t pm_latch_early) {
    ch.pm_applied[0] = pm_latch;
    ch.pm_applied[1] = pm_latch_early;
    const uint16_t m = vibrato_move(pm_latch, ch.pms), early = vibrato_move(pm_latch_early, ch.pms);
    for (int o = 0; o < 4; ++o) op_phase_inc(ch, ch.op[o], (ch.pm_early >> o) & 1 ? early : m);
    ch.pm_moves[0] = m;
    ch.pm_moves[1] = early;
}

// The vibrato's move on the key scale for a PM latch: the offset in KF steps, with bit
// 15 set downwards (also for -0).
uint16_t ym2151::vibrato_move(uint8_t pm_latch, uint32_t pms) {
    if (pms == 0) return 0;
    return uint16_t(((uint32_t(pm_latch & 0x7f) << 2) >> pm_shift[pms]) | ((pm_latch & 0x80) << 8));
}

// Each adder holds its sum at the ends of the scale before the next one adds. A DT2 of 0
// adds nothing, so an unused code that the vibrato leaves (downwards) stays.
ym2151::pitch ym2151::pitch_of(uint32_t kc, uint32_t kf, const opm_operator &op, uint16_t move) {
    key_place k{int32_t(kc >> 2), int32_t(((kc & 3) << 6) | kf)};
    const uint32_t pm = move & 0x7fff, groups = pm / 192, rest = pm % 192;
    if (move & 0x8000)
        k.down(groups, rest);
    else
        k.up(groups, rest);
    k.clamp();
    if (op.dt2) {
        k.up(dt2_groups[op.dt2], dt2_rest[op.dt2], true);
        k.clamp();
    }
    const uint32_t note = uint32_t(k.low) >> 6, kf_low = uint32_t(k.low) & 63;
    const uint32_t fnum =
        note == 3 ? unused_note_numbers[kf_low & 15] : freq_numbers[((k.kc5 & 3) * 3 + note) * 64 + kf_low];
    int32_t step = int32_t((fnum << (k.kc5 >> 2)) >> 2);
    const int32_t dt = int32_t(tab().dt1[op.dt1 & 3][k.kc5]);
    // The detune adder is 17 bits wide: a negative detune below a small base step wraps.
    step = (step + ((op.dt1 & 4) ? -dt : dt)) & 0x1ffff;
    const uint32_t scaled = op.mul ? uint32_t(step) * op.mul : uint32_t(step) >> 1;
    return {scaled << 12, uint8_t(k.kc5)};
}

void ym2151::op_phase_inc(opm_channel &ch, opm_operator &op, uint16_t move) {
    const pitch p = pitch_of(ch.kc, ch.kf, op, move);
    op.inc = p.inc;
    op.kc5 = p.kc5;
    ch.ks_stale |= op.kc5 != op.ks_kc5;
}

// Once per sample, after the noise generator. The LFO works in a cycle of 8 samples
// from reset: the AM product over samples 1 to 4, the PM product over 5 to 0, and the
// step at the end of the PM product, taken on 7 and settled on 0. Each product
// multiplies the waveform value by the depth one bit a pass, two passes a sample, the
// upper bits first, so a depth or waveform write lands in the middle of it. The chip
// has one AM and one PM latch: M1 and M2 read a product from its third sample on, the
// early readers (C1 and C2; for PM the slots from 23 on) a sample before them, as the
// registers stood then; from the third sample on both read the latch as it is made.
[[gnu::always_inline]] inline void ym2151::clock_lfo() {
    // The LFO reset bit holds the register at 0 (on sample 0 the settling step clears
    // it) and the multiplier reads 0; in the sample the bit lands, the upper depth bit of
    // a pair folds that 0 by the bits the register had.
    const uint32_t at = s.lfo_presc, wave = s.regs[0x1b] & 3;
    // The registers as the sample before saw them: the chunk's first sample takes the
    // writes made before it, and generate brings these up after that sample.
    const bool held = s.regs[0x01] & 2, held_before = s.lfo_held;
    const uint32_t reg_before = s.lfo_seen, wave_before = s.lfo_wave;
    if (held && at != 0) s.lfo_reg = 0;
    s.lfo_presc = uint8_t((at + 1) & 7);
    const uint32_t reg = held ? 0 : s.lfo_reg;
    // A pair of depth bits, the upper one first: when the value differs from the sample
    // before's, the upper depth bit still reads bits 0 to 4 of the value before and takes
    // the fold bits from the register as the sample before left it; the lower one reads
    // the value as it stands (xn).
    const bool same = reg == reg_before && wave == wave_before;
    using wave_value = uint32_t (*)(uint32_t, uint32_t, uint32_t);
    const auto upper = [&](wave_value xf) {
        return same ? xf(reg, reg, wave)
                    : (xf(reg_before, reg_before, wave_before) & 31) | (xf(reg, reg_before, wave) & ~31u);
    };
    uint32_t xn = 0;
    const auto pair = [&](wave_value xf, uint32_t depth, uint32_t hi) {
        xn = xf(reg, reg, wave);
        const uint32_t u = upper(xf);
        // Depth bit 2 (samples 3 and 7) multiplies the value's two low bits with the depth
        // as the sample before left it: a depth write lands after they pass.
        if (hi == 4) {
            const uint32_t before = xf == lfo_am_x ? s.lfo_amd_seen : s.lfo_pmd_seen;
            return (u & 3) * (before & 4) + (u & ~3u) * (depth & 4) + xn * (depth & 2);
        }
        return u * (depth & hi) + xn * (depth & (hi >> 1));
    };
    switch (at) {
    case 0: {
        // The PM product's last depth bit is the first pass of this sample: a write landing
        // here splits the value it multiplies (bits 5 to 7 with the new waveform), and the
        // sign follows the new waveform's register. The reset bit clears the sign and makes
        // the upper bits the fold of a 0 (landing here, by the register it clears), but
        // leaves a noise copy that the step of sample 7 made. The readers read the product
        // from the samples before, as sample 7 foresaw it; without a write landing here the
        // product is as sample 7 made it.
        const bool stepped = s.lfo_stepped != 0, landed = held && !held_before;
        const bool written = held != held_before || wave != wave_before || s.pmd != s.lfo_pmd_seen;
        uint32_t x0 = 0;
        if (written) {
            const uint32_t pre = held_before ? 0 : stepped ? s.lfo_step_from : s.lfo_reg;
            x0 = held                   ? lfo_pm_x(0, pre, wave)
                 : stepped && wave == 3 ? (lfo_sign(pre, wave) ? 255u : 0u)
                                        : lfo_pm_x(pre, pre, wave);
        }
        lfo_settle_step();
        const bool open = s.lfo_pm_open;
        s.lfo_pm_open = 0;
        if (open && written && (!held || (landed && !(stepped && wave == 3)) || (held && wave != wave_before))) {
            const uint32_t split = (s.lfo_pm_x0 & 31u) | (x0 & ~31u);
            const uint32_t sign = held ? 0 : wave != s.lfo_step_wave ? lfo_sign(s.lfo_reg, wave) : s.lfo_pm_sign;
            s.lfo_pm[0] = s.lfo_pm[1] = uint8_t(sign + ((s.lfo_acc[1] + split * (s.pmd & 1)) >> 7));
        }
        break;
    }
    case 1: s.lfo_acc[0] = uint16_t(pair(lfo_am_x, s.amd, 0x40)); break;
    case 2:
        s.lfo_acc[0] = uint16_t(s.lfo_acc[0] + pair(lfo_am_x, s.amd, 0x10));
        s.lfo_am[1] = uint8_t((s.lfo_acc[0] + xn * (s.amd & 7)) >> 7);
        break;
    case 3:
        s.lfo_acc[0] = uint16_t(s.lfo_acc[0] + pair(lfo_am_x, s.amd, 4));
        s.lfo_am[0] = s.lfo_am[1] = uint8_t((s.lfo_acc[0] + xn * (s.amd & 1)) >> 7);
        break;
    case 4:
        // The last depth bit is the first pass of this sample: a write here splits its value.
        s.lfo_am[0] = s.lfo_am[1] = uint8_t((s.lfo_acc[0] + upper(lfo_am_x) * (s.amd & 1)) >> 7);
        break;
    case 5: s.lfo_acc[1] = uint16_t(pair(lfo_pm_x, s.pmd, 0x40)); break;
    case 6:
    case 7: {
        const uint32_t low = at == 7 ? pair(lfo_pm_x, s.pmd, 4) : 0;
        if (at == 6) s.lfo_acc[1] = uint16_t(s.lfo_acc[1] + pair(lfo_pm_x, s.pmd, 0x10));
        // The sign is the register's after the base step that ends the product; the early
        // slots read it a sample ahead. The noise copy lands while the last bit multiplies,
        // which then reads 0 or 255 by the sign before it. A magnitude past 127, which a
        // waveform write can leave, carries into the sign.
        const uint32_t before = lfo_sign(reg, wave);
        uint32_t sign;
        const bool steps = at == 6 ? lfo_preview_step(sign) : lfo_step(sign);
        const uint32_t x0 = steps && wave == 3 ? (before ? 255u : 0u) : xn;
        const uint32_t rest = at == 7 ? low : xn * (s.pmd & 6);
        s.lfo_pm[at == 6] = uint8_t(sign + ((s.lfo_acc[1] + rest + x0 * (s.pmd & 1)) >> 7));
        if (at == 7) {
            s.lfo_pm[1] = s.lfo_pm[0];
            s.lfo_pm_open = 1;
            s.lfo_acc[1] = uint16_t(s.lfo_acc[1] + low);
            s.lfo_pm_x0 = uint8_t(x0);
            s.lfo_pm_sign = uint8_t(sign);
        }
        break;
    }
    default: break;
    }
    s.lfo_seen = held ? 0 : s.lfo_reg;
}

// A base tick comes at every lfo_slots_per_tick-th step slot after the last LFRQ write.
bool ym2151::lfo_ticks_next() const { return s.lfo_slots + 1 >= lfo_slots_per_tick(s.regs[0x18]); }

// The low nibble of LFRQ adds a step on these of each 16 base ticks: bit 3 on the odd
// ticks, bit 2 on ticks 2, 6, 10 and 14, bit 1 on 4 and 12, bit 0 on tick 8.
bool ym2151::lfo_extra_due() const {
    static constexpr uint8_t extra_bit[16] = {0, 8, 4, 8, 2, 8, 4, 8, 1, 8, 4, 8, 2, 8, 4, 8};
    return (s.regs[0x18] & extra_bit[s.lfo_ticks]) != 0;
}

// The step slot a sample ahead, with the registers as they stand: whether it ticks,
// and the sign after its base step.
bool ym2151::lfo_preview_step(uint32_t &sign) const {
    const uint32_t wave = s.regs[0x1b] & 3;
    const bool ticks = lfo_ticks_next();
    uint32_t reg = (s.regs[0x01] & 2) ? 0 : s.lfo_reg;
    if (ticks) {
        uint32_t r = s.noise_ring, timer = s.noise_count, mid;
        uint8_t top = s.noise_top;
        noise_sample(r, timer, top, noise_top_reg(), mid);
        reg = lfo_advance(reg, wave, noise_read_of(mid, r));
    }
    sign = lfo_sign(reg, wave);
    return ticks;
}

// The step slot: a base tick steps the register and may add the extra step; sign gets
// the sign after the base step. True when it ticked.
bool ym2151::lfo_step(uint32_t &sign) {
    const uint32_t wave = s.regs[0x1b] & 3;
    const bool ticks = lfo_ticks_next();
    s.lfo_slots = ticks ? 0 : s.lfo_slots + 1;
    if (!ticks) {
        sign = (s.regs[0x01] & 2) ? 0 : lfo_sign(s.lfo_reg, wave);
        return false;
    }
    const uint32_t base = lfo_advance(s.lfo_reg, wave, noise_read());
    sign = lfo_sign(base, wave);
    s.lfo_ticks = uint8_t((s.lfo_ticks + 1) & 15);
    s.lfo_step_from = s.lfo_reg;
    s.lfo_step_wave = uint8_t(wave);
    s.lfo_stepped = 1;
    s.lfo_reg = uint16_t(base);
    if (lfo_extra_due()) {
        s.lfo_reg = uint16_t(lfo_advance(base, wave, noise_read()));
        s.lfo_stepped = 3;
    }
    return true;
}

// The extra step is taken in the sample after the base step, by that sample's rate and
// waveform: a write there takes it again, while the base step keeps the size it was
// taken with. Bits 5 to 15 of the base step are written from cycle 2 of that sample, by
// its waveform. The LFO reset bit set there clears the step away, all but the upper bits
// of an extra noise step.
void ym2151::lfo_settle_step() {
    if (!s.lfo_stepped) return;
    const bool extra = s.lfo_stepped & 2, due = lfo_extra_due();
    const uint32_t wave = s.regs[0x1b] & 3;
    s.lfo_stepped = 0;
    // The noise copy is made in the step slot itself. This sample's pass of the noise
    // waveform reads the ring on from cycle 29 of the step's sample to cycle 12 of this
    // one: it is the extra step's copy, and a register write, which takes effect from
    // cycle 2, changes bits 5 to 15 of what it writes.
    const uint32_t late = noise_read_of(noise_before, noise_mid);
    if (s.regs[0x01] & 2) {
        // The reset bit clears the bits the register takes up to cycle 1 of this sample: of
        // an extra noise step, bits 5 to 15 stay until the next sample clears them.
        s.lfo_reg = due && wave == 3 ? uint16_t(late & ~31u) : 0;
        return;
    }
    if (wave == 3 && s.lfo_step_wave == 3) {
        if (due) s.lfo_reg = uint16_t(late);
        return;
    }
    if (wave == 3) {
        // A waveform write into noise: bits 0 to 4 stay as the step made them, unless the
        // extra step's pass copies all 16 bits of the noise.
        s.lfo_reg = uint16_t(due ? late : (late & ~31u) | (s.lfo_reg & 31u));
        return;
    }
    if (extra == due && wave == s.lfo_step_wave) return;
    // A write out of the noise waveform keeps the copy's bits 0 to 4 under the adder's
    // sum of the register before the step (the adder counts by one under the noise).
    uint32_t r = s.lfo_step_wave == 3 ? (((s.lfo_step_from + 1u) & 0xffe0) | (s.lfo_reg & 31u))
                                      : lfo_advance(s.lfo_step_from, s.lfo_step_wave, 0);
    if (due) r = lfo_advance(r, wave, 0);
    s.lfo_reg = uint16_t(r);
}

uint32_t ym2151::noise_top_reg() const { return 31u ^ (s.regs[0x0f] & 31); }

void ym2151::step_noise() {
    noise_before = noise_mid = s.noise_ring;
    // Most samples only count the timer on through both halves.
    const uint32_t timer = s.noise_count, top = s.noise_top;
    if (top == noise_top_reg() && timer != top && ((timer + 1) & 31) != top) {
        s.noise_count = (timer + 2) & 31;
        return;
    }
    noise_sample(s.noise_ring, s.noise_count, s.noise_top, noise_top_reg(), noise_mid);
}

uint32_t ym2151::noise_read() const { return noise_read_of(noise_mid, s.noise_ring); }

// The bit the noise output takes: cell 11 as the head passes it in the next sample's
// second half. Without an update in the next sample the ring stands as it is.
uint8_t ym2151::noise_bit() const {
    uint32_t r = s.noise_ring, timer = s.noise_count, mid;
    uint8_t top = s.noise_top;
    if (top != noise_top_reg() || timer == top || ((timer + 1) & 31) == top)
        noise_sample(r, timer, top, noise_top_reg(), mid);
    return uint8_t((r >> 12) & 1);
}

// The chip keys each slot by the OR of its register key and its CSM key, and the edges
// of that OR start the attack and the release: a key-off written for the sample of a CSM
// key-on makes no edge, and the release waits for the CSM key to drop. Timer A in CSM
// mode keys every slot for one sample from its overflow on. The overflow comes after the
// envelope has passed slots 0 to 4 (M1 of channels 0 to 4) in that sample, so they take
// the key one sample later. Overflows in consecutive samples hold the key.
void ym2151::key_channel(opm_channel &ch, uint32_t c, uint32_t csm_keys, const sample_globals &g, uint32_t stamp) {
    const uint8_t written = ch.key_write;
    ch.key_write = 0;
    for (uint32_t o = 0; o < 4; ++o) {
        opm_operator &op = ch.op[o];
        const uint32_t reg = written ? (written >> o) & 1 : op.key & 1;
        const uint32_t csm = (o == 0 && c < late_csm_slots ? csm_keys >> 1 : csm_keys) & 1;
        set_key(op, uint8_t(reg | csm << 1), g.eg_phase, stamp);
    }
}

void ym2151::set_key(opm_operator &op, uint8_t key, uint32_t eg_phase, uint32_t stamp) {
    if (key && !op.key)
        key_on(op, eg_phase, stamp);
    else if (!key && op.key)
        key_off(op, eg_phase);
    op.key = key;
}

// The chip takes a write only after its busy time, by which the write before has reached
// every slot: what waits for the next sample takes effect at once when another write
// comes first (writes that close together the chip would not take).
void ym2151::take_waiting_writes() {
    for (uint32_t c = 0; c < 8; ++c) {
        opm_channel &ch = s.channels[c];
        if (const uint8_t written = ch.key_write) {
            ch.key_write = 0;
            for (uint32_t o = 0; o < 4; ++o) {
                opm_operator &op = ch.op[o];
                set_key(op, uint8_t(((written >> o) & 1) | (op.key & 2)), s.eg_div,
                        samples_made(s.eg_div, s.eg_counter));
            }
        }
        take_envelope_writes(ch, c, nullptr, 0);
    }
}

// The late slot's envelope takes the registers as they now stand.
void ym2151::take_envelope_writes(opm_channel &ch, uint32_t c, const sample_globals *made, uint32_t stamp) {
    if (!ch.env_waiting) return;
    ch.env_waiting = 0;
    decode_operator(s, c, 0);
    if (made)
        envelope_write_lands(ch.op[0], stamp + 1, (made->eg_phase + 1u) % 3);
    else
        eg_follow_level(ch.op[0]);
}

// Timer A counts in the chip's samples: its overflows come between the chunks this cuts,
// where they key CSM and reload; the host's timer only brings each overflow's flag.
void ym2151::generate(frame *out, uint32_t count) {
    count = std::min(count, max_frames);
    while (count > 0) {
        if (s.timer_a_left == 0) timer_a_overflow();
        const uint32_t n = std::min<uint32_t>(count, s.timer_a_left);
        generate_chunk(out, n);
        out += n;
        count -= n;
    }
}

// An overflow of timer A at this boundary: the CSM key, the reload (or, with the load bit
// cleared, the last count) and a flag owed, which the host's timer brings at cycle 2 of
// the chip's sample of the overflow.
void ym2151::timer_a_overflow() {
    if (s.regs[0x14] & 0x80) s.csm_keys |= 1;
    s.timer_a_owed = uint8_t(std::min(s.timer_a_owed + 1, 2));
    if (s.timer_a_stop) {
        s.timer_a_stop = 0;
        s.timer_a_left = timer_unknown;
    } else {
        s.timer_a_period = timer_a_period_of(s);
        s.timer_a_left = s.timer_a_period;
    }
}

// Timer B's flag sample passes in a chunk of n samples: the count reloads, or with the
// load bit cleared it stops.
void ym2151::timer_b_samples(uint32_t n) {
    if (s.timer_b_left == timer_unknown) return;
    if (s.timer_b_left >= n) {
        s.timer_b_left = uint16_t(s.timer_b_left - n);
        return;
    }
    if (s.timer_b_stop) {
        s.timer_b_left = timer_unknown;
        return;
    }
    const uint32_t period = timer_b_period_of(s);
    uint32_t left = s.timer_b_left + period;
    while (left < n) left += period;
    s.timer_b_left = uint16_t(left - n);
}

// The chip-wide values of each sample come first, then each channel runs through
// the whole chunk on its own: channels never read each other's state.
void ym2151::generate_chunk(frame *out, uint32_t count) {
    // The CSM keys of the chunk's first samples; overflows come between chunks.
    const uint32_t csm_keys = s.csm_keys;
    s.csm_keys = uint8_t((csm_keys << std::min(count, 3u)) & 7);
    if (s.timer_a_left != timer_unknown) s.timer_a_left = uint16_t(s.timer_a_left - count);
    timer_b_samples(count);
    sample_globals g[max_frames];
    const uint32_t stamp = samples_made(s.eg_div, s.eg_counter), eg_counter_start = s.eg_counter;
    // The AM and PM latches the channels read, and PMD's gate on the PM: a chunk keeps them.
    const uint8_t held_pair[2] = {held_am, held_pm};
    const uint8_t *const am_latch = held_latches ? held_pair : s.lfo_am;
    const uint8_t *const pm_latch = held_latches ? held_pair + 1 : s.lfo_pm;
    // The early readers' latch is the second of each pair, or the one held value.
    const uint32_t pm_mask = s.pmd ? 0xff : 0, second = held_latches ? 0 : 1;
    // The latches the channels read in the sample before, and the chunk's place in the
    // LFO's cycle, for an LFO write at its boundary.
    const uint8_t am_before[2] = {s.lfo_am[0], s.lfo_am[1]};
    const uint32_t at_write = s.lfo_presc;
    const bool noise_on = (s.regs[0x0f] & 0x80) != 0;
    // The latches are compared as a word made from the values, not read back from the
    // record just written byte by byte, which stalls.
    uint32_t word_before = 0;
    // The PM latches without PMD's gate, of the chunk's first sample and its last two.
    uint8_t first_latch[2] = {}, latch[2][2] = {{s.pm_latch[0][0], s.pm_latch[0][1]}};
    for (uint32_t n = 0; n < count; ++n) {
        step_noise();
        clock_lfo();
        if (n == 0) {
            first_latch[0] = pm_latch[0];
            first_latch[1] = pm_latch[second];
            s.lfo_wave = uint8_t(s.regs[0x1b] & 3);
            s.lfo_held = (s.regs[0x01] & 2) ? 1 : 0;
            s.lfo_amd_seen = s.amd;
            s.lfo_pmd_seen = s.pmd;
        }
        if (n + 2 == count) latch[1][0] = pm_latch[0], latch[1][1] = pm_latch[second];
        sample_globals &gn = g[n];
        uint8_t events = 0;
        gn.eg_phase = s.eg_div;
        if (s.eg_div == 1) {
            events = sample_globals::eg_tick;
            gn.eg_counter = s.eg_counter++;
        }
        s.eg_div = s.eg_div == 2 ? 0 : uint8_t(s.eg_div + 1);
        const uint32_t am0 = am_latch[0], am1 = am_latch[second];
        const uint32_t pm0 = pm_latch[0] & pm_mask, pm1 = pm_latch[second] & pm_mask;
        gn.lfo_am[0] = uint8_t(am0);
        gn.lfo_am[1] = uint8_t(am1);
        gn.lfo_pm[0] = uint8_t(pm0);
        gn.lfo_pm[1] = uint8_t(pm1);
        gn.noise = noise_on ? noise_bit() : 0;
        const uint32_t word = am0 | am1 << 8 | pm0 << 16 | pm1 << 24;
        if (n > 0 && word != word_before) events |= sample_globals::lfo_moved;
        gn.events = events;
        word_before = word;
    }
    if (count == 1) latch[1][0] = latch[0][0], latch[1][1] = latch[0][1];
    latch[0][0] = pm_latch[0];
    latch[0][1] = pm_latch[second];
    if (s.lfo_written) {
        s.lfo_written = 0;
        lfo_write_reaches_back(g[0], first_latch, at_write, am_before, stamp, g[0].eg_phase, eg_counter_start);
    }
    for (int i = 0; i < 2; ++i) {
        s.pm_read[1][i] = count >= 2 ? g[count - 2].lfo_pm[i] : s.pm_read[0][i];
        s.pm_read[0][i] = g[count - 1].lfo_pm[i];
    }
    std::memcpy(s.pm_latch, latch, sizeof latch);
    const uint8_t gate = s.pmd != 0;
    s.pm_gate = uint8_t(gate | (count >= 2 ? gate : s.pm_gate & 1) << 1);
    std::fill_n(out, count, frame{});
    for (uint32_t c = 0; c < 8; ++c) {
        uint32_t n = 0;
        // The key edges come in the first three samples at most.
        opm_channel &ch = s.channels[c];
        if (csm_keys || ch.env_waiting) {
            // Sample by sample while key edges can come or envelope writes wait.
            for (const uint32_t end = csm_keys ? 3 : 1; n < count && n < end; ++n) {
                key_channel(ch, c, (csm_keys << n) & 7, g[n], stamp + n);
                run_channel(c, g + n, 1, out + n);
                take_envelope_writes(ch, c, g + n, stamp + n);
            }
        } else if (ch.key_write) {
            key_channel(ch, c, 0, g[0], stamp);
        }
        run_channel(c, g + n, count - n, out + n);
    }
    for (uint32_t n = 0; n < count; ++n) {
        out[n].left = std::clamp(out[n].left, -32768, 32767);
        out[n].right = std::clamp(out[n].right, -32768, 32767);
    }
}

void ym2151::run_channel(uint32_t c, const sample_globals *g, uint32_t count, frame *out) {
    opm_channel &ch = s.channels[c];
    if (count == 0) return;
    // The noise sounds -8 or 0 even at full attenuation.
    const bool noise = c == 7 && (s.regs[0x0f] & 0x80);
    if (skip_silent && !noise && std::all_of(std::begin(ch.op), std::end(ch.op), op_silent)) {
        advance_silent(ch, g, count);
        return;
    }
    static constexpr decltype(&render_channel<0>) by_algorithm[8] = {
        render_channel<0>, render_channel<1>, render_channel<2>, render_channel<3>,
        render_channel<4>, render_channel<5>, render_channel<6>, render_channel<7>};
    by_algorithm[ch.algorithm](ch, noise, g, count, out);
}

// Many latch changes leave the vibrato's move where it was: then nothing is worked out.
bool ym2151::apply_vibrato(opm_channel &ch, const sample_globals &g) {
    bool moved = false;
    for (int i = 0; i < 2; ++i) {
        if (g.lfo_pm[i] == ch.pm_applied[i]) continue;
        ch.pm_applied[i] = g.lfo_pm[i];
        const uint16_t move = vibrato_move(g.lfo_pm[i], ch.pms);
        if (move == ch.pm_moves[i]) continue;
        ch.pm_moves[i] = move;
        moved = true;
        for (int o = 0; o < 4; ++o)
            if (((ch.pm_early >> o) & 1) == i) op_phase_inc(ch, ch.op[o], move);
    }
    return moved;
}

// A silent channel outputs zeros, so the operators' histories fill with them; its
// phases run on, by a multiple of their steps while the vibrato holds still.
void ym2151::advance_silent(opm_channel &ch, const sample_globals *g, uint32_t count) {
    for (uint32_t n = 0, end; n < count; n = end) {
        end = count;
        if (ch.pms) {
            follow_vibrato(ch, g[n]);
            for (end = n + 1; end < count && g[end].lfo_pm[0] == g[n].lfo_pm[0] && g[end].lfo_pm[1] == g[n].lfo_pm[1];
                 ++end) {}
        }
        for (auto &op : ch.op) op.phase += op.inc * (end - n);
    }
    if (ch.ks_stale) {
        for (auto &op : ch.op) follow_key_scale(op);
        ch.ks_stale = 0;
    }
    ch.fb[2] = count > 2 ? 0 : count > 1 ? ch.fb[0] : ch.fb[1];
    ch.fb[1] = count > 1 ? 0 : ch.fb[0];
    ch.fb[0] = 0;
    ch.c1_last = 0;
}

// One channel through a chunk, its connection fixed by Alg. The attenuations and
// phase steps are worked out again only when an envelope tick or the LFO moves them.
// The chip computes the operators in the order M1, M2, C1, C2 of all channels, and a
// link reaches an operator in the same sample only from one computed at least 16 slots
// before it: M1 to M2, C1 to C2 and C1 to M2 carry the output of the sample before.
template <uint32_t Alg>
void ym2151::render_channel(opm_channel &ch, bool noise, const sample_globals *g, uint32_t count, frame *out) {
    const tables &t = tab();
    // Working copies in register order M1, M2, C1, C2, which the output stores cannot alias.
    uint32_t phase[4], inc[4], att[4], tick_mask[4];
    auto load_incs = [&] {
        for (int i = 0; i < 4; ++i) inc[i] = ch.op[i].inc;
    };
    // Worked out at the chunk's first tick: a chunk of one or two samples may hold none.
    bool masks_loaded = false;
    auto load_masks = [&] {
        for (int i = 0; i < 4; ++i) tick_mask[i] = eg_tick_mask(t, ch.op[i]);
        masks_loaded = true;
    };
    auto load_atts = [&](const sample_globals &gn) {
        const uint32_t am_m = tremolo(ch, gn.lfo_am[0]), am_c = tremolo(ch, gn.lfo_am[1]);
        att[0] = clamped_attenuation(ch.op[0], am_m);
        att[1] = clamped_attenuation(ch.op[1], am_m);
        att[2] = clamped_attenuation(ch.op[2], am_c);
        att[3] = clamped_attenuation(ch.op[3], am_c);
    };
    const uint32_t pms = ch.pms;
    // A key moved by a write or by the vibrato of the sample before waits for the rates.
    if (pms) follow_vibrato(ch, g[0]);
    bool ks_moved = ch.ks_stale;
    bool to_max = ch.to_max;
    for (int i = 0; i < 4; ++i) phase[i] = ch.op[i].phase;
    // Three samples hold a tick.
    if (count >= 3) load_masks();
    load_incs();
    load_atts(g[0]);
    const int32_t fb_on = ch.feedback ? -1 : 0;
    const uint32_t fb_shift = 10u - ch.feedback;
    const int32_t left = -int32_t(ch.left), right = -int32_t(ch.right);
    int32_t fb0 = ch.fb[0], fb1 = ch.fb[1], c1_last = ch.c1_last;
    // M1's outputs by sample, kept in memory: a write after the chunk can need the one
    // three samples back, which a register carried through the loop would cost.
    int32_t m1_out[4]; // sample n at n & 3
    for (uint32_t n = 0; n < count; ++n) {
        const sample_globals &gn = g[n];
        bool levels_moved = false;
        if (to_max) {
            for (auto &op : ch.op) eg_apply_max(op);
            to_max = false;
            levels_moved = true;
        }
        if (gn.events || ks_moved) {
            const bool lfo_moved = gn.events & sample_globals::lfo_moved;
            if (pms && lfo_moved && follow_vibrato(ch, gn)) {
                load_incs();
                ks_moved |= ch.ks_stale;
            }
            levels_moved |= lfo_moved;
            if (gn.events & sample_globals::eg_tick) {
                if (!masks_loaded) load_masks();
                for (int i = 0; i < 4; ++i)
                    if ((gn.eg_counter & tick_mask[i]) == 0) {
                        opm_operator &op = ch.op[i];
                        // A write after the chunk can move the rate of its last tick only.
                        levels_moved |=
                            n + 1 == count ? take_step(t, op, gn.eg_counter) : step_envelope(t, op, gn.eg_counter);
                        to_max |= (op.eg_flags & eg_to_max) != 0;
                        tick_mask[i] = eg_tick_mask(t, op);
                    }
            }
            if (ks_moved) {
                for (int i = 0; i < 4; ++i)
                    if (follow_key_scale(ch.op[i]) && masks_loaded) tick_mask[i] = eg_tick_mask(t, ch.op[i]);
                ks_moved = false;
                ch.ks_stale = 0;
            }
        }
        if (levels_moved) load_atts(gn);
        auto op = [&](int i, int32_t mod) { return op_output(t, phase[i], mod, att[i]); };
        const int32_t m1_last = fb0;
        const int32_t o1 = op(0, ((fb0 + fb1) >> fb_shift) & fb_on);
        m1_out[n & 3] = o1;
        fb1 = fb0;
        fb0 = o1;
        auto last = [&](int32_t mod) { return noise ? noise_output(att[3], gn.noise) : op(3, mod); };
        int32_t sum, c1; // operators by index: 1 is M2, 2 is C1
        switch (Alg) {
        case 0:
            c1 = op(2, o1 >> 1);
            sum = last(op(1, c1_last >> 1) >> 1);
            break;
        case 1:
            c1 = op(2, 0);
            sum = last(op(1, (m1_last + c1_last) >> 1) >> 1);
            break;
        case 2:
            c1 = op(2, 0);
            sum = last((o1 + op(1, c1_last >> 1)) >> 1);
            break;
        case 3:
            c1 = op(2, o1 >> 1);
            sum = last((c1_last + op(1, 0)) >> 1);
            break;
        case 4:
            c1 = op(2, o1 >> 1);
            sum = c1 + last(op(1, 0) >> 1);
            break;
        case 5:
            c1 = op(2, o1 >> 1);
            sum = c1 + op(1, m1_last >> 1) + last(o1 >> 1);
            break;
        case 6:
            c1 = op(2, o1 >> 1);
            sum = c1 + op(1, 0) + last(0);
            break;
        default:
            c1 = op(2, 0);
            sum = o1 + c1 + op(1, 0) + last(0);
            break;
        }
        c1_last = c1;
        for (int i = 0; i < 4; ++i) phase[i] += inc[i];
        out[n].left += sum & left;
        out[n].right += sum & right;
    }
    for (int i = 0; i < 4; ++i) ch.op[i].phase = phase[i];
    ch.to_max = to_max;
    ch.fb[2] = count >= 3 ? m1_out[(count - 3) & 3] : ch.fb[2 - count]; // the output of sample count - 3
    ch.fb[0] = fb0;
    ch.fb[1] = fb1;
    ch.c1_last = c1_last;
}

// An LFO latch is made over several samples and the channels read it ahead of its making:
// a value the chip takes after a write's landing can be read in the samples before the
// boundary, which the engine made before it knew of the write. Each group of readers reads
// a latch from the sample its value comes in (PM: the early slots from 6 of the LFO's
// cycle, the others from 7; AM: C1 and C2 from 2, M1 and M2 from 3) to the next; the
// samples before the boundary in the same stretch take the value of the boundary's
// sample. What that changes lasts: the phase steps made with the PM, and M1's and C1's
// outputs of the sample before, which the stores hand on.
void ym2151::lfo_write_reaches_back(const sample_globals &gw, const uint8_t latch_now[2], uint32_t at,
                                    const uint8_t am_before[2], uint32_t boundary, uint32_t eg_div,
                                    uint32_t eg_counter) {
    static constexpr uint8_t pm_from[2] = {7, 6}, am_from[2] = {3, 2};
    // Of the samples 1 and 2 before, those in the stretch of the boundary's sample.
    const auto back_in_stretch = [&](uint32_t from) { return at == from ? 0u : ((at + 7) & 7) == from ? 1u : 2u; };
    uint32_t pm_back[2];
    for (int i = 0; i < 2; ++i) pm_back[i] = back_in_stretch(pm_from[i]);
    const bool am_moved[2] = {back_in_stretch(am_from[0]) > 0 && gw.lfo_am[0] != am_before[0],
                              back_in_stretch(am_from[1]) > 0 && gw.lfo_am[1] != am_before[1]};
    for (uint32_t c = 0; c < 8; ++c) {
        opm_channel &ch = s.channels[c];
        bool redo = ch.ams && (am_moved[0] || am_moved[1]);
        if (ch.pms) {
            for (uint32_t o = 0; o < 4; ++o) {
                const uint32_t e = (ch.pm_early >> o) & 1;
                opm_operator &op = ch.op[o];
                uint8_t kc5 = op.ks_kc5;
                int32_t back_was = -1, back_now = -1;
                for (uint32_t b = 0, back = steps_back(op, 2, boundary); b < back; ++b) {
                    // PMD's gate is in the pitch path, which makes the steps ahead as for
                    // a PMS write: slots 0 to 11 one sample, the others two.
                    const bool gate = b == 0 || o * 8 + c >= early_gate_slots ? s.pmd != 0 : (s.pm_gate >> b) & 1;
                    const uint8_t was = s.pm_read[b][e],
                                  now = gate ? b < pm_back[e] ? latch_now[e] : s.pm_latch[b][e] : 0;
                    if (was == now) continue;
                    const pitch made = pitch_of(ch.kc, ch.kf, op, vibrato_move(now, ch.pms)),
                                before = pitch_of(ch.kc, ch.kf, op, vibrato_move(was, ch.pms));
                    op.phase += made.inc - before.inc;
                    if (b == 0) {
                        // The step of the sample before, from which its phase is made again.
                        op.inc = made.inc;
                        kc5 = made.kc5;
                    } else {
                        back_was = before.kc5;
                        back_now = made.kc5;
                        redo |= o == 2;
                    }
                }
                redo |= rates_from_steps(ch, op, kc5, back_was, back_now, eg_div == 2, eg_counter - 1) && o == 2;
            }
        }
        if (redo)
            redo_last_sample(ch,
                             held_latches  ? held_am
                             : am_moved[0] ? gw.lfo_am[0]
                                           : am_before[0],
                             held_latches  ? held_am
                             : am_moved[1] ? gw.lfo_am[1]
                                           : am_before[1]);
    }
    for (int i = 0; i < 2; ++i)
        for (uint32_t b = 0; b < pm_back[i]; ++b) s.pm_read[b][i] = gw.lfo_pm[i], s.pm_latch[b][i] = latch_now[i];
}

// A write that reaches a modulator's output in the sample before its boundary: M1's and
// C1's outputs of that sample, which the stores hand to the next sample, made again with
// the registers as they now stand.
void ym2151::redo_last_sample(opm_channel &ch) {
    redo_last_sample(ch, held_latches ? held_am : s.lfo_am[0], held_latches ? held_am : s.lfo_am[1]);
}

void ym2151::redo_last_sample(opm_channel &ch, uint32_t lfo_am_m, uint32_t lfo_am_c) {
    const tables &t = tab();
    const uint32_t am_m = tremolo(ch, lfo_am_m), am_c = tremolo(ch, lfo_am_c);
    const int32_t fb_on = ch.feedback ? -1 : 0;
    const uint32_t fb_shift = 10u - ch.feedback;
    // The phase a step back: a write of the phase steps in the same sample would be one
    // inside the busy time, and DT1 and MUL move the phase with its step.
    const auto phase_before = [](const opm_operator &op) { return op.phase - op.inc; };
    const int32_t o1 = op_output(t, phase_before(ch.op[0]), ((ch.fb[1] + ch.fb[2]) >> fb_shift) & fb_on,
                                 clamped_attenuation(ch.op[0], am_m));
    static constexpr bool m1_to_c1[8] = {true, false, false, true, true, true, true, false};
    ch.c1_last =
        op_output(t, phase_before(ch.op[2]), m1_to_c1[ch.algorithm] ? o1 >> 1 : 0, clamped_attenuation(ch.op[2], am_c));
    ch.fb[0] = o1;
}

uint32_t ym2151::attenuation(uint32_t channel, uint32_t op) const {
    const opm_channel &ch = s.channels[channel & 7];
    return clamped_attenuation(ch.op[op & 3], tremolo(ch, held_latches ? held_am : s.lfo_am[(op & 3) >= 2]));
}

slot_view ym2151::slot_values(uint32_t slot) const {
    const opm_channel &ch = s.channels[slot & 7];
    const uint32_t o = (slot >> 3) & 3;
    const opm_operator &op = ch.op[o];
    return {op.env, (op.inc >> 12) & 0xfffff, uint8_t(held_latches ? held_am : s.lfo_am[o >= 2]),
            s.pm_read[0][(ch.pm_early >> o) & 1]};
}

// In samples: timer A counts from NA up to 1024, timer B from NB up to 256 once every 16.
uint16_t ym2151::timer_a_period_of(const core &n) {
    return uint16_t(1024 - ((n.regs[0x10] << 2) | (n.regs[0x11] & 3)));
}
uint32_t ym2151::timer_b_period_of(const core &n) { return 16 * (256 - n.regs[0x12]); }

// A load starts a timer. Timer A's load bit is taken at cycle 1 of the sample after the
// write, which loads NA (and keys CSM); it counts once a sample, and overflows at cycle
// 1 of its last count. Timer B counts at cycle 1 of each sample where a divide-by-16 of
// the samples since reset wraps (15 modulo 16), from the sample after the write on. Both
// flags rise at cycle 2 of the chip's sample of the overflow: 4 clocks into it.
void ym2151::start_timer(uint32_t index) {
    if (index == 0) {
        s.timer_a_period = timer_a_period_of(s);
        s.timer_a_left = s.timer_a_period;
        // The load keys this sample's grid place; its overflow shows a sample later.
        intf.set_timer(0, int32_t(64 * s.timer_a_period + timer_flag_delay));
        if (s.regs[0x14] & 0x80) s.csm_keys |= 1;
        return;
    }
    const uint32_t next = samples_made(s.eg_div, s.eg_counter);
    s.timer_b_left = uint16_t(1 + ((14 - next) & 15) + timer_b_period_of(s) - 16);
    intf.set_timer(1, int32_t(64 * s.timer_b_left + timer_flag_cycle));
}

void ym2151::engine_mode_write(uint8_t data) {
    uint8_t old = s.regs[0x14];
    s.regs[0x14] = data;
    s.status &= uint8_t(~((data >> 4) & 3)); // flag resets
    for (uint32_t i = 0; i < 2; ++i) {
        uint8_t bit = uint8_t(1u << i);
        if ((data & bit) && !(old & bit)) {
            s.timer_rearm &= uint8_t(~bit);
            if (i == 0) {
                s.timer_a_stop = 0;
                s.timer_a_owed = 0;
                s.timer_a_flags = 0;
            } else {
                s.timer_b_stop = 0;
            }
            start_timer(i);
        } else if (!(data & bit) && (old & bit)) {
            // A timer counts by the load bit as the chip takes it: timer A's overflow due in
            // the next sample still comes, and so does timer B's at the sample's cycle 1.
            // Flags owed still rise; the host's timer stops after the last.
            if (i == 0) {
                s.timer_a_stop = s.timer_a_left == 0;
                if (!s.timer_a_stop) s.timer_a_left = timer_unknown;
                s.timer_a_flags = uint8_t(s.timer_a_owed + s.timer_a_stop);
                if (!s.timer_a_flags && !(s.timer_rearm & 1)) intf.set_timer(0, -1);
            } else {
                s.timer_b_stop = s.timer_b_left == 0;
                if (!s.timer_b_stop) {
                    s.timer_b_left = timer_unknown;
                    if (!(s.timer_rearm & 2)) intf.set_timer(1, -1);
                }
            }
        }
    }
    intf.sync_check_interrupts();
}

// The host's timer at a flag's time. A state of an older form left it at timer A's
// overflow (a sample before the flag) and timer B's sample after its flag: that one
// expiry is taken as such, and the timers run on as today's.
void ym2151::engine_timer_expired(uint32_t index) {
    index &= 1;
    const uint8_t mode = s.regs[0x14], bit = uint8_t(1u << index);
    if (s.timer_rearm & bit) {
        s.timer_rearm &= uint8_t(~bit);
        if (!(mode & bit) && !(index == 0 && s.timer_a_stop)) return;
        if (index == 0) {
            // The overflow is at this boundary.
            s.timer_a_left = 0;
            intf.set_timer(0, timer_flag_delay);
            return;
        }
        s.timer_b_left = uint16_t(timer_b_period_of(s) - 1);
        intf.set_timer(1, int32_t(64 * s.timer_b_left + timer_flag_cycle));
    } else if (index == 0) {
        // The host's time brings the flags; the overflows counted in the chip's samples
        // tell how many a stop still owes.
        if (s.timer_a_owed) --s.timer_a_owed;
        if (mode & 1) {
            intf.set_timer(0, int32_t(64 * s.timer_a_period));
        } else {
            if (!s.timer_a_flags) return;
            // Overflows a sample apart owe flags a sample apart.
            if (--s.timer_a_flags) intf.set_timer(0, 64);
        }
    } else {
        if (!(mode & 2) && !s.timer_b_stop) return;
        if (s.timer_b_stop)
            s.timer_b_stop = 0;
        else
            intf.set_timer(1, int32_t(64 * timer_b_period_of(s)));
    }
    if (mode & (4u << index)) s.status |= bit;
    intf.sync_check_interrupts();
}

void ym2151::engine_check_interrupts() {
    uint8_t irq = (s.status & 3) ? 1 : 0;
    if (irq != s.irq_state) {
        s.irq_state = irq;
        intf.update_irq(irq != 0);
    }
}

// The state blob. The current form (OPM6) and each older one have a reader of their
// own that fills a whole record; restore checks that record once, before anything
// uses it. The groups of fields that several forms share are walked by one template,
// which also writes them.

// Little-endian fields, written in order.
struct ym2151::blob_out {
    std::vector<uint8_t> &v;
    template <typename... T> void operator()(const T &...x) { (put(x), ...); }
    template <typename T> void put(const T &x) {
        uint8_t b[sizeof(T)];
        std::memcpy(b, &x, sizeof(T));
        v.insert(v.end(), b, b + sizeof(T));
    }
};

// And read in order: bytes missing at the end read as zero, and the caller compares
// pos with the size, so that a blob cut short or running on is refused.
struct ym2151::blob_in {
    const std::vector<uint8_t> &v;
    size_t pos = 0;
    template <typename... T> void operator()(T &...x) { (take(x), ...); }
    template <typename T> void take(T &x) {
        uint8_t b[sizeof(T)] = {};
        for (size_t i = 0; i < sizeof(T); ++i, ++pos) b[i] = pos < v.size() ? v[pos] : 0;
        std::memcpy(&x, b, sizeof(T));
    }
    template <typename T> T get() {
        T x;
        take(x);
        return x;
    }
};

// Registers, the address latch, the status, the interrupt line and the CSM keys due (a
// byte of 0 or 1 before OPM6, for the slots but the late ones): the start of every form.
template <typename IO, typename Core> void ym2151::head_fields(IO &io, Core &n) {
    for (auto &r : n.regs) io(r);
    io(n.address, n.status, n.irq_state, n.csm_keys);
}

// The LFO's clock, register, step and products, as OPM3 and later hold them.
template <typename IO, typename Core> void ym2151::lfo_fields(IO &io, Core &n) {
    io(n.lfo_slots, n.lfo_reg, n.lfo_presc, n.lfo_ticks, n.lfo_stepped, n.lfo_step_wave, n.lfo_step_from);
    for (int i = 0; i < 2; ++i) io(n.lfo_acc[i], n.lfo_am[i], n.lfo_pm[i]);
}

// The depths and the noise generator's ring and timer (a 17-bit register before OPM4).
template <typename IO, typename Core> void ym2151::depth_noise_fields(IO &io, Core &n) {
    io(n.amd, n.pmd, n.noise_ring, n.noise_count);
}

// The envelope clock and the multiplier's view of the LFO, as OPM3 and later hold them.
template <typename IO, typename Core> void ym2151::clock_fields(IO &io, Core &n) {
    io(n.eg_div, n.eg_counter, n.lfo_wave, n.lfo_seen);
}

// A channel's last outputs of M1 and C1, as OPM3 and later hold them.
template <typename IO, typename Ch> void ym2151::output_fields(IO &io, Ch &ch) { io(ch.fb[0], ch.fb[1], ch.c1_last); }

// An operator's phase, level, envelope state and key bits.
template <typename IO, typename Op> void ym2151::op_fields(IO &io, Op &op) { io(op.phase, op.env, op.state, op.key); }

// The writes waiting for the next sample and an operator's envelope events and key code
// of its rates, as OPM5 and later hold them.
template <typename IO, typename Ch> void ym2151::channel_rest_fields(IO &io, Ch &ch) {
    io(ch.key_write, ch.env_waiting);
    for (auto &r : ch.env_before) io(r);
}

// OPM6 as a walk over its fields, for save and its reader.
template <typename IO, typename Core> void ym2151::opm6_fields(IO &io, Core &n) {
    head_fields(io, n);
    io(n.timer_a_stop, n.timer_a_left);
    lfo_fields(io, n);
    depth_noise_fields(io, n);
    io(n.noise_top);
    clock_fields(io, n);
    for (auto &ch : n.channels) {
        output_fields(io, ch);
        io(ch.fb[2]);
        channel_rest_fields(io, ch);
        for (auto &op : ch.op) {
            op_fields(io, op);
            io(op.eg_flags, op.ks_kc5);
        }
    }
}

// OPM7: OPM6 and what the writes that reach back read of the samples before (the PM
// latches the channels read, the multiplier's last depths and values, each operator's
// envelope before its last step, the sample that decides its first decay's end and that
// of its last key-on), and the timers counted in the chip's samples.
template <typename IO, typename Core> void ym2151::opm7_fields(IO &io, Core &n) {
    opm6_fields(io, n);
    for (auto &sample : n.pm_read) io(sample[0], sample[1]);
    for (auto &sample : n.pm_latch) io(sample[0], sample[1]);
    io(n.pm_gate, n.lfo_written, n.lfo_pm_open, n.lfo_pm_x0, n.lfo_pm_sign, n.lfo_held, n.lfo_amd_seen, n.lfo_pmd_seen);
    io(n.timer_a_period, n.timer_a_owed, n.timer_a_flags, n.timer_b_stop, n.timer_b_left, n.timer_rearm);
    for (auto &ch : n.channels)
        for (auto &op : ch.op)
            io(op.before_step.counter, op.before_step.env, op.before_step.state, op.before_step.flags, op.decide_at,
               op.keyed_at);
}

void ym2151::save(std::vector<uint8_t> &v) const {
    blob_out o{v};
    o(blob_magic);
    opm7_fields(o, s);
}

bool ym2151::clocks_at(uint64_t made) const {
    const uint64_t div = made % 3;
    return s.eg_div == div && s.eg_counter == uint32_t(made / 3 + (div == 2 ? 1 : 0)) && s.lfo_presc == made % 8;
}

bool ym2151::read_opm7(blob_in &in, core &n) {
    opm7_fields(in, n);
    return true;
}

// Before OPM7 the PM latches the channels read were not kept: those of the last two
// samples are taken to be the latches as they stand.
void ym2151::pm_read_from_latches(core &n) {
    for (int b = 0; b < 2; ++b)
        for (int i = 0; i < 2; ++i) {
            n.pm_latch[b][i] = n.lfo_pm[i];
            n.pm_read[b][i] = n.pmd ? n.lfo_pm[i] : 0;
        }
    n.pm_gate = n.pmd ? 3 : 0;
}

// What OPM7 holds beyond the older forms: the multiplier's last depths are the depths,
// no PM product waits for its end, and a running timer's host timer still has the time
// the older forms gave it, which its next expiry takes as such.
void ym2151::older_form_defaults(core &n) {
    pm_read_from_latches(n);
    n.lfo_held = (n.regs[0x01] & 2) ? 1 : 0;
    n.lfo_amd_seen = n.amd;
    n.lfo_pmd_seen = n.pmd;
    const uint8_t mode = n.regs[0x14];
    n.timer_rearm = uint8_t(((mode & 1) || n.timer_a_stop ? 1 : 0) | (mode & 2));
    n.timer_a_left = n.timer_b_left = timer_unknown;
    n.timer_a_period = timer_a_period_of(n);
}

bool ym2151::read_opm6(blob_in &in, core &n) {
    opm6_fields(in, n);
    return true;
}

// Before OPM4 the rates were made with the key code as it stands.
void ym2151::rates_at_key_code(core &n) {
    pm_read_from_latches(n);
    decode_all(n);
    for (opm_channel &ch : n.channels)
        for (opm_operator &op : ch.op) op.ks_kc5 = op.kc5;
}

// The globals of OPM4 and OPM5, up to the clocks: the CSM keys as two bytes, for the
// slots but the late ones and for the late ones.
bool ym2151::read_opm45_globals(blob_in &in, core &n) {
    head_fields(in, n);
    const uint8_t late = in.get<uint8_t>();
    lfo_fields(in, n);
    depth_noise_fields(in, n);
    in(n.noise_top);
    clock_fields(in, n);
    if (n.csm_keys > 1 || late > 1) return false;
    n.csm_keys = uint8_t(n.csm_keys | late << 1);
    return true;
}

// OPM5: OPM4 with the early readers' product (the chip has one latch: it goes) and the
// writes waiting for the next sample, where M1 of channel 4 was among the slots that take
// an envelope write a sample late: it takes it now.
bool ym2151::read_opm5(blob_in &in, core &n) {
    const bool globals = read_opm45_globals(in, n);
    const uint16_t early_acc = in.get<uint16_t>();
    in.get<uint16_t>(); // the waveform values the early readers read
    const uint8_t early_sign = in.get<uint8_t>();
    for (auto &ch : n.channels) {
        output_fields(in, ch);
        channel_rest_fields(in, ch);
        for (auto &op : ch.op) {
            op_fields(in, op);
            in(op.eg_flags, op.ks_kc5);
        }
    }
    if (!globals || early_acc > 255 * 127 || (early_sign & 0x7f) || n.channels[4].env_waiting > 15) return false;
    n.channels[4].env_waiting = 0;
    return true;
}

// OPM4: the globals, and the channels without the writes waiting for the next sample.
bool ym2151::read_opm4(blob_in &in, core &n) {
    const bool globals = read_opm45_globals(in, n);
    for (auto &ch : n.channels) {
        output_fields(in, ch);
        for (auto &op : ch.op) {
            op_fields(in, op);
            in(op.eg_flags, op.ks_kc5);
        }
    }
    if (!globals) return false;
    return true;
}

// The noise generator of OPM1 to OPM3: a 17-bit shift register two of its steps behind
// the ring, and the timer's top taken from the register.
bool ym2151::noise_from_register(core &n) {
    if (n.noise_ring >= (1u << 17)) return false;
    for (int i = 0; i < 2; ++i) n.noise_ring = (n.noise_ring >> 1) | (((n.noise_ring ^ (n.noise_ring >> 3)) & 1) << 16);
    n.noise_top = uint8_t(31 ^ (n.regs[0x0f] & 31));
    return true;
}

// OPM3: as OPM4 without the late slots' CSM key, the timer's top in effect and the key
// codes of the key-scaled rates; a byte of whether the generator has stepped in its place.
bool ym2151::read_opm3(blob_in &in, core &n) {
    head_fields(in, n);
    lfo_fields(in, n);
    depth_noise_fields(in, n);
    const uint8_t stepped = in.get<uint8_t>();
    clock_fields(in, n);
    for (auto &ch : n.channels) {
        output_fields(in, ch);
        for (auto &op : ch.op) {
            op_fields(in, op);
            in(op.eg_flags);
        }
    }
    if (n.csm_keys > 1 || stepped > 1 || !noise_from_register(n)) return false;
    rates_at_key_code(n);
    return true;
}

// OPM1 and OPM2 count the samples made as 3 * counter + phase, hold the noise output bit
// and no C1 output, envelope events or view of the multiplier; their LFO is read by the
// caller between the head and the depths.
bool ym2151::read_opm12_rest(blob_in &in, core &n) {
    depth_noise_fields(in, n);
    const uint8_t noise_bit = in.get<uint8_t>();
    const uint8_t div = in.get<uint8_t>();
    const uint32_t counter = in.get<uint32_t>();
    for (auto &ch : n.channels) {
        in(ch.fb[0], ch.fb[1]);
        for (auto &op : ch.op) op_fields(in, op);
    }
    if (n.csm_keys > 1 || noise_bit > 1 || div > 2 || !noise_from_register(n)) return false;
    const uint32_t made = 3u * counter + div;
    n.eg_div = uint8_t(made % 3);
    n.eg_counter = made / 3 + (n.eg_div == 2 ? 1 : 0);
    // The multiplier's last view: the register as it stands, 0 under the reset bit.
    n.lfo_wave = n.regs[0x1b] & 3;
    n.lfo_seen = (n.regs[0x01] & 2) ? 0 : n.lfo_reg;
    return true;
}

// OPM2: the LFO counts samples down to the next base tick, which then waits for a slot,
// and holds one latch of each kind.
bool ym2151::read_opm2(blob_in &in, core &n) {
    head_fields(in, n);
    const uint32_t wait = in.get<uint32_t>();
    in(n.lfo_reg);
    in(n.lfo_presc);
    const uint8_t due = in.get<uint8_t>();
    in(n.lfo_ticks);
    n.lfo_am[0] = n.lfo_am[1] = in.get<uint8_t>();
    n.lfo_pm[0] = n.lfo_pm[1] = in.get<uint8_t>();
    if (!read_opm12_rest(in, n) || wait < 1 || wait > 8 * lfo_slots_per_tick(0) || due > 1) return false;
    const uint32_t per_tick = lfo_slots_per_tick(n.regs[0x18]);
    n.lfo_slots = due ? per_tick - 1 : per_tick - std::min(per_tick, (wait + 7) / 8);
    rates_at_key_code(n);
    return true;
}

// OPM1: the LFO as a 30-bit phase accumulator with its step and last noise copy; the
// phase carries over, the latches follow from it and the LFO's clock, like the chip's,
// from the samples made.
bool ym2151::read_opm1(blob_in &in, core &n) {
    head_fields(in, n);
    const uint32_t phase = in.get<uint32_t>();
    const uint8_t step = in.get<uint8_t>(), noise = in.get<uint8_t>();
    const uint32_t wave = n.regs[0x1b] & 3;
    n.lfo_reg = uint16_t(wave == 3 ? noise : wave == 2 ? step << 1 : step);
    if (!read_opm12_rest(in, n) || phase >= (1u << 30)) return false;
    n.lfo_am[0] = n.lfo_am[1] = uint8_t((lfo_am_x(n.lfo_reg, n.lfo_reg, wave) * n.amd) >> 7);
    n.lfo_pm[0] = n.lfo_pm[1] =
        uint8_t(lfo_sign(n.lfo_reg, wave) | ((lfo_pm_x(n.lfo_reg, n.lfo_reg, wave) * n.pmd) >> 7));
    n.lfo_presc = uint8_t(samples_made(n.eg_div, n.eg_counter) % 8);
    rates_at_key_code(n);
    return true;
}

// Whether a record is one the engine can reach: every value in its range, and the noise
// ring not all zero (a state that no reset or step leaves).
bool ym2151::valid_record(const core &n) {
    const auto output = [](int32_t x) { return x >= -8191 && x <= 8191; };
    bool ok = n.status <= 3 && n.irq_state <= 1 && n.csm_keys <= 7 && n.lfo_slots < lfo_slots_per_tick(n.regs[0x18]) &&
              n.lfo_presc < 8 && n.lfo_ticks < 16 && (n.lfo_stepped == 0 || n.lfo_stepped == 1 || n.lfo_stepped == 3) &&
              n.lfo_step_wave < 4 && n.lfo_wave < 4 && n.amd <= 127 && n.pmd <= 127 && n.noise_ring != 0 &&
              n.noise_ring < (1u << 17) && n.noise_count < 32 && n.noise_top <= 31 && n.eg_div < 3;
    for (int i = 0; i < 2; ++i) ok = ok && n.lfo_acc[i] <= 255 * 127 && n.lfo_am[i] <= 253;
    ok = ok && n.pm_gate <= 3 && n.lfo_written <= 1 && n.lfo_pm_open <= 1 && (n.lfo_pm_sign & 0x7f) == 0 &&
         n.lfo_held <= 1 && n.lfo_amd_seen <= 127 && n.lfo_pmd_seen <= 127 && valid_timers(n);
    for (uint32_t c = 0; c < 8; ++c) {
        const opm_channel &ch = n.channels[c];
        ok = ok && output(ch.fb[0]) && output(ch.fb[1]) && output(ch.fb[2]) && output(ch.c1_last) &&
             (ch.key_write == 0 || (ch.key_write & ~0xfu) == key_write_pending) && ch.env_waiting <= 15 &&
             (c < late_write_slots || ch.env_waiting == 0);
        for (const opm_operator &op : ch.op)
            ok = ok && op.env <= env_max && op.state < eg_state_count && op.key <= 3 && valid_eg_flags(op) &&
                 op.ks_kc5 <= 31 && op.before_step.env <= env_max && op.before_step.state < eg_state_count &&
                 (op.before_step.flags & ~(eg_hold | eg_release_after | eg_to_max)) == 0;
    }
    return ok;
}

// The timers' fields as the writes and counts leave them: a running timer A is not
// stopping and counts within its period (or waits for its host timer's older time); a
// stopped one has no count, but the one overflow a stop lets come; likewise timer B.
bool ym2151::valid_timers(const core &n) {
    const uint8_t mode = n.regs[0x14];
    const uint32_t period_b = timer_b_period_of(n);
    const bool a =
        (mode & 1) ? !n.timer_a_stop && !n.timer_a_flags &&
                         ((n.timer_a_period >= 1 && n.timer_a_period <= 1024 && n.timer_a_left <= n.timer_a_period) ||
                          ((n.timer_rearm & 1) && n.timer_a_left == timer_unknown))
                   // the older forms' stop waits for the host's timer at its older time
                   : (n.timer_a_left == (n.timer_a_stop ? 0 : timer_unknown) ||
                      (n.timer_a_stop && (n.timer_rearm & 1) && n.timer_a_left == timer_unknown)) &&
                         n.timer_a_flags <= 2;
    const bool b = (mode & 2) ? !n.timer_b_stop && (n.timer_b_left < period_b + 16 ||
                                                    ((n.timer_rearm & 2) && n.timer_b_left == timer_unknown))
                              : n.timer_b_left == timer_unknown || (n.timer_b_stop && n.timer_b_left == 0);
    return a && b && n.timer_a_stop <= 1 && n.timer_a_owed <= 2 && n.timer_b_stop <= 1 && n.timer_rearm <= 3 &&
           ((n.timer_rearm & 1) == 0 || (mode & 1) || n.timer_a_stop) && ((n.timer_rearm & 2) == 0 || (mode & 2));
}

bool ym2151::host_timer_runs(uint32_t index) const {
    if (index == 0) return (s.regs[0x14] & 1) || s.timer_a_flags || (s.timer_rearm & 1);
    return (s.regs[0x14] & 2) || s.timer_b_stop || (s.timer_rearm & 2);
}

bool ym2151::restore(const std::vector<uint8_t> &v) {
    blob_in in{v};
    core n{};
    bool read = false;
    const uint32_t tag = in.get<uint32_t>();
    switch (tag) {
    case blob_magic: read = read_opm7(in, n); break;
    case blob_magic_opm6: read = read_opm6(in, n); break;
    case blob_magic_opm5: read = read_opm5(in, n); break;
    case blob_magic_opm4: read = read_opm4(in, n); break;
    case blob_magic_opm3: read = read_opm3(in, n); break;
    case blob_magic_opm2: read = read_opm2(in, n); break;
    case blob_magic_opm1: read = read_opm1(in, n); break;
    default: return false;
    }
    if (tag != blob_magic) older_form_defaults(n);
    if (!read || in.pos != v.size() || !valid_record(n)) return false;
    s = n;
    for (auto &ch : s.channels)
        for (const auto &op : ch.op) {
            // A CSM key held drops in the samples the word still runs for.
            if (op.key & 2) s.csm_keys |= 4;
            ch.to_max |= (op.eg_flags & eg_to_max) != 0;
        }
    decode_all(s);
    return true;
}

} // namespace opm
