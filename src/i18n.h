// The translation service: 571 dotted keys, each with a text in 44
// languages, compiled into the program (tables in i18n_data.h).
#pragma once

#include <string>
#include <vector>

struct LanguageInfo {
    std::string code;
    std::string native_name;
    bool rtl = false;
};

class I18n {
public:
    static I18n& instance();

    // The text of `key` in the language in force; `key` itself (the same
    // pointer) when it is null, empty or unknown. The text lives as long as
    // the program.
    const char* tr(const char* key) const;
    // The translated pattern of `key` filled with printf arguments.
    std::string trf(const char* key, ...) const;

    void set_language(const std::string& code);
    const std::string& language() const { return m_setting; }
    const std::string& effective_language() const { return m_code; }
    bool is_rtl() const { return m_rtl; }
    const char* ui_font_family() const;

    static std::vector<LanguageInfo> available();
    static std::string detect_system_language();

private:
    I18n();
    std::string m_setting = "auto";
    std::string m_code = "en";
    bool m_rtl = false;
    int m_lang_index = 0;
};

const char* tr(const char* key);
