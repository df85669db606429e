#include "payload/payload_reader.hpp"

#include <boost/json/basic_parser_impl.hpp>

#include <cstdint>
#include <string_view>
#include <vector>

#include "payload/json_text.hpp"
#include "payload/key_folding.hpp"
#include "payload/payload_schema.hpp"
#include "payload/timestamp.hpp"

namespace jobhook {

namespace {

namespace json = boost::json;

// What the value at the reader's position has to be.
struct Expectation {
    bool skip = false;       // the value of an unlisted key: anything goes
    bool top = false;        // the whole payload: an object or null
    ValueType type = ValueType::object;
    ObjectKind kind = ObjectKind::payload;
    bool commit_entry = false;    // an element of the top-level `commits`
    bool commit_message = false;  // the `message` of such an element
    bool commit_list = false;     // the top-level `commits` itself
    bool secret = false;          // the top-level `secret`
    bool deleted = false;         // the top-level `deleted`, unlisted: a boolean true is noted
    std::string* capture = nullptr;  // a text the payload keeps: ref, before, after, ...
    FieldUse role = FieldUse::none;  // an object kept from: the top-level repository or pusher
};

// Receives the reader's events and checks them against the tables with a stack of the objects and
// arrays it is inside. The values of unlisted keys are skipped by counting their nesting only.
class PayloadHandler {
public:
    static constexpr std::size_t max_object_size = std::size_t(-1);
    static constexpr std::size_t max_array_size = std::size_t(-1);
    static constexpr std::size_t max_key_size = std::size_t(-1);
    static constexpr std::size_t max_string_size = std::size_t(-1);

    explicit PayloadHandler(std::string_view input) : input_(input) {}

    PushPayload& payload() { return payload_; }
    const std::string& fault() const { return fault_; }

    bool on_document_begin(json::error_code&) { return true; }
    bool on_document_end(json::error_code&) { return true; }
    bool on_comment_part(json::string_view, json::error_code&) { return true; }
    bool on_comment(json::string_view, json::error_code&) { return true; }
    bool on_number_part(json::string_view, json::error_code&) { return true; }

    bool on_object_begin(json::error_code& ec) {
        if (skip_depth_ > 0) return ++skip_depth_, true;
        Expectation e = expected();
        if (e.skip) return ++skip_depth_, true;
        if (e.type != ValueType::object) return mismatch(e, "object", ec);
        if (e.commit_entry) start_commit_entry();
        frames_.push_back({.is_list = false, .kind = e.kind, .commit_entry = e.commit_entry, .role = e.role});
        return true;
    }

    bool on_object_end(std::size_t, json::error_code&) { return end_container(); }

    bool on_array_begin(json::error_code& ec) {
        if (skip_depth_ > 0) return ++skip_depth_, true;
        Expectation e = expected();
        if (e.skip) return ++skip_depth_, true;
        if (e.type != ValueType::text_list && e.type != ValueType::object_list) return mismatch(e, "array", ec);
        if (e.commit_list) clear_commit_list();  // of a repeated key the last one counts
        frames_.push_back({.is_list = true,
                           .kind = e.kind,
                           .element = e.type == ValueType::text_list ? ValueType::text : ValueType::object,
                           .commit_list = e.commit_list});
        return true;
    }

    bool on_array_end(std::size_t, json::error_code&) { return end_container(); }

    bool on_key_part(json::string_view part, std::size_t, json::error_code&) {
        key_.append(part.data(), part.size());
        return true;
    }

    bool on_key(json::string_view part, std::size_t, json::error_code&) {
        key_.append(part.data(), part.size());
        if (skip_depth_ == 0) {
            auto folded = fold_key_to_ascii(key_);
            Frame& frame = frames_.back();
            frame.field = folded ? find_field(frame.kind, *folded) : nullptr;
            frame.deleted_key = frames_.size() == 1 && folded == "deleted";
        }
        key_.clear();
        return true;
    }

    bool on_string_part(json::string_view part, std::size_t, json::error_code&) {
        string_in_parts_ = true;
        if (skip_depth_ == 0 && keeps_text(expected())) text_.append(part.data(), part.size());
        return true;
    }

    bool on_string(json::string_view last, std::size_t, json::error_code& ec) {
        bool in_parts = std::exchange(string_in_parts_, false);
        if (skip_depth_ > 0) return true;
        Expectation e = expected();
        if (e.skip) return value_done();
        std::string_view whole = last;
        if (in_parts) {
            text_.append(last.data(), last.size());
            whole = text_;
        }
        if (e.type == ValueType::timestamp) {
            // The timestamp is taken as written between the quotes. A string with an escape reaches
            // the handler from the reader's own buffer, not from the input: its written form holds
            // a backslash and is never a timestamp.
            bool literal = !in_parts && last.data() >= input_.data() &&
                           last.data() + last.size() <= input_.data() + input_.size();
            text_.clear();
            if (!literal || !is_rfc3339_timestamp(whole))
                return fail(path() + ": expected " + std::string(type_name(e.type)) + ", got \"" +
                                printable(whole) + "\"",
                            ec);
            return value_done();
        }
        if (e.type != ValueType::text) return mismatch(e, "string", ec);
        if (e.commit_message) {
            payload_.commit_list.resize(message_start_);
            append_valid_utf8(payload_.commit_list, whole);
        }
        if (e.secret) {
            payload_.secret.clear();
            append_valid_utf8(payload_.secret, whole);
        }
        if (e.capture) {
            e.capture->clear();
            append_valid_utf8(*e.capture, whole);
        }
        text_.clear();
        return value_done();
    }

    bool on_int64(std::int64_t, json::string_view, json::error_code& ec) { return number(true, ec); }
    bool on_uint64(std::uint64_t, json::string_view, json::error_code& ec) { return number(false, ec); }
    bool on_double(double, json::string_view, json::error_code& ec) { return number(false, ec); }

    bool on_bool(bool value, json::error_code& ec) {
        if (skip_depth_ > 0) return true;
        Expectation e = expected();
        if (e.deleted) payload_.deleted = value;
        if (!e.skip && e.type != ValueType::boolean) return mismatch(e, "boolean", ec);
        return value_done();
    }

    // Null is accepted everywhere and leaves the item empty; a null element of `commits` has no
    // commit object, so it adds no message.
    bool on_null(json::error_code&) {
        if (skip_depth_ > 0) return true;
        Expectation e = expected();
        if (e.commit_list) clear_commit_list();
        if (e.commit_message) payload_.commit_list.resize(message_start_);
        if (e.secret) payload_.secret.clear();
        if (e.capture) e.capture->clear();
        return value_done();
    }

private:
    struct Frame {
        bool is_list = false;
        ObjectKind kind = ObjectKind::payload;  // an object's kind, or the kind of a list's objects
        ValueType element = ValueType::object;  // lists: Text or Object
        bool commit_list = false;               // lists: this is the top-level `commits`
        bool commit_entry = false;              // objects: an element of the top-level `commits`
        const Field* field = nullptr;           // objects: the listed key whose value comes next
        bool deleted_key = false;               // the top-level object: `deleted` comes next
        FieldUse role = FieldUse::none;         // objects: Repository or Pusher when texts are kept from it
        std::size_t index = 0;                  // lists: the position of the next element
    };

    Expectation expected() {
        if (frames_.empty()) return {.top = true, .type = ValueType::object, .kind = ObjectKind::payload};
        const Frame& frame = frames_.back();
        if (frame.is_list)
            return {.type = frame.element, .kind = frame.kind, .commit_entry = frame.commit_list};
        if (frame.field == nullptr) return {.skip = true, .deleted = frame.deleted_key};
        const Field& field = *frame.field;
        return {.type = field.type,
                .kind = field.kind,
                .commit_message = field.use == FieldUse::commit_message && frame.commit_entry,
                .commit_list = field.use == FieldUse::commit_list,
                .secret = field.use == FieldUse::secret,
                .capture = captured_text(field.use, frame.role),
                .role = field.use == FieldUse::repository || field.use == FieldUse::pusher ? field.use
                                                                                          : FieldUse::none};
    }

    // Where a text of this use is kept, inside an object of this role; null when it is not kept.
    std::string* captured_text(FieldUse use, FieldUse role) {
        switch (use) {
            case FieldUse::ref: return &payload_.ref;
            case FieldUse::before: return &payload_.before;
            case FieldUse::after: return &payload_.after;
            case FieldUse::full_name: return role == FieldUse::repository ? &payload_.repository : nullptr;
            case FieldUse::login: return role == FieldUse::pusher ? &payload_.pusher : nullptr;
            default: return nullptr;
        }
    }

    // A new entry's message goes at the end of the joined list, and stays its last part while the
    // entry is read.
    void start_commit_entry() {
        if (commit_entries_++ > 0) payload_.commit_list += '\n';
        message_start_ = payload_.commit_list.size();
    }

    void clear_commit_list() {
        payload_.commit_list.clear();
        commit_entries_ = 0;
    }

    static bool keeps_text(const Expectation& e) {
        return e.commit_message || e.secret || e.capture || e.type == ValueType::timestamp;
    }

    bool end_container() {
        if (skip_depth_ > 0) {
            if (--skip_depth_ == 0) return value_done();
            return true;
        }
        frames_.pop_back();
        return value_done();
    }

    // Moves past a finished value: a list on to its next element, an object on to its next key.
    bool value_done() {
        if (frames_.empty()) return true;
        Frame& frame = frames_.back();
        if (frame.is_list) ++frame.index;
        else frame.field = nullptr;
        return true;
    }

    bool number(bool is_int64, json::error_code& ec) {
        if (skip_depth_ > 0) return true;
        Expectation e = expected();
        if (e.skip) return value_done();
        if (e.type != ValueType::integer) return mismatch(e, "number", ec);
        if (!is_int64)
            return fail(path() + ": expected integer, got a number with a fraction or exponent or out of range", ec);
        return value_done();
    }

    bool mismatch(const Expectation& e, std::string_view found, json::error_code& ec) {
        if (e.top) return fail("expected an object at the top level, got " + std::string(found), ec);
        return fail(path() + ": expected " + std::string(type_name(e.type)) + ", got " + std::string(found), ec);
    }

    bool fail(std::string description, json::error_code& ec) {
        fault_ = std::move(description);
        ec = boost::system::errc::make_error_code(boost::system::errc::invalid_argument);
        return false;
    }

    // Where the current value sits, e.g. "commits[2].author.name".
    std::string path() const {
        std::string out;
        for (const Frame& frame : frames_) {
            if (frame.is_list) {
                out += '[' + std::to_string(frame.index) + ']';
            } else if (frame.field != nullptr) {
                if (!out.empty()) out += '.';
                out += frame.field->name;
            }
        }
        return out;
    }

    // A short, valid UTF-8 form of a text for a log line.
    static std::string printable(std::string_view text) {
        constexpr std::size_t kMax = 64;
        std::string out;
        append_valid_utf8(out, text.substr(0, kMax));
        if (text.size() > kMax) out += "...";
        return out;
    }

    std::string_view input_;
    PushPayload payload_;
    std::vector<Frame> frames_;
    std::size_t commit_entries_ = 0;
    std::size_t message_start_ = 0;  // where the current entry's message starts in the commit list
    std::size_t skip_depth_ = 0;
    std::string key_;
    std::string text_;
    bool string_in_parts_ = false;
    std::string fault_;
};

bool is_json_whitespace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

}  // namespace

std::expected<PushPayload, std::string> read_push_payload(std::string text) {
    // The reader refuses escaped surrogates without a partner; they become U+FFFD instead. Bytes
    // that are not UTF-8 are let through by the reader and replaced where a string is kept.
    replace_unpaired_surrogate_escapes(text);

    json::parse_options options;
    options.max_depth = kPayloadNestingLimit;
    options.allow_invalid_utf8 = true;
    json::basic_parser<PayloadHandler> parser(options, std::string_view(text));

    json::error_code ec;
    std::size_t used = parser.write_some(false, text.data(), text.size(), ec);
    if (ec) {
        if (!parser.handler().fault().empty()) return std::unexpected(parser.handler().fault());
        return std::unexpected(ec.message() + " at offset " + std::to_string(used));
    }
    // The reader stops after the first value; only white space may follow it.
    for (std::size_t i = used; i < text.size(); ++i)
        if (!is_json_whitespace(text[i]))
            return std::unexpected("unexpected data after the top-level value at offset " + std::to_string(i));
    return std::move(parser.handler().payload());
}

}  // namespace jobhook
