// The YM2151 engine: tables built at start-up, register decoding, the
// per-sample synthesis loop, timers, status and the state blob.
#include "opm/opm.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace opm {

namespace {

constexpr uint32_t fnum_per_octave = 768; // 12 semitones of 64 KF steps
constexpr uint32_t fnum_limit = 8 * fnum_per_octave;
constexpr uint32_t env_max = 1023;
constexpr uint32_t blob_magic = 0x324d504f; // "OPM2"
// The blob of the earlier LFO model (a 30-bit phase accumulator), which save
// states made before the chip's LFO clock still hold.
constexpr uint32_t blob_magic_accumulator = 0x314d504f; // "OPM1"
// The noise shift register's value at reset: the chip's first noise steps show it.
constexpr uint32_t noise_reset_value = 0x4;

// Chip step patterns of the envelope: which of eight consecutive steps move,
// for the four sub-rates, below and from rate 48 on.
constexpr uint8_t eg_pattern_low[4][8] = {
    {0, 1, 0, 1, 0, 1, 0, 1}, {0, 1, 0, 1, 1, 1, 0, 1}, {0, 1, 1, 1, 0, 1, 1, 1}, {0, 1, 1, 1, 1, 1, 1, 1}};
constexpr uint8_t eg_pattern_high[4][8] = {
    {1, 1, 1, 1, 1, 1, 1, 1}, {1, 1, 1, 2, 1, 1, 1, 2}, {1, 2, 1, 2, 1, 2, 1, 2}, {1, 2, 2, 2, 1, 2, 2, 2}};
// DT2 raises the pitch by these many KF steps (600, 781 and 950 cents).
constexpr uint16_t dt2_fnum[4] = {0, 384, 500, 608};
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
            for (int i = 0; i < 8; ++i)
                eg_inc[r][i] = group < 12   ? eg_pattern_low[r & 3][i]
                               : group < 15 ? uint8_t(eg_pattern_high[r & 3][i] << (group - 12))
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
// itself turns down.
inline uint32_t eg_tick_mask(const tables &t, const opm_operator &op) {
    uint32_t r = op.rate[op.state];
    return r == 0 ? ~0u : (1u << t.eg_shift[r]) - 1;
}

// One envelope step at a tick of the envelope counter; true when the level moved.
inline bool step_envelope(const tables &t, opm_operator &op, uint32_t eg_counter) {
    uint32_t r = op.rate[op.state];
    uint32_t shift = t.eg_shift[r];
    if (r == 0 || (eg_counter & ((1u << shift) - 1)) != 0) return false;
    uint32_t inc = t.eg_inc[r][(eg_counter >> shift) & 7];
    int32_t env = op.env;
    if (op.state == eg_attack) {
        env = r >= 62 ? 0 : env + ((~env * int32_t(inc)) >> 4);
        if (env <= 0) {
            env = 0;
            op.state = eg_decay1;
        }
    } else {
        env = std::min<int32_t>(env + int32_t(inc), env_max);
        if (op.state == eg_decay1 && env >= op.d1l) op.state = eg_decay2;
    }
    bool moved = env != op.env;
    op.env = uint16_t(env);
    return moved;
}

// Outputs zero and keeps its envelope until the next key-on: at full attenuation
// after the first decay or in release, where a step cannot move it. An attack
// or first decay at full attenuation can still change state, so it counts as
// playing.
inline bool op_silent(const opm_operator &op) {
    return op.env == env_max && (op.state == eg_decay2 || op.state == eg_release);
}

// Vibrato offset in KF steps; the pitch path adds it in steps that skip the unused
// note codes, which the linear frequency numbers do by themselves.
inline int32_t pm_of(int32_t lfo_pm, uint32_t pms) {
    const int32_t mag = int32_t((uint32_t(std::abs(lfo_pm)) << 2) >> pm_shift[pms]);
    return pms == 0 ? 0 : lfo_pm < 0 ? -mag : mag;
}

// One noise period moves the shift register on by 16 of its steps: new bits
// n ^ n+3 enter at the top, the old bit 16 drops to bit 0.
inline uint32_t noise_advance(uint32_t r) {
    uint32_t t = (r ^ (r >> 3)) & 0x3fff;
    t |= (((r >> 14) ^ t) & 3) << 14;
    return (r >> 16) | (t << 1);
}

// Base tick period in samples for an LFRQ value.
inline uint32_t lfo_period(uint8_t lfrq) { return 8u << (15 - (lfrq >> 4)); }

// The LFO's phase: the low byte of its register; the triangle steps the register by two.
inline uint32_t lfo_phase(uint32_t reg, uint32_t wave) { return (wave == 2 ? reg >> 1 : reg) & 255; }

// Undepthed AM and PM magnitude for a phase, by waveform.
inline uint32_t lfo_am_of(uint32_t p, uint32_t wave) {
    switch (wave) {
    case 1: return p < 128 ? 255 : 0;
    case 2: return p < 128 ? 255 - 2 * p : 2 * p - 256;
    default: // saw and noise
        return 255 - p;
    }
}

inline uint32_t lfo_pm_of(uint32_t p, uint32_t wave) {
    switch (wave) {
    case 1: return 128;
    case 2: return (p & 64) ? 255 - 2 * (p & 127) : 2 * (p & 63);
    default: // saw and noise fold the upper half
        return (p & 128) ? 255 - p : p;
    }
}

// AMS 1 to 3 add AM, 2 AM and 4 AM to the attenuation of the operators with their
// AM enable bit.
inline uint32_t tremolo(const opm_channel &ch, uint32_t lfo_am) { return ch.ams ? lfo_am << (ch.ams - 1) : 0; }

inline uint32_t clamped_attenuation(const opm_operator &op, uint32_t am) {
    return std::min(op.env + op.tl + (am & (0u - op.am_on)), env_max);
}

// Little-endian field packing for the state blob.
struct blob_out {
    std::vector<uint8_t> &v;
    template <typename T> void put(T x) {
        uint8_t b[sizeof(T)];
        std::memcpy(b, &x, sizeof(T));
        v.insert(v.end(), b, b + sizeof(T));
    }
};

struct blob_in {
    const std::vector<uint8_t> &v;
    size_t pos = 0;
    // Bytes missing at the end read as zero; the caller checks pos at the end.
    template <typename T> T get() {
        uint8_t b[sizeof(T)] = {};
        for (size_t i = 0; i < sizeof(T); ++i, ++pos) b[i] = pos < v.size() ? v[pos] : 0;
        T x;
        std::memcpy(&x, b, sizeof(T));
        return x;
    }
};

} // namespace

ym2151::ym2151(opm_interface &i) : intf(i) {
    tab();
    intf.engine = this;
    s.lfo_wait = lfo_period(0);
    s.noise_lfsr = noise_reset_value;
    decode_all();
}

void ym2151::reset() {
    bool had_irq = s.irq_state != 0;
    s = core{};
    s.lfo_wait = lfo_period(0);
    s.noise_lfsr = noise_reset_value;
    for (auto &ch : s.channels)
        for (auto &op : ch.op) {
            op.env = env_max;
            op.state = eg_release;
        }
    decode_all();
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
    if (s.address == 0x14)
        intf.sync_mode_write(data);
    else
        write_reg(s.address, data);
}

uint8_t ym2151::read(uint32_t) { return uint8_t(s.status | (intf.is_busy() ? 0x80 : 0)); }

void ym2151::key_on(opm_operator &op, uint8_t bit) {
    if (op.key == 0) {
        op.phase = 0;
        op.state = eg_attack;
        if (op.rate[eg_attack] >= 62) op.env = 0;
    }
    op.key |= bit;
}

void ym2151::key_off(opm_operator &op, uint8_t bit) {
    if (op.key != 0) {
        op.key &= uint8_t(~bit);
        if (op.key == 0) op.state = eg_release;
    }
}

void ym2151::write_reg(uint8_t index, uint8_t data) {
    s.regs[index] = data;
    if (index == 0x08) {
        opm_channel &ch = s.channels[data & 7];
        // Bits 3..6 key M1, C1, M2, C2; the operators sit in register order M1, M2, C1, C2.
        static constexpr uint8_t op_of_bit[4] = {0, 2, 1, 3};
        for (int b = 0; b < 4; ++b) {
            opm_operator &op = ch.op[op_of_bit[b]];
            if (data & (8 << b))
                key_on(op, 1);
            else
                key_off(op, 1);
        }
    } else if (index == 0x18) {
        // A new rate restarts the countdown to the next base tick.
        s.lfo_wait = lfo_period(data);
        s.lfo_due = 0;
    } else if (index == 0x19) {
        // The new depth reaches the latches at their next slots.
        (data & 0x80 ? s.pmd : s.amd) = data & 0x7f;
    } else if (index >= 0x20 && index < 0x40) {
        decode_channel(s.channels[index & 7], index & 7);
    } else if (index >= 0x40) {
        uint32_t slot = index & 0x1f;
        decode_operator(s.channels[slot & 7], slot & 7, slot >> 3);
    }
}

void ym2151::decode_all() {
    for (uint32_t c = 0; c < 8; ++c) decode_channel(s.channels[c], c);
}

void ym2151::decode_channel(opm_channel &ch, uint32_t c) {
    uint8_t rl = s.regs[0x20 + c], kc = s.regs[0x28 + c], kf = s.regs[0x30 + c], pa = s.regs[0x38 + c];
    ch.algorithm = rl & 7;
    ch.feedback = (rl >> 3) & 7;
    ch.left = (rl >> 6) & 1;
    ch.right = (rl >> 7) & 1;
    ch.pms = (pa >> 4) & 7;
    ch.ams = pa & 3;
    uint32_t note = kc & 15;
    uint32_t fnum = ((kc >> 4) & 7) * fnum_per_octave + (note - (note >> 2)) * 64 + (kf >> 2);
    ch.fnum = uint16_t(fnum);
    ch.kc5 = uint8_t((kc >> 2) & 31);
    for (uint32_t o = 0; o < 4; ++o) decode_operator(ch, c, o);
}

void ym2151::decode_operator(opm_channel &ch, uint32_t c, uint32_t o) {
    uint32_t slot = o * 8 + c;
    opm_operator &op = ch.op[o];
    uint8_t ks_ar = s.regs[0x80 + slot], am_d1r = s.regs[0xa0 + slot], dt2_d2r = s.regs[0xc0 + slot],
            d1l_rr = s.regs[0xe0 + slot];
    uint8_t dt1_mul = s.regs[0x40 + slot];
    op.dt1 = (dt1_mul >> 4) & 7;
    op.mul = dt1_mul & 15;
    op.dt2 = dt2_d2r >> 6;
    op.tl = uint16_t((s.regs[0x60 + slot] & 0x7f) << 3);
    uint32_t d1l = d1l_rr >> 4;
    op.d1l = uint16_t(d1l == 15 ? 31 << 5 : d1l << 5);
    op.am_on = am_d1r >> 7;
    uint32_t ks = ch.kc5 >> (3 - (ks_ar >> 6));
    auto eff = [ks](uint32_t base) { return uint8_t(base == 0 ? 0 : std::min<uint32_t>(63, base + ks)); };
    op.rate[eg_attack] = eff((ks_ar & 31) * 2);
    op.rate[eg_decay1] = eff((am_d1r & 31) * 2);
    op.rate[eg_decay2] = eff((dt2_d2r & 31) * 2);
    op.rate[eg_release] = eff((d1l_rr & 15) * 4 + 2);
    update_phase_incs(ch, pm_of(lfo_pm_signed(), ch.pms));
}

void ym2151::update_phase_incs(opm_channel &ch, int32_t pm) {
    const tables &t = tab();
    ch.pm_applied = int16_t(pm);
    for (auto &op : ch.op) {
        int32_t total = std::clamp<int32_t>(int32_t(ch.fnum) + dt2_fnum[op.dt2] + pm, 0, fnum_limit - 1);
        uint32_t oct = uint32_t(total) / fnum_per_octave, f = uint32_t(total) % fnum_per_octave;
        // In steps of the chip's 20-bit phase, which is the top of ours.
        int32_t step = int32_t((uint32_t(freq_numbers[f]) << oct) >> 2);
        int32_t dt = int32_t(t.dt1[op.dt1 & 3][ch.kc5]);
        step = std::max(step + ((op.dt1 & 4) ? -dt : dt), 0);
        uint32_t scaled = op.mul ? uint32_t(step) * op.mul : uint32_t(step) >> 1;
        op.inc = scaled << 12;
    }
}

// The pitch path reads the PM latch only while PMD is set; -0 acts as 0.
int32_t ym2151::lfo_pm_signed() const {
    const uint8_t pm = held_latches ? held_pm : s.lfo_pm;
    if (s.pmd == 0) return 0;
    return (pm & 0x80) ? -int32_t(pm & 0x7f) : int32_t(pm & 0x7f);
}

// Once per sample. A base tick falls due every lfo_period samples after the last
// LFRQ write and is taken at the next of the slots that come every 8 samples from
// reset. The AM latch follows 4 samples after its slot.
void ym2151::clock_lfo() {
    if (--s.lfo_wait == 0) {
        s.lfo_wait = lfo_period(s.regs[0x18]);
        s.lfo_due = 1;
    }
    const uint32_t at = s.lfo_presc;
    s.lfo_presc = uint8_t((at + 1) & 7);
    if (at == 0) {
        lfo_slot();
    } else if (at == 4) {
        const uint32_t wave = s.regs[0x1b] & 3;
        s.lfo_am = uint8_t((lfo_am_of(lfo_phase(s.lfo_reg, wave), wave) * s.amd) >> 7);
    }
}

// A slot: the base step and any extra step, and the PM latch, which takes the
// magnitude of the phase before the steps and the sign after the base step.
void ym2151::lfo_slot() {
    // The low nibble of LFRQ adds a step on these of each 16 base ticks: bit 3 on the
    // odd ticks, bit 2 on ticks 2, 6, 10 and 14, bit 1 on 4 and 12, bit 0 on tick 8.
    static constexpr uint8_t extra_bit[16] = {0, 8, 4, 8, 2, 8, 4, 8, 1, 8, 4, 8, 2, 8, 4, 8};
    const uint32_t wave = s.regs[0x1b] & 3;
    const uint32_t before = lfo_phase(s.lfo_reg, wave);
    bool stepped = false;
    if (s.regs[0x01] & 2) {
        // LFO reset: the register holds at 0 and due ticks are dropped.
        s.lfo_reg = 0;
        s.lfo_due = 0;
    } else if (s.lfo_due) {
        s.lfo_due = 0;
        s.lfo_ticks = (s.lfo_ticks + 1) & 15;
        lfo_advance(wave);
        stepped = true;
    }
    const uint32_t sign = lfo_phase(s.lfo_reg, wave) & 0x80;
    if (stepped && (s.regs[0x18] & extra_bit[s.lfo_ticks])) lfo_advance(wave);
    const uint32_t x = lfo_pm_of(before, wave), d = s.pmd;
    uint32_t mag = (x * d) >> 7;
    if (stepped && wave == 3) {
        // The noise copy lands while the multiply runs: PMD's bit 0 takes 0 or 255, by
        // the sign of the phase before the copy, in place of the magnitude.
        mag = (x * (d & ~1u) + ((before & 0x80) ? 255u : 0u) * (d & 1)) >> 7;
    }
    s.lfo_pm = uint8_t(sign | mag);
}

// One LFO step: saw and square count by one, the triangle by two, and the noise
// waveform copies the noise generator's shift register. From the middle of a slow
// noise period (the counter past 16) the copy's low three bits already hold the
// values of the next period.
void ym2151::lfo_advance(uint32_t wave) {
    if (wave != 3) {
        s.lfo_reg = uint16_t(s.lfo_reg + (wave == 2 ? 2 : 1));
        return;
    }
    uint32_t r = s.noise_lfsr & 0xffff;
    if (s.noise_count & 16) r = (r & ~7u) | (noise_advance(s.noise_lfsr) & 7u);
    s.lfo_reg = uint16_t(r);
}

void ym2151::step_noise() {
    // A 5-bit counter counts twice per sample; the generator steps when it reaches
    // 31 - NFRQ, whether or not channel 8 plays the noise.
    const uint32_t top = 31u - (s.regs[0x0f] & 31);
    for (int half = 0; half < 2; ++half) {
        if (s.noise_count != top) {
            s.noise_count = (s.noise_count + 1) & 31;
            continue;
        }
        s.noise_count = 0;
        s.noise_lfsr = noise_advance(s.noise_lfsr);
        s.noise_out = uint8_t(s.noise_lfsr & 1);
    }
}

void ym2151::csm_key(opm_channel &ch, bool on) {
    for (auto &op : ch.op) {
        if (on)
            key_on(op, 2);
        else
            key_off(op, 2);
    }
}

// The chip-wide values of each sample come first, then each channel runs through
// the whole chunk on its own: channels never read each other's state.
void ym2151::generate(frame *out, uint32_t count) {
    count = std::min(count, max_frames);
    if (count == 0) return;
    const bool csm = s.csm_pending != 0;
    if (csm) {
        for (auto &ch : s.channels) csm_key(ch, true);
        s.csm_pending = 0;
    }
    sample_globals g[max_frames];
    for (uint32_t n = 0; n < count; ++n) {
        clock_lfo();
        step_noise();
        sample_globals &gn = g[n];
        gn.events = 0;
        if (++s.eg_div >= 3) {
            s.eg_div = 0;
            ++s.eg_counter;
            gn.events = sample_globals::eg_tick;
        }
        gn.eg_counter = s.eg_counter;
        gn.lfo_am = held_latches ? held_am : s.lfo_am;
        gn.lfo_pm = int8_t(lfo_pm_signed());
        gn.noise = s.noise_out;
        if (n > 0 && (gn.lfo_am != g[n - 1].lfo_am || gn.lfo_pm != g[n - 1].lfo_pm))
            gn.events |= sample_globals::lfo_moved;
    }
    std::fill_n(out, count, frame{});
    for (uint32_t c = 0; c < 8; ++c) {
        if (!csm) {
            run_channel(c, g, count, out);
            continue;
        }
        // The CSM key is momentary: released after the first sample.
        run_channel(c, g, 1, out);
        csm_key(s.channels[c], false);
        run_channel(c, g + 1, count - 1, out + 1);
    }
    for (uint32_t n = 0; n < count; ++n) {
        out[n].left = std::clamp(out[n].left, -32768, 32767);
        out[n].right = std::clamp(out[n].right, -32768, 32767);
    }
}

void ym2151::run_channel(uint32_t c, const sample_globals *g, uint32_t count, frame *out) {
    opm_channel &ch = s.channels[c];
    if (count == 0) return;
    if (skip_silent && std::all_of(std::begin(ch.op), std::end(ch.op), op_silent)) {
        advance_silent(ch, g, count);
        return;
    }
    static constexpr decltype(&render_channel<0>) by_algorithm[8] = {
        render_channel<0>, render_channel<1>, render_channel<2>, render_channel<3>,
        render_channel<4>, render_channel<5>, render_channel<6>, render_channel<7>};
    by_algorithm[ch.algorithm](ch, c == 7 && (s.regs[0x0f] & 0x80), g, count, out);
}

bool ym2151::follow_vibrato(opm_channel &ch, int32_t lfo_pm) {
    int32_t pm = pm_of(lfo_pm, ch.pms);
    if (pm == ch.pm_applied) return false;
    update_phase_incs(ch, pm);
    return true;
}

// A silent channel outputs zeros, so the first operator's history fills with them;
// its phases run on, by a multiple of their steps while the vibrato holds still.
void ym2151::advance_silent(opm_channel &ch, const sample_globals *g, uint32_t count) {
    for (uint32_t n = 0, end; n < count; n = end) {
        end = count;
        if (ch.pms) {
            follow_vibrato(ch, g[n].lfo_pm);
            for (end = n + 1; end < count && g[end].lfo_pm == g[n].lfo_pm; ++end) {}
        }
        for (auto &op : ch.op) op.phase += op.inc * (end - n);
    }
    ch.fb[1] = count > 1 ? 0 : ch.fb[0];
    ch.fb[0] = 0;
}

// One channel through a chunk, its connection fixed by Alg. The attenuations and
// phase steps are worked out again only when an envelope tick or the LFO moves them.
template <uint32_t Alg>
void ym2151::render_channel(opm_channel &ch, bool noise, const sample_globals *g, uint32_t count, frame *out) {
    const tables &t = tab();
    // Working copies in register order M1, M2, C1, C2, which the output stores cannot alias.
    uint32_t phase[4], inc[4], att[4], tick_mask[4];
    auto load_incs = [&] {
        for (int i = 0; i < 4; ++i) inc[i] = ch.op[i].inc;
    };
    auto load_atts = [&](uint32_t lfo_am) {
        const uint32_t am = tremolo(ch, lfo_am);
        for (int i = 0; i < 4; ++i) att[i] = clamped_attenuation(ch.op[i], am);
    };
    const uint32_t pms = ch.pms;
    if (pms) follow_vibrato(ch, g[0].lfo_pm);
    for (int i = 0; i < 4; ++i) {
        phase[i] = ch.op[i].phase;
        tick_mask[i] = eg_tick_mask(t, ch.op[i]);
    }
    load_incs();
    load_atts(g[0].lfo_am);
    const int32_t fb_on = ch.feedback ? -1 : 0;
    const uint32_t fb_shift = 10u - ch.feedback;
    const int32_t left = -int32_t(ch.left), right = -int32_t(ch.right);
    int32_t fb0 = ch.fb[0], fb1 = ch.fb[1];
    for (uint32_t n = 0; n < count; ++n) {
        const sample_globals &gn = g[n];
        if (gn.events) {
            const bool lfo_moved = gn.events & sample_globals::lfo_moved;
            if (pms && lfo_moved && follow_vibrato(ch, gn.lfo_pm)) load_incs();
            bool levels_moved = lfo_moved;
            if (gn.events & sample_globals::eg_tick)
                for (int i = 0; i < 4; ++i)
                    if ((gn.eg_counter & tick_mask[i]) == 0) {
                        levels_moved |= step_envelope(t, ch.op[i], gn.eg_counter);
                        tick_mask[i] = eg_tick_mask(t, ch.op[i]);
                    }
            if (levels_moved) load_atts(gn.lfo_am);
        }
        auto op = [&](int i, int32_t mod) { return op_output(t, phase[i], mod, att[i]); };
        const int32_t o1 = op(0, ((fb0 + fb1) >> fb_shift) & fb_on);
        fb1 = fb0;
        fb0 = o1;
        auto last = [&](int32_t mod) {
            if (!noise) return op(3, mod);
            // Linear in the attenuation, a quarter of a sine's full scale at its loudest.
            int32_t mag = int32_t(((env_max - att[3]) & ~1u) << 1);
            return gn.noise ? mag : -mag;
        };
        int32_t sum; // operators by index: 1 is M2, 2 is C1
        switch (Alg) {
        case 0: sum = last(op(1, op(2, o1 >> 1) >> 1) >> 1); break;
        case 1: sum = last(op(1, (o1 + op(2, 0)) >> 1) >> 1); break;
        case 2: sum = last((o1 + op(1, op(2, 0) >> 1)) >> 1); break;
        case 3: sum = last((op(2, o1 >> 1) + op(1, 0)) >> 1); break;
        case 4: sum = op(2, o1 >> 1) + last(op(1, 0) >> 1); break;
        case 5: sum = op(2, o1 >> 1) + op(1, o1 >> 1) + last(o1 >> 1); break;
        case 6: sum = op(2, o1 >> 1) + op(1, 0) + last(0); break;
        default: sum = o1 + op(2, 0) + op(1, 0) + last(0); break;
        }
        for (int i = 0; i < 4; ++i) phase[i] += inc[i];
        out[n].left += sum & left;
        out[n].right += sum & right;
    }
    for (int i = 0; i < 4; ++i) ch.op[i].phase = phase[i];
    ch.fb[0] = fb0;
    ch.fb[1] = fb1;
}

uint32_t ym2151::attenuation(uint32_t channel, uint32_t op) const {
    const opm_channel &ch = s.channels[channel & 7];
    return clamped_attenuation(ch.op[op & 3], tremolo(ch, held_latches ? held_am : s.lfo_am));
}

void ym2151::start_timer(uint32_t index, bool load) {
    int32_t duration =
        index == 0 ? 64 * (1024 - ((s.regs[0x10] << 2) | (s.regs[0x11] & 3))) : 1024 * (256 - s.regs[0x12]);
    if (index == 1 && load) {
        // Timer B counts the wraps of a divide-by-16 sample counter that runs from reset, so
        // its first count comes at the next sample that is a multiple of 16. The envelope
        // counters hold the samples made since reset: 3 * eg_counter + eg_div, exact modulo 16.
        uint32_t phase = (3u * s.eg_counter + s.eg_div) & 15;
        duration += 64 * int32_t((16 - phase) & 15) - 1024;
    }
    intf.set_timer(index, duration);
}

void ym2151::engine_mode_write(uint8_t data) {
    uint8_t old = s.regs[0x14];
    s.regs[0x14] = data;
    s.status &= uint8_t(~((data >> 4) & 3)); // flag resets
    for (uint32_t i = 0; i < 2; ++i) {
        uint8_t bit = uint8_t(1u << i);
        if ((data & bit) && !(old & bit)) {
            start_timer(i, true);
            // In CSM mode the load keys the operators on, as every reload after it does.
            if (i == 0 && (data & 0x80)) s.csm_pending = 1;
        } else if (!(data & bit) && (old & bit))
            intf.set_timer(i, -1);
    }
    intf.sync_check_interrupts();
}

void ym2151::engine_timer_expired(uint32_t index) {
    index &= 1;
    uint8_t mode = s.regs[0x14];
    if (!(mode & (1u << index))) return;
    if (mode & (4u << index)) s.status |= uint8_t(1u << index);
    if (index == 0 && (mode & 0x80)) s.csm_pending = 1;
    start_timer(index, false);
    intf.sync_check_interrupts();
}

void ym2151::engine_check_interrupts() {
    uint8_t irq = (s.status & 3) ? 1 : 0;
    if (irq != s.irq_state) {
        s.irq_state = irq;
        intf.update_irq(irq != 0);
    }
}

void ym2151::save(std::vector<uint8_t> &v) const {
    blob_out o{v};
    o.put(blob_magic);
    for (uint8_t r : s.regs) o.put(r);
    o.put(s.address);
    o.put(s.status);
    o.put(s.irq_state);
    o.put(s.csm_pending);
    o.put(s.lfo_wait);
    o.put(s.lfo_reg);
    o.put(s.lfo_presc);
    o.put(s.lfo_due);
    o.put(s.lfo_ticks);
    o.put(s.lfo_am);
    o.put(s.lfo_pm);
    o.put(s.amd);
    o.put(s.pmd);
    o.put(s.noise_lfsr);
    o.put(s.noise_count);
    o.put(s.noise_out);
    o.put(s.eg_div);
    o.put(s.eg_counter);
    for (const auto &ch : s.channels) {
        o.put(ch.fb[0]);
        o.put(ch.fb[1]);
        for (const auto &op : ch.op) {
            o.put(op.phase);
            o.put(op.env);
            o.put(op.state);
            o.put(op.key);
        }
    }
}

bool ym2151::restore(const std::vector<uint8_t> &v) {
    blob_in in{v};
    core n{};
    const uint32_t magic = in.get<uint32_t>();
    if (magic != blob_magic && magic != blob_magic_accumulator) return false;
    for (uint8_t &r : n.regs) r = in.get<uint8_t>();
    n.address = in.get<uint8_t>();
    n.status = in.get<uint8_t>();
    n.irq_state = in.get<uint8_t>();
    n.csm_pending = in.get<uint8_t>();
    bool old_lfo_ok = true;
    if (magic == blob_magic) {
        n.lfo_wait = in.get<uint32_t>();
        n.lfo_reg = in.get<uint16_t>();
        n.lfo_presc = in.get<uint8_t>();
        n.lfo_due = in.get<uint8_t>();
        n.lfo_ticks = in.get<uint8_t>();
        n.lfo_am = in.get<uint8_t>();
        n.lfo_pm = in.get<uint8_t>();
    } else {
        // The earlier model kept the phase and the last noise copy: the phase
        // carries over and the chip's clock starts afresh from it.
        old_lfo_ok = in.get<uint32_t>() < (1u << 30);
        const uint8_t step = in.get<uint8_t>(), noise = in.get<uint8_t>();
        const uint32_t wave = n.regs[0x1b] & 3;
        n.lfo_reg = uint16_t(wave == 3 ? noise : wave == 2 ? step << 1 : step);
        n.lfo_wait = lfo_period(n.regs[0x18]);
    }
    n.amd = in.get<uint8_t>();
    n.pmd = in.get<uint8_t>();
    if (magic == blob_magic_accumulator) {
        const uint32_t wave = n.regs[0x1b] & 3, p = lfo_phase(n.lfo_reg, wave);
        n.lfo_am = uint8_t((lfo_am_of(p, wave) * n.amd) >> 7);
        n.lfo_pm = uint8_t((p & 0x80) | ((lfo_pm_of(p, wave) * n.pmd) >> 7));
    }
    n.noise_lfsr = in.get<uint32_t>();
    n.noise_count = in.get<uint32_t>();
    n.noise_out = in.get<uint8_t>();
    n.eg_div = in.get<uint8_t>();
    n.eg_counter = in.get<uint32_t>();
    bool ok = old_lfo_ok && n.status <= 3 && n.irq_state <= 1 && n.csm_pending <= 1 && n.lfo_wait >= 1 &&
              n.lfo_wait <= lfo_period(0) && n.lfo_presc < 8 && n.lfo_due <= 1 && n.lfo_ticks < 16 && n.lfo_am <= 253 &&
              n.amd <= 127 && n.pmd <= 127 && n.noise_lfsr < (1u << 17) && n.noise_count < 32 && n.noise_out <= 1 &&
              n.eg_div < 3;
    for (auto &ch : n.channels) {
        ch.fb[0] = in.get<int32_t>();
        ch.fb[1] = in.get<int32_t>();
        ok = ok && std::abs(ch.fb[0]) <= 8191 && std::abs(ch.fb[1]) <= 8191;
        for (auto &op : ch.op) {
            op.phase = in.get<uint32_t>();
            op.env = in.get<uint16_t>();
            op.state = in.get<uint8_t>();
            op.key = in.get<uint8_t>();
            ok = ok && op.env <= env_max && op.state < eg_state_count && op.key <= 3;
        }
    }
    // A blob cut short is not one the engine wrote.
    if (!ok || in.pos > v.size()) return false;
    s = n;
    decode_all();
    return true;
}

} // namespace opm
