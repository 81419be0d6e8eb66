// The library's messages as Python callers read them: its C++ layer names its own functions
// ("x2f::Evaluator::run: stage 2: ..."), a Python caller the package's ("Evaluator.run: ...").
#pragma once

#include <string>

namespace x2f_python {

// text with every qualified name "x2f::A::b" written as Python's "A.b".
std::string python_names(std::string text);

}  // namespace x2f_python
