/*
 * Turns an exception from the rest of the chain into a block on standard error and a request for a
 * 500 reply or, when the peer has gone, an entry in the context's errors. The catch block only
 * gathers text, kind and trace into a CaughtFailure; printing and answering follow after the
 * handler has ended. Building text can itself run out of memory, so a block that cannot be built
 * gives way to a fixed message and a debug line to nothing.
 */
#include "front/recovery.hpp"

#include <cxxabi.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <exception>
#include <system_error>
#include <typeinfo>
#include <vector>

#include <boost/beast/core/string.hpp>
#include <boost/core/demangle.hpp>
#include <boost/system/system_error.hpp>

#include "front/access_log.hpp"
#include "front/debug_lines.hpp"
#include "front/secret_headers.hpp"
#include "diagnostics/stack_trace.hpp"
#include "diagnostics/throw_site.hpp"
#include "log/logger.hpp"
#include "text/quote.hpp"

namespace jobhook {

namespace {

bool names_lost_peer(std::string_view text) {
    std::string lower(text);
    // The unsigned char parameter keeps bytes above 0x7F from reaching std::tolower as negative
    // values, which is undefined. Lowering lets "write: Broken pipe" match the search below.
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return lower.find("broken pipe") != std::string::npos ||
           lower.find("connection reset by peer") != std::string::npos;
}


// Call only inside a catch block: what the exception being handled says, and whether it means
// that the peer has gone.
CaughtFailure classify_handled_exception() {
    CaughtFailure failure;
    try {
        // Rethrowing lets the typed handlers sort the exception; with none being handled, a bare
        // throw calls std::terminate. Both system_error types derive from std::runtime_error, so
        // the std::exception handler must stay after them, or a lost peer would go unnoticed.
        throw;
    } catch (const boost::system::system_error& error) {
        failure.text = error.what();
        failure.broken_connection = names_lost_peer(failure.text);
    } catch (const std::system_error& error) {
        failure.text = error.what();
        failure.broken_connection = names_lost_peer(failure.text);
    } catch (const std::exception& error) {
        failure.text = error.what();
    } catch (...) {
        // Reached by thrown values that do not derive from std::exception: throw 42 gives
        // "exception of type int".
        const std::type_info* type = abi::__cxa_current_exception_type();
        failure.text = "exception of type " + (type ? boost::core::demangle(type->name()) : std::string("unknown"));
    }
    return failure;
}

// Call only inside a catch block. The failure may be that memory ran out, so describing it may
// fail as well; what could be found out by then is kept.
CaughtFailure describe_handled_exception() noexcept {
    CaughtFailure failure;
    try {
        // First, before any other throw on this thread replaces the record of where it was thrown.
        std::vector<const void*> frames = frames_of_handled_exception();
        failure = classify_handled_exception();
        // Comes last because a throw here costs only the trace: the text and broken_connection are
        // already stored.
        failure.stack_trace = format_stack_trace(frames);
    } catch (...) {
        if (failure.text.empty()) failure.text = "failure not described: no memory left";
    }
    return failure;
}

void write_block(Mode mode, const Request& request, const CaughtFailure& failure) noexcept {
    try {
        write_text(STDERR_FILENO, recovery_block(mode, request, failure, std::chrono::system_clock::now()));
    } catch (...) {
        // An exception leaving this noexcept function would end the process, so the fallback is a
        // literal that needs no formatting.
        write_text(STDERR_FILENO, "\n\n\x1b[31m[Recovery] a request failed; no memory left to describe it\x1b[0m\n");
    }
}

void answer_failure(Mode mode, Context& context) noexcept {
    Reply& reply = context.reply;
    if (reply.fail() || mode != Mode::debug) return;
    try {
        write_text(STDOUT_FILENO, status_override_debug_line(reply.status, 500));
    } catch (...) {
    }
}

void recover(Mode mode, Context& context, const Handler& next) {
    // Must run before the chain, so that a throw recorded earlier on this thread is not taken for
    // this request's.
    forget_throw_site();
    CaughtFailure failure;
    try {
        next(context);
        return;
    } catch (...) {
        failure = describe_handled_exception();
    }
    write_block(mode, context.request, failure);
    if (!failure.broken_connection) {
        answer_failure(mode, context);
        return;
    }
    // Nobody is left to read a 500, so the reply stays as it is.
    try {
        context.errors.push_back(failure.text);
    } catch (...) {
        // the access line goes without its error line
    }
}

}  // namespace

Layer recovery_layer(Mode mode) {
    return [mode](Context& context, const Handler& next) { recover(mode, context, next); };
}

std::string request_head_text(const Request& request) {
    std::string_view target = request.target;
    // GET with target "/a?k=1" and version 11 gives "GET /a HTTP/1.1". Without a "?" find returns
    // npos, and substr keeps the whole target.
    std::string head = request.method + " " + std::string(target.substr(0, target.find('?'))) + " HTTP/" +
                       std::to_string(request.version / 10) + "." + std::to_string(request.version % 10) + "\r\n";
    if (std::string_view host = request.header("Host"); !host.empty()) head += "Host: " + std::string(host) + "\r\n";
    for (const auto& [name, value] : request.headers) {
        // Skips Host in any letter case, since it is already written above; an empty Host leaves
        // no line at all.
        if (boost::beast::iequals(name, "Host")) continue;
        head += name + ": " + (is_secret_header(name) ? std::string("*") : without_terminal_controls(value)) + "\r\n";
    }
    head += "\r\n";
    return head;
}

std::string recovery_block(Mode mode, const Request& request, const CaughtFailure& failure,
                           std::chrono::system_clock::time_point now) {
    std::string block = "\n\n\x1b[31m" + log_time_prefix(now);
    // A lost peer gets the request head in every mode and no trace; other failures get the trace
    // in every mode.
    if (failure.broken_connection) {
        block += failure.text + "\n" + request_head_text(request);
    } else {
        block += "[Recovery] " + access_time_text(now) + " failure caught while serving:\n";
        if (mode == Mode::debug) block += request_head_text(request) + "\n";
        block += failure.text + "\n" + failure.stack_trace;
    }
    block += std::string(kColourReset) + "\n";
    return block;
}

}  // namespace jobhook
