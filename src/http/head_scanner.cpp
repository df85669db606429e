#include "http/head_scanner.hpp"

#include <algorithm>

namespace jobhook {

namespace {

// A byte of a token (RFC 9110 section 5.6.2), which a method is made of.
bool is_token_byte(char c) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
    return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

bool is_blank(char c) { return c == ' ' || c == '\t'; }

}  // namespace

HeadVerdict HeadScanner::feed(std::string_view bytes) {
    using Kind = HeadVerdict::Kind;
    if (verdict_.kind != Kind::need_more) return verdict_;
    const HeadVerdict bad{Kind::refuse, 0, 400};

    // Only bytes within the limit can belong to a head that is served.
    std::string_view piece = bytes.substr(0, limit_ - seen_);
    std::size_t i = 0;
    for (; in_method_ && i < piece.size(); ++i) {
        if (piece[i] == ' ') {
            if (seen_ + i == 0) return settle(bad);
            in_method_ = false;
        } else if (!is_token_byte(piece[i])) {
            return settle(bad);
        }
    }
    if (at_line_start_ && !piece.empty() && is_blank(piece[0])) return settle(bad);

    // Lines end in CR LF and the head in an empty line; a long head has few line feeds, so the
    // scan jumps from one to the next.
    for (std::size_t lf = piece.find('\n', i); lf != std::string_view::npos; lf = piece.find('\n', lf + 1)) {
        const auto at = static_cast<std::ptrdiff_t>(lf);
        if (byte_at(piece, at - 1) != '\r') return settle(bad);
        if (seen_ + lf >= 3 && byte_at(piece, at - 2) == '\n' && byte_at(piece, at - 3) == '\r')
            return settle({Kind::complete, seen_ + lf + 1, 0});
        if (lf + 1 < piece.size() && is_blank(piece[lf + 1])) return settle(bad);
    }

    at_line_start_ = !piece.empty() && piece.back() == '\n';
    const std::size_t keep = std::min<std::size_t>(piece.size(), 3);
    std::copy(last_ + keep, last_ + 3, last_);
    std::copy(piece.end() - static_cast<std::ptrdiff_t>(keep), piece.end(), last_ + 3 - keep);
    seen_ += piece.size();
    if (seen_ >= limit_) return settle({Kind::refuse, 0, 431});
    return verdict_;
}

}  // namespace jobhook
