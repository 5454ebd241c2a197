#pragma once

#include <exception>
#include <functional>

namespace velorin {

// How a caller stops a long computation (a long period's synthesis, a
// crest factor lowered round after round, a loudness measured over hours
// of samples): it passes a check, and the computation asks it between steps
// of well under 100 ms of work. When the check says yes the computation
// throws Cancelled, which unwinds it and frees what it held; the caller
// catches it where it can end tidily.
//
//     std::atomic<bool> stop = false;           // set by a Cancel button
//     const CancelCheck cancel = [&] { return stop.load(); };
//     try { result = NoiseGenerator(settings).nextPeriod(cancel); }
//     catch (const Cancelled&) { ... }
//
// The check may be asked from any thread of the computation at once. An
// empty check never cancels.
using CancelCheck = std::function<bool()>;

class Cancelled : public std::exception {
public:
    const char* what() const noexcept override { return "cancelled"; }
};

inline void throwIfCancelled(const CancelCheck& cancel)
{
    if (cancel && cancel())
        throw Cancelled();
}

} // namespace velorin
