// Placeholder until the command is built: a clear error naming it.
#include <fmt/format.h>

#include "cli/frontends/not_available.h"
#include "cli/handlers.h"

namespace velmora {

Status run_doctor_command(const CommandContext&, const DoctorArgs&) { return not_available("doctor"); }

}  // namespace velmora
