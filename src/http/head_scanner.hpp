#pragma once
// Finds where a request head ends as its bytes arrive, whatever pieces they come in, and refuses
// at once a head that can never be served: one longer than the limit (431), a request line that
// does not open with a method, a line ended by a bare line feed, or an obsolete line folding, a
// header line that begins with a space or a tab (400). Everything else about the head is left to
// the parser, which gets it whole.
#include <cstddef>
#include <string_view>

namespace jobhook {

struct HeadVerdict {
    enum class Kind { need_more, complete, refuse };
    Kind kind = Kind::need_more;
    std::size_t head_size = 0;  // complete: the head's length up to and with its empty line
    int status = 0;             // refuse: 400 or 431

    bool operator==(const HeadVerdict&) const = default;
};

class HeadScanner {
public:
    // limit: the longest head served, its empty line included.
    explicit HeadScanner(std::size_t limit) : limit_(limit) {}

    // Takes the next bytes of the connection, the first call from the head's first byte on.
    // Bytes after the end of the head are not looked at. Once the verdict is other than
    // need_more it no longer changes.
    HeadVerdict feed(std::string_view bytes);

private:
    HeadVerdict settle(HeadVerdict verdict) { return verdict_ = verdict; }
    // The byte at `at` of the current piece; negative positions reach back into earlier pieces.
    char byte_at(std::string_view piece, std::ptrdiff_t at) const {
        return at >= 0 ? piece[static_cast<std::size_t>(at)] : last_[3 + at];
    }

    std::size_t limit_;
    std::size_t seen_ = 0;            // bytes taken so far
    bool in_method_ = true;           // the request line's method has not ended yet
    bool at_line_start_ = false;      // the last byte taken ended a line
    char last_[3] = {0, 0, 0};        // the last three bytes taken, the latest last
    HeadVerdict verdict_;
};

}  // namespace jobhook
