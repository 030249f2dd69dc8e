// Named steps of pull and apply where a crash or a concurrent edit matters,
// so tests can stop the process or act at exactly that moment.
//
// Inert in normal use: a step does something only when the environment
// variable VELMORA_FAULT_AT names it (the process then kills itself with
// SIGKILL), or when a test installed a hook in its own process.
#pragma once

#include <functional>
#include <string_view>

namespace velmora {

// Marks one step. With VELMORA_FAULT_AT="step" the process dies here; with
// VELMORA_FAULT_AT="step#N" it dies on the N-th time (counted from 1) the
// step is reached.
void fault_point(std::string_view step);

// Installs (or, with an empty function, removes) a hook called with the
// name of every step reached in this process. For in-process tests.
void set_fault_hook(std::function<void(std::string_view step)> hook);

}  // namespace velmora
