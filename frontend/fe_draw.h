// Drawing primitives of the frontend: fills, rounded rectangles, gradients and
// text from the embedded font atlas. Colours are 0xAABBGGRR.
#pragma once

#include <SDL.h>

#include <cstdint>

constexpr uint32_t fe_rgba(int r, int g, int b, int a = 255) {
    return static_cast<uint32_t>(r & 255) | static_cast<uint32_t>(g & 255) << 8 | static_cast<uint32_t>(b & 255) << 16 |
           static_cast<uint32_t>(a & 255) << 24;
}

bool fe_font_create(SDL_Renderer *renderer);
void fe_font_destroy();

void fe_fill_rect(SDL_Renderer *renderer, int x, int y, int w, int h, uint32_t colour);
void fe_fill_rounded_rect(SDL_Renderer *renderer, int x, int y, int w, int h, int radius, uint32_t colour);
// Only rows from..to (relative to y) of that rounded rectangle: a bar along
// its top or bottom edge that follows the rounded corners.
void fe_fill_rounded_rows(SDL_Renderer *renderer, int x, int y, int w, int h, int radius, int from, int to,
                          uint32_t colour);
void fe_fill_gradient(SDL_Renderer *renderer, int x, int y, int w, int h, uint32_t top, uint32_t bottom);

// Decodes one character at *p (advancing it); returns the glyph record index,
// the fallback "?" for anything outside the glyph set.
int fe_next_glyph(const char *&p);

// Sees every text drawn with the box its ink covers; the layout tests use
// it to find texts drawn over one another.
using fe_text_observer = void (*)(const char *text, const SDL_Rect &ink);
void fe_observe_text(fe_text_observer observer);

int fe_text_width(const char *text, int size);
int fe_line_height(int size);
// align 0 left, 1 centred, 2 right; returns the text width, 0 without atlas.
int fe_draw_text(SDL_Renderer *renderer, const char *text, int x, int y, int size, uint32_t colour, int align);
