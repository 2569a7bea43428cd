#pragma once

#include "core/exception_text.hpp"
#include "core/log.hpp"

#include <cstdio>
#include <utility>

namespace corvanta {

// Reports a handler's fault on the host's error stream.
inline void report_callback_fault(const char* handler) noexcept {
    try {
        log_line(std::string("corvanta: ") + handler + " failed: " + current_exception_text());
    } catch (...) {
        // No memory for the exception's words: the handler's name alone, without allocating.
        char line[200];
        std::snprintf(line, sizeof line, "corvanta: %s failed", handler);
        log_line(line);
    }
}

// Runs a handler that GTK or the engine calls from C. An exception cannot cross those frames
// (it would end the process, and the till with it): it is reported, and the handler ends there.
template <typename Body> void guard_callback(const char* handler, Body&& body) noexcept {
    try {
        std::forward<Body>(body)();
    } catch (...) {
        report_callback_fault(handler);
    }
}

// The same for a handler that answers its caller: `fallback` is the answer when it throws.
template <typename Answer, typename Body>
Answer guard_callback(const char* handler, Answer fallback, Body&& body) noexcept {
    try {
        return std::forward<Body>(body)();
    } catch (...) {
        report_callback_fault(handler);
        return fallback;
    }
}

} // namespace corvanta
