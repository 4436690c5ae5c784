// Stand-ins for the picture path, font, menu, bindings and display functions until
// their real definitions land; that change deletes this file. They are weak so the
// real ones win even while both exist.
#include <cstdarg>
#include <cstring>

#include "frontend/fe_api.h"
#include "frontend/fe_ui.h"

#define FE_WEAK __attribute__((weak))

FE_WEAK void fe_fetch_picture()
{
    // With no adapter, callback or picture buffer this does nothing, so the buffer keeps its last
    // contents.
    if (g_fe.adapter && g_fe.adapter->video_frame_32 && g_fe.picture)
        g_fe.adapter->video_frame_32(g_fe.picture);
}

FE_WEAK void fe_upload_picture()
{
    if (!g_fe.game_texture || !g_fe.picture || !g_fe.display_picture)
        return;
    size_t n = size_t(g_fe.adapter->width) * g_fe.adapter->height;
    // The OR fills the top byte of each pixel, so 0x00123456 becomes 0xff123456; the result goes
    // to a second buffer and the source picture stays as it was.
    for (size_t i = 0; i < n; i++)
        g_fe.display_picture[i] = 0xff000000u | g_fe.picture[i];
    // The pitch is in bytes at four per pixel: a width of 320 gives 1280.
    SDL_UpdateTexture(g_fe.game_texture, nullptr, g_fe.display_picture, int(g_fe.adapter->width * 4));
}

FE_WEAK void fe_picture_shutdown()
{
    // Holds the addresses of the fields so that the loop can null them; a repeated call then
    // destroys nothing twice.
    SDL_Texture **textures[] = {&g_fe.scanline_texture, &g_fe.mask_texture, &g_fe.glow_texture};
    for (SDL_Texture **t : textures) {
        if (*t)
            SDL_DestroyTexture(*t);
        *t = nullptr;
    }
}

FE_WEAK bool fe_font_create(SDL_Renderer *) { return false; }
FE_WEAK void fe_font_destroy() {}

FE_WEAK void fe_open_menu(int page)
{
    g_fe.menu_open = 1;
    // Opening starts a new stack with this page at its bottom, whatever was stacked before.
    g_fe.page_depth = 1;
    g_fe.pages[0] = page;
    g_fe.page_opened_at = fe_now();
    g_fe.highlight_y = -1;
    fe_release_inputs();
    fe_audio_flush();
    // Stays paused until fe_close_menu resumes it.
    if (g_fe.audio_device)
        SDL_PauseAudioDevice(g_fe.audio_device, 1);
}

FE_WEAK void fe_close_menu()
{
    g_fe.menu_open = 0;
    g_fe.page_depth = 0;
    g_fe.hold_inputs = 1;
    fe_release_inputs();
    // Pacing starts afresh from now, so the time spent in the menu is not counted as elapsed.
    g_fe.pace_acc_ms = 0;
    g_fe.last_pass_time = fe_now();
    if (g_fe.audio_device)
        SDL_PauseAudioDevice(g_fe.audio_device, 0);
}

FE_WEAK void fe_confirm(int type, int value, const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    // Text too long for the buffer is cut and still terminated.
    vsnprintf(g_fe.dialog_text, sizeof g_fe.dialog_text, fmt, ap);
    va_end(ap);
    g_fe.dialog_type = type;
    g_fe.dialog_value = value;
    g_fe.page_selection[14] = 1;
    // From depth 1 this stores 14 in pages[1] and makes the depth 2; a full stack is left
    // unchanged.
    if (g_fe.page_depth < fe_page_stack_max)
        g_fe.pages[g_fe.page_depth++] = 14;
    g_fe.page_opened_at = fe_now();
    g_fe.highlight_y = -1;
}

FE_WEAK void fe_menu_stick_nav() {}
FE_WEAK void fe_menu_event(const SDL_Event *) {}
FE_WEAK void fe_capture_event(const SDL_Event *) {}

FE_WEAK bool fe_binding_pressed(const fe_binding *b, int, const uint8_t *keys)
{
    // The range check comes before the lookup, so a negative key never indexes the array.
    if (keys && b->key >= 0 && b->key < 512 && keys[b->key])
        return true;
    if (keys && b->alt_key >= 0 && b->alt_key < 512 && keys[b->alt_key])
        return true;
    if (b->button < 0 || b->button >= 100)
        return false;
    // The player argument is unnamed and unused: a press on any connected controller counts.
    for (int i = 0; i < g_fe.controller_count; i++)
        if (g_fe.controllers[i] &&
            SDL_GameControllerGetButton(g_fe.controllers[i], SDL_GameControllerButton(b->button)))
            return true;
    return false;
}

FE_WEAK bool fe_menu_combo_pressed() { return false; }
FE_WEAK void fe_hotkey_event(const SDL_Event *) {}

FE_WEAK void fe_render()
{
    if (g_fe.renderer) {
        SDL_SetRenderDrawColor(g_fe.renderer, 0, 0, 0, 255);
        SDL_RenderClear(g_fe.renderer);
        // The null rectangles stretch the whole texture over the whole target, covering the black.
        if (g_fe.game_texture)
            SDL_RenderCopy(g_fe.renderer, g_fe.game_texture, nullptr, nullptr);
        SDL_RenderPresent(g_fe.renderer);
    }
    // Counts the call even when there is no renderer.
    g_fe.rate_presents++;
}
