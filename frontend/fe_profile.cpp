// Game profiles: the small JSON reader, applying a profile and the feature flags.
#include <cctype>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "frontend/fe_api.h"

static const char *const g_feature_names[fe_feature_count] = {
    "save_states", "rewind", "nvram", "input_movies", "gadgets", "input_display", "screenshots", "widescreen"};

const char *fe_feature_name(int index)
{
    return (index >= 0 && index < fe_feature_count) ? g_feature_names[index] : "?";
}

namespace {
int fail(fe_json_cursor &c, const char *msg)
{
    if (!c.failed) {
        c.failed = 1;
        fe_copy(c.error, sizeof c.error, msg);
    }
    return 0;
}

void ws(fe_json_cursor &c)
{
    while (c.position < c.end && std::isspace(static_cast<unsigned char>(*c.position)))
        c.position++;
}

bool peek(fe_json_cursor &c, char ch)
{
    ws(c);
    return c.position < c.end && *c.position == ch;
}

bool eat(fe_json_cursor &c, char ch)
{
    if (!peek(c, ch))
        return false;
    c.position++;
    return true;
}

bool literal(fe_json_cursor &c, const char *word)
{
    size_t n = std::strlen(word);
    if (size_t(c.end - c.position) < n || std::memcmp(c.position, word, n) != 0)
        return false;
    c.position += n;
    return true;
}

// A number as strtod reads it, however long its text. A value too large for a
// double stays infinite so that the range checks refuse it; other non-finite
// values, and for ints values outside the int range, are refused here.
bool number(fe_json_cursor &c, double *out, bool as_int)
{
    ws(c);
    size_t n = 0;
    while (c.position + n < c.end && !std::isspace(static_cast<unsigned char>(c.position[n])) &&
           !std::strchr(",:[]{}\"", c.position[n]))
        n++;
    char small[64];
    char *buf = n < sizeof small ? small : static_cast<char *>(std::malloc(n + 1));
    if (!buf)
        return fail(c, "expected a number");
    std::memcpy(buf, c.position, n);
    buf[n] = 0;
    char *stop = nullptr;
    errno = 0;
    double v = std::strtod(buf, &stop);
    bool overflow = errno == ERANGE && std::isinf(v);
    size_t used = size_t(stop - buf);
    if (buf != small)
        std::free(buf);
    if (used == 0 || (!std::isfinite(v) && (as_int || !overflow)) ||
        (as_int && (v < double(INT_MIN) || v > double(INT_MAX))))
        return fail(c, "expected a number");
    c.position += used;
    *out = v;
    return true;
}

bool int_number(fe_json_cursor &c, int *out)
{
    double v;
    if (!number(c, &v, true))
        return false;
    *out = int(v);
    return true;
}

bool string_into(fe_json_cursor &c, char *buf, size_t cap)
{
    if (!eat(c, '"'))
        return fail(c, "expected a string");
    return c.read_string(buf, cap) != 0;
}

// true 1, false 0, null -1.
bool tristate(fe_json_cursor &c, int *out)
{
    ws(c);
    if (literal(c, "true"))
        *out = 1;
    else if (literal(c, "false"))
        *out = 0;
    else if (literal(c, "null"))
        *out = -1;
    else
        return fail(c, "expected true or false");
    return true;
}

// Reads an object's members, handing each key to fn (which reads the value).
template <typename F> bool object(fe_json_cursor &c, F fn)
{
    if (!eat(c, '{'))
        return fail(c, "expected an object");
    if (eat(c, '}'))
        return true;
    for (;;) {
        char key[64];
        if (!string_into(c, key, sizeof key))
            return false;
        if (!eat(c, ':'))
            return fail(c, "expected ':'");
        if (!fn(key))
            return false;
        if (eat(c, ','))
            continue;
        if (eat(c, '}'))
            return true;
        return fail(c, "expected ',' or '}'");
    }
}

bool display_member(fe_json_cursor &c, fe_profile *p, const char *key)
{
    if (std::strcmp(key, "aspect") == 0) {
        if (peek(c, '"')) {
            char text[64];
            c.position++;
            if (!c.read_string(text, sizeof text))
                return false;
            double a = 0, b = 0;
            if (std::sscanf(text, "%lf:%lf", &a, &b) != 2 || !(a > 0) || !(b > 0))
                return fail(c, "display.aspect must look like \"4:3\"");
            p->aspect = a / b;
            return true;
        }
        return number(c, &p->aspect, false);
    }
    if (std::strcmp(key, "rotation") == 0)
        return int_number(c, &p->rotation);
    if (std::strcmp(key, "integer_scale") == 0)
        return tristate(c, &p->integer_scale);
    return c.skip_value(1);
}

bool member(fe_json_cursor &c, fe_profile *p, const char *key)
{
    struct text_field {
        const char *key;
        char *dst;
        size_t cap;
    };
    const text_field texts[] = {
        {"id", p->id, sizeof p->id},
        {"title", p->title, sizeof p->title},
        {"subtitle", p->subtitle, sizeof p->subtitle},
        {"manufacturer", p->manufacturer, sizeof p->manufacturer},
        {"rom_hint", p->rom_hint, sizeof p->rom_hint},
    };
    for (const text_field &t : texts)
        if (std::strcmp(key, t.key) == 0)
            return string_into(c, t.dst, t.cap);
    if (std::strcmp(key, "year") == 0) {
        if (peek(c, '"')) {
            c.position++;
            return c.read_string(p->year, sizeof p->year) != 0;
        }
        int y;
        if (!int_number(c, &y))
            return false;
        std::snprintf(p->year, sizeof p->year, "%d", y);
        return true;
    }
    if (std::strcmp(key, "players") == 0)
        return int_number(c, &p->players);
    if (std::strcmp(key, "display") == 0)
        return object(c, [&](const char *k) { return display_member(c, p, k); });
    if (std::strcmp(key, "features") == 0)
        return object(c, [&](const char *k) {
            for (int i = 0; i < fe_feature_count; i++)
                if (std::strcmp(k, g_feature_names[i]) == 0)
                    return tristate(c, &p->features[i]);
            return c.skip_value(1) != 0;
        });
    if (std::strcmp(key, "theme") == 0)
        return object(c, [&](const char *k) {
            if (std::strcmp(k, "accent") == 0)
                return string_into(c, p->accent, sizeof p->accent);
            return c.skip_value(1) != 0;
        });
    return c.skip_value(0);
}

void profile_clear(fe_profile *p)
{
    std::memset(p, 0, sizeof *p);
    p->rotation = -1;
    p->integer_scale = -1;
    for (int &f : p->features)
        f = -1;
}
} // namespace

int fe_json_cursor::read_string(char *buffer, size_t capacity)
{
    size_t len = 0;
    auto put = [&](char ch) {
        if (buffer && len + 1 < capacity)
            buffer[len++] = ch;
    };
    for (;;) {
        if (position >= end) {
            if (buffer && capacity)
                buffer[len] = 0;
            return fail(*this, "unterminated string");
        }
        char ch = *position++;
        if (ch == '"')
            break;
        if (ch != '\\') {
            put(ch);
            continue;
        }
        if (position >= end)
            continue; // reported as unterminated on the next turn
        char e = *position++;
        if (e == 'n')
            put('\n');
        else if (e == 't')
            put('\t');
        else if (e == 'r')
            put('\r');
        else if (e == 'u') {
            unsigned code = 0;
            for (int i = 0; i < 4 && position < end && std::isalnum(static_cast<unsigned char>(*position)); i++) {
                char h = char(std::tolower(static_cast<unsigned char>(*position++)));
                code = code * 16 + unsigned(std::isdigit(static_cast<unsigned char>(h)) ? h - '0' : h - 'a' + 10);
            }
            put(code < 128 ? char(code) : '?');
        } else
            put(e);
    }
    if (buffer && capacity)
        buffer[len] = 0;
    return 1;
}

int fe_json_cursor::skip_value(int depth)
{
    ws(*this);
    if (position >= end)
        return fail(*this, "unexpected end");
    char ch = *position;
    if (ch == '"') {
        position++;
        return read_string(nullptr, 0);
    }
    if (ch == '{' || ch == '[') {
        char close = ch == '{' ? '}' : ']';
        position++;
        if (eat(*this, close))
            return 1;
        for (;;) {
            if (ch == '{') {
                if (!eat(*this, '"'))
                    return fail(*this, "expected a string");
                if (!read_string(nullptr, 0))
                    return 0;
                if (!eat(*this, ':'))
                    return fail(*this, "expected ':'");
            }
            if (depth >= 32)
                return fail(*this, "nesting too deep");
            if (!skip_value(depth + 1))
                return 0;
            if (eat(*this, ','))
                continue;
            if (eat(*this, close))
                return 1;
            return fail(*this, "expected ',' or a closing bracket");
        }
    }
    if (literal(*this, "true") || literal(*this, "false") || literal(*this, "null"))
        return 1;
    double v;
    return number(*this, &v, false) ? 1 : 0;
}

int fe_profile_parse(fe_profile *p, const char *text, size_t length)
{
    profile_clear(p);
    fe_json_cursor c{text, text + length, 0, ""};
    bool ok = object(c, [&](const char *k) { return member(c, p, k); });
    if (ok) {
        ws(c);
        if (c.position != c.end)
            ok = fail(c, "trailing data after the profile object");
    }
    if (!ok) {
        int line = 1;
        for (const char *q = text; q < c.position && q < c.end; q++)
            line += *q == '\n';
        char err[256];
        std::snprintf(err, sizeof err, "line %d: %s", line, c.error);
        profile_clear(p);
        fe_copy(p->error, sizeof p->error, err);
        return 0;
    }
    const char *late = nullptr;
    if (p->players > 8)
        late = "players must be 1-8";
    else if (p->aspect < 0 || p->aspect > 4)
        late = "display.aspect is out of range";
    if (late) {
        profile_clear(p);
        fe_copy(p->error, sizeof p->error, late);
        return 0;
    }
    p->loaded = 1;
    return 1;
}

int fe_profile_load_file(fe_profile *p, const char *path)
{
    size_t size = 0;
    char why[120] = "";
    uint8_t *data = fe_read_file(path, &size, fe_profile_max_bytes, why, sizeof why);
    if (!data) {
        profile_clear(p);
        std::snprintf(p->error, sizeof p->error, "cannot read %s: %s", path, why);
        return 0;
    }
    int ok = fe_profile_parse(p, reinterpret_cast<const char *>(data), size);
    std::free(data);
    if (ok)
        fe_copy(p->path, sizeof p->path, path);
    return ok;
}

void fe_compute_features()
{
    const fe_adapter *a = g_fe.adapter;
    bool states = a->save_state && a->load_state && a->state_compatible;
    const bool supported[fe_feature_count] = {
        states, states, a->nvram_save && a->nvram_load, states, true, true, true, false};
    g_fe.feature_summary[0] = 0;
    size_t len = 0;
    for (int i = 0; i < fe_feature_count; i++) {
        int req = g_fe.profile.loaded ? g_fe.profile.features[i] : -1;
        int flag;
        const char *state;
        if (supported[i]) {
            flag = req != 0;
            state = flag ? "on" : "off";
        } else {
            flag = 0;
            state = req == 1 ? "unsupported" : "n/a";
        }
        g_fe.features[i] = flag;
        const char *req_text = req == 1 ? "yes" : (req == 0 ? "no" : "-");
        fe_log("feature %-14s requested=%s supported=%s -> %s", g_feature_names[i], req_text,
               supported[i] ? "yes" : "no", state);
        if (len <= 359) {
            int n = std::snprintf(g_fe.feature_summary + len, sizeof g_fe.feature_summary - len, "%s%s: %s",
                                  i ? ",  " : "", g_feature_names[i], state);
            if (n > 0)
                len += size_t(n);
            if (len >= sizeof g_fe.feature_summary)
                len = sizeof g_fe.feature_summary - 1;
        }
    }
}

static bool unsafe_rom_hint(const char *hint)
{
    return std::strchr(hint, '/') || std::strchr(hint, '\\') || std::strstr(hint, "..");
}

void fe_profile_apply(const char *profile_path)
{
    fe_adapter &a = g_fe.adapter_copy;
    fe_profile &p = g_fe.profile;
    const char *pid = a.profile_id ? a.profile_id : a.id;
    char name[128], cand[fe_path_max], dir[fe_path_max];
    std::snprintf(name, sizeof name, "%s.json", pid);
    const char *found = nullptr;
    char chosen[fe_path_max];
    auto try_path = [&](const char *path) {
        if (!found && path && fe_is_file(path)) {
            fe_copy(chosen, sizeof chosen, path);
            found = chosen;
        }
    };
    char why[160];
    // A profile asked for by name that cannot be used is said; the search goes on
    // without it when it is no file, and the profile is refused when it is one.
    if (profile_path && !fe_file_check(profile_path, fe_profile_max_bytes, why, sizeof why))
        fe_log("--profile %s: cannot read: %s", profile_path, why);
    try_path(profile_path);
    if (fe_path_join(dir, sizeof dir, g_fe.data_dir, "profiles") && fe_path_join(cand, sizeof cand, dir, name))
        try_path(cand);
    const char *exe = fe_exe_dir();
    if (exe && *exe) {
        if (fe_path_join(dir, sizeof dir, exe, "profiles") && fe_path_join(cand, sizeof cand, dir, name))
            try_path(cand);
        int n = std::snprintf(dir, sizeof dir, "%s../share/%s/profiles", exe, g_fe.suite ? g_fe.suite->id : "");
        if (n > 0 && size_t(n) < sizeof dir && fe_path_join(cand, sizeof cand, dir, name))
            try_path(cand);
    }
    if (!found) {
        profile_clear(&p);
        fe_log("profile: none found for '%s' (using adapter defaults)", pid);
    } else if (!fe_profile_load_file(&p, found)) {
        fe_log("profile %s rejected: %s (using adapter defaults)", found, p.error);
        profile_clear(&p);
    } else {
        fe_log("profile: %s", found);
    }
    if (p.loaded && p.id[0] && std::strcmp(p.id, a.id) != 0) {
        fe_log("profile id '%s' does not match game '%s'; ignoring it", p.id, a.id);
        profile_clear(&p);
    }
    if (p.loaded) {
        if (p.title[0])
            a.title = p.title;
        if (p.subtitle[0])
            a.subtitle = p.subtitle;
        if (p.rom_hint[0]) {
            if (unsafe_rom_hint(p.rom_hint))
                fe_log("profile rom_hint '%s' names a path; ignored", p.rom_hint);
            else
                a.rom_hint = p.rom_hint;
        }
        if (p.aspect > 0)
            a.aspect = p.aspect;
        if (p.players > 0 && uint32_t(p.players) != a.players)
            fe_log("profile asks for %d players; the adapter defines %d (adapter wins)", p.players, int(a.players));
        if (p.rotation >= 0) {
            if (p.rotation % 90 == 0)
                a.rotation = (p.rotation / 90) & 3;
            else
                fe_log("profile rotation %d is not a multiple of 90; ignored", p.rotation);
        }
    }
    fe_compute_features();
}
