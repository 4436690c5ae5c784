// Placement, colour-table and CRT-pattern formulas of the picture path.
#include "frontend/fe_picture_math.h"

#include <algorithm>
#include <cmath>

fe_pic_rect fe_fitted_box(int x, int y, int w, int h, double aspect, int rotation) {
    int rw, rh;
    if ((rotation & 1) == 0) {
        rh = static_cast<int>(w / aspect);
        rw = w;
        if (h < rh) {
            rh = h;
            rw = static_cast<int>(h * aspect);
        }
    } else {
        rw = static_cast<int>(w / (1.0 / aspect));
        rh = w;
        if (h < rw) {
            rw = h;
            rh = static_cast<int>(h * (1.0 / aspect));
        }
    }
    return {x + w / 2 - rw / 2, y + h / 2 - rh / 2, rw, rh};
}

fe_pic_rect fe_picture_rect(int avail_w, int avail_h, int pic_w, int pic_h, double aspect,
                            int rotation, int scale_mode, bool square) {
    bool odd = (rotation & 1) != 0;
    int lim_h = odd ? avail_w : avail_h;
    int lim_w = odd ? avail_h : avail_w;
    int width, height;
    if (scale_mode == 0) {
        height = lim_h;
        width = static_cast<int>(lim_h * aspect + 0.5);
        if (lim_w < width) {
            width = lim_w;
            height = static_cast<int>(lim_w / aspect + 0.5);
        }
    } else {
        int q = pic_h > 0 ? lim_h / pic_h : 0;
        auto size_at = [&](int k, int& w_out, int& h_out) {
            h_out = pic_h * k;
            w_out = square ? pic_w * k : static_cast<int>(pic_h * k * aspect + 0.5);
        };
        int k = std::max(q, 1);
        size_at(k, width, height);
        if ((height > lim_h || width > lim_w) && q > 1) {
            k = 1;
            for (int t = q - 1; t >= 1; --t) {
                int tw, th;
                size_at(t, tw, th);
                if (th <= lim_h && tw <= lim_w) {
                    k = t;
                    break;
                }
            }
            size_at(k, width, height);
        }
    }
    return {(avail_w - width) / 2, (avail_h - height) / 2, width, height};
}

double fe_picture_aspect(double adapter_aspect, int pic_w, int pic_h, int aspect_mode) {
    if (aspect_mode == 1 && pic_h > 0) return static_cast<double>(pic_w) / pic_h;
    return adapter_aspect;
}

void fe_build_picture_lut(uint8_t table[256], int brightness, int gamma) {
    double b = brightness / 100.0;
    double inv_g = 1.0 / (gamma / 100.0);
    for (int i = 0; i < 256; ++i) {
        double v = b * std::pow(i / 255.0, inv_g);
        table[i] = v > 1.0 ? 255 : static_cast<uint8_t>(static_cast<int>(v * 255.0 + 0.5));
    }
}

uint32_t fe_mask_pixel(int mask, int x, int y, int d) {
    auto pack = [](int r, int g, int b) {
        return 0xFF000000u | static_cast<uint32_t>(r) << 16 | static_cast<uint32_t>(g) << 8 |
               static_cast<uint32_t>(b);
    };
    auto triad = [&](int c, int& r, int& g, int& b) {
        r = c == 0 ? 255 : d;
        g = c == 1 ? 255 : d;
        b = c == 2 ? 255 : d;
    };
    int r, g, b;
    switch (mask) {
    case 2:
        triad((x + (y & 2)) % 3, r, g, b);
        if (y & 1) {
            r = r * 9 / 10;
            g = g * 9 / 10;
            b = b * 9 / 10;
        }
        break;
    case 3: {
        int phase = y & 3;
        bool dark = (phase == 1 && ((x / 3) & 1)) || (phase == 3 && !((x / 3) & 1));
        if (dark)
            r = g = b = d;
        else
            triad(x % 3, r, g, b);
        break;
    }
    default:
        triad(x % 3, r, g, b);
        break;
    }
    return pack(r, g, b);
}
