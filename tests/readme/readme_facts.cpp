// The program's default keys as it names them, for the README test: one
// tab-separated line per input row ("input", key, label, key, alternate key,
// controller) and per hotkey ("hotkey", key, label, key, alternate key).
#include <cstdio>

#include "board/adapter.h"
#include "frontend/fe_api.h"
#include "frontend/fe_screen.h"

namespace {

const char *key_name(int scancode) {
    if (scancode < 0) return "-";
    const char *n = SDL_GetScancodeName(static_cast<SDL_Scancode>(scancode));
    return n && *n ? n : "?";
}

} // namespace

int main() {
    krv::adapter_build_descriptors();
    const fe_adapter &a = krv::g_adapters[0];
    for (uint32_t i = 0; i < a.input_count; i++) {
        const fe_input_def &d = a.inputs[i];
        char button[48];
        fe_binding_name(d.default_button, button);
        std::printf("input\t%s\t%s\t%s\t%s\t%s\n", d.key, d.label, key_name(d.default_key), key_name(d.default_alt_key),
                    button);
    }
    for (const fe_hotkey_def &h : fe_hotkey_defs)
        std::printf("hotkey\t%s\t%s\t%s\t%s\n", h.key, h.label, key_name(h.default_key), key_name(h.default_alt_key));
    return 0;
}
