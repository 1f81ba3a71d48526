/*
 * Parses, prints and orders semantic versions. Parsing first cuts build metadata at the first '+',
 * then pre-release at the first '-' of what remains, validates each identifier list, and only then
 * requires three numeric parts, so identifier errors are reported before number errors.
 * SemanticVersion::parse wraps any cause with the full input text. Ordering compares major, minor
 * and patch numerically, then pre-release identifiers; build metadata never takes part, so ==
 * ignores it too.
 */
#include "app_context/semantic_version.h"

#include <charconv>
#include <vector>

namespace app_context {
namespace {

bool is_digits(std::string_view text) {
    // Empty text is not a number, so an empty part such as the middle of "1..19" reports "not a
    // number".
    if (text.empty()) return false;
    for (char c : text)
        if (c < '0' || c > '9') return false;
    return true;
}

bool is_identifier_char(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

std::vector<std::string_view> split(std::string_view text, char separator) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    while (true) {
        std::size_t end = text.find(separator, start);
        // A length of npos takes the rest of the text. A trailing or doubled separator yields an
        // empty part, and an empty input yields one empty part, which callers reject.
        parts.push_back(text.substr(start, end == std::string_view::npos ? end : end - start));
        if (end == std::string_view::npos) return parts;
        start = end + 1;
    }
}

// A numeric part: digits only, no leading zero, fits 64 bits.
Result<std::uint64_t> parse_number(std::string_view part, std::string_view what) {
    std::string name(what);
    if (!is_digits(part)) return error(name + " is not a number");
    // The digit check first ensures from_chars sees digits only; from_chars then fails for values
    // past 2^64−1, e.g. "18446744073709551616".
    if (part.size() > 1 && part[0] == '0') return error(name + " has a leading zero");
    std::uint64_t value = 0;
    auto [end, code] = std::from_chars(part.data(), part.data() + part.size(), value);
    if (code != std::errc() || end != part.data() + part.size())
        return error(name + " is too large");
    return value;
}

// numeric_rule is true only for pre-release; build metadata may hold all-digit identifiers with
// leading zeros, such as "001".
Result<void> check_identifiers(std::string_view text, std::string_view what, bool numeric_rule) {
    std::string name(what);
    for (std::string_view identifier : split(text, '.')) {
        if (identifier.empty()) return error("empty " + name + " identifier");
        for (char c : identifier)
            if (!is_identifier_char(c)) return error("invalid character in " + name);
        // Only all-digit identifiers are held to the rule: "01" is refused, while "0" and "0a"
        // pass.
        if (numeric_rule && is_digits(identifier) && identifier.size() > 1 && identifier[0] == '0')
            return error("numeric " + name + " identifier has a leading zero");
    }
    return {};
}

Result<SemanticVersion> parse_parts(std::string_view text) {
    SemanticVersion version;
    std::string_view core = text;
    // '+' is cut first because build metadata may contain '-': "1.0.0-alpha-beta+exp.sha" gives
    // build "exp.sha", then the first '-' of "1.0.0-alpha-beta" gives pre-release "alpha-beta".
    if (auto plus = core.find('+'); plus != std::string_view::npos) {
        version.build = std::string(core.substr(plus + 1));
        core = core.substr(0, plus);
        TRY(check_identifiers(version.build, "build metadata", false));
    }
    if (auto dash = core.find('-'); dash != std::string_view::npos) {
        version.pre_release = std::string(core.substr(dash + 1));
        core = core.substr(0, dash);
        TRY(check_identifiers(version.pre_release, "pre-release", true));
    }
    auto numbers = split(core, '.');
    if (numbers.size() != 3) return error("expected major.minor.patch");
    version.major = TRY(parse_number(numbers[0], "major version"));
    version.minor = TRY(parse_number(numbers[1], "minor version"));
    version.patch = TRY(parse_number(numbers[2], "patch version"));
    return version;
}

// Pre-release precedence: numeric identifiers compare as numbers and sort before
// alphanumeric ones; a shorter list that is a prefix sorts first.
std::strong_ordering compare_pre_release(std::string_view a, std::string_view b) {
    // An empty pre-release is a release, which ranks above any pre-release of the same numbers.
    if (a.empty() || b.empty()) {
        if (a.empty() && b.empty()) return std::strong_ordering::equal;
        return a.empty() ? std::strong_ordering::greater : std::strong_ordering::less;
    }
    auto left = split(a, '.');
    auto right = split(b, '.');
    for (std::size_t i = 0; i < left.size() && i < right.size(); ++i) {
        bool left_numeric = is_digits(left[i]);
        bool right_numeric = is_digits(right[i]);
        if (left_numeric && right_numeric) {
            // Without leading zeros, a longer number is a larger one.
            if (auto order = left[i].size() <=> right[i].size(); order != 0) return order;
        } else if (left_numeric != right_numeric) {
            // A numeric identifier ranks below an alphanumeric one: "1" is lower than "alpha".
            return left_numeric ? std::strong_ordering::less : std::strong_ordering::greater;
        }
        // Alphanumeric identifiers compare byte by byte: "alpha" is lower than "beta".
        if (auto order = left[i].compare(right[i]) <=> 0; order != 0) return order;
    }
    // All shared identifiers equal: the shorter list is lower, so "alpha" is lower than "alpha.1".
    return left.size() <=> right.size();
}

}  // namespace

Result<SemanticVersion> SemanticVersion::parse(std::string_view text) {
    auto parsed = parse_parts(text);
    if (!parsed)
        return error("invalid semantic version `" + std::string(text) + "`: " + parsed.error());
    return parsed;
}

// Parse keeps pre-release and build text as given and numbers carry no leading zeros, so parsed
// text prints back unchanged.
std::string SemanticVersion::to_string() const {
    std::string text =
        std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
    if (!pre_release.empty()) text += "-" + pre_release;
    if (!build.empty()) text += "+" + build;
    return text;
}

std::strong_ordering operator<=>(const SemanticVersion& a, const SemanticVersion& b) {
    if (auto order = a.major <=> b.major; order != 0) return order;
    if (auto order = a.minor <=> b.minor; order != 0) return order;
    if (auto order = a.patch <=> b.patch; order != 0) return order;
    return compare_pre_release(a.pre_release, b.pre_release);
}

}  // namespace app_context
