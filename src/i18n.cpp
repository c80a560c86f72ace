// The translation service over the constant tables of i18n_data.h, which the
// build generates from the catalogues in po/.
#include "i18n.h"

#include <glib.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "i18n_data.h"

namespace {

// The row of `code` in i18n_data::LANGS (compared exactly), or -1.
int find_language(const std::string& code) {
    for (int i = 0; i < i18n_data::LANG_COUNT; ++i) {
        if (code == i18n_data::LANGS[i].code) return i;
    }
    return -1;
}

// `name` when it is one of the table's codes, else "". Desktops report
// Filipino by its three-letter code "fil"; the tables know it as "tl".
std::string table_code(const std::string& name) {
    if (name == "fil") return "tl";
    return find_language(name) >= 0 ? name : std::string();
}

}  // namespace

I18n& I18n::instance() {
    // Built on the first call; the language makes other threads wait until that is done.
    static I18n inst;
    return inst;
}

// The constructor settles the language, so the first tr already finds a valid row in m_lang_index.
I18n::I18n() { set_language("auto"); }

const char* I18n::tr(const char* key) const {
    if (key == nullptr || key[0] == '\0') return key;
    // Lower bound over the sorted keys.
    int lo = 0;
    // hi is exclusive. Keys before lo compare less than the key and those from hi on do not, which
    // holds only while KEYS is sorted in strcmp order.
    int hi = i18n_data::KEY_COUNT;
    while (lo < hi) {
        const int mid = lo + (hi - lo) / 2;
        if (std::strcmp(i18n_data::KEYS[mid], key) < 0) {
            lo = mid + 1;
        } else {
            hi = mid;
        }
    }
    // A key that sorts after the whole table leaves lo at KEY_COUNT, so the bound is tested before
    // KEYS[lo] is read.
    if (lo < i18n_data::KEY_COUNT && std::strcmp(i18n_data::KEYS[lo], key) == 0) {
        return i18n_data::LANGS[m_lang_index].values[lo];
    }
    return key;
}

std::string I18n::trf(const char* key, ...) const {
    const char* pattern = tr(key);
    if (pattern == nullptr) return std::string();
    va_list ap;
    va_list ap2;
    va_start(ap, key);
    // The first vsnprintf only measures and uses up ap, so the printing pass needs its own copy.
    va_copy(ap2, ap);
    const int n = std::vsnprintf(nullptr, 0, pattern, ap);
    va_end(ap);
    if (n < 0) {
        va_end(ap2);
        return pattern;
    }
    // One byte more for the terminator vsnprintf writes; the resize below drops it again.
    std::string out(static_cast<size_t>(n) + 1, '\0');
    std::vsnprintf(out.data(), out.size(), pattern, ap2);
    va_end(ap2);
    out.resize(static_cast<size_t>(n));
    return out;
}

void I18n::set_language(const std::string& code) {
    // m_setting keeps the request and m_code what is in force: an unknown "xx" leaves "xx" in the
    // one and "en" in the other. The table must hold "en", as its row is used without another
    // test.
    m_setting = code.empty() ? "auto" : code;
    const std::string wanted = m_setting == "auto" ? detect_system_language() : m_setting;
    int row = find_language(wanted);
    if (row < 0) row = find_language("en");
    m_lang_index = row;
    m_code = i18n_data::LANGS[row].code;
    m_rtl = i18n_data::LANGS[row].rtl;
}

const char* I18n::ui_font_family() const {
    static const char* const SANS_CODES[] = {"zh", "ja", "ko", "ar", "he"};
    for (const char* c : SANS_CODES) {
        if (m_code == c) return "sans-serif";
    }
    return "monospace";
}

std::vector<LanguageInfo> I18n::available() {
    std::vector<LanguageInfo> out;
    out.reserve(i18n_data::LANG_COUNT);
    for (const auto& lang : i18n_data::LANGS) {
        out.push_back({lang.code, lang.native_name, lang.rtl});
    }
    return out;
}

std::string I18n::detect_system_language() {
    for (const gchar* const* names = g_get_language_names(); names && *names; ++names) {
        std::string name = *names;
        if (name.empty() || name == "C") continue;
        // For "de_AT.UTF-8" the encoding goes first, then "de_AT" is looked up, and only if that
        // has no row is "de" tried.
        name = name.substr(0, name.find('.'));
        name = name.substr(0, name.find('@'));
        std::string code = table_code(name);
        if (!code.empty()) return code;
        const size_t us = name.find('_');
        if (us != std::string::npos) {
            code = table_code(name.substr(0, us));
            if (!code.empty()) return code;
        }
    }
    return "en";
}

const char* tr(const char* key) { return I18n::instance().tr(key); }
