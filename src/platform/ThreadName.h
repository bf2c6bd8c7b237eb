#pragma once
// Names the calling thread (at most 15 characters), so that an operator sees
// a loop's poller and hand-over in `top -H` and the bench can find them.
namespace halvex {

void SetCurrentThreadName(const char* name);

}  // namespace halvex
