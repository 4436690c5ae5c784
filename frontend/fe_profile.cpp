// Game profiles: reading a profile's JSON, applying a profile and the feature flags.
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iterator>

#include <nlohmann/json.hpp>

#include "frontend/fe_api.h"

static const char *const g_feature_names[fe_feature_count] = {
    "save_states", "rewind", "nvram", "input_movies", "gadgets", "input_display", "screenshots", "widescreen"};

namespace {
using json = nlohmann::json;

// The profile object is level 1 and a value deeper than level 34 is refused,
// so that a member's value may hold containers 33 deep. This also bounds the
// parser's own stack.
constexpr int max_level = 34;

// The profile's bytes as the JSON parser walks them, keeping how far it has
// read. The parser reads a token to its last byte and no further (a number
// one byte further), so at each event the reader knows where the token ends:
// that names the place of a problem and gives a string's own text.
struct tracked_bytes {
    using iterator_category = std::input_iterator_tag;
    using value_type = char;
    using difference_type = std::ptrdiff_t;
    using pointer = const char *;
    using reference = const char &;
    const char *at;
    const char **furthest;
    reference operator*() const { return *at; }
    tracked_bytes &operator++() {
        *furthest = ++at;
        return *this;
    }
    tracked_bytes operator++(int) {
        tracked_bytes was = *this;
        ++*this;
        return was;
    }
    bool operator==(const tracked_bytes &other) const { return at == other.at; }
};

enum value_kind { kind_string, kind_number, kind_literal, kind_object, kind_array };
constexpr unsigned bit(value_kind k) { return 1u << k; }

// Where a value goes: a member of the profile, or nowhere (skipped).
enum slot_kind { slot_profile, slot_text, slot_year, slot_whole, slot_aspect, slot_choice, slot_section, slot_skip };

// What each slot takes, and the reason for anything else.
struct slot_rule {
    unsigned takes;
    const char *refusal;
};
const slot_rule slot_rules[] = {
    {bit(kind_object), "expected an object"},                   // slot_profile
    {bit(kind_string), "expected a string"},                    // slot_text
    {bit(kind_string) | bit(kind_number), "expected a number"}, // slot_year
    {bit(kind_number), "expected a number"},                    // slot_whole
    {bit(kind_string) | bit(kind_number), "expected a number"}, // slot_aspect
    {bit(kind_literal), "expected true or false"},              // slot_choice
    {bit(kind_object), "expected an object"},                   // slot_section
    {~0u, "expected a number"},                                 // slot_skip
};

enum frame_kind {
    frame_profile,
    frame_display,
    frame_features,
    frame_theme,
    frame_skipped_object,
    frame_skipped_array
};

struct slot {
    slot_kind kind;
    char *text = nullptr; // slot_text, slot_year
    size_t cap = 0;
    int *whole = nullptr; // slot_whole, slot_choice
    frame_kind section = frame_skipped_object;
};

slot find_slot(fe_profile *p, frame_kind in, const char *key) {
    struct member {
        frame_kind in;
        const char *key;
        slot where;
    };
    const member members[] = {
        {frame_profile, "id", {.kind = slot_text, .text = p->id, .cap = sizeof p->id}},
        {frame_profile, "title", {.kind = slot_text, .text = p->title, .cap = sizeof p->title}},
        {frame_profile, "subtitle", {.kind = slot_text, .text = p->subtitle, .cap = sizeof p->subtitle}},
        {frame_profile, "manufacturer", {.kind = slot_text, .text = p->manufacturer, .cap = sizeof p->manufacturer}},
        {frame_profile, "rom_hint", {.kind = slot_text, .text = p->rom_hint, .cap = sizeof p->rom_hint}},
        {frame_profile, "year", {.kind = slot_year, .text = p->year, .cap = sizeof p->year}},
        {frame_profile, "players", {.kind = slot_whole, .whole = &p->players}},
        {frame_profile, "display", {.kind = slot_section, .section = frame_display}},
        {frame_profile, "features", {.kind = slot_section, .section = frame_features}},
        {frame_profile, "theme", {.kind = slot_section, .section = frame_theme}},
        {frame_display, "aspect", {.kind = slot_aspect}},
        {frame_display, "rotation", {.kind = slot_whole, .whole = &p->rotation}},
        {frame_display, "integer_scale", {.kind = slot_choice, .whole = &p->integer_scale}},
        {frame_theme, "accent", {.kind = slot_text, .text = p->accent, .cap = sizeof p->accent}},
    };
    for (const member &m : members)
        if (m.in == in && std::strcmp(m.key, key) == 0) return m.where;
    if (in == frame_features)
        for (int i = 0; i < fe_feature_count; i++)
            if (std::strcmp(key, g_feature_names[i]) == 0) return {.kind = slot_choice, .whole = &p->features[i]};
    return {.kind = slot_skip};
}

// A profile's text as written between the quotes: bytes (UTF-8) as they
// stand; an escape gives its character when that is ASCII and '?' otherwise,
// \b and \f give the letters b and f. Cut to fit, NUL-terminated.
void copy_text(const char *from, const char *to, char *dst, size_t cap) {
    size_t n = 0;
    for (const char *q = from; q < to; q++) {
        char ch = *q;
        if (ch == '\\' && to - q > 1) {
            ch = *++q;
            if (ch == 'n')
                ch = '\n';
            else if (ch == 't')
                ch = '\t';
            else if (ch == 'r')
                ch = '\r';
            else if (ch == 'u' && to - q > 4) {
                unsigned code = 0;
                for (int i = 0; i < 4; i++) {
                    char h = *++q;
                    code = code * 16 + unsigned(h <= '9' ? h - '0' : (h | 0x20) - 'a' + 10);
                }
                ch = code < 128 ? char(code) : '?';
            }
        }
        if (n + 1 < cap) dst[n++] = ch;
    }
    if (cap) dst[n] = 0;
}

// Reads a profile with the JSON library's event parser: each event lands in
// its slot of the record, and the first problem is kept with its place.
class profile_reader final : public json::json_sax_t {
public:
    profile_reader(fe_profile *p, const char *text, size_t length) : p_(p), text_(text), length_(length) {}

    // True when the whole text is one profile object the record could take.
    bool read() {
        // The object comes first; a byte-order mark is no part of it.
        if (length_ >= 3 && std::memcmp(text_, "\xEF\xBB\xBF", 3) == 0) return fail(0, "expected an object");
        tracked_bytes first{text_, &furthest_}, last{text_ + length_, &furthest_};
        bool ok = false;
        try {
            ok = json::sax_parse(first, last, this);
        } catch (...) { // the parser's buffers could not grow
            fail(nowhere, "out of memory");
        }
        if (!ok && !reason) fail(consumed(), "not a profile object");
        // The parser takes a NUL byte for the end of the text; the profile's end is its length.
        if (ok && skip_space(mark_) != length_) fail(skip_space(mark_), "trailing data after the profile object");
        return ok && !reason;
    }

    static constexpr size_t nowhere = SIZE_MAX;
    const char *reason = nullptr;
    size_t place = nowhere; // byte offset of the problem; its line is what is said

    bool null() override { return literal(-1); }
    bool boolean(bool v) override { return literal(v ? 1 : 0); }
    bool number_integer(number_integer_t v) override { return number(double(v)); }
    bool number_unsigned(number_unsigned_t v) override { return number(double(v)); }
    bool number_float(number_float_t v, const string_t &) override { return number(v); }
    bool binary(binary_t &) override { return fail(consumed() - 1, "expected a number"); } // not in JSON text

    bool string(string_t &) override {
        size_t end = consumed();
        if (!value(kind_string)) return false;
        const char *from = string_start() + 1, *to = text_ + end - 1;
        if (current_.kind == slot_text || current_.kind == slot_year) copy_text(from, to, current_.text, current_.cap);
        if (current_.kind == slot_aspect) {
            char ratio[64];
            copy_text(from, to, ratio, sizeof ratio);
            double a = 0, b = 0;
            if (std::sscanf(ratio, "%lf:%lf", &a, &b) != 2 || !(a > 0) || !(b > 0))
                return fail(end - 1, "display.aspect must look like \"4:3\"");
            p_->aspect = a / b;
        }
        return done_value(end);
    }

    bool key(string_t &) override {
        size_t end = consumed();
        char name[64];
        copy_text(string_start() + 1, text_ + end - 1, name, sizeof name);
        current_ = find_slot(p_, frames_[depth_ - 1], name);
        mark_ = end;
        expect_ = expect_colon;
        return true;
    }

    bool start_object(std::size_t) override {
        frame_kind opened = frame_skipped_object;
        if (depth_ == 0)
            opened = frame_profile;
        else if (current_.kind == slot_section)
            opened = current_.section;
        return open(kind_object, opened, expect_first_key);
    }

    bool start_array(std::size_t) override { return open(kind_array, frame_skipped_array, expect_first_element); }

    bool end_object() override { return end_container(); }
    bool end_array() override { return end_container(); }

    // The parser stopped at something it cannot read; the reason is said as
    // the profile's reader sees it, from what was expected at that point.
    bool parse_error(std::size_t, const std::string &, const nlohmann::detail::exception &ex) override {
        const bool overflow = ex.id == 406; // a number too large for a double
        size_t at = skip_space(mark_);
        switch (expect_) {
        case expect_profile: return fail(at, "expected an object");
        case expect_first_key: return key_problem(at);
        case expect_colon:
            if (at < length_ && text_[at] == ':') return value_problem(skip_space(at + 1), overflow);
            return fail(at, "expected ':'");
        case expect_first_element: return value_problem(at, overflow);
        case expect_separator: {
            const frame_kind in = frames_[depth_ - 1];
            if (at < length_ && text_[at] == ',') {
                at = skip_space(at + 1);
                return in == frame_skipped_array ? value_problem(at, overflow) : key_problem(at);
            }
            bool skipped = in == frame_skipped_object || in == frame_skipped_array;
            return fail(at, skipped ? "expected ',' or a closing bracket" : "expected ',' or '}'");
        }
        case expect_end: break;
        }
        return fail(at, "trailing data after the profile object");
    }

private:
    enum expect_kind {
        expect_profile,
        expect_first_key,
        expect_colon,
        expect_first_element,
        expect_separator,
        expect_end
    };

    size_t consumed() const { return size_t(furthest_ - text_); }

    size_t skip_space(size_t at) const {
        while (at < length_ && (text_[at] == ' ' || text_[at] == '\t' || text_[at] == '\n' || text_[at] == '\r')) at++;
        return at;
    }

    // The opening quote of the string token just read: the first quote after
    // the previous token, past the white space and the ',' or ':' between.
    const char *string_start() const {
        const void *q = std::memchr(text_ + mark_, '"', consumed() - mark_);
        return q ? static_cast<const char *>(q) : text_ + mark_;
    }

    bool fail(size_t at, const char *why) {
        if (!reason) {
            reason = why;
            place = at;
        }
        return false;
    }

    // A value of kind k starts at the current token: refused when it lies too
    // deep or its slot takes no such value.
    bool value(value_kind k) {
        size_t at = consumed() - 1;
        if (depth_ >= max_level) return fail(at, "nesting too deep");
        if (!(slot_rules[current_.kind].takes & bit(k))) return fail(at, slot_rules[current_.kind].refusal);
        return true;
    }

    bool done_value(size_t end) {
        mark_ = end;
        expect_ = depth_ == 0 ? expect_end : expect_separator;
        return true;
    }

    bool number(double v) {
        size_t end = consumed();
        if (!value(kind_number)) return false;
        if ((current_.kind == slot_year || current_.kind == slot_whole) && !(v >= INT_MIN && v <= INT_MAX))
            return fail(end - 1, "expected a number");
        if (current_.kind == slot_year)
            std::snprintf(current_.text, current_.cap, "%d", int(v));
        else if (current_.kind == slot_whole)
            *current_.whole = int(v);
        else if (current_.kind == slot_aspect)
            p_->aspect = v;
        // The parser has read one byte past a number (unless the text ends there).
        return done_value(end - 1);
    }

    bool literal(int v) {
        size_t end = consumed();
        if (!value(kind_literal)) return false;
        if (current_.kind == slot_choice) *current_.whole = v;
        return done_value(end);
    }

    bool open(value_kind k, frame_kind opened, expect_kind next) {
        size_t end = consumed();
        if (!value(k)) return false;
        frames_[depth_++] = opened;
        if (opened == frame_skipped_array) current_ = {.kind = slot_skip};
        mark_ = end;
        expect_ = next;
        return true;
    }

    bool end_container() {
        depth_--;
        return done_value(consumed());
    }

    bool key_problem(size_t at) {
        if (at < length_ && text_[at] == '"') return string_problem(at);
        return fail(at, "expected a string");
    }

    bool value_problem(size_t at, bool overflow) {
        const slot_kind k = current_.kind;
        if (depth_ >= max_level) return fail(at, "nesting too deep");
        if (at >= length_ && k == slot_skip) return fail(at, "unexpected end");
        if (at < length_ && text_[at] == '"' && (slot_rules[k].takes & bit(kind_string))) return string_problem(at);
        if (overflow && k == slot_aspect) return fail(nowhere, "display.aspect is out of range");
        if (overflow && k == slot_skip) return fail(at, "number out of range");
        return fail(at, slot_rules[k].refusal);
    }

    // A string the parser refused: cut short by the end of the text, or
    // holding a control character, an unknown escape or bytes that are no UTF-8.
    bool string_problem(size_t quote) {
        for (size_t i = quote + 1; i < length_; i++) {
            if (text_[i] == '\\')
                i++;
            else if (text_[i] == '"')
                return fail(quote, "invalid character or escape in a string");
        }
        return fail(length_, "unterminated string");
    }

    fe_profile *p_;
    const char *text_;
    size_t length_;
    const char *furthest_ = text_;
    size_t mark_ = 0; // end of the last token handed over
    expect_kind expect_ = expect_profile;
    slot current_{.kind = slot_profile};
    frame_kind frames_[max_level] = {};
    int depth_ = 0;
};

void profile_clear(fe_profile *p) {
    std::memset(p, 0, sizeof *p);
    p->rotation = -1;
    p->integer_scale = -1;
    for (int &f : p->features) f = -1;
}
} // namespace

int fe_profile_parse(fe_profile *p, const char *text, size_t length) {
    profile_clear(p);
    profile_reader reader(p, text, length);
    if (!reader.read()) {
        char err[256];
        if (reader.place != profile_reader::nowhere) {
            int line = 1;
            for (size_t i = 0; i < reader.place && i < length; i++) line += text[i] == '\n';
            std::snprintf(err, sizeof err, "line %d: %s", line, reader.reason);
        } else {
            fe_copy(err, sizeof err, reader.reason);
        }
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

int fe_profile_load_file(fe_profile *p, const char *path) {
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
    if (ok) fe_copy(p->path, sizeof p->path, path);
    return ok;
}

void fe_compute_features() {
    const fe_adapter *a = g_fe.adapter;
    bool states = a->save_state && a->load_state && a->state_compatible;
    const bool supported[fe_feature_count] = {states, states, a->nvram_save && a->nvram_load, states, true, true,
                                              true,   false};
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
            if (n > 0) len += size_t(n);
            if (len >= sizeof g_fe.feature_summary) len = sizeof g_fe.feature_summary - 1;
        }
    }
}

static bool unsafe_rom_hint(const char *hint) {
    return std::strchr(hint, '/') || std::strchr(hint, '\\') || std::strstr(hint, "..");
}

void fe_profile_apply(const char *profile_path) {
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
    g_fe.profile_problem[0] = 0;
    // A profile asked for by name that cannot be used is said; the search goes on
    // without it when it is no file, and the profile is refused when it is one.
    if (profile_path && !fe_file_check(profile_path, fe_profile_max_bytes, why, sizeof why)) {
        fe_log("--profile %s: cannot read: %s", profile_path, why);
        fe_format(g_fe.profile_problem, sizeof g_fe.profile_problem, "Profile %s not used: cannot read: %s",
                  profile_path, why);
    }
    try_path(profile_path);
    if (fe_path_join(dir, sizeof dir, g_fe.data_dir, "profiles") && fe_path_join(cand, sizeof cand, dir, name))
        try_path(cand);
    const char *exe = fe_exe_dir();
    if (exe && *exe) {
        if (fe_path_join(dir, sizeof dir, exe, "profiles") && fe_path_join(cand, sizeof cand, dir, name))
            try_path(cand);
        int n = std::snprintf(dir, sizeof dir, "%s../share/%s/profiles", exe, g_fe.suite ? g_fe.suite->id : "");
        if (n > 0 && size_t(n) < sizeof dir && fe_path_join(cand, sizeof cand, dir, name)) try_path(cand);
    }
    if (!found) {
        profile_clear(&p);
        fe_log("profile: none found for '%s' (using adapter defaults)", pid);
    } else if (!fe_profile_load_file(&p, found)) {
        fe_log("profile %s rejected: %s (using adapter defaults)", found, p.error);
        fe_format(g_fe.profile_problem, sizeof g_fe.profile_problem, "Profile %s not used: rejected: %s", found,
                  p.error);
        profile_clear(&p);
    } else {
        fe_log("profile: %s", found);
    }
    if (p.loaded && p.id[0] && std::strcmp(p.id, a.id) != 0) {
        fe_log("profile id '%s' does not match game '%s'; ignoring it", p.id, a.id);
        fe_format(g_fe.profile_problem, sizeof g_fe.profile_problem,
                  "Profile %s not used: its id '%s' is not this game's ('%s')", found, p.id, a.id);
        profile_clear(&p);
    }
    if (p.loaded) {
        if (p.title[0]) a.title = p.title;
        if (p.subtitle[0]) a.subtitle = p.subtitle;
        if (p.rom_hint[0]) {
            if (unsafe_rom_hint(p.rom_hint))
                fe_log("profile rom_hint '%s' names a path; ignored", p.rom_hint);
            else
                a.rom_hint = p.rom_hint;
        }
        if (p.aspect > 0) a.aspect = p.aspect;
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
