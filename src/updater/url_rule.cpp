#include "updater/url_rule.hpp"

#include "common/text.hpp"

namespace qm::updater {

bool check_update_url(std::string_view text) {
    constexpr std::string_view kScheme = "https://";
    const std::string_view url = trim_unicode_space(text);
    if (!url.starts_with(kScheme) || has_unicode_space(url)) return false;
    const std::string_view rest = url.substr(kScheme.size());
    // The authority runs to the first '/', or to the end when there is none.
    const std::string_view authority = rest.substr(0, rest.find('/'));
    return !authority.empty() && authority.find('@') == std::string_view::npos;
}

}  // namespace qm::updater
