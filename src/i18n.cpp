// Placeholder until the translation tables land: every key is its own text.
#include "i18n.h"

#include <cstdarg>
#include <cstdio>

I18n& I18n::instance() {
    static I18n inst;
    return inst;
}

I18n::I18n() {}

const char* I18n::tr(const char* key) const { return key; }

std::string I18n::trf(const char* key, ...) const {
    const char* pattern = tr(key);
    va_list ap, ap2;
    va_start(ap, key);
    va_copy(ap2, ap);
    int n = std::vsnprintf(nullptr, 0, pattern, ap);
    va_end(ap);
    if (n < 0) {
        va_end(ap2);
        return pattern;
    }
    std::string out(static_cast<size_t>(n) + 1, '\0');
    std::vsnprintf(out.data(), out.size(), pattern, ap2);
    va_end(ap2);
    out.resize(static_cast<size_t>(n));
    return out;
}

void I18n::set_language(const std::string& code) { m_setting = code.empty() ? "auto" : code; }
const char* I18n::ui_font_family() const { return "monospace"; }
std::vector<LanguageInfo> I18n::available() { return {}; }
std::string I18n::detect_system_language() { return "en"; }

const char* tr(const char* key) { return I18n::instance().tr(key); }
