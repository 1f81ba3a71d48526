#include "transport/access.h"

#include <openssl/crypto.h>

#include <fmt/format.h>

namespace transport {

// Different lengths return false at once; equal lengths go to CRYPTO_memcmp, whose running time
// does not depend on where the bytes differ.
bool same_secret(std::string_view a, std::string_view b) {
    return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

// A target without "?" is its own path.
std::string_view target_path(std::string_view target) {
    auto query = target.find('?');
    return query == std::string_view::npos ? target : target.substr(0, query);
}

// Valid escapes become one byte, for example "%7C" gives 7*16+12 = 124, "|". A "%" without two hex
// digits after it is kept literally, and "+" is not turned into a space.
std::string percent_decode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    auto hex = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size()) {
            int high = hex(text[i + 1]), low = hex(text[i + 2]);
            if (high >= 0 && low >= 0) {
                out.push_back(static_cast<char>(high * 16 + low));
                i += 2;
                continue;
            }
        }
        out.push_back(text[i]);
    }
    return out;
}

// Names are compared exactly with the text before "=", so "tokens" does not match "token"; the
// first match wins. A bare name without "=" gives an empty value, and only the value is
// percent-decoded.
std::optional<std::string> query_parameter(std::string_view target, std::string_view name) {
    auto start = target.find('?');
    if (start == std::string_view::npos) return std::nullopt;
    auto query = target.substr(start + 1);
    while (!query.empty()) {
        auto end = query.find('&');
        auto pair = query.substr(0, end);
        auto eq = pair.find('=');
        if (pair.substr(0, eq) == name) {
            return eq == std::string_view::npos ? std::string()
                                                : percent_decode(pair.substr(eq + 1));
        }
        if (end == std::string_view::npos) break;
        query.remove_prefix(end + 1);
    }
    return std::nullopt;
}

// Leading spaces are stripped from each pair, and pairs without "=" are skipped. The value is
// returned as written, without decoding, and the first match wins.
std::optional<std::string> cookie_value(std::string_view header, std::string_view name) {
    while (!header.empty()) {
        auto end = header.find(';');
        auto pair = header.substr(0, end);
        while (!pair.empty() && pair.front() == ' ') pair.remove_prefix(1);
        auto eq = pair.find('=');
        if (eq != std::string_view::npos && pair.substr(0, eq) == name) {
            return std::string(pair.substr(eq + 1));
        }
        if (end == std::string_view::npos) break;
        header.remove_prefix(end + 1);
    }
    return std::nullopt;
}

// The host and origin checks come first, so a foreign Host is Forbidden even with valid
// credentials.
Verdict check_request(const RequestFacts& request, std::uint16_t port, std::string_view token) {
    // DNS rebinding and other local pages: only our own host and origin may drive the server.
    if (request.host != fmt::format("127.0.0.1:{}", port)) return Verdict::Forbidden;
    // A missing Origin passes; a present one must match exactly, so "null" or another scheme or
    // port is Forbidden.
    if (request.origin && *request.origin != fmt::format("http://127.0.0.1:{}", port)) {
        return Verdict::Forbidden;
    }
    if (auto cookie = cookie_value(request.cookie, kSessionCookie);
        cookie && same_secret(*cookie, token)) {
        return Verdict::Allow;
    }
    constexpr std::string_view kBearer = "Bearer ";
    // The scheme prefix is case-sensitive and needs exactly one space before the token.
    if (request.authorization.starts_with(kBearer) &&
        same_secret(request.authorization.substr(kBearer.size()), token)) {
        return Verdict::Allow;
    }
    auto path = target_path(request.target);
    // A token in the query counts only on the launch page, and even there it yields
    // SetCookieAndRedirect rather than Allow.
    if (path == "/" || path == "/index.html") {
        if (auto given = query_parameter(request.target, "token");
            given && same_secret(*given, token)) {
            return Verdict::SetCookieAndRedirect;
        }
    }
    return Verdict::Unauthorized;
}

}  // namespace transport
