/*
 * Looks up request and reply headers and takes a reply to its committed state. Every lookup goes
 * through one linear scan that returns the first name equal without letter case. The commit
 * helpers end in Reply::commit, while fail() acts only as long as nothing has been committed.
 */
#include "http/request.hpp"

#include <boost/beast/core/string.hpp>

namespace jobhook {

namespace {

template <class Headers>
const std::pair<std::string, std::string>* find_header(const Headers& headers, std::string_view name) {
    for (const auto& header : headers)
        if (boost::beast::iequals(header.first, name)) return &header;
    return nullptr;
}

}  // namespace

std::string_view Request::header(std::string_view name) const {
    const auto* found = find_header(headers, name);
    // An empty value looks the same as a missing header here; has_header tells them apart. The
    // view points into headers, so changing them may invalidate it.
    return found ? std::string_view(found->second) : std::string_view();
}

bool Request::has_header(std::string_view name) const { return find_header(headers, name) != nullptr; }

void Request::drop_body() {
    // clear() could keep the capacity; swapping with a temporary frees it before the budget hold
    // is let go.
    std::string().swap(body);
    body_memory.reset();
}

bool Reply::fail() {
    if (committed) return false;
    std::erase_if(headers, [](const auto& header) {
        // 15 is the length of the prefix: "access-control-max-age" stays, while "Content-Type" and
        // a shorter name such as "Vary" go.
        return !boost::beast::iequals(std::string_view(header.first).substr(0, 15), "Access-Control-");
    });
    body = ByteBuffer();
    status = 500;
    committed = true;
    return true;
}

void Reply::set_header(std::string_view name, std::string_view value) {
    for (auto& header : headers)
        if (boost::beast::iequals(header.first, name)) {
            header.second = value;
            return;
        }
    headers.emplace_back(name, value);
}

void Reply::commit(int new_status, std::string_view content_type, ByteBuffer new_body) {
    status = new_status;
    if (!content_type.empty()) set_header("Content-Type", content_type);
    body = std::move(new_body);
    committed = true;
}

std::string_view Reply::header(std::string_view name) const {
    const auto* found = find_header(headers, name);
    return found ? std::string_view(found->second) : std::string_view();
}

void commit_text(Reply& reply, int status, std::string_view text) { reply.commit(status, kPlainText, ByteBuffer(text)); }

void commit_not_found(Reply& reply) { reply.commit(404, "text/plain", ByteBuffer("404 page not found")); }

}  // namespace jobhook
