#pragma once
// The reader simulator of the tests is the one of the halvex-readersim tool
// (tools/readersim/ReaderSimulator.h), under the tests' names.
#include "readersim/ReaderSimulator.h"

namespace halvex::test {

using sim::CountLetter;
using sim::PollLetters;
using sim::ReaderSimulator;
using sim::SimAnswer;
using sim::SimFault;
using sim::SimFrame;

}  // namespace halvex::test
